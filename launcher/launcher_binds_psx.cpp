// PlayStation gamepad players: assignment, names and controller records.
#include "launcher/launcher_binds_psx.h"

#include <cstdio>
#include <cstring>

#include "launcher/kvu_pad_binds_consoles.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/psx_binds.h"

namespace {

// Ties PlayStation gamepad players to connected devices and to the controller records in the input
// file, both keyed by GUID. Syncing gives a player without a GUID a device or a record, then
// settles name and instance; preparing a launch does a similar assignment and writes the records
// out. Both need the GUID first, as names and records hang on it. The save, rename and delete
// routines take a pad spec and a file, so the N64 store uses them too. The model's player slots
// are the shared state; slots count from 0 inside, while the page operations mostly count players
// from 1.
constexpr int P = LAUNCHER_BINDS_PLAYERS;

bool is_pad(const LauncherBindsPlayer& pl) { return pl.source == LAUNCHER_SOURCE_GAMEPAD; }

// Empty or "Gamepad": no name worth showing.
bool nameless(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// An empty GUID matches nobody, and a slot switched to the keyboard does not count as a holder
// even if its GUID text remains.
bool held_by(const LauncherBindsModel* m, int slot, const char* guid) {
  const LauncherBindsPlayer& pl = m->players[slot];
  return is_pad(pl) && pl.pad_guid[0] && std::strcmp(pl.pad_guid, guid) == 0;
}

// Held by any slot of [first, last) other than self.
bool held_by_other(const LauncherBindsModel* m, int first, int last, int self, const char* guid) {
  // The slot itself is skipped, so a player's own GUID does not block its choice.
  for (int q = first; q < last; ++q)
    if (q != self && held_by(m, q, guid)) return true;
  return false;
}

void set_name(LauncherBindsPlayer& pl, const char* name) { launcher_binds_copy(pl.pad_name, sizeof pl.pad_name, name); }

void bind_instance(LauncherBindsPlayer& pl, const LauncherPadInfo* device) {
  // Instance 0 is a valid device, so pad_slot is one higher: instance 0 gives slot 1, and slot 0
  // means not connected.
  pl.pad_instance = device ? device->instance_id : 0;
  pl.pad_slot = device ? static_cast<int32_t>(device->instance_id) + 1 : 0;
}

// When two entries share a GUID, the first one is returned for both.
const LauncherPadInfo* connected_with(const LauncherPadInfo* entries, int count, const char* guid) {
  for (int i = 0; i < count; ++i)
    if (entries[i].guid[0] && std::strcmp(entries[i].guid, guid) == 0) return &entries[i];
  return nullptr;
}

// The first entry whose GUID no slot of [first, last) but self holds; all
// held: the first entry.
const LauncherPadInfo* free_entry(const LauncherBindsModel* m, const LauncherPadInfo* entries, int count, int first,
                                  int last, int self) {
  // Entries without a GUID are passed over, as they could not be matched to a player later.
  for (int i = 0; i < count; ++i)
    if (entries[i].guid[0] && !held_by_other(m, first, last, self, entries[i].guid)) return &entries[i];
  // Needs count above 0, which both callers check. The entry returned here may be held already or
  // lack a GUID.
  return &entries[0];
}

void assign_entry(LauncherBindsModel* m, int player, const LauncherPadInfo* e) {
  launcher_binds_set_source(m, player, LAUNCHER_SOURCE_GAMEPAD, e->instance_id, e->name, e->guid);
}

// With nothing connected: the first controller record no other slot holds.
void assign_record(LauncherBindsModel* m, int player, const char* ini) {
  const int known = kvu_psx_pad_binds_known_count(ini);
  for (int n = 0; n < known; ++n) {
    char guid[40] = "";
    char name[64] = "";
    // A record that cannot be read is skipped and the search goes on.
    if (!kvu_psx_pad_binds_known_at(ini, n, guid, sizeof guid, name, sizeof name)) continue;
    // Without a GUID there is nothing to compare, so the record is taken at once; the player still
    // has no GUID and sync goes no further with it.
    if (!guid[0]) {
      launcher_binds_set_source(m, player, LAUNCHER_SOURCE_GAMEPAD, 0, nameless(name) ? "Controller" : name, guid);
      return;
    }
    if (held_by_other(m, 0, P, player, guid)) continue;
    if (nameless(name)) launcher_binds_fallback_pad_name(guid, name, sizeof name);
    launcher_binds_set_source(m, player, LAUNCHER_SOURCE_GAMEPAD, 0, name, guid);
    return;
  }
}

// The player's display name and device from what is connected.
void follow_device(LauncherBindsModel* m, int player, const LauncherPadInfo* entries, int count, const char* ini) {
  // A connected device's own name wins unless the user's custom name is recorded. When
  // disconnected, the order is the recorded name, the name already shown, then the fallback.
  LauncherBindsPlayer& pl = m->players[player];
  const LauncherPadInfo* e = connected_with(entries, count, pl.pad_guid);
  if (e) {
    bind_instance(pl, e);
    if (!kvu_psx_pad_binds_name_is_custom(ini, pl.pad_guid)) {
      if (nameless(e->name)) return;
      char shown[64];
      // Cut to 63 bytes before comparing, so that a long device name is compared in the shortened
      // form that is also shown.
      launcher_binds_copy(shown, sizeof shown, e->name);
      // An unchanged name ends here, which keeps repeated syncs from writing the file.
      if (std::strcmp(shown, pl.pad_name) == 0) return;
      set_name(pl, shown);
      kvu_psx_pad_binds_remember(ini, pl.pad_guid, e->name, -1);
    } else {
      // An empty stored name leaves the shown one as it is.
      char stored[64] = "";
      kvu_psx_pad_binds_name(ini, pl.pad_guid, stored, sizeof stored);
      if (stored[0]) set_name(pl, stored);
    }
    return;
  }
  char stored[64] = "";
  kvu_psx_pad_binds_name(ini, pl.pad_guid, stored, sizeof stored);
  if (!nameless(stored))
    set_name(pl, stored);
  else if (nameless(pl.pad_name))
    launcher_binds_fallback_pad_name(pl.pad_guid, pl.pad_name, sizeof pl.pad_name);
  // Clears only the instance and slot. The GUID stays, so the player finds the same controller
  // again at a later sync.
  bind_instance(pl, nullptr);
}

int clamp_percent(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// At PLAY: the player's record, under the name the runtime will show.
void write_record(LauncherBindsModel* m, int player, const LauncherPadInfo* entries, int count, const char* ini) {
  LauncherBindsPlayer& pl = m->players[player];
  // Passed on to the save below, so writing the record does not turn a device name into a custom
  // one or the reverse.
  const int custom = kvu_psx_pad_binds_name_is_custom(ini, pl.pad_guid);
  char name[64] = "";
  if (custom) {
    kvu_psx_pad_binds_name(ini, pl.pad_guid, name, sizeof name);
    if (!name[0]) launcher_binds_fallback_pad_name(pl.pad_guid, name, sizeof name);
  } else {
    if (!nameless(pl.pad_name))
      launcher_binds_copy(name, sizeof name, pl.pad_name);
    else
      launcher_binds_fallback_pad_name(pl.pad_guid, name, sizeof name);
    const LauncherPadInfo* e = connected_with(entries, count, pl.pad_guid);
    // Tests only for an empty name: a device named "Gamepad" is recorded as that, although
    // follow_device would not show it.
    if (e && e->name[0]) {
      launcher_binds_copy(name, sizeof name, e->name);
      set_name(pl, name);
      bind_instance(pl, e);
    }
  }
  // The limit applies to the written value alone: a deadzone of 130 is saved as 100 and stays 130
  // in the model.
  kvu_psx_pad_binds_save_profile(ini, pl.pad_guid, name, custom, clamp_percent(pl.deadzone));
}

bool player_ok(int player) { return player >= 1 && player <= P; }

}  // namespace

// Shows the last 8 characters of a longer GUID after an ellipsis: "030000005e040000" ends in
// "5e040000". Shorter GUIDs appear whole, and a null or empty one gives plain "Controller". The
// bytes E2 80 A6 are the ellipsis in UTF-8.
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t out_size) {
  const size_t len = guid ? std::strlen(guid) : 0;
  if (len == 0)
    std::snprintf(out, out_size, "Controller");
  else if (len < 8)
    std::snprintf(out, out_size, "Controller %s", guid);
  else
    std::snprintf(out, out_size, "Controller \xE2\x80\xA6%s", guid + len - 8);
}

void launcher_binds_sync_psx_pad_sources(LauncherBindsModel* m, const LauncherPadInfo* entries, int count) {
  if (!launcher_binds_runner_is(m, "psx")) return;
  // Held to the size of the players array, whatever the model asks to show.
  const int n = m->visible_players > P ? P : m->visible_players;
  if (!entries) count = 0;
  const char* ini = launcher_binds_input_ini();
  // Goes in seat order, and each assignment is in the model before the next player looks for a
  // free device.
  for (int player = 0; player < n; ++player) {
    LauncherBindsPlayer& pl = m->players[player];
    if (!is_pad(pl)) continue;
    if (!pl.pad_guid[0]) {
      if (count > 0)
        assign_entry(m, player, free_entry(m, entries, count, 0, P, player));
      else
        assign_record(m, player, ini);
    }
    // Checked again because the entry or record just assigned may have no GUID, or no record was
    // found.
    if (!pl.pad_guid[0]) continue;
    follow_device(m, player, entries, count, ini);
  }
}

void launcher_binds_prepare_psx_launch(LauncherBindsModel* m, const LauncherPadInfo* entries, int count) {
  if (!launcher_binds_runner_is(m, "psx")) return;
  if (!entries) count = 0;
  const char* ini = launcher_binds_input_ini();
  // Covers every slot, not only the visible ones as sync does.
  for (int player = 0; player < P; ++player) {
    LauncherBindsPlayer& pl = m->players[player];
    if (!is_pad(pl)) continue;
    // The first player takes the first device outright, and later ones avoid only the GUIDs of
    // earlier slots. With devices A and B and the second player holding A, a first player without
    // a GUID gets A here, while sync would give it B.
    if (!pl.pad_guid[0] && count > 0)
      assign_entry(m, player, player == 0 ? &entries[0] : free_entry(m, entries, count, 0, player, player));
    if (pl.pad_guid[0]) write_record(m, player, entries, count, ini);
  }
}

void launcher_binds_hydrate_psx_pad_names(LauncherBindsModel* m) {
  if (!launcher_binds_is_psx(m)) return;
  const char* ini = launcher_binds_input_ini();
  for (LauncherBindsPlayer& pl : m->players) {
    // Names already worth showing are left alone, so this can be called repeatedly.
    if (!is_pad(pl) || !pl.pad_guid[0] || !nameless(pl.pad_name)) continue;
    kvu_psx_pad_binds_name(ini, pl.pad_guid, pl.pad_name, sizeof pl.pad_name);
    if (nameless(pl.pad_name)) launcher_binds_fallback_pad_name(pl.pad_guid, pl.pad_name, sizeof pl.pad_name);
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherBindsModel* m, int index) {
  if (!launcher_binds_is_psx(m)) return;
  // Out-of-range slots are pulled to the nearest end instead of being refused.
  index = index < 0 ? 0 : index >= P ? P - 1 : index;
  LauncherBindsPlayer& pl = m->players[index];
  if (!is_pad(pl) || !pl.pad_guid[0]) return;
  const char* ini = launcher_binds_input_ini();
  char stored[64] = "";
  kvu_psx_pad_binds_name(ini, pl.pad_guid, stored, sizeof stored);
  if (!nameless(stored)) set_name(pl, stored);
  pl.deadzone = kvu_psx_pad_binds_deadzone(ini, pl.pad_guid);
  // index counts from 0 but the display routine counts players from 1.
  reload_player_display(m, index + 1);
}

// ---- Controller records, shared with the N64 gamepad store -----------------

bool launcher_binds_save_pad_record(LauncherBindsModel* m, int player, const KvuPadSpec* pad_desc, const char* file) {
  if (!player_ok(player)) return false;
  LauncherBindsPlayer& pl = m->players[player - 1];
  if (!is_pad(pl) || !pl.pad_guid[0]) return false;
  char name[64];
  if (!nameless(pl.pad_name))
    launcher_binds_copy(name, sizeof name, pl.pad_name);
  else
    launcher_binds_fallback_pad_name(pl.pad_guid, name, sizeof name);
  // The custom mark is read from the file and written back, so a save does not alter it.
  kvu_pad_binds_save_profile(pad_desc, file, pl.pad_guid, name, kvu_pad_binds_name_is_custom(pad_desc, file, pl.pad_guid),
                             clamp_percent(pl.deadzone));
  // Puts the name into the model as well, which matters when the fallback was used.
  set_name(pl, name);
  return true;
}

void launcher_binds_rename_pad_record(LauncherBindsModel* m, int player, const char* name, const KvuPadSpec* pad_desc,
                                      const char* file) {
  // An empty name is refused, so a rename cannot blank a record.
  if (!player_ok(player) || !name || !*name) return;
  LauncherBindsPlayer& pl = m->players[player - 1];
  if (!pl.pad_guid[0]) return;
  kvu_pad_binds_rename(pad_desc, file, pl.pad_guid, name);
  set_name(pl, name);
}

void launcher_binds_delete_pad_record(LauncherBindsModel* m, int player, const KvuPadSpec* pad_desc, const char* file) {
  if (!player_ok(player)) return;
  char guid[40];
  // Copied because the loop hands holders, this player included, to set_source without a GUID, and
  // later slots must still be compared with the old text.
  launcher_binds_copy(guid, sizeof guid, m->players[player - 1].pad_guid);
  if (!guid[0]) return;
  kvu_pad_binds_delete(pad_desc, file, guid);
  // Looks at all slots, since several players can hold one GUID; the refresh follows once, after
  // the last change.
  for (int q = 0; q < P; ++q)
    if (held_by(m, q, guid)) launcher_binds_set_source(m, q, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  launcher_binds_refresh(m);
}

void launcher_binds_save_psx_gamepad(LauncherBindsModel* m, int player) {
  // The display is reloaded only when a record was saved, not for a keyboard player or a missing
  // GUID.
  if (launcher_binds_is_psx(m) && launcher_binds_save_pad_record(m, player, &kPsxPadSpec, launcher_binds_input_ini()))
    reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherBindsModel* m, int player, const char* name) {
  if (launcher_binds_is_psx(m)) launcher_binds_rename_pad_record(m, player, name, &kPsxPadSpec, launcher_binds_input_ini());
}

void launcher_binds_delete_psx_gamepad(LauncherBindsModel* m, int player) {
  if (launcher_binds_is_psx(m)) launcher_binds_delete_pad_record(m, player, &kPsxPadSpec, launcher_binds_input_ini());
}

void launcher_binds_save_psx_keyboard(LauncherBindsModel* m, int player) {
  if (!launcher_binds_is_psx(m) || !player_ok(player)) return;
  // The save takes no player, only the file; the player number just selects whose display is
  // reloaded.
  kvu_psx_binds_save(launcher_binds_file());
  reload_player_display(m, player);
}

int launcher_binds_psx_known_count(void) { return kvu_psx_pad_binds_known_count(launcher_binds_input_ini()); }

int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size) {
  return kvu_psx_pad_binds_known_at(launcher_binds_input_ini(), index, guid_out, guid_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
  // Answers before touching the file: no GUID means no record that could carry a custom name.
  if (!guid || !*guid) return 0;
  return kvu_psx_pad_binds_name_is_custom(launcher_binds_input_ini(), guid);
}
