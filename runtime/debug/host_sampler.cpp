// The phase sampler and the host PC sampler.
//
// Phase sampler: a 64-slot ring of per-second buckets, indexed by the
// second of the tick clock mod 64; a bucket that holds another second is
// cleared before its first sample of the new one. Two hot-address tables
// (native overlay code in progress, the function compiled code entered
// last) of 4,096 slots with 16 linear probes; a 17th colliding address only
// counts as a drop. Tables are never cleared: they describe the whole run.
//
// Host PC sampler: a ring of 2^20 samples written from the SIGPROF handler
// on the emulation thread (plain stores into preallocated memory, one
// atomic counter), read by the commands on the same thread. A reader takes
// a sample only while the ring has not passed it.
//
// Counts are statistical: the sampler threads read the emulation thread's
// words without locks.
//
// While the PC sampler runs, the phase sample is taken in its signal
// handler (on the emulation thread, at the same millisecond ticks), so one
// thread wakes a thousand times a second instead of two; the phase thread
// runs only where the PC sampler cannot.
#include "debug/host_sampler.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/latency.h"
#include "core/overlay_hooks.h"
#include "platform/dl.h"
#include "platform/pc_sampler.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "sampler_internal.h"

namespace {

// ---- Phase sampler state ----
constexpr int kBuckets = 64;
constexpr uint32_t kHotSlots = 4096;
constexpr int kHotProbes = 16;

using U32 = std::atomic<uint32_t>;
using U64 = std::atomic<uint64_t>;

struct PhaseState {
  U64 sec[kBuckets];
  U32 total[kBuckets], interp[kBuckets], native[kBuckets], stat[kBuckets], gpu[kBuckets], exc[kBuckets];
  U64 samples_all, interp_all;
};
PhaseState s_phase;

struct HotTable {
  U32 addr[kHotSlots];
  U64 cnt[kHotSlots];
  U64 drops;
  U64 phase_total;
};
HotTable s_hot_native, s_hot_static;

std::atomic<int> s_phase_running{0};
std::atomic<int> s_phase_in_signal{0};
PlatThread* s_phase_thread = nullptr;
uint64_t (*s_clock)(void) = nullptr;

void hot_count(HotTable& t, uint32_t address) {
  const uint32_t h = (address / 4u) * 0x9E3779B1u;
  for (int i = 0; i < kHotProbes; ++i) {
    const uint32_t slot = (h + static_cast<uint32_t>(i)) % kHotSlots;
    const uint32_t held = t.addr[slot].load(std::memory_order_relaxed);
    if (held == address) {
      t.cnt[slot].fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (held == 0) {
      t.cnt[slot].store(1, std::memory_order_relaxed);
      t.addr[slot].store(address, std::memory_order_release);
      return;
    }
  }
  t.drops.fetch_add(1, std::memory_order_relaxed);
}

void phase_tick() {
  const int phase = psx_exec_phase();
  phase_sampler_sample(plat_mono_ms(), phase, phase == 2 ? psx_overlay_native_inprogress() : 0,
                       g_psx_last_fn_entry, psx_get_in_exception());
}

void phase_main(void*) {
  while (s_phase_running.load(std::memory_order_acquire)) {
    plat_sleep_ns(1000000);
    phase_tick();
  }
}

// ---- Host PC sampler state ----
struct RawSample {
  uint64_t offset;
  uint32_t frame, render_pass, last_fn_entry, in_exception;
};
RawSample* s_ring = nullptr;
std::atomic<uint64_t> s_seq{0};
uintptr_t s_image_base = 0;
std::atomic<int> s_supported{0};
bool s_started = false;

void on_sample(uintptr_t pc) {
  RawSample* ring = s_ring;
  if (!ring) return;
  const uint64_t q = s_seq.load(std::memory_order_relaxed);
  RawSample& r = ring[q % HOST_SAMPLER_RING];
  r.offset = pc >= s_image_base ? pc - s_image_base : 0;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.render_pass = g_psx_render_pass_active ? 1u : 0u;
  r.last_fn_entry = g_psx_last_fn_entry;
  r.in_exception = psx_get_in_exception() ? 1u : 0u;
  s_seq.store(q + 1, std::memory_order_release);
  if (s_phase_in_signal.load(std::memory_order_relaxed)) phase_tick();
}

}  // namespace

extern "C" {

// ---- Phase sampler ----

void phase_sampler_sample(uint64_t tick_ms, int phase, uint32_t native_addr, uint32_t static_addr,
                          int in_exception) {
  const uint64_t s = tick_ms / 1000u;
  const int b = static_cast<int>(s % kBuckets);
  if (s_phase.sec[b].load(std::memory_order_relaxed) != s) {
    for (U32* c : {s_phase.total, s_phase.interp, s_phase.native, s_phase.stat, s_phase.gpu, s_phase.exc})
      c[b].store(0, std::memory_order_relaxed);
    s_phase.sec[b].store(s, std::memory_order_release);
  }
  s_phase.total[b].fetch_add(1, std::memory_order_relaxed);
  s_phase.samples_all.fetch_add(1, std::memory_order_relaxed);
  switch (phase) {
    case 1:
      s_phase.interp[b].fetch_add(1, std::memory_order_relaxed);
      s_phase.interp_all.fetch_add(1, std::memory_order_relaxed);
      break;
    case 2:
      s_phase.native[b].fetch_add(1, std::memory_order_relaxed);
      s_hot_native.phase_total.fetch_add(1, std::memory_order_relaxed);
      if (native_addr) hot_count(s_hot_native, native_addr);
      break;
    case 3:
      s_phase.stat[b].fetch_add(1, std::memory_order_relaxed);
      s_hot_static.phase_total.fetch_add(1, std::memory_order_relaxed);
      if (static_addr) hot_count(s_hot_static, static_addr);
      break;
    case 4: s_phase.gpu[b].fetch_add(1, std::memory_order_relaxed); break;
    default: break;
  }
  if (in_exception) s_phase.exc[b].fetch_add(1, std::memory_order_relaxed);
}

void phase_sampler_start(void) {
  if (s_phase_running.exchange(1)) return;
  if (plat_pc_sampler_running()) {
    s_phase_in_signal.store(1);
    return;
  }
  s_phase_thread = plat_thread_create(phase_main, nullptr, "psx-phase");
  if (!s_phase_thread) s_phase_running.store(0);
}

void phase_sampler_stop(void) {
  if (!s_phase_running.exchange(0)) return;
  s_phase_in_signal.store(0);
  if (s_phase_thread) plat_thread_join(s_phase_thread);
  s_phase_thread = nullptr;
}

void phase_sampler_set_clock(uint64_t (*now_ms)(void)) { s_clock = now_ms; }

void phase_sampler_reset_for_tests(void) {
  for (int b = 0; b < kBuckets; ++b) {
    s_phase.sec[b].store(0);
    for (U32* c : {s_phase.total, s_phase.interp, s_phase.native, s_phase.stat, s_phase.gpu, s_phase.exc}) c[b].store(0);
  }
  s_phase.samples_all.store(0);
  s_phase.interp_all.store(0);
  for (HotTable* t : {&s_hot_native, &s_hot_static}) {
    for (uint32_t i = 0; i < kHotSlots; ++i) {
      t->addr[i].store(0);
      t->cnt[i].store(0);
    }
    t->drops.store(0);
    t->phase_total.store(0);
  }
}

// ---- Host PC sampler ----

int host_sampler_start(void) {
  if (s_started) return s_supported.load();
  s_started = true;
  s_image_base = plat_dl_executable_base();
  // 24 MiB, committed by the system as the ring fills.
  s_ring = static_cast<RawSample*>(std::calloc(HOST_SAMPLER_RING, sizeof(RawSample)));
  if (!s_ring) return 0;
  if (!plat_pc_sampler_start(on_sample, 1000)) return 0;
  s_supported.store(1);
  return 1;
}

void host_sampler_stop(void) {
  plat_pc_sampler_stop();
  // A later start resumes into the same ring.
  s_started = false;
}

int host_sampler_supported(void) { return s_supported.load(); }
uint64_t host_sampler_seq(void) { return s_seq.load(std::memory_order_acquire); }
uint64_t host_sampler_image_base(void) { return s_image_base; }

int host_sampler_get(uint64_t seq, HostPcSample* out) {
  const uint64_t n = host_sampler_seq();
  if (!out || !s_ring || seq >= n || n - seq > HOST_SAMPLER_RING) return 0;
  const RawSample& r = s_ring[seq % HOST_SAMPLER_RING];
  *out = HostPcSample{r.offset, r.frame, r.render_pass, r.last_fn_entry, r.in_exception};
  return 1;
}

void host_sampler_record(uintptr_t pc) {
  if (!s_ring) {
    s_ring = static_cast<RawSample*>(std::calloc(HOST_SAMPLER_RING, sizeof(RawSample)));
    if (!s_image_base) s_image_base = plat_dl_executable_base();
  }
  on_sample(pc);
}

void host_sampler_reset_for_tests(void) {
  s_seq.store(0);
  if (s_ring) std::memset(static_cast<void*>(s_ring), 0, HOST_SAMPLER_RING * sizeof(RawSample));
}

}  // extern "C"

// ---- Readers for the commands (sampler_commands.cpp) ----

uint64_t debug_phase_now_ms() { return s_clock ? s_clock() : plat_mono_ms(); }

PhaseSums debug_phase_sum(uint64_t current_second, int window) {
  PhaseSums r{};
  for (int k = 1; k <= window; ++k) {
    if (current_second < static_cast<uint64_t>(k)) break;
    const uint64_t s = current_second - static_cast<uint64_t>(k);
    const int b = static_cast<int>(s % kBuckets);
    if (s_phase.sec[b].load(std::memory_order_acquire) != s) continue;
    r.samples += s_phase.total[b].load(std::memory_order_relaxed);
    r.interp += s_phase.interp[b].load(std::memory_order_relaxed);
    r.native += s_phase.native[b].load(std::memory_order_relaxed);
    r.stat += s_phase.stat[b].load(std::memory_order_relaxed);
    r.gpu += s_phase.gpu[b].load(std::memory_order_relaxed);
    r.exc += s_phase.exc[b].load(std::memory_order_relaxed);
  }
  return r;
}
void debug_phase_lifetime(uint64_t* samples, uint64_t* interp) {
  *samples = s_phase.samples_all.load(std::memory_order_relaxed);
  *interp = s_phase.interp_all.load(std::memory_order_relaxed);
}
// Slot i of the native (set 0) or static (set 1) hot table.
void debug_phase_hot_slot(int set, uint32_t i, uint32_t* addr, uint64_t* count) {
  const HotTable& t = set ? s_hot_static : s_hot_native;
  *addr = t.addr[i].load(std::memory_order_acquire);
  *count = t.cnt[i].load(std::memory_order_relaxed);
}
void debug_phase_hot_totals(int set, uint64_t* phase_total, uint64_t* drops) {
  const HotTable& t = set ? s_hot_static : s_hot_native;
  *phase_total = t.phase_total.load(std::memory_order_relaxed);
  *drops = t.drops.load(std::memory_order_relaxed);
}
