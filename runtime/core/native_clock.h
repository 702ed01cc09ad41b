// The clock as translated code takes it (psx_native_clock), inline for the
// runtime's own entry points that take the whole state in one call.
#pragma once

#include "psx_cpu.h"

namespace tav_core {

inline PsxNativeClock native_clock(const CPUState* cpu) {
  const uint32_t* acc = g_psx_cyc_local_acc;
  // Blocks offered to the precise slice runner take the full block start.
  const bool plain = g_psx_gcs_recip_q16 == 0x10000u && g_psx_precise_slice == 0 &&
                     (g_psx_cyc_batch | static_cast<uint32_t>(g_ls_replay_active) |
                      static_cast<uint32_t>(g_event_step_conservative) | static_cast<uint32_t>(psx_in_device_service)) ==
                         0 &&
                     (acc == nullptr || *acc == 0) &&
                     (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) == 0;
  return PsxNativeClock{psx_cycle_count, plain ? psx_next_service_cycle : 0u};
}

}  // namespace tav_core
