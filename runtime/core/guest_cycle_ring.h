// The guest cycle profile's ring as the sample writes it, inline for the
// clock's sample path (the profile's own hook, gcp_record, is the same).
#pragma once

#include <stdint.h>

#include "core/exceptions.h"
#include "core/guest_cycle_profile.h"
#include "core/overlay_hooks.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace tav_gcp {

constexpr uint64_t kCapacity = 0x80000;

// The ring's storage once taken (null before) and the samples taken.
struct Ring {
  GuestCycleSample* slots = nullptr;
  uint64_t total = 0;
};
extern Ring g_ring __attribute__((visibility("hidden")));

// Takes the ring's storage (the first sample before an install).
void take_ring() __attribute__((visibility("hidden")));

// One sample at the cycle cycle_of() answers, weighing periods (at least
// one). The words read directly (this runs at every sample); only the
// overlay's answer is asked, first, so that nothing of the sample lives
// across the call.
template <class CycleOf>
[[gnu::always_inline]] inline void record_of(CycleOf cycle_of, uint32_t periods) {
  if (g_ring.slots == nullptr) [[unlikely]]
    take_ring();
  const uint32_t native = psx_overlay_native_inprogress();
  const CPUState* cpu = debug_cpu_ptr;
  GuestCycleSample& s = g_ring.slots[g_ring.total & (kCapacity - 1)];
  s.cycle = cycle_of();
  s.frame = uint32_t(s_frame_count);
  s.block = g_psx_last_block;
  s.fn = g_psx_last_fn_entry;
  s.ra = cpu ? cpu->gpr[PSX_R_RA] : 0;
  s.native = native;
  s.disp = g_debug_current_func_addr;
  s.weight = periods ? periods : 1;
  s.phase = uint8_t(g_exec_phase);
  s.flags = g_psx_in_exception ? 1 : 0;
  g_ring.total++;
}

// One sample at cycle.
inline void record(uint64_t cycle, uint32_t periods) {
  record_of([cycle] { return cycle; }, periods);
}

}  // namespace tav_gcp
