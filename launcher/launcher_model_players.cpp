// Memory cards, players and ports, input sources and the binding capture
// of the launcher model. Interface thread only.
#include "launcher/launcher_model_players.h"

#include <cstring>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_settings.h"

namespace {

// Null until launcher_model_set_card_formatter installs a function; launcher_model_new_memcard
// fails while it is.
LauncherCardFormatFn g_card_format = nullptr;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

bool psx(const LauncherModel* m) { return launcher_model_is_psx(m); }

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// Fills in the card state when the hook can read the card. With no hook, an empty path or a failed
// read it changes nothing, so callers clear the slot's flags first or the previous card's state
// would remain.
void inspect_card(LauncherModel* m, int slot) {
  const char* path = m->settings.memcard_path[slot];
  if (!m->memcard_inspect || !path[0]) return;
  KelvaneLauncherCMemcard card;
  std::memset(&card, 0, sizeof card);
  if (!m->memcard_inspect(path, &card)) return;
  m->card_inspected[slot] = 1;
  m->card_valid[slot] = card.valid ? 1 : 0;
  uint16_t mask = 0;
  // Bit b stands for block b: used blocks 0 and 2 give the mask 0x0005. The 15 blocks fit in the
  // 16-bit mask.
  for (int b = 0; b < 15; ++b)
    if (card.block_used[b]) mask = static_cast<uint16_t>(mask | (1u << b));
  m->card_used_mask[slot] = mask;
}

// The bound for starting a capture. It ignores the player's current mode, unlike
// launcher_model_active_button_count, which bounds the storing of the result.
int button_limit(const LauncherModel* m) {
  return m->profile ? clamp(m->profile->pad_button_count, 0, LAUNCHER_MAX_BUTTONS) : 12;
}

bool has_mode_table(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// A Keyboard player gets the analog mode and a Gamepad player the digital
// one, where the console has no mode table of its own.
void adjust_pad_mode(LauncherModel* m, int player) {
  if (!m->pad_types_offered || !m->per_player_pad_mode || has_mode_table(m)) return;
  int& mode = m->settings.player_pad_mode[player];
  // Mode 3 is a deliberate choice made through launcher_model_set_pad_mode, so a change of source
  // doesn't replace it.
  if (mode == 3) return;
  if (m->settings.player_source[player] == 1) mode = 2;
  else if (m->settings.player_source[player] == 2) mode = 1;
}

// Keeps the pad's identity in step with the source: kind 2 records it and other kinds wipe it, so
// no old guid lingers after a switch to the keyboard.
void set_pad_fields(LauncherModel* m, int player, int kind, int pad_index, const char* name, const char* guid) {
  KelvaneLauncherCSettings& s = m->settings;
  if (kind == 2) {
    m->pad_instance[player] = pad_index;
    // The saved slot counts from 1 so that 0 can mean no pad: pad index 0 is stored as 1.
    // pad_instance has no such marker and reads 0 in both cases.
    s.pad_slot[player] = pad_index + 1;
    kelvane_copy_text(m->pad_name[player], sizeof m->pad_name[0], name ? name : "Gamepad");
    kelvane_copy_text(s.pad_guid[player], sizeof s.pad_guid[0], guid);
  } else {
    m->pad_instance[player] = 0;
    s.pad_slot[player] = 0;
    m->pad_name[player][0] = 0;
    s.pad_guid[player][0] = 0;
  }
}

// Stores a source without asking whether the game offers it and without adjusting the pad mode.
// Callers filter kinds 3 and 4 beforehand and call adjust_pad_mode where it matters.
void plain_source(LauncherModel* m, int player, int kind, int pad_index, const char* name, const char* guid) {
  kind = kind < 0 ? 0 : clamp(kind, 0, 4);
  m->settings.player_source[player] = kind;
  set_pad_fields(m, player, kind, pad_index, name, guid);
}

bool is_gamepad_with_guid(const LauncherModel* m, int player) {
  return m->settings.player_source[player] == 2 && m->settings.pad_guid[player][0];
}

// Starts a button capture and ends a hotkey or camera capture, so one key press can't serve two of
// them. The map-all fields are left alone because each map-all step comes through here.
void key_capture(LauncherModel* m, int button, int slot, bool pad) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_slot = slot;
  m->capture_mouse_ok = 1;
  m->capture_pad = pad ? 1 : 0;
  m->capture_assist = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 0;
}

}  // namespace

void launcher_model_set_card_formatter(LauncherCardFormatFn format) { g_card_format = format; }

// Looks at both slots afresh. The reset has to come before inspect_card, which writes nothing when
// it can't read a card.
void launcher_model_inspect_cards(LauncherModel* m) {
  if (!m) return;
  for (int slot = 0; slot < 2; ++slot) {
    m->card_created[slot] = m->card_inspected[slot] = m->card_valid[slot] = 0;
    m->card_used_mask[slot] = 0;
    inspect_card(m, slot);
  }
}

// Memory cards.

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  // A refused path leaves the slot as it was. An empty one clears the card's flags, and
  // inspect_card then returns early.
  if (!m || !valid_slot(slot)) return;
  if (path && std::strlen(path) > 511) return;  // never cut a path
  kelvane_copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[0], path);
  m->card_created[slot] = m->card_inspected[slot] = m->card_valid[slot] = 0;
  m->card_used_mask[slot] = 0;
  inspect_card(m, slot);
}

int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (!m || !valid_slot(slot) || !path || !*path || std::strlen(path) > 511) return 0;
  // Formatting comes before any change to the model, so a failure keeps the old path and card
  // state.
  if (!g_card_format || !g_card_format(path)) return 0;
  kelvane_copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[0], path);
  m->card_created[slot] = m->card_valid[slot] = m->card_inspected[slot] = 0;
  m->card_used_mask[slot] = 0;
  inspect_card(m, slot);
  // Set last because the reset above clears it. It makes the usage known as empty even when no
  // inspection hook could confirm the new card.
  m->card_created[slot] = 1;
  return 1;
}

// Lets the view tell an empty card from an unread one, since launcher_model_memcard_blocks_used
// returns 0 for both.
bool launcher_model_memcard_usage_known(const LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return false;
  if (m->card_inspected[slot] || m->card_created[slot]) return true;
  return m->profile && m->profile->card_usage_hook;
}

uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return 0;
  // The sources are tried in order of trustworthiness for this card: a finished inspection, then a
  // card just created, which is empty, and last the profile's hook.
  if (m->card_inspected[slot]) return m->card_used_mask[slot];
  // With an inspection hook present, a failed inspection ends here; the profile's hook is not used
  // as a second opinion.
  if (m->card_created[slot] || m->memcard_inspect) return 0;
  if (m->profile && m->profile->card_usage_hook) {
    uint16_t mask = 0;
    if (m->profile->card_usage_hook(m->settings.memcard_path[slot], &mask)) return mask;
  }
  // Nothing looked at the card: its blocks are unknown, not a made-up
  // preview (the view asks launcher_model_memcard_usage_known).
  return 0;
}

// A game that names no slot count leaves n unchanged; otherwise the smaller of the two is used, so
// n = 2 with one slot gives 1.
int launcher_model_memcard_slot_count(const LauncherModel* m, int n) {
  if (!m || m->memcard_slots <= 0) return n;
  return n < m->memcard_slots ? n : m->memcard_slots;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (m && valid_slot(slot)) m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] == 0 ? 1 : 0;
}

// Players and tabs.

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  if (m->max_players <= 1)
    return m->mouse_source_offered && (m->settings.player_source[0] == 3 || m->settings.player_source[1] == 3) ? 2 : 1;
  if (m->max_players == 2) return 2;
  const int n = m->max_players < 8 ? m->max_players : 8;
  if (psx(m)) return m->settings.multitap ? n : 2;
  return n;
}

// Follows the same cases as the visible count, but returns 0 where one player needs no tab row. A
// change to the multitap or mouse rule has to be made in both.
int launcher_model_player_tabs(const LauncherModel* m) {
  if (!m || m->player_tabs_hidden) return 0;
  if (m->max_players <= 1)
    return m->mouse_source_offered && (m->settings.player_source[0] == 3 || m->settings.player_source[1] == 3) ? 2 : 0;
  if (m->max_players == 2) return 2;
  if (psx(m) && !m->settings.multitap) return 2;
  return m->max_players < 8 ? m->max_players : 8;
}

// The stored tab is clamped on reading, not when the tabs shrink: tab 5 shows as 1 while there are
// two tabs and returns when more are available.
int launcher_model_player_tab(const LauncherModel* m) {
  const int tabs = launcher_model_player_tabs(m);
  return tabs > 0 ? clamp(m->player_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_player_tab(LauncherModel* m, int tab) {
  if (m) m->player_tab = clamp(tab, 0, 7);
}

bool launcher_model_dashboard_tabbed(const LauncherModel* m) { return m && m->profile && m->profile->dashboard_tabbed; }

// Returns 0 unless the dashboard is tabbed and the save panel kind is 2.
int launcher_model_card_tabs(const LauncherModel* m) {
  if (!launcher_model_dashboard_tabbed(m) || m->profile->save_panel_kind != 2) return 0;
  const int n = m->profile->card_tab_count == 1 ? 1 : 2;
  // The game's slot count can lower the tabs but not raise them: one slot turns two tabs into one,
  // while zero leaves the profile's number.
  return m->memcard_slots >= 1 && m->memcard_slots <= n - 1 ? m->memcard_slots : n;
}

int launcher_model_card_tab(const LauncherModel* m) {
  const int tabs = launcher_model_card_tabs(m);
  return tabs > 0 ? clamp(m->card_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_card_tab(LauncherModel* m, int tab) {
  if (m) m->card_tab = tab <= 0 ? 0 : 1;
}

// Multitap and other options.

bool launcher_model_multitap_available(const LauncherModel* m) { return m && m->max_players > 2 && psx(m); }

bool launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap;
}

// Switching the tap off may strand the player being configured beyond the two ports, so
// config_player is pulled back: player 5 becomes 1.
void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  const int limit = m->settings.multitap ? (m->max_players < 8 ? m->max_players : 8) : 2;
  if (m->config_player >= limit) m->config_player = limit - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel* m) {
  // Not offered when mode 2 is the default and players can't pick their own, which leaves nothing
  // for the option to change.
  return m && m->max_players > 2 && psx(m) && !(!m->per_player_pad_mode && m->default_pad_mode == 2);
}

bool launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

bool launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }

bool launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // Zero and above count as on and negative as off, so a test for nonzero would be wrong here; the
  // toggle writes 1 or -1.
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (launcher_model_virtual_stylus_available(m)) m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

// An answer above 1 from the netplay table wins over the game's own player count. Either way the
// result lies between 2 and 8: an answer of 12 gives 8, and a one-player game without an answer
// gives 2.
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
  if (!m) return 2;
  // The netplay table's answer for the game when it has one above 1.
  const KelvaneLauncherCNetplayCallbacks* t = m->netplay_present ? m->netplay : nullptr;
  const int count = m->max_players;
  const int answer = t && t->max_room_players ? t->max_room_players(t->context, lan, count > 0 ? count : 0) : 0;
  if (answer > 1) return answer < 8 ? answer : 8;
  if (count <= 0) return 2;
  return count <= 1 ? 2 : (count < 8 ? count : 8);
}

// Input sources.

bool launcher_model_mouse_source_available(const LauncherModel* m) { return m && m->mouse_source_offered && psx(m); }
bool launcher_model_guncon_source_available(const LauncherModel* m) { return m && m->guncon_offered && psx(m); }
bool launcher_model_negcon_mode_available(const LauncherModel* m) { return m && m->negcon_offered && psx(m); }
bool launcher_model_source_is_pointer(int kind) { return kind == 3 || kind == 4; }

// The count for the mode the player is using: the first matching row of the mode table, or the
// profile's general count when no row matches. Capped at 24; without a profile it is 12.
int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (!m || !m->profile) return 12;
  const int mode = m->settings.player_pad_mode[clamp(player, 0, 7)];
  int count = m->profile->pad_button_count;
  for (int i = 0; m->profile->pad_modes && i < m->profile->pad_mode_count; ++i)
    if (m->profile->pad_modes[i].mode == mode) {
      count = m->profile->pad_modes[i].buttons;
      break;
    }
  return clamp(count, 0, 24);
}

// The pair puts a mouse on one port and a pad on the other, for games with exactly one player.
bool launcher_model_mouse_pair_available(const LauncherModel* m) {
  return m && m->mouse_source_offered && psx(m) && m->max_players == 1;
}

// Ports count from 1 here, so 0 is free to mean that no mouse is seated or that the pair isn't
// available.
int launcher_model_mouse_pair_port(const LauncherModel* m) {
  if (!launcher_model_mouse_pair_available(m)) return 0;
  return m->settings.player_source[0] == 3 ? 1 : m->settings.player_source[1] == 3 ? 2 : 0;
}

// Converts from ports to seats, which count from 0, and picks the opposite one: a mouse on port 1
// leaves the pad seat 1, and a mouse on port 2 leaves it seat 0. Without a mouse it is -1.
int launcher_model_mouse_pair_pad_seat(const LauncherModel* m) {
  const int port = launcher_model_mouse_pair_port(m);
  return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_set_source(LauncherModel* m, int player, int kind, int pad_index, const char* pad_name,
                               const char* pad_guid) {
  if (!m) return;
  player = clamp(player, 0, 7);
  // A mouse or light gun that the game doesn't offer becomes no source at all, rather than being
  // stored and failing later.
  if (kind == 3) kind = launcher_model_mouse_source_available(m) ? 3 : 0;
  else if (kind == 4) kind = launcher_model_guncon_source_available(m) ? 4 : 0;
  plain_source(m, player, kind, pad_index, pad_name, pad_guid);
  adjust_pad_mode(m, player);
}

// Picks the main player's device. With a mouse pair available it also rearranges seat 1, so that
// the mouse and the other device don't end up competing for seat 0; otherwise it sets seat 0
// alone.
void launcher_model_set_primary_source(LauncherModel* m, int kind, int pad_index, const char* pad_name,
                                       const char* pad_guid) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  if (launcher_model_mouse_pair_available(m)) {
    if (s.player_source[0] == 3 && kind == 3) return;
    // A mouse already on port 2 satisfies a request for the mouse. For another device the mouse is
    // taken out of seat 1 first, and the new device goes to seat 0 below.
    if (s.player_source[1] == 3) {
      if (kind == 3) return;
      plain_source(m, 1, 0, 0, nullptr, nullptr);
    }
    if (kind == 3) {
      // With seat 1 free, the present device is moved there before the mouse takes seat 0, since
      // plain_source overwrites the seat's source and pad identity. If seat 1 is occupied, seat
      // 0's device is replaced.
      if (s.player_source[1] == 0 && s.player_source[0] != 0) swap_seats_0_1(m);
      plain_source(m, 0, 3, 0, nullptr, nullptr);
    } else {
      launcher_model_set_source(m, 0, kind, pad_index, pad_name, pad_guid);
      // The same pad must not drive both seats, so seat 1 is emptied when its guid equals the one
      // just given to seat 0. Pads without a guid can't be compared and are left.
      if (is_gamepad_with_guid(m, 0) && s.player_source[1] == 2 && std::strcmp(s.pad_guid[0], s.pad_guid[1]) == 0)
        plain_source(m, 1, 0, 0, nullptr, nullptr);
    }
  } else if (psx(m) && m->mouse_source_offered && (kind == 3 || kind == 4)) {
    plain_source(m, 0, kind == 3 ? 3 : (m->guncon_offered ? 4 : 0), 0, nullptr, nullptr);
  } else if (kind == 3 || kind == 4) {
    // Reached when the mouse isn't offered or the console differs, so kind 3 becomes no source and
    // kind 4 passes only if the light gun is available.
    plain_source(m, 0, kind == 4 && launcher_model_guncon_source_available(m) ? 4 : 0, 0, nullptr, nullptr);
  } else {
    plain_source(m, 0, kind, pad_index, pad_name, pad_guid);
  }
  adjust_pad_mode(m, 0);
}

// Changes port by swapping the two seats, so the pad moves along with the mouse. Nothing happens
// without a seated mouse, for a port other than 1 or 2, or when it is already there.
void launcher_model_set_mouse_pair_port(LauncherModel* m, int port) {
  const int at = launcher_model_mouse_pair_port(m);
  if (at && (port == 1 || port == 2) && port != at) swap_seats_0_1(m);
}

// This mouse accompanies the keyboard and is separate from source kind 3. Seat 0 becomes the
// keyboard whether the option goes on or off, which also wipes its pad identity.
void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->mouse_offered) return;
  plain_source(m, 0, 1, 0, nullptr, nullptr);
  adjust_pad_mode(m, 0);
  m->settings.mouse_source = on ? 1 : 0;
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return;
  player = clamp(player, 0, 7);
  int kind = m->settings.player_source[player];
  // Five steps cover the five kinds, so an allowed one is found. With neither mouse nor light gun
  // offered, 2 skips 3 and 4 and lands on 0.
  for (int step = 0; step < 5; ++step) {
    kind = kind < 0 || kind >= 4 ? 0 : kind + 1;
    if (kind == 3 && !launcher_model_mouse_source_available(m)) continue;
    if (kind == 4 && !launcher_model_guncon_source_available(m)) continue;
    break;
  }
  m->settings.player_source[player] = kind;
  adjust_pad_mode(m, player);
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !m->pad_types_offered || !m->per_player_pad_mode) return;
  player = clamp(player, 0, 7);
  int& slot = m->settings.player_pad_mode[player];
  bool listed = false;
  // Collects whether the table lists the mode, as both the mode 3 case and the table case below
  // need the answer.
  if (has_mode_table(m))
    for (int i = 0; i < m->profile->pad_mode_count; ++i) listed = listed || m->profile->pad_modes[i].mode == mode;
  if (mode == 3) {
    // Mode 3 needs the game's support or a table entry; a refusal keeps the current mode instead
    // of choosing another.
    if (launcher_model_negcon_mode_available(m) || listed) slot = 3;
    return;
  }
  if (has_mode_table(m)) {
    if (listed) slot = mode;
    return;
  }
  // Without a table a keyboard player is held to mode 2, matching adjust_pad_mode. Others are
  // clamped to 1 or 2, so a request for 0 gives 1.
  slot = m->settings.player_source[player] == 1 ? 2 : clamp(mode, 1, 2);
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int pct) {
  // Accepts up to 100, while the shared deadzone row in the options cycles and displays no more
  // than 50.
  if (m) m->settings.player_deadzone[clamp(player, 0, 7)] = clamp(pct, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (!m) return;
  int& dz = m->settings.player_deadzone[clamp(player, 0, 7)];
  dz = clamp(dz + delta, 0, 100);
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float s) {
  // The lower limit stays above zero, so the mouse can't be made motionless from here.
  if (m) m->settings.mouse_sensitivity = clampf(s, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int index, int value) {
  // Every negative value is stored as -1, giving one representation for them.
  if (m && index >= 0 && index <= 2) m->settings.mouse_bind[index] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float s) {
  if (m && m->gyro_offered) m->settings.gyro_sensitivity = clampf(s, 0.25f, 4.0f);
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
  if (!m) return "None";
  const int p = clamp(player, 0, 7);
  const int kind = m->settings.player_source[p];
  if (kind <= 0) return "None";
  // The mouse addition applies to seat 0 alone; a negative player number was clamped to that seat,
  // hence the test for zero or less.
  if (kind == 1) return m->mouse_offered && player <= 0 && m->settings.mouse_source ? "Keyboard + Mouse" : "Keyboard";
  if (kind == 2) {
    // "Gamepad" is the placeholder set_pad_fields stores for a pad without a name. It is passed
    // over so that the guid, if there is one, can tell two such pads apart.
    if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
    return m->settings.pad_guid[p][0] ? m->settings.pad_guid[p] : "Gamepad";
  }
  if (kind == 3) return launcher_model_mouse_source_available(m) ? "PS1 Mouse" : "None";
  return launcher_model_guncon_source_available(m) ? "GunCon" : "None";
}

const char* launcher_button_name(int index) { return index >= 0 && index < 12 ? kButtonNames[index] : "?"; }
const char* launcher_hotkey_name(int index) { return index >= 0 && index < 20 ? kHotkeyNames[index] : "?"; }

// Capture.

void launcher_model_begin_capture(LauncherModel* m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
  // Any slot other than 1 counts as 0. A button out of range leaves a running capture as it was.
  if (m && button >= 0 && button < button_limit(m)) key_capture(m, button, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
  if (!m) return;
  if (button >= 0 && button < button_limit(m)) key_capture(m, button, 0, true);
  else if (m->capture_active) m->capture_pad = 1;
}

namespace {

bool map_all_pad(const LauncherModel* m) { return is_gamepad_with_guid(m, clamp(m->config_player, 0, 7)); }

}  // namespace

// Starts a walk through the pad's buttons, one capture at a time. Storing a press doesn't move it
// on: launcher_model_map_all_advance has to be called after each one.
void launcher_model_begin_map_all(LauncherModel* m) {
  if (!m || !psx(m)) return;
  m->map_all_active = 1;
  m->map_all_pad = 0;
  m->map_all_pos = 0;
  if (map_all_pad(m)) {
    if (button_limit(m) >= 1) key_capture(m, 0, 0, true);
  } else {
    launcher_model_begin_capture(m, 0);
  }
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  // Positions run from 0 to 23. Advancing from 23 ends the walk and clears the capture flags
  // before the order table could be read past its last used position.
  if (++m->map_all_pos > 23) {
    m->map_all_active = m->map_all_pad = m->capture_pad = m->capture_active = 0;
    m->map_all_pos = 0;
    return;
  }
  const int button = kPsxGamepadBindOrder[m->map_all_pos];
  // The device is checked again at each step, so a change of source during the walk switches the
  // remaining captures between pad and keyboard.
  if (map_all_pad(m)) {
    m->map_all_pad = 1;
    launcher_model_begin_pad_capture(m, button);
  } else {
    m->map_all_pad = 0;
    launcher_model_begin_capture(m, button);
  }
}

// Uses the same capture fields as the buttons, with capture_assist telling store_capture that the
// index refers to the assist arrays and is bounded by assist_count.
void launcher_model_begin_assist_capture(LauncherModel* m, int index, bool pad) {
  if (!m || index < 0 || index >= m->assist_count) return;
  m->capture_active = 1;
  m->capture_assist = 1;
  m->hotkey_capture_active = 0;
  m->capture_pad = pad ? 1 : 0;
  m->capture_index = index;
  m->capture_slot = 0;
}

namespace {

// Writes the code but leaves the capture active, so the caller must cancel, advance or begin
// another; until then a further press overwrites the value.
void store_capture(LauncherModel* m, int code, bool pad) {
  // A key press during a pad capture is ignored, and so is a pad press during a key capture; each
  // would otherwise land in the wrong table.
  if (!m || !m->capture_active || (m->capture_pad != 0) != pad) return;
  KelvaneLauncherCSettings& s = m->settings;
  if (m->capture_assist) {
    if (m->capture_index >= 0 && m->capture_index < m->assist_count)
      (pad ? s.assist_pad : s.assist_keys)[m->capture_index] = code;
    return;
  }
  const int player = clamp(m->config_player, 0, 7);
  // Bounded by the player's current mode, so a capture begun for a button this mode lacks stores
  // nothing.
  if (m->capture_index >= 0 && m->capture_index < launcher_model_active_button_count(m, player))
    (pad ? s.pad_binds : s.key_binds)[player][m->capture_index] = code;
}

}  // namespace

void launcher_model_set_captured_key(LauncherModel* m, int code) { store_capture(m, code, false); }
void launcher_model_set_captured_pad(LauncherModel* m, int code) { store_capture(m, code, true); }

// Also abandons a running map-all. Bindings stored by its earlier steps stay in the settings.
void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  m->capture_active = m->capture_assist = m->capture_pad = m->map_all_active = m->map_all_pad = 0;
  m->map_all_pos = 0;
}

// Stops the other two kinds of capture first, so that the next press goes to the hotkey.
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
  if (!m || hotkey < 0 || hotkey >= 20) return;
  m->capture_active = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int key) {
  if (!m || key < 0 || key > 11) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_index = key;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture_active = 0;
}

// Encodes a pad button for an assist binding, with 0 meaning none. The usual form is the button
// plus one; the chord assist gets 1000 plus a bit mask. Button 3 gives 4 in the first form and
// 1000 + 8 = 1008 in the second.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int assist_index, int button) {
  if (button < 0 || button >= 32) return 0;
  if (m && assist_index == m->assist_chord_button) return 1000 + static_cast<int>(1u << button);
  return button + 1;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  // Requires loaded defaults, because copying from an unfilled struct would replace the player's
  // bindings with whatever it held.
  if (!m || !m->binds_editable || !m->has_defaults) return;
  player = clamp(player, 0, 7);
  std::memcpy(m->settings.key_binds[player], m->defaults.key_binds[player], sizeof m->settings.key_binds[0]);
  std::memcpy(m->settings.pad_binds[player], m->defaults.pad_binds[player], sizeof m->settings.pad_binds[0]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m) return;
  std::memcpy(m->settings.assist_keys, m->assist_defaults, sizeof m->settings.assist_keys);
  // The defaults sit in one array, keys from entry 0 and pad codes from entry 16, so this offset
  // must change with the size of the key half.
  std::memcpy(m->settings.assist_pad, m->assist_defaults + 16, sizeof m->settings.assist_pad);
}
