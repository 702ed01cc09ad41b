// Rewind: the capture cadence, the list of kept snapshots beside the ring
// that holds their images, the load of a chosen snapshot and the seek
// control. The list and the ring hold the same ticks, oldest first in the
// list; capture is allocation-free once the ring is full (the ring recycles
// the evicted image's buffer and the thumbnails live in one array made at
// configure time).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/netplay_hooks.h"
#include "core/scheduler.h"
#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "rewind_internal.h"
#include "saves/boot_state.h"
#include "saves/rewind.h"
#include "saves/saves_host.h"
#include "saves/snap_ring.h"
#include "boot_state_internal.h"

namespace {

using saves::kThumbH;
using saves::kThumbW;

// Marks that no capture has been made yet, so psx_rewind_note_frame makes one due at the next
// counted frame without waiting for an interval.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kRepeatFirstMs = 280;
constexpr uint32_t kRepeatMs = 70;
// mdec_recently_active(8): a colour decode within 8 x 1/100 s + 1/200 s.
constexpr uint32_t kMovieHundredths = 8;

// The struct is moved with memmove and memcpy, so it must stay trivially copyable. Each entry owns
// its residency buffer, which is released through free_residency to keep the byte total right.
struct RewindThumb {
  uint32_t tick;
  uint32_t pixels[kThumbW * kThumbH];
  void* residency;
  uint64_t residency_size;
};

struct Rewind {
  // Configuration.
  int enabled_pref = -1, interval_pref = -1, depth_pref = -1;
  // -1 means not resolved yet. resolve() tests this one field for the interval and depth settings
  // as well.
  int enabled = -1;
  uint32_t interval = 15, fmv_interval = 4, depth = 50;
  // Run state.
  int configured = 0;
  uint32_t bios = 0, entry = 0;
  RbeSnapRing* ring = nullptr;
  // ticks and thumbs are parallel arrays: index i in both describes the same snapshot, and the
  // first count entries are valid.
  uint32_t* ticks = nullptr;
  RewindThumb* thumbs = nullptr;
  uint32_t count = 0;
  // Sum of residency_size over the listed thumbnails. do_capture compares it with
  // PSX_REWIND_HD_CAP.
  uint64_t hd_bytes = 0;
  uint32_t frame = 0;
  uint32_t last_capture_frame = kNone;
  int capture_due = 0;
  int title_blocked = 0;
  // Seek.
  int open = 0;
  int sel = 0;
  int load_pending = 0;
  uint32_t load_tick = 0;
  int left_was = 0, right_was = 0, acc_was = 0, can_was = 0;
  int rep_dir = 0;
  uint32_t rep_next = 0;
};
Rewind s_rw;

const SavesHostServices* host() { return saves_host_services(); }

void osd(const char* text, uint32_t ms) {
  if (const SavesHostServices* h = host(); h && h->osd_push) h->osd_push(h->user, text, ms);
}

void mark_dirty() { saves::rewind_overlay().panel_dirty = 1; }

// Picks the nearest allowed step. The strict comparison lets the smaller step win a tie: 6 is two
// away from both 4 and 8 and gives 4, while 3 gives 4 and anything above 15 gives 15.
uint32_t snap_interval(long v) {
  static const uint32_t kSteps[] = {1, 4, 8, 12, 15};
  if (v <= 1) return 1;
  uint32_t best = kSteps[0];
  for (uint32_t s : kSteps)
    if (std::labs(v - static_cast<long>(s)) < std::labs(v - static_cast<long>(best))) best = s;
  return best;
}

// Same nearest-step rule as snap_interval, with a floor of 50. 75 ties between 50 and 100 and
// gives 50; 130 gives 150.
uint32_t snap_depth(long v) {
  static const uint32_t kSteps[] = {50, 100, 150, 200};
  if (v <= 50) return 50;
  uint32_t best = kSteps[0];
  for (uint32_t s : kSteps)
    if (std::labs(v - static_cast<long>(s)) < std::labs(v - static_cast<long>(best))) best = s;
  return best;
}

// A decimal value of the environment, or false when unset or empty.
bool env_number(PsxEnvSwitch which, long* out) {
  const char* v = psx_env_value(which);
  if (!v || !*v) return false;
  *out = std::strtol(v, nullptr, 10);
  return true;
}

// Each value from the environment when it is set, else from the player's
// setting. The setters run these again once resolved, so the environment
// wins whichever came first.
void resolve_enabled() {
  const char* on = psx_env_value(PSX_ENV_REWIND);
  if (on && *on) s_rw.enabled = on[0] != '0' ? 1 : 0;
  else s_rw.enabled = s_rw.enabled_pref > 0 ? 1 : 0;
}

void resolve_interval() {
  long v;
  // Zero becomes 1, and a negative or large value becomes 60, which snap_interval then brings down
  // to 15. So -3 gives the longest interval, not the shortest.
  if (env_number(PSX_ENV_REWIND_INTERVAL, &v)) s_rw.interval = snap_interval(v == 0 ? 1 : (v < 0 || v > 60) ? 60 : v);
  else s_rw.interval = s_rw.interval_pref > 0 ? static_cast<uint32_t>(s_rw.interval_pref) : 15;
}

void resolve_depth() {
  long v;
  if (env_number(PSX_ENV_REWIND_DEPTH, &v)) s_rw.depth = snap_depth(v < 4 ? 4 : (v > 200) ? 200 : v);
  else s_rw.depth = s_rw.depth_pref > 0 ? static_cast<uint32_t>(s_rw.depth_pref) : 50;
}

void resolve() {
  // The environment is read once on first use; later calls return here, and only the setters
  // resolve again.
  if (s_rw.enabled >= 0) return;
  resolve_enabled();
  resolve_interval();
  long v;
  // Unlike the normal interval this one is not snapped to steps, so each value from 1 to 16 is
  // kept as given.
  if (env_number(PSX_ENV_REWIND_FMV_INTERVAL, &v))
    s_rw.fmv_interval = v == 0 ? 1 : (v < 0 || v > 16) ? 16 : static_cast<uint32_t>(v);
  else s_rw.fmv_interval = 4;
  resolve_depth();
}

bool ready() {
  resolve();
  return s_rw.enabled == 1 && s_rw.configured && s_rw.ring;
}

void close_overlay() {
  s_rw.open = 0;
  saves::overlay_slide(-1);
}

// The size is subtracted before it is zeroed. Calling this again on the same entry does nothing,
// because the pointer is then null and the size 0.
void free_residency(RewindThumb& t) {
  std::free(t.residency);
  s_rw.hd_bytes -= t.residency_size;
  t.residency = nullptr;
  t.residency_size = 0;
}

// Drops the oldest entry from both the list and the ring; the same
// snapshot stays highlighted.
void list_drop_oldest() {
  if (!s_rw.count) return;
  rbe_snap_ring_drop_tick(s_rw.ring, s_rw.ticks[0]);
  free_residency(s_rw.thumbs[0]);
  std::memmove(s_rw.ticks, s_rw.ticks + 1, (s_rw.count - 1) * sizeof(uint32_t));
  std::memmove(s_rw.thumbs, s_rw.thumbs + 1, (s_rw.count - 1) * sizeof(RewindThumb));
  s_rw.count--;
  // The last slot still holds a copy of the residency pointer that memmove shifted down. Zeroing
  // it leaves a single owner for that buffer.
  std::memset(&s_rw.thumbs[s_rw.count], 0, sizeof(RewindThumb));
  s_rw.ticks[s_rw.count] = 0;
  if (s_rw.sel > 0) s_rw.sel--;
}

// Returns the first candidate, in order of preference, that is non-zero, word aligned,
// dispatchable and not one of three refused addresses. 0 means there is no usable resume point,
// and do_capture then gives up for this poll.
uint32_t resolve_pc(const CPUState* cpu, uint32_t resume_pc) {
  const uint32_t candidates[] = {
      psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
      resume_pc,
      cpu ? cpu->pc : 0u,
      psx_compiled_irq_resume_pc(),
      psx_last_irq_check_pc(),
      0u,  // the netplay rollback's sticky block PC: no rollback engine here
      cpu ? cpu->gpr[31] : 0u,
  };
  for (uint32_t pc : candidates)
    if (pc && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u)
      return pc;
  return 0;
}

// Passed to the checked load as its test of a PC. It applies the same conditions as resolve_pc, so
// change both together, or a PC accepted at capture could be refused at load.
int resume_pc_ok(uint32_t pc) {
  return pc && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u &&
         pc != 0xBFC00180u;
}

void take_thumb(uint32_t* px) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled) {
    std::memset(px, 0, kThumbW * kThumbH * sizeof(uint32_t));
    return;
  }
  // A zero width or height falls back to 320 by 240. Sampling is nearest pixel: with w = 320, x =
  // 64 reads column 64 * 320 / 128 = 160, and with h = 240, y = 48 reads row 120. The OR forces
  // the alpha byte to opaque.
  const uint32_t w = info.width ? info.width : 320, h = info.height ? info.height : 240;
  for (uint32_t y = 0; y < kThumbH; ++y)
    for (uint32_t x = 0; x < kThumbW; ++x)
      px[y * kThumbW + x] = gpu_display_pixel_argb(&info, (x * w) >> 7, (y * h) / 96) | 0xFF000000u;
}

void take_residency(void** buf, uint64_t* len) {
  *buf = nullptr;
  *len = 0;
  const SavesHostServices* h = host();
  if (!h || !h->residency_save || !h->residency_save(h->user, buf, len)) {
    // Also covers a host that allocated a buffer and then reported failure. The host's buffer must
    // come from malloc, since free releases it here and elsewhere.
    std::free(*buf);
    *buf = nullptr;
    *len = 0;
  }
}

void do_capture(CPUState* cpu, uint32_t resume_pc) {
  if (!cpu || !s_rw.ring) return;
  const uint32_t tick = s_rw.frame;
  const uint32_t pc = resolve_pc(cpu, resume_pc);
  // Returning here or after a failed ring save leaves capture_due set, so the next poll tries
  // again.
  if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc) || !psx_is_dispatchable(pc)) return;
  // The image must carry the resolved PC, but the running CPU must not change, so the PC is set on
  // a copy.
  CPUState copy = *cpu;
  copy.pc = pc;
  // The ring is written before the list is touched, so a failed save leaves the existing entries
  // as they were.
  if (!psx_capture_ring_save(s_rw.ring, tick, &copy, s_rw.bios, s_rw.entry)) return;
  void* residency;
  uint64_t residency_size;
  take_residency(&residency, &residency_size);
  // If this tick is already listed its slot is reused, so a tick never appears twice; otherwise at
  // stays equal to count and a new entry is appended.
  uint32_t at = s_rw.count;
  for (uint32_t i = 0; i < s_rw.count; ++i)
    if (s_rw.ticks[i] == tick) at = i;
  const bool append = at == s_rw.count;
  if (!append) {
    free_residency(s_rw.thumbs[at]);
  } else {
    if (s_rw.count >= s_rw.depth) list_drop_oldest();
    at = s_rw.count++;
    s_rw.ticks[at] = tick;
  }
  RewindThumb& t = s_rw.thumbs[at];
  t.tick = tick;
  take_thumb(t.pixels);
  t.residency = residency;
  t.residency_size = residency_size;
  // The new bytes are counted before the cap is tested. A snapshot that exceeds the cap by itself
  // empties the whole list, itself included, which is why the selection below checks count again.
  s_rw.hd_bytes += residency_size;
  while (s_rw.hd_bytes > PSX_REWIND_HD_CAP && s_rw.count) list_drop_oldest();
  if (append) s_rw.sel = s_rw.count ? static_cast<int>(s_rw.count) - 1 : 0;
  mark_dirty();
  s_rw.capture_due = 0;
  s_rw.last_capture_frame = s_rw.frame;
}

void restore_residency(const void* buf, uint64_t len) {
  const SavesHostServices* h = host();
  if (buf && len && h && h->residency_load) h->residency_load(h->user, buf, static_cast<size_t>(len));
}

void do_load(CPUState* cpu, uint32_t resume_pc) {
  // Leaving here keeps load_pending set, so the load is retried at a later poll. Past this line
  // the request is used up, whether or not the load succeeds.
  if (!psx_irq_resume_context_snapshot_safe_at(resolve_pc(cpu, resume_pc))) return;
  s_rw.load_pending = 0;
  const uint32_t tick = s_rw.load_tick;
  close_overlay();
  if (!cpu || !s_rw.ring) return;
  if (!psx_hle_scheduler_enabled()) {
    psx_log_problem("tavrun: rewind load needs HLE scheduler");
    return;
  }
  uint64_t size = 0;
  const void* image = rbe_snap_ring_peek(s_rw.ring, tick, &size);
  if (!image) {
    // A tick the ring no longer holds is ignored quietly; only an image that is present but cannot
    // be read is logged.
    if (rbe_snap_ring_has(s_rw.ring, tick))
      psx_log_problem("tavrun: rewind: the image of frame %u is damaged; not loaded", tick);
    return;
  }
  void* rollback = nullptr;
  size_t rollback_len = 0;
  // Saves the current machine state first, because a failing load may already have overwritten
  // part of it. Without this copy the load is not attempted.
  if (!boot_state_save_buffer_raw(cpu, s_rw.bios, s_rw.entry, &rollback, &rollback_len)) {
    std::free(rollback);
    return;
  }
  void* residency;
  uint64_t residency_size;
  take_residency(&residency, &residency_size);
  if (!boot_state_load_buffer_checked(image, static_cast<size_t>(size), s_rw.bios, s_rw.entry, cpu, resume_pc_ok)) {
    // The saved state is put back only if the failed load had begun to change the machine. The
    // host's residency is restored in both cases.
    if (boot_state_last_load_applied()) boot_state_load_buffer_quiet(rollback, rollback_len, s_rw.bios, s_rw.entry, cpu);
    restore_residency(residency, residency_size);
    std::free(rollback);
    std::free(residency);
    return;
  }
  std::free(rollback);
  std::free(residency);
  // Snapshots later than the loaded one belong to a run that is being abandoned. With ticks 15,
  // 30, 45 and 60, loading 30 keeps 15 and 30, and the loop below compacts the list to match the
  // ring.
  rbe_snap_ring_drop_after(s_rw.ring, tick);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_rw.count; ++i) {
    if (s_rw.ticks[i] > tick) {
      free_residency(s_rw.thumbs[i]);
      continue;
    }
    if (kept != i) {
      s_rw.ticks[kept] = s_rw.ticks[i];
      std::memcpy(&s_rw.thumbs[kept], &s_rw.thumbs[i], sizeof(RewindThumb));
    }
    ++kept;
  }
  // Entries past kept were either freed or copied down, so they are cleared without freeing;
  // freeing them would release buffers that kept entries now own.
  for (uint32_t i = kept; i < s_rw.count; ++i) std::memset(&s_rw.thumbs[i], 0, sizeof(RewindThumb));
  s_rw.count = kept;
  if (s_rw.sel < 0 || static_cast<uint32_t>(s_rw.sel) >= s_rw.count) s_rw.sel = s_rw.count ? static_cast<int>(s_rw.count) - 1 : 0;
  // Counting resumes from the loaded tick. After loading 30 with an interval of 15, the next
  // capture falls due at frame 45.
  s_rw.frame = tick;
  s_rw.last_capture_frame = tick;
  mark_dirty();
  psx_cycles_resync_after_restore(cpu);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  if (const SavesHostServices* h = host(); h && h->state_loaded) h->state_loaded(h->user);
  for (uint32_t i = 0; i < s_rw.count; ++i)
    if (s_rw.ticks[i] == tick && s_rw.thumbs[i].residency) {
      restore_residency(s_rw.thumbs[i].residency, s_rw.thumbs[i].residency_size);
      break;
    }
  osd("Rewind loaded", 1200);
  // Comes last, once the buffers are freed and the list is consistent, so nothing here depends on
  // this call returning.
  psx_scheduler_resume_at(cpu->pc);
}

// The selection stops at either end and does not wrap: with 5 snapshots, index 4 plus 1 stays 4.
void step_selection(int delta) {
  if (!s_rw.count || !delta) return;
  int s = s_rw.sel + delta;
  if (s < 0) s = 0;
  if (s >= static_cast<int>(s_rw.count)) s = static_cast<int>(s_rw.count) - 1;
  s_rw.sel = s;
  mark_dirty();
}

}  // namespace

namespace saves {

RewindOverlay& rewind_overlay() {
  // Allocated once and never deleted, so the reference stays valid until the process ends, even
  // during static destruction.
  static RewindOverlay* o = new RewindOverlay;
  return *o;
}

RewindView rewind_view() { return {s_rw.count, s_rw.sel, s_rw.open}; }

}  // namespace saves

extern "C" {

// The preference is always stored, but it is applied at once only if settings were already
// resolved; otherwise the first resolve() picks it up.
void psx_rewind_set_enabled(int enabled) {
  s_rw.enabled_pref = enabled ? 1 : 0;
  if (s_rw.enabled >= 0) resolve_enabled();
}

void psx_rewind_set_interval(uint32_t frames) {
  // The limit is applied while the value is still unsigned, so a huge count cannot turn negative
  // where long has 32 bits.
  s_rw.interval_pref = static_cast<int>(snap_interval(frames > 60 ? 60 : static_cast<long>(frames)));
  if (s_rw.enabled >= 0) resolve_interval();
}

void psx_rewind_set_depth(uint32_t count) {
  s_rw.depth_pref = static_cast<int>(snap_depth(count > 200 ? 200 : static_cast<long>(count)));
  if (s_rw.enabled >= 0) resolve_depth();
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
  resolve();
  if (s_rw.enabled != 1) return;
  // Configuring again drops all earlier snapshots, since they were taken for the previous BIOS and
  // entry values.
  psx_rewind_shutdown();
  s_rw.bios = bios_checksum;
  s_rw.entry = entry_pc;
  s_rw.ring = rbe_snap_ring_create(s_rw.depth);
  // Zeroed memory matters: unused entries must have a null residency pointer.
  s_rw.thumbs = static_cast<RewindThumb*>(std::calloc(s_rw.depth, sizeof(RewindThumb)));
  s_rw.ticks = static_cast<uint32_t*>(std::calloc(s_rw.depth, sizeof(uint32_t)));
  if (!s_rw.ring || !s_rw.thumbs || !s_rw.ticks) {
    rbe_snap_ring_destroy(s_rw.ring);
    std::free(s_rw.thumbs);
    std::free(s_rw.ticks);
    s_rw.ring = nullptr;
    s_rw.thumbs = nullptr;
    s_rw.ticks = nullptr;
    psx_log_problem("tavrun: rewind alloc failed \xE2\x80\x94 disabled");
    s_rw.enabled = 0;
    return;
  }
  s_rw.configured = 1;
  s_rw.frame = 0;
  s_rw.last_capture_frame = kNone;
  s_rw.count = 0;
  s_rw.sel = 0;
  // The time shown assumes 60 frames a second: 15 * 50 / 60 gives 12.5 s.
  psx_log_problem("tavrun: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3", s_rw.interval,
                  s_rw.fmv_interval, s_rw.depth, s_rw.interval * s_rw.depth / 60.0);
}

void psx_rewind_shutdown(void) {
  // The residency buffers must go before the array that holds their pointers.
  for (uint32_t i = 0; s_rw.thumbs && i < s_rw.count; ++i) free_residency(s_rw.thumbs[i]);
  rbe_snap_ring_destroy(s_rw.ring);
  std::free(s_rw.thumbs);
  std::free(s_rw.ticks);
  s_rw.ring = nullptr;
  s_rw.thumbs = nullptr;
  s_rw.ticks = nullptr;
  s_rw.count = 0;
  s_rw.hd_bytes = 0;
  s_rw.configured = 0;
  s_rw.open = 0;
  saves::RewindOverlay& o = saves::rewind_overlay();
  o.slide = 0.0f;
  o.anim_dir = 0;
  o.anim_t0 = 0;
  s_rw.load_pending = 0;
  s_rw.capture_due = 0;
}

int psx_rewind_enabled(void) { return ready() ? 1 : 0; }

// Only marks a capture as due; the poll takes it. The frame counter stands still while the overlay
// is open, during netplay and while blocked, so ticks count only frames rewind can cover. After a
// capture at 30, the next is due at 45, or at 34 while a movie plays with the default intervals.
void psx_rewind_note_frame(void) {
  if (!ready()) return;
  if (s_rw.open || psx_netplay_active() || s_rw.title_blocked) return;
  s_rw.frame++;
  uint32_t interval = s_rw.interval;
  if ((gpu_display_is_depth24() || mdec_recently_active(kMovieHundredths)) && s_rw.fmv_interval < interval)
    interval = s_rw.fmv_interval;
  if (s_rw.last_capture_frame == kNone || s_rw.frame - s_rw.last_capture_frame >= interval) s_rw.capture_due = 1;
}

void psx_rewind_poll_impl(CPUState* cpu, uint32_t resume_pc) {
  if (!ready() || !saves::mod_snapshot_ready()) return;
  // A pending load goes before a due capture, so no snapshot is taken of a state about to be
  // replaced.
  if (s_rw.load_pending) {
    do_load(cpu, resume_pc);
    return;
  }
  // These conditions are tested again because capture_due may have been set before the overlay
  // opened or netplay began.
  if (s_rw.capture_due && !s_rw.open && !psx_netplay_active() && !s_rw.title_blocked) do_capture(cpu, resume_pc);
}

// Empties the ring and the list but keeps the buffers allocated and the frame counter running.
// Returns how many snapshots were dropped.
uint32_t psx_rewind_discard_history(void) {
  if (!s_rw.configured || !s_rw.ring) return 0;
  const uint32_t was = s_rw.count;
  rbe_snap_ring_clear(s_rw.ring);
  for (uint32_t i = 0; i < s_rw.count; ++i) free_residency(s_rw.thumbs[i]);
  s_rw.hd_bytes = 0;
  s_rw.count = 0;
  s_rw.sel = 0;
  s_rw.load_pending = 0;
  s_rw.last_capture_frame = kNone;
  mark_dirty();
  return was;
}

int psx_rewind_toggle(void) {
  if (!ready()) {
    osd("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    osd("Rewind off during netplay", 1500);
    return 0;
  }
  // Closing is handled before the title check, so an open overlay can still be closed.
  if (s_rw.open) {
    close_overlay();
    return 1;
  }
  if (s_rw.title_blocked) {
    osd("Rewind is off in this mode", 1500);
    return 0;
  }
  s_rw.open = 1;
  saves::overlay_slide(+1);
  // All buttons start as held, so one still down from opening the overlay does not count as a new
  // press until it has been released.
  s_rw.left_was = s_rw.right_was = s_rw.acc_was = s_rw.can_was = 1;
  s_rw.rep_dir = 0;
  if (s_rw.count) {
    s_rw.sel = static_cast<int>(s_rw.count) - 1;
    osd("Rewind", 1200);
  } else {
    osd("Rewind (no snaps yet)", 1200);
  }
  mark_dirty();
  return 1;
}

int psx_rewind_move(int delta) {
  if (!s_rw.open) return 0;
  step_selection(delta);
  return static_cast<int>(s_rw.count);
}

int psx_rewind_accept(void) {
  if (!s_rw.open || !s_rw.count) return 0;
  s_rw.load_pending = 1;
  // Stores the tick, not the index, because do_load runs at a later poll and looks the image up by
  // tick.
  s_rw.load_tick = s_rw.ticks[s_rw.sel];
  close_overlay();
  return 1;
}

int psx_rewind_cancel(void) {
  if (!s_rw.open) return 0;
  close_overlay();
  return 1;
}

// Call it regularly with the current button levels; it finds the presses itself. Cancel wins over
// accept, and accept over movement.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
  if (!s_rw.open) return;
  const bool cancel_edge = cancel && !s_rw.can_was;
  const bool accept_edge = accept && !s_rw.acc_was;
  const bool left_edge = left && !s_rw.left_was;
  const bool right_edge = right && !s_rw.right_was;
  // Updated before the early returns, so a held button is not seen as a fresh press on the next
  // call.
  s_rw.left_was = left, s_rw.right_was = right, s_rw.acc_was = accept, s_rw.can_was = cancel;
  if (cancel_edge) {
    close_overlay();
    return;
  }
  if (accept_edge) {
    if (s_rw.count) psx_rewind_accept();
    return;
  }
  if (left_edge) {
    step_selection(-1);
    s_rw.rep_dir = -1;
    // A press steps at once and then repeats: pressed at 1000 ms and held, it steps again at 1280
    // and then about every 70 ms.
    s_rw.rep_next = now_ms + kRepeatFirstMs;
  } else if (right_edge) {
    step_selection(+1);
    s_rw.rep_dir = +1;
    s_rw.rep_next = now_ms + kRepeatFirstMs;
  } else if ((left && s_rw.rep_dir == -1) || (!left && right && s_rw.rep_dir == +1)) {
    if (now_ms >= s_rw.rep_next) {
      step_selection(s_rw.rep_dir);
      // Counted from now, not from the missed deadline, so a late call gives one step and not a
      // burst.
      s_rw.rep_next = now_ms + kRepeatMs;
    }
  } else if (!left && !right) {
    s_rw.rep_dir = 0;
  }
}

int psx_rewind_is_open(void) { return s_rw.open; }
uint32_t psx_rewind_snap_count(void) { return s_rw.count; }
const RbeSnapRing* psx_rewind_ring(void) { return s_rw.ring; }

void psx_rewind_set_title_blocked(int blocked) {
  s_rw.title_blocked = blocked ? 1 : 0;
  // Blocking cancels a due capture and closes the overlay, but the snapshots already taken are
  // kept.
  if (blocked) {
    s_rw.capture_due = 0;
    if (s_rw.open) close_overlay();
  }
}

int psx_rewind_title_blocked(void) { return s_rw.title_blocked; }
uint32_t psx_rewind_hd_residency_bytes(void) { return static_cast<uint32_t>(s_rw.hd_bytes); }

uint32_t psx_rewind_interval(void) { return s_rw.interval; }
uint32_t psx_rewind_fmv_interval(void) { return s_rw.fmv_interval; }
uint32_t psx_rewind_depth(void) { return s_rw.depth; }
uint32_t psx_rewind_frame(void) { return s_rw.frame; }
int psx_rewind_selected(void) { return s_rw.sel; }
uint32_t psx_rewind_tick_at(uint32_t index) { return index < s_rw.count ? s_rw.ticks[index] : 0; }
// Points into the live array. A later capture or load may move entries, and shutdown frees them,
// so callers should not hold on to it.
const uint32_t* psx_rewind_thumb_at(uint32_t index) { return index < s_rw.count ? s_rw.thumbs[index].pixels : nullptr; }
int psx_rewind_capture_due(void) { return s_rw.capture_due; }

}  // extern "C"
