// The model's page switching, the restore-defaults and skip-launcher
// confirmations, the Start From list and its hand-over to the game start,
// and the audio, timing and rewind rows.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_settings.h"

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Views 3, 7, 8 and 9 count as netplay pages; launcher_model_set_view uses this to decide when the
// lobby hook must be told that one is showing.
bool netplay_view(int v) { return v == 3 || v == 7 || v == 8 || v == 9; }

const int kRewindDepths[4] = {50, 100, 150, 200};
const int kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};

// Gives the position of the first match, or -1 for a value off the list. The cycle and label
// functions below test for that -1 and fall back to a fixed value.
int index_of(int v, const int* list, int count) {
  for (int i = 0; i < count; ++i)
    if (list[i] == v) return i;
  return -1;
}

}  // namespace

void launcher_model_normalize_rewind(KelvaneLauncherCSettings* s) {
  // A depth off the list, say 120, becomes 50, the same value the depth label shows for it.
  if (index_of(s->rewind_depth, kRewindDepths, 4) < 0) s->rewind_depth = 50;
  if (index_of(s->rewind_interval, kRewindIntervals, 5) < 0) s->rewind_interval = 15;
}

// Views and modals.

void launcher_model_set_view(LauncherModel* m, int view) {
  // The cast turns a negative view into a huge unsigned number, so one comparison rejects both
  // ends; 0 to 9 pass.
  if (!m || static_cast<unsigned>(view) > 9u) return;
  // lobby_view_shown makes the hook fire once per visit: going from view 3 to 7 makes no second
  // call. The flag is set even when no hook is installed.
  if (netplay_view(view) && m->netplay_present && !m->lobby_view_shown) {
    m->lobby_view_shown = 1;
    if (m->lobby_view) m->lobby_view(1);
  }
  // Going back to view 0 is what ends the lobby visit here. A detour through another page, such as
  // 3 to 2, leaves the flag up, so a return to 3 stays silent.
  if (view == 0 && m->lobby_view_shown) {
    m->lobby_view_shown = 0;
    if (m->lobby_view) m->lobby_view(0);
  }
  // A pending autostart belongs to view 3 and is dropped on leaving it; setting view 3 again keeps
  // it. This must run before m->view is overwritten.
  if (m->view == 3 && view != 3) m->lobby_autostart = 0;
  m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  m->view = 2;
  m->config_player = clamp(player, 0, 7);
}

const char* launcher_view_name(int index) { return index >= 0 && index < 8 ? kViewNames[index] : "?"; }

bool launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_defaults; }

// Opens the confirmation without touching a setting; launcher_model_restore_defaults does the work
// once the player agrees.
void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->has_defaults) m->restore_confirm_open = 1;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->has_defaults) return;
  // The whole settings struct is replaced below, so the replay recording choice is saved first and
  // put back afterwards. Any other setting that should survive a restore needs the same treatment.
  const int record_replay = m->settings.record_replay;
  m->settings = m->defaults;
  m->settings.record_replay = record_replay;
  // The defaults get the same range checks as other values, since they are copied in unchecked.
  launcher_model_normalize_rewind(&m->settings);
  m->settings.run_ahead = clamp(m->settings.run_ahead, 0, 4);
  m->restore_confirm_open = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_confirm_open = 0;
}

// Asymmetric on purpose of the flow: turning the skip off takes effect at once, while turning it
// on waits for launcher_model_skip_confirm, and until then the setting stays 0.
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
  else m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = 0;
}

// Start From and replays.

bool launcher_model_start_from_available(const LauncherModel* m) { return m && m->start_from_offered; }

// Replaces the list and drops the selection, because an old index could point at a different
// entry. A non-null extra must hold at least sizeof start_extra bytes, as that many are copied
// whatever the count.
void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const uint8_t* extra) {
  if (!m) return;
  // A null list or a count of zero or less gives an empty list; a longer one is cut to
  // PSX_START_MAX_ENTRIES so the copy stays inside the array.
  const int n = entries && count > 0 ? (count < PSX_START_MAX_ENTRIES ? count : PSX_START_MAX_ENTRIES) : 0;
  if (n) std::memcpy(m->start_entries, entries, static_cast<size_t>(n) * sizeof *entries);
  m->start_count = n;
  m->start_selected = -1;
  if (extra) std::memcpy(m->start_extra, extra, sizeof m->start_extra);
  else std::memset(m->start_extra, 0, sizeof m->start_extra);
}

// When Start From isn't offered the list reads as empty here and in the two getters below, though
// the stored entries remain.
int launcher_model_start_count(const LauncherModel* m) { return m && m->start_from_offered ? m->start_count : 0; }

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int index) {
  if (!m || !m->start_from_offered || index < 0 || index >= m->start_count) return nullptr;
  return &m->start_entries[index];
}

// Returns -1 for no selection and also for a stale index, so callers may use any non-negative
// result as an array index directly.
int launcher_model_start_selected(const LauncherModel* m) {
  if (!m || !m->start_from_offered || m->start_selected < 0 || m->start_selected >= m->start_count) return -1;
  return m->start_selected;
}

// Recording a replay and starting from an entry exclude each other; with recording on, the
// selection is cleared.
void launcher_model_start_sync(LauncherModel* m) {
  if (m && m->settings.record_replay) m->start_selected = -1;
}

// Returns 0 for a normal start, 1 with a state slot in slot_out, or 2 with a replay path in
// path_out. Both outputs are reset first, so a result of 0 leaves -1 and null. The path points
// into the model's own entry and changes with the next launcher_model_set_start_entries.
int launcher_model_start_handover(const LauncherModel* m, int* slot_out, const char** path_out) {
  if (slot_out) *slot_out = -1;
  if (path_out) *path_out = nullptr;
  const int at = launcher_model_start_selected(m);
  if (at < 0) return 0;
  const LauncherStartEntry& e = m->start_entries[at];
  if (e.kind == PSX_START_REPLAY) {
    if (!e.path[0]) return 0;
    if (path_out) *path_out = e.path;
    return 2;
  }
  // Slot 0 is a valid state; a negative slot falls through to a normal start.
  if (e.kind == PSX_START_STATE && e.slot >= 0) {
    if (slot_out) *slot_out = e.slot;
    return 1;
  }
  return 0;
}

bool launcher_model_record_replay_available(const LauncherModel* m) {
  return m && m->record_replay_offered && !m->replay_blocked;
}

const char* launcher_model_record_replay_tooltip(const LauncherModel* m) {
  return m && m->record_replay_tooltip && m->record_replay_tooltip[0] ? m->record_replay_tooltip : nullptr;
}

void launcher_model_toggle_record_replay(LauncherModel* m) {
  if (launcher_model_record_replay_available(m)) m->settings.record_replay = m->settings.record_replay ? 0 : 1;
}

// Audio, timing and rewind.

int launcher_model_cycle_freq(LauncherModel* m) {
  if (!m) return 0;
  int& r = m->settings.audio_rate;
  r = r == 32000 ? 44100 : r == 44100 ? 48000 : r == 48000 ? 32040 : 32000;
  return r;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  // The text lives in one static buffer that the next call overwrites, so a caller must copy it to
  // keep it. The other number labels below work the same way.
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_rate : 0);
  return buf;
}

// The sum is clamped, so 95 plus 10 stops at 100.
void launcher_model_volume_delta(LauncherModel* m, int delta) {
  if (m) m->settings.volume = clamp(m->settings.volume + delta, 0, 100);
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) kelvane_copy_text(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) m->settings.spu_hq = m->settings.spu_hq ? 0 : 1;
}

int launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (!m) return 0;
  m->settings.skip_fmv = m->settings.skip_fmv ? 0 : 1;
  return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (!m) return 0;
  m->settings.turbo_loads = m->settings.turbo_loads ? 0 : 1;
  return m->settings.turbo_loads;
}

// Ignored when run-ahead isn't offered; otherwise held to 0 to 4 frames, the range the restore
// also enforces.
void launcher_model_set_run_ahead(LauncherModel* m, int frames) {
  if (m && m->run_ahead_offered) m->settings.run_ahead = clamp(frames, 0, 4);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->rewind_offered) m->settings.rewind_enabled = m->settings.rewind_enabled ? 0 : 1;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  const int at = index_of(m->settings.rewind_depth, kRewindDepths, 4);
  // An unlisted depth steps to 100 because its label reads 50, so the player sees the next value
  // in the list. A listed 200 wraps to 50.
  m->settings.rewind_depth = at < 0 ? 100 : kRewindDepths[(at + 1) % 4];
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char buf[16];
  const int d = m ? m->settings.rewind_depth : 50;
  std::snprintf(buf, sizeof buf, "%d", index_of(d, kRewindDepths, 4) < 0 ? 50 : d);
  return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  const int at = index_of(m->settings.rewind_interval, kRewindIntervals, 6);
  // The same idea as for the depth: an unlisted interval is shown as 15 and so steps to 30, while
  // a listed 30 wraps to 1.
  m->settings.rewind_interval = at < 0 ? 30 : kRewindIntervals[(at + 1) % 6];
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char buf[16];
  const int v = m ? m->settings.rewind_interval : 15;
  std::snprintf(buf, sizeof buf, "%d", index_of(v, kRewindIntervals, 6) < 0 ? 15 : v);
  return buf;
}

void launcher_model_cycle_language(LauncherModel* m) {
  // The index is clamped before the step: with 3 languages a stale 7 counts as 2 and wraps to 0.
  // The count test also keeps the remainder from dividing by zero.
  if (m && m->language_count > 0)
    m->settings.language_index = (clamp(m->settings.language_index, 0, m->language_count - 1) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || m->language_count <= 0 || !m->language_labels) return "";
  const char* name = m->language_labels[clamp(m->settings.language_index, 0, m->language_count - 1)];
  return name ? name : "";
}

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return 0;
  // Rounds down to a multiple of 5, then steps up: 12 gives 15, and 50 gives 55, which the next
  // line wraps to 0.
  int dz = clamp(m->settings.player_deadzone[0], 0, 50) / 5 * 5 + 5;
  if (dz >= 51) dz = 0;
  // Players 0 and 1 share this row, so a differing value for player 1 is overwritten by the one
  // derived from player 0.
  m->settings.player_deadzone[0] = m->settings.player_deadzone[1] = dz;
  return dz;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char buf[8];
  std::snprintf(buf, sizeof buf, "%d%%", m ? clamp(m->settings.player_deadzone[0], 0, 50) : 0);
  return buf;
}

// Netplay start errors.

const char* launcher_model_relay_error_text(const char* code, int no_endpoint) {
  // Null means there is no text to show, both for an empty code and for one not matched below.
  if (!code || !*code) return nullptr;
  if (!std::strcmp(code, "ice_not_connected"))
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (!std::strcmp(code, "host_relay_unproven"))
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (!std::strcmp(code, "host_relay_spectators"))
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  // The same code has two causes; no_endpoint nonzero picks the advice about waiting for
  // connections, zero the advice about ports.
  if (!std::strcmp(code, "relay_unavailable"))
    return no_endpoint ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat "
                         "to show connected and remove any spectators."
                       : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                         "found. Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}
