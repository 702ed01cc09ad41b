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
#include <cstdlib>

#include "psx_cpu.h"
#include "psx_interp.h"
#include "psx_memory.h"

namespace {

enum Column { kWord = 0, kByte = 1, kLwc2 = 2 };

int s_load_delay = -1;
int s_mmio_wait = -1;
int s_poll_proof = -1;

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return !(v && v[0] == '0');
}

bool mmio_wait_on() {
  if (s_mmio_wait < 0) s_mmio_wait = env_on("PSX_MMIO_WAIT") ? 1 : 0;
  return s_mmio_wait != 0;
}

uint32_t poll_proof() {
  if (s_poll_proof < 0) {
    const char* v = std::getenv("PSX_POLL_PROOF");
    long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
    s_poll_proof = n > 0 ? (n > 0xFFFF ? 0xFFFF : static_cast<int>(n)) : 0;
  }
  return static_cast<uint32_t>(s_poll_proof);
}

bool is_scratchpad(uint32_t p) { return p - 0x1F800000u <= 0x3FFu; }
bool is_main_ram(uint32_t addr) { return (addr & 0x1F800000u) == 0; }

uint32_t wait_of(uint32_t addr, Column col) {
  static const uint32_t kRam[3] = {5, 5, 4}, kSpu[3] = {38, 18, 37}, kCd[3] = {26, 8, 25},
                        kIo[3] = {3, 3, 2}, kOther[3] = {2, 2, 1};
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

// Commit k cycles the way a charge does.
void commit(uint32_t k) {
  if (k == 0) return;
  if (g_ls_replay_active | g_event_step_conservative) {
    psx_advance_cycles_slow(k);
    return;
  }
  psx_cycle_count += k;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

uint32_t fold_batch(uint32_t k) {
  const uint32_t b = g_psx_cyc_batch;
  if (b == 0) return k;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (k > 0xFFFFFFFFu - b) {
    commit(b);
    return k;
  }
  return b + k;
}

// The batching rule of a single-cycle step, with k cycles in place of one.
void batched(uint32_t k, bool with_locals) {
  if (g_ls_replay_active | g_event_step_conservative) {
    psx_advance_cycles_slow(fold_batch(k));
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += k;
    return;
  }
  if (with_locals && g_psx_cyc_local_acc) {
    uint32_t* acc = g_psx_cyc_local_acc;
    const uint32_t v = *acc;
    if (v > 0x0FFFFFFFu - k) {
      *acc = 0;
      g_psx_cyc_local_acc = nullptr;
      commit(fold_batch(v));
      g_psx_cyc_local_acc = acc;
      *acc = k;
    } else {
      *acc = v + k;
    }
    return;
  }
  uint32_t b = g_psx_cyc_batch;
  if (k > 0xFFFFFFFFu - b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    commit(b);
    b = 0;
  }
  const uint32_t nb = b + k;
  if (with_locals && g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = nb;
    return;
  }
  if (b == 0) {
    if (psx_cycle_count >= psx_next_service_cycle) {
      g_psx_cyc_batch_limit = 1;
      commit(nb);
      return;
    }
    const uint64_t d = psx_next_service_cycle - psx_cycle_count;
    const uint32_t limit = d < 64 ? static_cast<uint32_t>(d) : 64u;
    g_psx_cyc_batch_limit = limit;
    if (nb >= limit) commit(nb);
    else g_psx_cyc_batch = nb;
    return;
  }
  if (nb < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = nb;
    return;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  commit(nb);
}

uint8_t clamp_reg(uint32_t r) { return r > PSX_LOAD_REG_NONE ? PSX_LOAD_REG_NONE : static_cast<uint8_t>(r); }

// Issue cycle, credits of the registers used, retiring of the pending load.
// Returns whether a load was outstanding.
void issue_and_retire(CPUState* cpu, uint32_t rt, uint32_t used_mask) {
  const uint8_t c = clamp_reg(cpu->load_credit_reg);
  if (cpu->load_credit[c] > 0) cpu->load_credit[c]--;
  else psx_cyc_charge(1);
  for (uint32_t m = used_mask & ~1u; m != 0; m &= m - 1) cpu->load_credit[__builtin_ctz(m)] = 0;
  const uint8_t p = clamp_reg(cpu->load_pending_reg);
  const uint8_t q = (p == rt) ? 0 : p;
  cpu->load_credit[q] = static_cast<uint8_t>(cpu->load_pending_latency & 0xFFu);
  cpu->load_last_reg = q;
  cpu->load_pending_reg = PSX_LOAD_REG_NONE;
  // (q & 31) | c can name 32 only when both are "none"; never past the table.
  cpu->load_credit[clamp_reg((q & 31u) | c)] = 0;
  cpu->load_credit_reg = 0;
}

// Steps 2 to 8 of a timed load.
void timed(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask, Column col) {
  issue_and_retire(cpu, rt, used_mask);
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (is_scratchpad(p) && addr <= 0xBFFFFFFFu) {
    cpu->load_pending_latency = 0;
    cpu->load_pending_reg = clamp_reg(rt);
    return;
  }
  const uint32_t w = wait_of(addr, col);
  cpu->load_pending_latency = w;
  psx_cyc_charge(cpu->load_last_reg == PSX_LOAD_REG_NONE ? w + 2 : w);
  cpu->load_pending_reg = clamp_reg(rt);
  if (is_main_ram(addr)) {
    const uint32_t n = poll_proof();
    if (n > 0 && !g_ls_replay_active) psx_cyc_charge(n);
  }
}

bool direct_ram_ok(uint32_t addr) {
  return (g_ls_mode | g_ls_replay_active | g_dma_exec_depth | g_ds_recording | g_ram_read_watch_active) == 0 &&
         addr <= 0xBFFFFFFFu && is_main_ram(addr) && g_psx_ram != nullptr;
}

}  // namespace

extern "C" {

int psx_load_delay_enabled(void) {
  if (s_load_delay < 0) s_load_delay = env_on("PSX_LOAD_DELAY") ? 1 : 0;
  return s_load_delay;
}

void psx_cyc_charge(uint32_t n) {
  if (n == 0) return;
  if (g_psx_gcs_recip_q16 == 0x10000u) {
    batched(n, true);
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
  batched(k, false);
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  if (psx_load_delay_enabled()) timed(cpu, addr, rt, used_mask, kWord);
  return psx_read_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  if (psx_load_delay_enabled()) timed(cpu, addr, rt, used_mask, kWord);
  return psx_read_half(addr) & 0xFFFFu;
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  if (psx_load_delay_enabled()) timed(cpu, addr, rt, used_mask, kByte);
  if (direct_ram_ok(addr)) {
    psx_hr_runtime_fast_loads[0]++;
    return g_psx_ram[addr & g_psx_ram_mask];
  }
  return psx_read_byte(addr) & 0xFFu;
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask) {
  if (psx_load_delay_enabled()) timed(cpu, addr, rt, used_mask, kWord);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
  cpu->load_credit[clamp_reg(cpu->load_credit_reg)] = 0;
  cpu->load_credit_reg = 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (is_scratchpad(p) && addr <= 0xBFFFFFFFu) {
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    cpu->load_pending_latency = 0;
  } else {
    const uint32_t w = wait_of(addr, kLwc2);
    cpu->load_pending_latency = w;
    psx_cyc_charge(cpu->load_last_reg == PSX_LOAD_REG_NONE ? w + 2 : w);
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    if (is_main_ram(addr)) {
      const uint32_t n = poll_proof();
      if (n > 0 && !g_ls_replay_active) psx_cyc_charge(n);
    }
  }
  if (direct_ram_ok(addr)) {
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
