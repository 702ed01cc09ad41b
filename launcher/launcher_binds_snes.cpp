// SNES gamepad layout and controller profiles in config.ini.
#include "launcher/launcher_binds_snes.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_ini.h"

// Keeps each SNES player's twelve gamepad bindings, and a profile per controller GUID, as text in
// config.ini, and ties gamepad players to connected controllers. Changing a control reads the
// player's whole line, replaces one token and writes the line back, so the model carries only
// labels for display. Saving copies that line into the profile of the controller the player holds,
// and applying a profile copies it back. The per-frame pass hands out free controllers, finds
// reconnected ones again by GUID and refreshes names. Functions that take p count players from 0,
// those that take player count from 1.
const char* const kSnesGamepadDefaultControls[SNES_GAMEPAD_CONTROLS] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Screen 10 (Start) maps to 5 and screen 11 (Select) to 4, because the config line puts Back
// before Start. Reordering this table or the defaults changes what lines already stored in
// config.ini mean.
const int32_t kSnesUiToGamepadConfig[SNES_GAMEPAD_CONTROLS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

constexpr int P = LAUNCHER_BINDS_PLAYERS;
constexpr size_t kLineMax = 767;

bool is_snes(const LauncherBindsModel* m) { return launcher_binds_runner_is(m, "snes"); }
bool player_ok(int player) { return player >= 1 && player <= P; }

// Index 0 gives "Controls", 1 gives "ControlsP2" and 7 gives "ControlsP8": the number in the key
// is one above the index, and the first player has none.
void player_key(int p, char (&out)[16]) {
  if (p >= 1 && p <= 7)
    std::snprintf(out, sizeof out, "ControlsP%d", p + 1);
  else
    std::snprintf(out, sizeof out, "Controls");
}

std::string joined(const SnesGamepadOrder order) {
  std::string s;
  for (int i = 0; i < SNES_GAMEPAD_CONTROLS; ++i) {
    if (i) s += ", ";
    s += order[i];
  }
  // Twelve tokens of at most 47 characters and eleven separators of two come to 586, so a full
  // order fits well below this bound.
  if (s.size() > kLineMax) s.resize(kLineMax);
  return s;
}

// Reads and writes both build the section name here, so a GUID too long for the buffer is cut the
// same way on both sides.
void section_of(const char* guid, char (&out)[96]) { std::snprintf(out, sizeof out, "Controller.%s", guid); }

void write_profile_key(const char* guid, const char* key, const char* value) {
  char section[96];
  section_of(guid, section);
  launcher_ini_kv_write(launcher_binds_config_file(), section, key, value);
}

// Turns an SDL source into the token stored in the config line. An empty string means unbound,
// while null means the source has no token and the caller must leave the binding alone.
const char* token_of(int kind, int code, int value) {
  // Indexed by SDL's game controller button number, so the order must stay that of
  // SDL_GameControllerButton: 0 is A, 9 the left shoulder, 11 D-pad up.
  static const char* const kButtons[15] = {"A",  "B",  "X",      "Y",        "Back",     "Guide",    "Start", "L3",
                                           "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft", "DpadRight"};
  if (kind == LAUNCHER_PAD_NONE) return "";
  if (kind == LAUNCHER_PAD_BUTTON) return code >= 0 && code < 15 ? kButtons[code] : nullptr;
  // Of the axes only the two triggers have tokens; a stick movement falls through to null.
  if (kind == LAUNCHER_PAD_AXIS && value >= 0) {
    if (code == SDL_CONTROLLER_AXIS_TRIGGERLEFT) return "L2";
    if (code == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) return "R2";
  }
  return nullptr;
}

// pad_slot holds the instance id plus one, which leaves 0 free to mean no controller. Instance 0
// is therefore looked for as slot 1. Only the first n players count, and self is skipped so that a
// player does not block its own controller.
bool taken_by_other(const LauncherBindsModel* m, int n, int self, uint32_t instance) {
  for (int q = 0; q < n; ++q)
    if (q != self && m->players[q].source == LAUNCHER_SOURCE_GAMEPAD &&
        m->players[q].pad_slot == static_cast<int32_t>(instance) + 1)
      return true;
  return false;
}

}  // namespace

void snes_gamepad_read_config_order(int p, SnesGamepadOrder order) {
  // The defaults go in first, so an unreadable file, a missing key or a line with fewer than
  // twelve tokens still leaves every remaining control with a value.
  for (int i = 0; i < SNES_GAMEPAD_CONTROLS; ++i) launcher_binds_copy(order[i], SNES_GAMEPAD_TOKEN, kSnesGamepadDefaultControls[i]);
  std::string text;
  if (!launcher_binds_read_config(&text)) return;
  char key[16];
  player_key(p, key);
  bool in_map = false, done = false;
  launcher_binds_walk_ini(
      text, false, [&](const char* name, size_t size) { in_map = launcher_binds_same_text(name, size, "GamepadMap"); },
      [&](const char* b, const char* e) {
        if (!in_map || done) return;
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq) return;
        const char* k = eq;
        while (k > b && (k[-1] == ' ' || k[-1] == '\t')) --k;
        if (!launcher_binds_same_text(b, static_cast<size_t>(k - b), key)) return;
        // The first matching line wins; later duplicates of the key are ignored.
        done = true;
        const char* v = eq + 1;
        const char* hash = static_cast<const char*>(std::memchr(v, '#', static_cast<size_t>(e - v)));
        const char* end = hash ? hash : e;
        // Position decides the control. "DpadUp, , X" sets the first to DpadUp, the second to an
        // empty token (unbound) and the third to X, and the other nine keep their defaults. The
        // test is v <= end, not v < end, so that an empty piece after a trailing comma still
        // counts as a token.
        for (int i = 0; i < SNES_GAMEPAD_CONTROLS && v <= end; ++i) {
          const char* comma = static_cast<const char*>(std::memchr(v, ',', static_cast<size_t>(end - v)));
          const char* pe = comma ? comma : end;
          const char* pb = v;
          while (pb < pe && (*pb == ' ' || *pb == '\t')) ++pb;
          const char* pt = pe;
          while (pt > pb && (pt[-1] == ' ' || pt[-1] == '\t' || pt[-1] == '\r')) --pt;
          launcher_binds_copy(order[i], SNES_GAMEPAD_TOKEN, std::string(pb, pt).c_str());
          if (!comma) break;
          v = comma + 1;
        }
      });
}

void snes_gamepad_write_config_order(int p, const SnesGamepadOrder order) {
  char key[16];
  player_key(p, key);
  launcher_ini_kv_write(launcher_binds_config_file(), "GamepadMap", key, joined(order).c_str());
}

void snes_gamepad_reset_player(int p) {
  SnesGamepadOrder order;
  for (int i = 0; i < SNES_GAMEPAD_CONTROLS; ++i) launcher_binds_copy(order[i], SNES_GAMEPAD_TOKEN, kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(p, order);
}

// Matching ignores case, and a token outside the table is shown as written. An empty token gives
// an empty label, so callers put "(unbound)" there themselves.
void snes_gamepad_label(const char* token, char* out, size_t out_size) {
  static const struct {
    const char* token;
    const char* shown;
  } kShown[] = {{"L1", "L1"},         {"Lb", "L1"},           {"R1", "R1"},           {"Rb", "R1"},
                {"L2", "L2"},         {"R2", "R2"},           {"L3", "L3"},           {"R3", "R3"},
                {"Back", "Back"},     {"Guide", "Guide"},     {"Start", "Start"},     {"DpadUp", "D-Pad Up"},
                {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"}};
  const char* t = token ? token : "";
  for (const auto& s : kShown)
    if (SDL_strcasecmp(t, s.token) == 0) return launcher_binds_copy(out, out_size, s.shown);
  launcher_binds_copy(out, std::min<size_t>(out_size, LAUNCHER_BINDS_LABEL), t);
}

// Rebinds one control. Binding button 6 to screen index 10 puts "Start" at config index 5. The
// same token may serve several controls, since nothing here looks for duplicates.
void snes_gamepad_set_button(LauncherBindsModel* m, int p, int screen_index, int kind, int code, int value) {
  if (!is_snes(m) || p < 0 || p >= P || screen_index < 0 || screen_index >= SNES_GAMEPAD_CONTROLS) return;
  const char* token = token_of(kind, code, value);
  // A source without a token ends here, before the file or the label is touched.
  if (!token) return;
  SnesGamepadOrder order;
  // The whole line is rewritten below, so the other eleven tokens must be read first or they would
  // be lost.
  snes_gamepad_read_config_order(p, order);
  launcher_binds_copy(order[kSnesUiToGamepadConfig[screen_index]], SNES_GAMEPAD_TOKEN, token);
  snes_gamepad_write_config_order(p, order);
  char* label = m->pad_labels[p][screen_index];
  if (kind == LAUNCHER_PAD_NONE)
    launcher_binds_copy(label, LAUNCHER_BINDS_LABEL, "(unbound)");
  else
    snes_gamepad_label(token, label, LAUNCHER_BINDS_LABEL);
}

// Looks up the first line with this key in the controller's section. out is emptied before
// anything can fail, so a caller that ignores the result still finds a terminated string.
int snes_profile_get(const char* guid, const char* key, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!guid || !*guid || !key) return 0;
  char section[96];
  section_of(guid, section);
  std::string text;
  if (!launcher_binds_read_config(&text)) return 0;
  bool in_section = false, found = false;
  std::string value;
  launcher_binds_walk_ini(
      text, true, [&](const char* name, size_t size) { in_section = launcher_binds_same_text(name, size, section); },
      [&](const char* b, const char* e) {
        if (!in_section || found) return;
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq) return;
        const char* k = eq;
        while (k > b && (k[-1] == ' ' || k[-1] == '\t')) --k;
        if (!launcher_binds_same_text(b, static_cast<size_t>(k - b), key)) return;
        const char* v = eq + 1;
        while (v < e && (*v == ' ' || *v == '\t')) ++v;
        found = true;
        value.assign(v, e);
      });
  if (!found || !out || !out_size) return 0;
  launcher_binds_copy(out, out_size, value.c_str());
  // An empty value counts as absent, which is what lets the delete operation clear a profile by
  // writing empty values.
  return out[0] ? 1 : 0;
}

void launcher_binds_snes_pad_labels(LauncherBindsModel* m, int player) {
  if (!is_snes(m) || !player_ok(player)) return;
  SnesGamepadOrder order;
  snes_gamepad_read_config_order(player - 1, order);
  for (int i = 0; i < SNES_GAMEPAD_CONTROLS; ++i) {
    // Labels are stored in screen order and tokens in config order, so the index goes through the
    // table here just as it does when a control is set.
    const char* token = order[kSnesUiToGamepadConfig[i]];
    char* label = m->pad_labels[player - 1][i];
    if (*token)
      snes_gamepad_label(token, label, LAUNCHER_BINDS_LABEL);
    else
      launcher_binds_copy(label, LAUNCHER_BINDS_LABEL, "(unbound)");
  }
}

// Stores the player's current layout as the controller's profile. The tokens come from the
// player's line in config.ini, not from the labels, which are display text and cannot be turned
// back into tokens one to one.
void launcher_binds_save_snes_gamepad(LauncherBindsModel* m, int player) {
  if (!is_snes(m) || !player_ok(player)) return;
  const LauncherBindsPlayer& pl = m->players[player - 1];
  if (!pl.pad_guid[0]) return;
  SnesGamepadOrder order;
  snes_gamepad_read_config_order(player - 1, order);
  write_profile_key(pl.pad_guid, "Controls", joined(order).c_str());
  const int dz = pl.deadzone < 0 ? 0 : pl.deadzone > 100 ? 100 : pl.deadzone;
  write_profile_key(pl.pad_guid, "Deadzone", std::to_string(dz).c_str());
  // An empty name is not written, so a name already in the profile survives.
  if (pl.pad_name[0]) write_profile_key(pl.pad_guid, "Name", pl.pad_name);
}

// Updates the profile and the model together. The per-frame pass copies the stored name over
// pad_name, so a name changed in the model alone would not last.
void launcher_binds_rename_snes_gamepad(LauncherBindsModel* m, int player, const char* name) {
  if (!is_snes(m) || !player_ok(player) || !name || !*name) return;
  LauncherBindsPlayer& pl = m->players[player - 1];
  if (!pl.pad_guid[0]) return;
  write_profile_key(pl.pad_guid, "Name", name);
  write_profile_key(pl.pad_guid, "NameCustom", "1");
  launcher_binds_copy(pl.pad_name, sizeof pl.pad_name, name);
}

// Clears the profile's values only. The player keeps the controller, the name in the model and the
// line in [GamepadMap], so the current layout goes on working.
void launcher_binds_delete_snes_gamepad(LauncherBindsModel* m, int player) {
  if (!is_snes(m) || !player_ok(player)) return;
  const LauncherBindsPlayer& pl = m->players[player - 1];
  if (!pl.pad_guid[0]) return;
  write_profile_key(pl.pad_guid, "Controls", "");
  write_profile_key(pl.pad_guid, "Name", "");
  write_profile_key(pl.pad_guid, "NameCustom", "0");
  write_profile_key(pl.pad_guid, "Deadzone", "");
}

// Loads the held controller's profile into the player. A stored layout replaces the player's
// [GamepadMap] line as text, without being parsed; without one the line stays as it is.
void launcher_binds_apply_snes_pad_profile(LauncherBindsModel* m, int player) {
  if (!is_snes(m) || !player_ok(player)) return;
  LauncherBindsPlayer& pl = m->players[player - 1];
  if (!pl.pad_guid[0]) return;
  char controls[kLineMax + 1];
  if (snes_profile_get(pl.pad_guid, "Controls", controls, sizeof controls)) {
    char key[16];
    player_key(player - 1, key);
    launcher_ini_kv_write(launcher_binds_config_file(), "GamepadMap", key, controls);
  }
  char dz[16];
  if (snes_profile_get(pl.pad_guid, "Deadzone", dz, sizeof dz)) {
    const long v = std::strtol(dz, nullptr, 10);
    // "150" becomes 100 and "-5" becomes 0. Text that does not start with a number also gives 0,
    // whereas a missing or empty value takes the 10 below.
    pl.deadzone = v < 0 ? 0 : v > 100 ? 100 : static_cast<int32_t>(v);
  } else {
    pl.deadzone = 10;
  }
  char name[64];
  if (snes_profile_get(pl.pad_guid, "Name", name, sizeof name)) launcher_binds_copy(pl.pad_name, sizeof pl.pad_name, name);
  // Comes last, after the map line, dead zone and name have their new values.
  reload_player_display(m, player);
}

// A dead zone alone does not make a profile. The small buffer may cut a long layout, which does no
// harm because only emptiness is tested.
int launcher_binds_snes_profile_exists(const LauncherBindsModel* m, int player) {
  if (!is_snes(m) || !player_ok(player)) return 0;
  char v[64];
  const char* guid = m->players[player - 1].pad_guid;
  return snes_profile_get(guid, "Controls", v, sizeof v) || snes_profile_get(guid, "Name", v, sizeof v) ? 1 : 0;
}

// Three passes in a fixed order: give a controller to gamepad players without a GUID, link players
// whose instance has gone, then refresh names. The last pass runs with nothing connected too, so
// stored names still appear.
void launcher_binds_hydrate_snes_pad_names(LauncherBindsModel* m, const LauncherPadInfo* entries, int count) {
  if (!is_snes(m)) return;
  const int n = m->max_players > P ? P : m->max_players;
  if (n < 1) return;
  if (!entries) count = 0;
  for (int p = 0; count > 0 && p < n; ++p) {
    LauncherBindsPlayer& pl = m->players[p];
    if (pl.source != LAUNCHER_SOURCE_GAMEPAD || pl.pad_guid[0]) continue;
    for (int i = 0; i < count; ++i) {
      if (!entries[i].guid[0] || taken_by_other(m, n, p, entries[i].instance_id)) continue;
      // The source call takes the index from 0 and the profile call the number from 1. The profile
      // is applied only at this moment of assignment, not every frame, so later edits to the
      // layout are not overwritten.
      launcher_binds_set_source(m, p, LAUNCHER_SOURCE_GAMEPAD, entries[i].instance_id, entries[i].name, entries[i].guid);
      launcher_binds_apply_snes_pad_profile(m, p + 1);
      break;
    }
  }
  for (int p = 0; count > 0 && p < n; ++p) {
    LauncherBindsPlayer& pl = m->players[p];
    if (pl.source != LAUNCHER_SOURCE_GAMEPAD || !pl.pad_guid[0]) continue;
    bool bound = false;
    // A player whose slot matches a connected instance is left alone; slot 0 skips the search and
    // counts as not linked.
    for (int i = 0; i < count && pl.pad_slot; ++i) bound = bound || static_cast<int32_t>(entries[i].instance_id) + 1 == pl.pad_slot;
    if (bound) continue;
    for (int i = 0; i < count; ++i) {
      // SDL gives a controller a new instance id when it is plugged in again, while its GUID stays
      // the same. Two controllers of one model can share a GUID, so the test for other holders
      // keeps two players off the same one.
      if (std::strcmp(entries[i].guid, pl.pad_guid) != 0 || taken_by_other(m, n, p, entries[i].instance_id)) continue;
      pl.pad_slot = static_cast<int32_t>(entries[i].instance_id) + 1;
      pl.pad_instance = entries[i].instance_id;
      break;
    }
  }
  for (int p = 0; p < n; ++p) {
    LauncherBindsPlayer& pl = m->players[p];
    if (pl.source != LAUNCHER_SOURCE_GAMEPAD || !pl.pad_guid[0]) continue;
    char name[64];
    // The profile's name takes precedence over the one the connected device reports. With neither,
    // pad_name keeps what it had.
    if (snes_profile_get(pl.pad_guid, "Name", name, sizeof name)) {
      launcher_binds_copy(pl.pad_name, sizeof pl.pad_name, name);
      continue;
    }
    for (int i = 0; i < count; ++i)
      if (std::strcmp(entries[i].guid, pl.pad_guid) == 0) {
        launcher_binds_copy(pl.pad_name, sizeof pl.pad_name, entries[i].name);
        break;
      }
  }
}
