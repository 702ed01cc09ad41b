// The clock as translated code takes it (psx_native_clock), inline for the
// runtime's own entry points that take the whole state in one call.
#pragma once

#include <atomic>

#include "psx_cpu.h"

namespace tav_core {

// The gates' generation (psx_native_gates_generation), read inline here;
// hidden: only the core's own files read it, each directly.
extern std::atomic<uint32_t> g_native_gates_gen __attribute__((visibility("hidden")));

// The held word of the inputs only setters change (memory.cpp), with the
// generation it was taken at above it; psx_native_gates_changed marks it
// stale (kNativeHeldStale, with the new generation) after bumping the
// generation, so that a reader tests one word where it compared two.
extern std::atomic<uint64_t> g_native_gates_held __attribute__((visibility("hidden")));
inline constexpr uint32_t kNativeHeldStale = 1u << 30;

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

// A wait of d cycles uses up as much of the load credit.
inline void use_load_credit(CPUState* cpu, uint64_t d) {
  const uint8_t r = cpu->load_credit_reg <= PSX_LOAD_REG_NONE ? cpu->load_credit_reg : PSX_LOAD_REG_NONE;
  uint8_t& credit = cpu->load_credit[r];
  credit = d >= credit ? 0 : static_cast<uint8_t>(credit - d);
}

// The gates word's bits that only the busy test and the load credit move
// between two takings of the state, for the given limit.
inline uint32_t native_moving_bits(const CPUState* cpu, uint64_t lim) {
  uint32_t g = 0;
  if (cpu->load_credit[cpu->load_credit_reg <= 32u ? cpu->load_credit_reg : 32u] != 0) g |= PSX_NATIVE_GATE_CREDIT;
  if (psx_sp_woken(g_psx_sp_wake, static_cast<uint32_t>(g_psx_host_request_pending), cpu->cop0[PSX_COP0_SR]) ||
      lim == 0)
    g |= PSX_NATIVE_GATE_BUSY;
  return g;
}

// psx_native_state_kept's answer while the gates' generation is still the
// one the code held, now being the clock's limit at present.
inline int native_state_kept_with(const CPUState* cpu, uint64_t now, uint64_t lim, uint32_t gate) {
  if (now != lim && (lim == 0 || now == 0)) return 0;
  const uint32_t moving = PSX_NATIVE_GATE_CREDIT | PSX_NATIVE_GATE_BUSY;
  if (((gate & ~moving) | native_moving_bits(cpu, lim)) != gate) return 0;
  // The clock plain before and after: only its deadline may have moved.
  return now == lim ? 1 : 2;
}

// psx_native_state_kept after a call that left the clock's limit at now
// (gen: the gates' generation before the call).
inline int native_state_kept_after(const CPUState* cpu, uint64_t now, uint64_t lim, uint32_t gate, uint32_t gen) {
  if (g_native_gates_gen.load(std::memory_order_acquire) != gen) return 0;
  return native_state_kept_with(cpu, now, lim, gate);
}

}  // namespace tav_core
