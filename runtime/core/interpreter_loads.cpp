// Timed loads: the bus wait of a guest load charged to the guest clock,
// with the per-register load credit that lets the instructions after a load
// run uncharged while the R3000A waits for the value anyway.
//
// Wait cycles by region (physical address), word/half | byte | LWC2:
//   scratchpad 0x1F800000-0x1F8003FF   nothing charged
//   main RAM                            5 | 5 | 4
//   SPU 0x1F801C00-0x1F801FFF           38 | 18 | 37
//   CD-ROM 0x1F801800-0x1F80180F        26 | 8 | 25
//   GPU 0x1F801810+8, MDEC 0x1F801820+8 3 | 3 | 2
//   memory control, serial, interrupt   3 | 3 | 2
//   DMA and timers 0x1F801080-113F      3 | 3 | 2
//   other device addresses, ROM, arenas 2 | 2 | 1
//
// PSX_LOAD_DELAY=0 turns the timing off: a load then takes one cycle, its
// issue step, like every other instruction (and like compiled code, which
// charges a cycle a word then), with no wait and no credit.
#include <cstdlib>

#include "core_internal.h"
#include "config/env_switches.h"
#include "psx_cpu.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/memory.h"

int tav_core::g_poll_proof_cycles = -1;

uint32_t tav_core::poll_proof_read() {
  if (g_poll_proof_cycles < 0) {
    const char* v = psx_env_value(PSX_ENV_POLL_PROOF);
    long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
    g_poll_proof_cycles = n > 0 ? (n > 0xFFFF ? 0xFFFF : static_cast<int>(n)) : 0;
  }
  return static_cast<uint32_t>(g_poll_proof_cycles);
}

namespace {

enum Column { kWord = 0, kByte = 1, kLwc2 = 2 };

int s_load_delay = -1;
int s_mmio_wait = -1;

bool mmio_wait_on() {
  if (s_mmio_wait < 0) s_mmio_wait = psx_env_flag(PSX_ENV_MMIO_WAIT, 1);
  return s_mmio_wait != 0;
}

bool is_scratchpad(uint32_t p) { return p - 0x1F800000u <= 0x3FFu; }
bool is_main_ram(uint32_t addr) { return (addr & 0x1F800000u) == 0; }

uint32_t wait_of(uint32_t addr, Column col) {
  static const uint32_t kRam[3] = {tav_core::kRamLoadWait, tav_core::kRamLoadWait, 4},
                        kSpu[3] = {38, 18, 37}, kCd[3] = {26, 8, 25}, kIo[3] = {3, 3, 2}, kOther[3] = {2, 2, 1};
  if (is_main_ram(addr)) return kRam[col];
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (p - 0x1F801000u > 0x1FFFu || !mmio_wait_on()) return kOther[col];
  if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return kSpu[col];
  if (p >= 0x1F801800u && p <= 0x1F80180Fu) return kCd[col];
  if ((p >= 0x1F801810u && p <= 0x1F801817u) || (p >= 0x1F801820u && p <= 0x1F801827u)) return kIo[col];
  if (p <= 0x1F801023u || (p >= 0x1F801040u && p <= 0x1F80105Fu) || (p >= 0x1F801070u && p <= 0x1F801077u))
    return kIo[col];
  if (p >= 0x1F801080u && p <= 0x1F80113Fu) return kIo[col];
  return kOther[col];
}

// Issue cycle, credits of the registers used, retiring of the pending load.
void issue_and_retire(CPUState* cpu, uint32_t rt, uint32_t used_mask) {
  tav_core::load_issue_and_retire(cpu, rt, psx_cyc_charge, [cpu, used_mask] {
    for (uint32_t m = used_mask & ~1u; m != 0; m &= m - 1) cpu->load_credit[__builtin_ctz(m)] = 0;
  });
}

// The bus wait of a timed load into rt (PSX_LOAD_REG_NONE for LWC2).
void wait_for(CPUState* cpu, uint32_t addr, uint32_t rt, Column col) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (is_scratchpad(p) && addr <= 0xBFFFFFFFu) {
    cpu->load_pending_latency = 0;
    cpu->load_pending_reg = tav_core::clamp_load_reg(rt);
    return;
  }
  tav_core::load_wait(cpu, rt, wait_of(addr, col), psx_cyc_charge);
  if (is_main_ram(addr)) {
    const uint32_t n = tav_core::poll_proof_cycles();
    if (n > 0 && !g_ls_replay_active) psx_cyc_charge(n);
  }
}

// Steps 2 to 8 of a timed load (none for a load that stands for compiled
// code, which the interpreter has charged its issue cycle).
void timed(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask, Column col) {
  if (tav_core::g_interp_as_compiled) return;
  issue_and_retire(cpu, rt, used_mask);
  wait_for(cpu, addr, rt, col);
}

// With the load timing off a load is timed as any instruction: its issue
// step alone (the credit in use, the registers it names, the pending load
// retired), no bus wait.
void untimed(CPUState* cpu, uint32_t rt, uint32_t used_mask) {
  if (tav_core::g_interp_as_compiled) return;
  psx_cyc_step_used(cpu, used_mask | (1u << (rt & 31u)));
}

// A load's time by the switch.
void load_time(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask, Column col) {
  if (psx_load_delay_enabled()) timed(cpu, addr, rt, used_mask, col);
  else untimed(cpu, rt, used_mask);
}

}  // namespace

extern "C" {

int psx_load_delay_enabled(void) {
  if (s_load_delay < 0) s_load_delay = psx_env_flag(PSX_ENV_LOAD_DELAY, 1);
  return s_load_delay;
}

void psx_cyc_charge(uint32_t n) {
  if (n == 0) return;
  if (g_psx_gcs_recip_q16 == 0x10000u) {
    tav_core::clock_batched<true>(n);
    return;
  }
  const uint64_t v = static_cast<uint64_t>(g_psx_gcs_recip_q16) * n + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(v & 0xFFFFu);
  const uint32_t k = static_cast<uint32_t>(v >> 16);
  if (k == 0) return;
  if (!g_psx_gcs_batch) {
    psx_advance_cycles(k);
    return;
  }
  tav_core::clock_batched<false>(k);
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  load_time(cpu, addr, rt, used_mask, kWord);
  return psx_read_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  load_time(cpu, addr, rt, used_mask, kWord);
  return psx_read_half(addr) & 0xFFFFu;
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  load_time(cpu, addr, rt, used_mask, kByte);
  if (psx_direct_load_allowed(addr)) {
    psx_hr_runtime_fast_loads[0]++;
    return g_psx_ram[addr & g_psx_ram_mask];
  }
  return psx_read_byte(addr) & 0xFFu;
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  load_time(cpu, addr, rt, used_mask, kWord);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
  // With the load timing off LWC2 is timed as any instruction (its issue
  // step, taken before the call), as compiled code times it then.
  if (!tav_core::g_interp_as_compiled && psx_load_delay_enabled()) {
    cpu->load_credit[tav_core::clamp_load_reg(cpu->load_credit_reg)] = 0;
    cpu->load_credit_reg = 0;
    wait_for(cpu, addr, PSX_LOAD_REG_NONE, kLwc2);
  }
  if (psx_direct_load_allowed(addr)) {
    const uint32_t off = addr & g_psx_ram_mask;
    if (off <= g_psx_ram_mask - 3u) {
      psx_hr_runtime_fast_loads[2]++;
      uint32_t v;
      __builtin_memcpy(&v, g_psx_ram + off, 4);
      return v;
    }
  }
  return psx_read_word(addr);
}

}  // extern "C"
