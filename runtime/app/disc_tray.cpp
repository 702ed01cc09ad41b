// The disc tray: the one host-side entry through which the in-game menu, the
// reinsert hotkey, the debug server and automatic requests change or
// reinsert the disc, with its results and a log ring of the last 32 calls.
#include <cstdint>

#include "app/disc_tray.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"
#include "core/netplay_hooks.h"

namespace {

// Must stay a power of two: psx_disc_tray_cycle masks with this value minus one to pick a slot.
constexpr int kLogRecords = 32;

struct DiscTray {
  PsxDiscTrayHostHook hook;
  void* hook_ctx;
  // Disc number last seen by the automatic poll; attempted tells whether that request has already
  // had its one try.
  int32_t episode_disc;
  int32_t attempted;
  PsxDiscTrayLogRecord log[kLogRecords];
  uint64_t log_total;
};

DiscTray s_tray;

int discard_rewind() {
  const CdromHostServices* h = cdrom_host_services();
  return h && h->rewind_discard_history ? h->rewind_discard_history(h->user) : 0;
}

void note_slots_changed() {
  const CdromHostServices* h = cdrom_host_services();
  if (h && h->savestate_slots_changed) h->savestate_slots_changed(h->user);
}

// Disc 0 reinserts the current disc, 1 to count selects one. The refusals for roster, range and
// netplay return before the drive is touched, with before and after equal.
int tray_cycle(int disc, int origin, int* before, int* after, int* discarded) {
  const int count = cdrom_disc_roster_count();
  *before = *after = cdrom_disc_selected();
  // Fewer than two discs is no set to choose from, so only the reinsert is accepted.
  if (count < 2) {
    if (disc != 0) return CDROM_TRAY_NO_ROSTER;
    if (psx_netplay_active()) return CDROM_TRAY_NETPLAY;
    debug_force_cd_reinsert();
    return CDROM_TRAY_OK;
  }
  (void)origin;
  if (disc < 0 || disc > count) return CDROM_TRAY_OUT_OF_RANGE;
  if (psx_netplay_active()) return CDROM_TRAY_NETPLAY;
  if (disc == 0) {
    debug_force_cd_reinsert();
    return CDROM_TRAY_OK;
  }
  const int ok = cdrom_disc_select(disc);
  *after = cdrom_disc_selected();
  // The rewind history is dropped on a failed open as well, and after has been read again so that
  // the log shows what the drive reports now.
  if (!ok) {
    *discarded = discard_rewind();
    return CDROM_TRAY_OPEN_FAILED;
  }
  // Selecting the disc already in the drive keeps the rewind history and does not call the host
  // hook.
  if (disc == *before) {
    note_slots_changed();
    return CDROM_TRAY_OK;
  }
  *discarded = discard_rewind();
  note_slots_changed();
  if (s_tray.hook) s_tray.hook(s_tray.hook_ctx, disc, cdrom_disc_roster_path(disc), *before);
  return CDROM_TRAY_OK;
}

}  // namespace

extern "C" {

int psx_disc_tray_cycle(int disc, int origin) {
  int before = 0, after = 0, discarded = 0;
  const int result = tray_cycle(disc, origin, &before, &after, &discarded);
  // Refused calls are logged too. A total of 33 masks to slot 1, so the oldest record is the one
  // overwritten.
  PsxDiscTrayLogRecord& r = s_tray.log[s_tray.log_total & (kLogRecords - 1)];
  r.sequence = s_tray.log_total;
  r.cycle = psx_cycle_count;
  r.origin = origin;
  r.requested = disc;
  r.before = before;
  r.after = after;
  r.result = result;
  r.rewind_discarded = discarded;
  ++s_tray.log_total;
  return result;
}

int psx_disc_tray_auto_poll(int disc, int requested) {
  if (disc != s_tray.episode_disc) {
    s_tray.episode_disc = disc;
    s_tray.attempted = 0;
  }
  if (disc <= 0 || !requested || s_tray.attempted) return -1;
  if (cdrom_disc_roster_count() >= 2 && cdrom_disc_selected() == disc) return -1;
  // Set before the cycle, so a failed request is not repeated at each poll. A poll with a
  // different disc number, 0 included, or a session reset allows a new try.
  s_tray.attempted = 1;
  return psx_disc_tray_cycle(disc, CDROM_TRAY_AUTO);
}

void psx_disc_tray_reset_session(void) {
  s_tray.episode_disc = 0;
  s_tray.attempted = 0;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* user) {
  s_tray.hook = hook;
  s_tray.hook_ctx = hook ? user : nullptr;
}

// Reports 0 for a single disc, so callers see a count only when there is a set to choose from.
int psx_disc_tray_disc_count(void) { return cdrom_disc_roster_count() >= 2 ? cdrom_disc_roster_count() : 0; }

int psx_disc_tray_mounted_disc(void) { return cdrom_disc_roster_count() >= 2 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int n) {
  return cdrom_disc_roster_count() >= 2 ? cdrom_disc_roster_path(n) : nullptr;
}

const char* psx_disc_tray_result_name(int result) {
  switch (result) {
    case CDROM_TRAY_OK: return "ok";
    case CDROM_TRAY_NO_ROSTER: return "no_roster";
    case CDROM_TRAY_OUT_OF_RANGE: return "out_of_range";
    case CDROM_TRAY_NETPLAY: return "netplay";
    case CDROM_TRAY_OPEN_FAILED: return "open_failed";
    default: return "unknown";
  }
}

const char* psx_disc_tray_origin_name(int origin) {
  switch (origin) {
    case CDROM_TRAY_MENU: return "menu";
    case CDROM_TRAY_HOTKEY_REINSERT: return "hotkey_reinsert";
    case CDROM_TRAY_DEBUG_SELECT: return "debug_select";
    case CDROM_TRAY_DEBUG_REINSERT: return "debug_reinsert";
    case CDROM_TRAY_DEBUG_MENU: return "debug_menu";
    case CDROM_TRAY_AUTO: return "auto";
    default: return "unknown";
  }
}

// Hands out the live ring, not a copy. Once the total is above 0 the newest record is at (total -
// 1) & 31; the total itself keeps counting past 32.
uint64_t psx_disc_tray_log(const PsxDiscTrayLogRecord** out) {
  if (out) *out = s_tray.log;
  return s_tray.log_total;
}

}  // extern "C"
