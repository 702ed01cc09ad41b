// The binds interface: store dispatch, labels and config.ini [KeyMap].
#include "launcher/launcher_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/kelvaneui_keybinds.h"
#include "launcher/kvu_gb_binds.h"
#include "launcher/kvu_genesis_binds.h"
#include "launcher/kvu_n64_binds.h"
#include "launcher/kvu_nes_binds.h"
#include "launcher/launcher_binds_other.h"
#include "launcher/kvu_pad_binds_consoles.h"
#include "launcher/launcher_binds_kb.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_binds_psx.h"
#include "launcher/launcher_binds_snes.h"
#include "launcher/launcher_ini.h"
#include "launcher/psx_binds.h"

// Routes control loading, display and editing to the bindings store picked by the model's runner
// id, and turns stored codes into text held in the model. launcher_binds_load must come first: it
// records the two paths the file helpers work from, prepares the runner's store, fills the labels
// and then lays [KeyMap] over the default hotkeys. Setters write the store and afterwards renew
// the labels they affect, so the model acts as a display copy of what is on disk. Public calls
// number players from 1 while the label arrays and most stores count from 0, hence the many player
// - 1 conversions.
const char* const kHotkeyKey[LAUNCHER_BINDS_HOTKEYS] = {
    "Fullscreen",    "Reset",         "Pause",         "PauseDimmed", "Turbo",      "WindowBigger", "WindowSmaller",
    "VolumeUp",      "VolumeDown",    "DisplayPerf",   "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",
    "Rewind",        "SaveStateMenu", "OpenLauncher",  "TurboToggle", "QuickSave",  "QuickLoad",
};
// Paired by index with kHotkeyKey: entry 4 gives Turbo the label Tab, entry 19 gives QuickLoad
// Shift+F5. Inserting a name in one table without the other shifts the pairs after it. These texts
// are shown when config.ini has no line for the key; loading does not write them to the file.
const char* const kHotkeyDef[LAUNCHER_BINDS_HOTKEYS] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",       "",   "Keypad +", "Keypad -", "F",
    "R",          "",       "",        "",   "F8",  "F7",     "Ctrl+L", "F9",   "F5",       "Shift+F5",
};
// These names also occur in kHotkeyKey, so a single [KeyMap] line can set both a hotkey label and
// an assist key.
const char* const psx_keys[LAUNCHER_BINDS_ASSISTS] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};

// Both paths are borrowed pointers, not copies. Null or empty selects the default names in the
// path helpers below.
const char* g_launcher_keybinds_path = nullptr;
const char* g_launcher_config_path = nullptr;

namespace {

// F8, F7, Tab, F9.
constexpr int32_t kPsxAssistDefaults[LAUNCHER_BINDS_ASSISTS] = {65, 64, 43, 66};
// Indexed by key code minus 513.
constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
// Serves as display text and is also accepted as a value when [KeyMap] is read.
constexpr const char* kUnbound = "(unbound)";

// Backing store for the pointer launcher_binds_input_ini returns; a later call writes over it.
char s_input_ini[1024];


bool player_ok(int player) { return player >= 1 && player <= LAUNCHER_BINDS_PLAYERS; }
bool is_gb(const LauncherBindsModel* m) { return launcher_binds_runner_is(m, "gb") || launcher_binds_runner_is(m, "gbc"); }
// Dereferences the model, so callers first establish is_gb, which is false for a null model.
const char* gb_file(const LauncherBindsModel* m) { return launcher_binds_runner_file(m->runner); }

bool is(const LauncherBindsModel* m, const char* id) { return launcher_binds_runner_is(m, id); }
// Unlike gb_file, accepts a null model and then yields the path for no runner.
const char* own_file(const LauncherBindsModel* m) { return launcher_binds_runner_file(m ? m->runner : nullptr); }

// Here and in the other label helpers that take p, the player index is zero-based.
void nes_labels(LauncherBindsModel* m, int p) {
  // With binds_editable set, launcher_binds_load does not open the NES key file either, so the
  // existing labels are left untouched.
  if (m->binds_editable) return;
  for (int c = 0; c < KVU_NES_BUTTONS; ++c)
    launcher_binds_key_label(kvu_nes_binds_get(own_file(m), p, c), m->key_labels[p][c], LAUNCHER_BINDS_LABEL);
}

// Keys and gamepad sources come from the same file here, so one pass fills both label arrays.
void genesis_labels(LauncherBindsModel* m, int p) {
  for (int c = 0; c < KVU_GENESIS_BUTTONS; ++c) {
    launcher_binds_key_label(kvu_genesis_binds_get_key(own_file(m), p, c), m->key_labels[p][c], LAUNCHER_BINDS_LABEL);
    int32_t kind = 0, code = 0, sign = 0;
    kvu_genesis_binds_get_pad(own_file(m), p, c, &kind, &code, &sign);
    genesis_pad_label(kind, code, sign, m->pad_labels[p][c]);
  }
}

// The keyboard side is read without a player index, so all players show the same keys. The gamepad
// side is looked up by the player's GUID and can differ.
void n64_labels(LauncherBindsModel* m, int p) {
  for (int i = 0; i < KVU_N64_INPUTS; ++i) {
    // Starting values passed to the getter, which receives their addresses.
    int32_t kind = 0, value = -1;
    kvu_n64_binds_get(own_file(m), 0, i, 0, &kind, &value);
    kvu_n64_binds_label(kind, value, m->key_labels[p][i], LAUNCHER_BINDS_LABEL);
    kvu_n64_pad_binds_source(launcher_binds_n64_pad_file(m), m->players[p].pad_guid, i, m->pad_labels[p][i],
                             LAUNCHER_BINDS_LABEL);
  }
}

// The Game Boy has one player of eight inputs with two keys each.
void gb_key_labels(LauncherBindsModel* m) {
  for (int c = 0; c < KVU_GB_INPUTS; ++c) {
    launcher_binds_key_label(kvu_gb_binds_get_slot(gb_file(m), c, 0), m->key_labels[0][c], LAUNCHER_BINDS_LABEL);
    launcher_binds_key_label(kvu_gb_binds_get_slot(gb_file(m), c, 1), m->alt_key_labels[0][c], LAUNCHER_BINDS_LABEL);
  }
}
bool control_ok(int control) { return control >= 0 && control < LAUNCHER_BINDS_CONTROLS; }

void psx_key_labels(LauncherBindsModel* m, int p) {
  for (int c = 0; c < LAUNCHER_BINDS_CONTROLS; ++c) {
    launcher_binds_key_label(kvu_psx_binds_get_slot(launcher_binds_file(), p, c, 0), m->key_labels[p][c],
                             LAUNCHER_BINDS_LABEL);
    launcher_binds_key_label(kvu_psx_binds_get_slot(launcher_binds_file(), p, c, 1), m->alt_key_labels[p][c],
                             LAUNCHER_BINDS_LABEL);
  }
}

// Runners without a store of their own (and no profile at all) use the
// generic keyboard map through their control table.
bool generic(const LauncherBindsModel* m) { return !launcher_binds_is_psx(m) && !launcher_binds_own_store(m); }

// Translates a control's position on the page into the button index of the generic keyboard map.
// Labels are stored by position, the map is addressed by table value, and count limits both loops
// and setter arguments. Any runner not named here, and a null model, gets the twelve-entry table.
const int32_t* generic_table(const LauncherBindsModel* m, int* count) {
  if (launcher_binds_runner_is(m, "3do")) {
    *count = 11;
    return k3doKbIndex;
  }
  if (launcher_binds_runner_is(m, "gba")) {
    *count = 10;
    return kGbaKbIndex;
  }
  *count = 12;
  return kKbIndexSnes;
}

// Converts the launcher's source kinds to those of the shared gamepad stores; a kind that is
// neither button nor axis becomes 0. The Genesis and SNES paths pass the launcher's kind on
// unconverted.
int store_kind(int kind) {
  return kind == LAUNCHER_PAD_BUTTON ? KVU_PAD_KIND_BUTTON : kind == LAUNCHER_PAD_AXIS ? KVU_PAD_KIND_AXIS : 0;
}

// The Game Boy Advance's player 1: ten controls with two gamepad sources
// each, in input.ini (entries 0-9 and 10-19).
constexpr int kGbaControls = 10;

// Both sources of a control live in one flat list: control 3 reads entry 3 for pad_labels and
// entry 13 for pad2_labels.
void gba_pad_labels(LauncherBindsModel* m) {
  const char* ini = launcher_binds_input_ini();
  for (int i = 0; i < kGbaControls; ++i) {
    kvu_pad_binds_label(&kKvuGbaPadSpec, ini, m->players[0].pad_guid, i, m->pad_labels[0][i], LAUNCHER_BINDS_LABEL);
    kvu_pad_binds_label(&kKvuGbaPadSpec, ini, m->players[0].pad_guid, i + kGbaControls, m->pad2_labels[0][i],
                        LAUNCHER_BINDS_LABEL);
  }
}

// Takes the player number from 1, as the keyboard map does, and subtracts one only for the label
// array. The model must not be null.
void generic_key_labels(LauncherBindsModel* m, int player) {
  int count = 0;
  const int32_t* table = generic_table(m, &count);
  for (int c = 0; c < count; ++c)
    launcher_binds_key_label(kelvaneui_keybinds_get_button(player, table[c]), m->key_labels[player - 1][c],
                             LAUNCHER_BINDS_LABEL);
}

// One [KeyMap] line: a hotkey's label, and for the PlayStation runners an
// assist key (a chord such as "Ctrl+T" is no single key and unbinds it).
void read_keymap_line(LauncherBindsModel* m, const char* key, size_t key_len, const std::string& value) {
  // The search goes on into the assist loop after a match, because names such as Rewind belong to
  // both tables.
  for (int i = 0; i < LAUNCHER_BINDS_HOTKEYS; ++i) {
    if (!launcher_binds_same_text(key, key_len, kHotkeyKey[i])) continue;
    // None is what the setters write for an unbound key, so it has to be turned back into the
    // display text here.
    const bool unbound = value.empty() || SDL_strcasecmp(value.c_str(), "None") == 0 ||
                         SDL_strcasecmp(value.c_str(), kUnbound) == 0;
    launcher_binds_copy(m->hotkey_labels[i], LAUNCHER_BINDS_LABEL, unbound ? kUnbound : value.c_str());
  }
  if (!launcher_binds_is_psx(m)) return;
  const int assists = launcher_binds_assist_count(m);
  // Limited to the clamped count, so assist keys the game does not use keep their values.
  for (int i = 0; i < assists; ++i) {
    if (!launcher_binds_same_text(key, key_len, psx_keys[i])) continue;
    // A plain name such as F8 becomes scancode 65, while text containing a plus or comma gives 0.
    // A name SDL doesn't know also gives 0, its unknown scancode.
    m->assist_keys[i] = value.find_first_of("+,") != std::string::npos
                            ? 0
                            : static_cast<int32_t>(SDL_GetScancodeFromName(value.c_str()));
  }
}

// Overlays the file on labels and assist keys that launcher_binds_load has already set to
// defaults. If a key is repeated, the later line wins, since each match overwrites the previous
// one.
void read_keymap(LauncherBindsModel* m) {
  std::string text, why;
  // When reading fails the defaults stay in place; a message is printed only if the reader
  // supplied a reason.
  if (!launcher_binds_read_config(&text, &why)) {
    if (!why.empty()) std::fprintf(stderr, "[launcher_binds] %s; the hotkeys shown are the defaults\n", why.c_str());
    return;
  }
  bool in_keymap = false;
  // The first callback sees section names and the second sees lines. The shared in_keymap flag
  // therefore follows the latest section, and lines elsewhere are skipped.
  launcher_binds_walk_ini(
      text, false, [&](const char* name, size_t size) { in_keymap = launcher_binds_same_text(name, size, "KeyMap"); },
      [&](const char* b, const char* e) {
        if (!in_keymap) return;
        // The search is bounded by e instead of relying on a terminator at the end of the line.
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq) return;
        const char* key_end = eq;
        while (key_end > b && (key_end[-1] == ' ' || key_end[-1] == '\t')) --key_end;
        const char* v = eq + 1;
        while (v < e && (*v == ' ' || *v == '\t')) ++v;
        // A # ends the value and blanks around it are dropped: "Turbo = Tab  # hold" gives the key
        // Turbo and the value Tab.
        const char* v_end = std::find(v, e, '#');
        while (v_end > v && (v_end[-1] == ' ' || v_end[-1] == '\t')) --v_end;
        read_keymap_line(m, b, static_cast<size_t>(key_end - b), std::string(v, v_end));
      });
}

}  // namespace

// ---- Shared with the gamepad operations ---------------------------------

void launcher_binds_copy(char* out, size_t out_size, const char* text) {
  if (!out || out_size == 0) return;
  // Null text counts as empty, and one byte is kept back for the terminator: 40 bytes into a
  // 32-byte buffer leave 31. The cut is by bytes, not characters.
  const size_t n = text ? std::min(std::strlen(text), out_size - 1) : 0;
  // memmove allows text to point into out itself.
  if (n) std::memmove(out, text, n);
  out[n] = '\0';
}

// Compares without regard to ASCII case. The first text need not be terminated, and the length
// test stops a mere prefix from matching.
bool launcher_binds_same_text(const char* a, size_t a_size, const char* b) {
  return a_size == std::strlen(b) && SDL_strncasecmp(a, b, a_size) == 0;
}

bool launcher_binds_read_config(std::string* text, std::string* why) {
  text->clear();
  return launcher_ini_read_file(launcher_binds_config_file(), text, why) == 1;
}

// Case matters here, and a null model or runner matches nothing. That lets the dispatchers test a
// runner before they check the model.
bool launcher_binds_runner_is(const LauncherBindsModel* m, const char* id) {
  return m && m->runner && std::strcmp(m->runner, id) == 0;
}

// The PlayStation runners are absent from this list; generic excludes them with a separate test.
bool launcher_binds_own_store(const LauncherBindsModel* m) {
  static const char* const kOwnStores[] = {"nes", "genesis", "n64", "gb", "gbc"};
  for (const char* id : kOwnStores)
    if (launcher_binds_runner_is(m, id)) return true;
  return false;
}

bool launcher_binds_is_psx(const LauncherBindsModel* m) {
  return launcher_binds_runner_is(m, "psx") || launcher_binds_runner_is(m, "ps2");
}

// Clamps to the array size, so -1 becomes 0 and 9 becomes 4. The model is dereferenced, so callers
// check launcher_binds_is_psx first.
int launcher_binds_assist_count(const LauncherBindsModel* m) {
  return m->assist_count < 0 ? 0 : m->assist_count > LAUNCHER_BINDS_ASSISTS ? LAUNCHER_BINDS_ASSISTS : m->assist_count;
}

// ---- Paths -----------------------------------------------------------------

const char* launcher_binds_file(void) {
  return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
}

const char* launcher_binds_runner_file(const char* runner) {
  // A configured path takes precedence over the default name of whichever runner is active.
  if (g_launcher_keybinds_path && *g_launcher_keybinds_path) return g_launcher_keybinds_path;
  if (runner && (std::strcmp(runner, "gb") == 0 || std::strcmp(runner, "gbc") == 0)) return "runtime_prefs.ini";
  if (runner && std::strcmp(runner, "genesis") == 0) return "settings.ini";
  if (runner && std::strcmp(runner, "n64") == 0) return "input.cfg";
  return "keybinds.ini";
}

const char* launcher_binds_config_file(void) {
  return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}

// The result points to a static buffer that the next call rewrites. It is derived from the
// runner's binds path, so changing that path moves the gamepad records too.
const char* launcher_binds_n64_pad_file(const LauncherBindsModel* m) {
  static char s_n64_pads[1024];
  kvu_n64_pad_binds_path(launcher_binds_runner_file(m ? m->runner : nullptr), s_n64_pads, sizeof s_n64_pads);
  return s_n64_pads;
}

const char* launcher_binds_input_ini(void) {
  kvu_pad_binds_sibling_path(launcher_binds_file(), "input.ini", s_input_ini, sizeof s_input_ini);
  return s_input_ini;
}

// ---- Labels ----------------------------------------------------------------

void launcher_binds_key_label(int32_t code, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  // Capped at the label size even if the caller's buffer is larger.
  const size_t size = static_cast<size_t>(std::min<int>(out_size, LAUNCHER_BINDS_LABEL));
  // Code 515, for example, indexes entry 2 and gives Mouse3. These codes must be caught before the
  // scancode lookup.
  if (code >= 513 && code <= 517) return launcher_binds_copy(out, size, kMouseNames[code - 513]);
  // The range check precedes the cast, so zero, negative and too large codes reach the unbound
  // text without asking SDL.
  const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code))
                                                            : nullptr;
  launcher_binds_copy(out, size, name && *name ? name : kUnbound);
}

// Rereads one player's labels from the active store. The branches exclude one another, and a null
// model must be rejected first because generic accepts it.
void reload_player_display(LauncherBindsModel* m, int player) {
  if (!m || !player_ok(player)) return;
  if (generic(m)) {
    generic_key_labels(m, player);
    if (player == 1 && launcher_binds_runner_is(m, "gba")) gba_pad_labels(m);
    return launcher_binds_snes_pad_labels(m, player);
  }
  if (is_gb(m)) {
    // Other players have no Game Boy binds, so their labels are not touched.
    if (player == 1) gb_key_labels(m);
    return;
  }
  if (is(m, "nes")) return nes_labels(m, player - 1);
  if (is(m, "genesis")) return genesis_labels(m, player - 1);
  if (is(m, "n64")) return n64_labels(m, player - 1);
  if (!launcher_binds_is_psx(m)) return;
  const int p = player - 1;
  psx_key_labels(m, p);
  const char* ini = launcher_binds_input_ini();
  // Gamepad labels follow the GUID of the player's device, not the player number.
  for (int c = 0; c < LAUNCHER_BINDS_CONTROLS; ++c)
    kvu_psx_pad_binds_label(ini, m->players[p].pad_guid, c, m->pad_labels[p][c], LAUNCHER_BINDS_LABEL);
}

// Needed after changes to binds that players share, such as the N64 keyboard, where one edit
// alters several players' labels.
void launcher_binds_refresh(LauncherBindsModel* m) {
  for (int player = 1; player <= LAUNCHER_BINDS_PLAYERS; ++player) reload_player_display(m, player);
}

// ---- Loading ---------------------------------------------------------------

void launcher_binds_load(LauncherBindsModel* m, const char* config_path, const char* keybinds_path) {
  // Set before any store is opened, because the init calls below derive their file names from
  // these two.
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  if (launcher_binds_is_psx(m)) {
    kvu_psx_binds_init(launcher_binds_file());
    kvu_psx_pad_binds_init(launcher_binds_input_ini());
    launcher_binds_hydrate_psx_pad_names(m);
  } else if (is_gb(m)) {
    kvu_gb_binds_init(gb_file(m));
  } else if (is(m, "n64")) {
    kvu_n64_binds_init(own_file(m));
    kvu_n64_pad_binds_init(launcher_binds_n64_pad_file(m));
  } else if (is(m, "nes") && m->binds_editable) {
    // A negative override leaves the switch as the model already has it.
    if (m->zapper_mouse_override >= 0) m->zapper_mouse = m->zapper_mouse_override;
    if (m->zapper_crosshair_override >= 0) m->zapper_crosshair = m->zapper_crosshair_override;
  } else if (is(m, "nes")) {
    kvu_nes_binds_init(own_file(m));
    // Both switches go into the getter as on; whatever it leaves there is reduced to 0 or 1.
    int mouse = 1, crosshair = 1;
    kvu_nes_zapper_get(own_file(m), &mouse, &crosshair);
    m->zapper_mouse = mouse != 0;
    m->zapper_crosshair = crosshair != 0;
  } else if (is(m, "genesis")) {
    kvu_genesis_binds_init(own_file(m));
  } else if (generic(m)) {
    kelvaneui_keybinds_init(nullptr);
  }
  // A null model still has its paths recorded and the generic keyboard map initialised; there is
  // just nothing to label.
  if (!m) return;
  launcher_binds_refresh(m);
  if (is(m, "nes") && !m->binds_editable) launcher_binds_refresh_camera(m);
  // Defaults go in before read_keymap, which changes only the entries it finds in the file.
  for (int i = 0; i < LAUNCHER_BINDS_HOTKEYS; ++i)
    launcher_binds_copy(m->hotkey_labels[i], LAUNCHER_BINDS_LABEL, kHotkeyDef[i]);
  if (launcher_binds_is_psx(m)) {
    const int assists = launcher_binds_assist_count(m);
    // assist_defaults keeps the built-in key, while assist_keys may be replaced by read_keymap.
    for (int i = 0; i < assists; ++i) m->assist_keys[i] = m->assist_defaults[i] = kPsxAssistDefaults[i];
  }
  read_keymap(m);
}

// ---- Keys ------------------------------------------------------------------

void launcher_binds_set_button(LauncherBindsModel* m, int player, int control, int32_t key) {
  // These runners hold two keys per control; the call without a slot edits the first.
  if (launcher_binds_is_psx(m) || is_gb(m)) return launcher_binds_set_button_slot(m, player, control, 0, key);
  if (is(m, "n64")) {
    if (!player_ok(player) || control < 0 || control >= KVU_N64_INPUTS) return;
    kvu_n64_binds_set(own_file(m), 0, control, 0, KVU_N64_KEY, key);
    // The key was stored for the keyboard device as a whole, so one player's edit shows for
    // everyone.
    return launcher_binds_refresh(m);
  }
  if (is(m, "nes")) {
    if (!player_ok(player) || control < 0 || control >= KVU_NES_BUTTONS) return;
    kvu_nes_binds_set(own_file(m), player - 1, control, key);
    // The label is made from the key just passed, without reading the store back.
    return launcher_binds_key_label(key, m->key_labels[player - 1][control], LAUNCHER_BINDS_LABEL);
  }
  if (is(m, "genesis")) {
    // Genesis edits are limited to players 1 and 2, tighter than the general player check.
    if (player < 1 || player > 2 || control < 0 || control >= KVU_GENESIS_BUTTONS) return;
    kvu_genesis_binds_set_key(own_file(m), player - 1, control, key);
    return launcher_binds_key_label(key, m->key_labels[player - 1][control], LAUNCHER_BINDS_LABEL);
  }
  // A null model passes this test as generic, so the keyboard map can be edited without one; the
  // label step below checks for it.
  if (!generic(m) || !player_ok(player)) return;
  int count = 0;
  const int32_t* table = generic_table(m, &count);
  if (control < 0 || control >= count) return;
  kelvaneui_keybinds_set_button(player, table[control], key);
  // The setter above changes the map; this separate call saves it.
  kelvaneui_keybinds_save();
  if (m) launcher_binds_key_label(key, m->key_labels[player - 1][control], LAUNCHER_BINDS_LABEL);
}

void launcher_binds_set_button_slot(LauncherBindsModel* m, int player, int control, int slot, int32_t key) {
  if (is_gb(m)) {
    if (player != 1 || control < 0 || control >= KVU_GB_INPUTS) return;
    kvu_gb_binds_set_slot(gb_file(m), control, slot, key);
    return reload_player_display(m, 1);
  }
  if (!launcher_binds_is_psx(m) || !player_ok(player) || !control_ok(control)) return;
  kvu_psx_binds_set_slot(launcher_binds_file(), player - 1, control, slot, key);
  // Rereads both slots, so the two labels agree with the store after the write.
  psx_key_labels(m, player - 1);
}

// ---- Gamepad sources ---------------------------------------------------------

void launcher_binds_set_field(LauncherBindsModel* m, int player, int input, int index, int kind, int value) {
  if (!is(m, "n64") || !player_ok(player) || input < 0 || input >= KVU_N64_INPUTS) return;
  // Keys go to device 0. Other kinds go to device 1 when the player's source is a gamepad, and
  // otherwise also to device 0.
  const int device = kind == KVU_N64_KEY ? 0 : m->players[player - 1].source == LAUNCHER_SOURCE_GAMEPAD ? 1 : 0;
  kvu_n64_binds_set(own_file(m), device, input, index, kind, value);
  launcher_binds_refresh(m);
}

void launcher_binds_set_pad_button(LauncherBindsModel* m, int player, int control, int kind, int code, int value) {
  // Game Boy Advance calls go to the slot version, which handles that runner itself. For other
  // runners that version calls back here with slot 0, so the two do not loop.
  if (is(m, "gba")) return launcher_binds_set_pad_button_slot(m, player, control, 0, kind, code, value);
  if (launcher_binds_runner_is(m, "snes") && player_ok(player))
    return snes_gamepad_set_button(m, player - 1, control, kind, code, value);
  if (is(m, "genesis")) {
    if (player < 1 || player > 2 || control < 0 || control >= KVU_GENESIS_BUTTONS) return;
    kvu_genesis_binds_set_pad(own_file(m), player - 1, control, kind, code, value);
    return genesis_pad_label(kind, code, value, m->pad_labels[player - 1][control]);
  }
  if (is(m, "n64")) {
    if (!player_ok(player) || control < 0 || control >= KVU_N64_INPUTS) return;
    LauncherBindsPlayer& pl = m->players[player - 1];
    // Records are filed under the GUID, so without one nothing is written to either N64 store.
    if (!pl.pad_guid[0]) return;
    const char* pads = launcher_binds_n64_pad_file(m);
    kvu_n64_pad_binds_set(pads, pl.pad_guid, control, store_kind(kind), code, value);
    kvu_n64_pad_binds_remember(pads, pl.pad_guid, pl.pad_name, -1);
    // Kept for a kind that is neither button nor axis, which stores the control as unbound with
    // value -1.
    int32_t field = KVU_N64_NONE, field_value = -1;
    if (kind == LAUNCHER_PAD_BUTTON) {
      field = KVU_N64_BUTTON;
      field_value = code;
    } else if (kind == LAUNCHER_PAD_AXIS) {
      // The sign of value picks the direction and code names the axis: code 1 with value -1 is
      // stored as the negative side of axis 1. Zero counts as positive.
      field = value >= 0 ? KVU_N64_AXIS_POS : KVU_N64_AXIS_NEG;
      field_value = code;
    }
    // The choice is stored twice: above in the record for this gamepad, and here in the runner's
    // own file under device 1.
    kvu_n64_binds_set(own_file(m), 1, control, 0, field, field_value);
    return kvu_n64_pad_binds_source(pads, pl.pad_guid, control, m->pad_labels[player - 1][control], LAUNCHER_BINDS_LABEL);
  }
  if (!launcher_binds_is_psx(m) || !player_ok(player) || !control_ok(control)) return;
  LauncherBindsPlayer& pl = m->players[player - 1];
  if (!pl.pad_guid[0]) return;
  const char* ini = launcher_binds_input_ini();
  kvu_psx_pad_binds_set(ini, pl.pad_guid, control, store_kind(kind), code, value);
  kvu_psx_pad_binds_remember(ini, pl.pad_guid, pl.pad_name, -1);
  kvu_psx_pad_binds_label(ini, pl.pad_guid, control, m->pad_labels[player - 1][control], LAUNCHER_BINDS_LABEL);
}

void launcher_binds_set_pad_button_slot(LauncherBindsModel* m, int player, int control, int slot, int kind, int code,
                                        int value) {
  if (slot != 0 && slot != 1) return;
  if (is(m, "gba")) {
    if (player != 1 || control < 0 || control >= kGbaControls || !m->players[0].pad_guid[0]) return;
    const char* ini = launcher_binds_input_ini();
    const char* guid = m->players[0].pad_guid;
    // Slot 1 starts ten entries later, so control 3 goes to entry 13.
    kvu_pad_binds_set(&kKvuGbaPadSpec, ini, guid, control + kGbaControls * slot, store_kind(kind), code, value);
    kvu_pad_binds_remember(&kKvuGbaPadSpec, ini, guid, m->players[0].pad_name, -1);
    return launcher_binds_refresh(m);
  }
  // For other runners a second slot has no effect, as they keep one gamepad source per control.
  if (slot == 0) launcher_binds_set_pad_button(m, player, control, kind, code, value);
}

void launcher_binds_reset_player(LauncherBindsModel* m, int player) {
  // A gamepad player resets the gamepad record alone; with another source the call falls through
  // to the generic branch and resets the keys.
  if (is(m, "gba") && player == 1 && m->players[0].source == LAUNCHER_SOURCE_GAMEPAD) {
    kvu_pad_binds_reset(&kKvuGbaPadSpec, launcher_binds_input_ini(), m->players[0].pad_guid);
    return launcher_binds_refresh(m);
  }
  if (generic(m) && player_ok(player)) {
    kelvaneui_keybinds_reset_player(player);
    kelvaneui_keybinds_save();
    // For SNES the gamepad binds are reset together with the keys, whatever the player's source.
    if (launcher_binds_runner_is(m, "snes")) snes_gamepad_reset_player(player - 1);
    return reload_player_display(m, player);
  }
  if (is_gb(m)) {
    if (player != 1) return;
    kvu_gb_binds_reset(gb_file(m));
    return reload_player_display(m, 1);
  }
  if (is(m, "n64")) {
    if (!player_ok(player)) return;
    const LauncherBindsPlayer& pl = m->players[player - 1];
    // Mirrors the setter: the record for this gamepad and device 1 are reset together. Without a
    // gamepad, device 0 is reset, which affects the keys of all players.
    if (pl.source == LAUNCHER_SOURCE_GAMEPAD && pl.pad_guid[0]) {
      kvu_n64_pad_binds_reset(launcher_binds_n64_pad_file(m), pl.pad_guid);
      kvu_n64_binds_reset_device(own_file(m), 1);
    } else {
      kvu_n64_binds_reset_device(own_file(m), 0);
    }
    return launcher_binds_refresh(m);
  }
  if (is(m, "nes") || is(m, "genesis")) {
    if (!player_ok(player) || (is(m, "genesis") && player > 2)) return;
    if (is(m, "nes"))
      kvu_nes_binds_reset(own_file(m), player - 1);
    else
      kvu_genesis_binds_reset(own_file(m), player - 1);
    return reload_player_display(m, player);
  }
  if (!launcher_binds_is_psx(m) || !player_ok(player)) return;
  const LauncherBindsPlayer& pl = m->players[player - 1];
  // The presence of a GUID decides here, not the source kind: with one the gamepad record is
  // reset, without one the player's keys.
  if (pl.pad_guid[0])
    kvu_psx_pad_binds_reset(launcher_binds_input_ini(), pl.pad_guid);
  else
    kvu_psx_binds_reset(launcher_binds_file(), player - 1);
  reload_player_display(m, player);
}

// ---- Hotkeys and assist keys -----------------------------------------------

void launcher_binds_set_hotkey(LauncherBindsModel* m, int index, int32_t keycode, uint16_t modifiers) {
  if (index < 0 || index >= LAUNCHER_BINDS_HOTKEYS) return;
  // Stays None for keycode 0 and for a keycode SDL has no name for, so both unbind.
  std::string text = "None";
  if (keycode != 0) {
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    if (name && *name) {
      char built[96];
      // Modifiers are written in a fixed order, so Ctrl and Shift with R gives Ctrl+Shift+R. Left
      // and right variants both match, as the KMOD masks cover the two.
      std::snprintf(built, sizeof built, "%s%s%s%s", (modifiers & KMOD_CTRL) ? "Ctrl+" : "",
                    (modifiers & KMOD_ALT) ? "Alt+" : "", (modifiers & KMOD_SHIFT) ? "Shift+" : "", name);
      text.assign(built, std::min<size_t>(std::strlen(built), 63));
    }
  }
  // The file receives up to 63 bytes, while the label below is cut to 31. The write happens even
  // without a model.
  launcher_ini_kv_write(launcher_binds_config_file(), "KeyMap", kHotkeyKey[index], text.c_str());
  if (m) launcher_binds_copy(m->hotkey_labels[index], LAUNCHER_BINDS_LABEL, text == "None" ? kUnbound : text.c_str());
}

void launcher_binds_set_assist_key(LauncherBindsModel* m, int index, int32_t scancode) {
  if (!launcher_binds_is_psx(m) || index < 0 || index >= launcher_binds_assist_count(m)) return;
  // A scancode outside SDL's range, or one without a name, is written as None.
  const char* name =
      scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
  launcher_ini_kv_write(launcher_binds_config_file(), "KeyMap", psx_keys[index], name && *name ? name : "None");
  m->assist_keys[index] = scancode;
}

// ---- Sources ---------------------------------------------------------------

void launcher_binds_set_source(LauncherBindsModel* m, int index, int kind, uint32_t instance, const char* name,
                               const char* guid) {
  // This index counts from 0, unlike the player numbers the other setters take.
  if (!m || index < 0 || index >= LAUNCHER_BINDS_PLAYERS) return;
  LauncherBindsPlayer& pl = m->players[index];
  pl.source = kind;
  // The GUID is copied before pad_slot is computed, since that test reads the copy.
  launcher_binds_copy(pl.pad_guid, sizeof pl.pad_guid, guid ? guid : "");
  launcher_binds_copy(pl.pad_name, sizeof pl.pad_name, name ? name : "");
  pl.pad_instance = instance;
  // SDL instance ids start at 0, so one is added to keep 0 free for no device: id 0 gives slot 1.
  // A gamepad without a GUID gets 0.
  pl.pad_slot = kind == LAUNCHER_SOURCE_GAMEPAD && pl.pad_guid[0] ? static_cast<int32_t>(instance) + 1 : 0;
}
