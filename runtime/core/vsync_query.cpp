// Vsync-query acceleration (core/vsync_query.h).
//
// The guest path the routine stands for, at the function's address F (the
// data words live in the 64 KB above 0x80090000, which the code addresses
// from a LUI of 0x8009):
//
//   F+0x00  lui  v0, 0x8009         F+0x20  lw   s0, 0(v0)    GPUSTAT, value unused
//   F+0x04  lw   v0, gpustat_ptr    F+0x24  lw   v0, 0(v1)    timer 1, value unused
//   F+0x08  lui  v1, 0x8009         F+0x28  lui  v1, 0x8009
//   F+0x0C  lw   v1, timer1_ptr     F+0x2C  lw   v1, timer1_cache
//   F+0x10  addiu sp, sp, -32       F+0x30  (no effect)
//   F+0x14  sw   ra, 24(sp)         F+0x34  subu v0, v0, v1
//   F+0x18  sw   s1, 20(sp)         F+0x38  (no effect, branch not taken)
//   F+0x1C  sw   s0, 16(sp)         F+0x3C  andi s1, v0, 0xFFFF
//   safe point at F+0x40
//   F+0x40  lui  v0, 0x8009         F+0x48, F+0x4C  branch to F+0x130 and its slot
//   F+0x44  lw   v0, counter
//   safe point at F+0x130
//   F+0x130 lw ra, 24(sp); lw s1, 20(sp); lw s0, 16(sp); addiu sp, sp, 32
//   F+0x140 jr ra; nop
//   safe point at ra
//
// Each instruction is fetched through the instruction-cache model, loads
// are timed loads and every other instruction takes the one-instruction
// step, so the time charged is the time of the real path. The two
// device-register reads are charged without reading (their values are
// dead: s0 and v0 are overwritten before anyone sees them).
#include "core/vsync_query.h"

#include <cstdio>

#include "core/cycles.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/precise_slice.h"
#include "core_internal.h"
#include "psx_core_seams.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Count = 0x1F801110u;
constexpr uint32_t kDataHi = 0x80090000u;
constexpr uint32_t kHorizonMin = 65;
constexpr uint32_t kHorizonMax = 1200000;
constexpr uint32_t kCdIrqThreshold = 64;

constexpr uint32_t R(uint32_t r) { return 1u << r; }
constexpr uint32_t kV0 = PSX_R_V0, kV1 = PSX_R_V1, kS0 = PSX_R_S0, kS1 = PSX_R_S1, kSp = PSX_R_SP, kRa = PSX_R_RA;

uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;

struct SiteList {
  uint32_t sites[PSX_VSYNC_QUERY_MAX_SITES];
  uint32_t count;
  bool has(uint32_t ra) const {
    for (uint32_t i = 0; i < count; ++i)
      if (sites[i] == ra) return true;
    return false;
  }
  void add(uint32_t ra) {
    if (ra == 0 || has(ra) || count >= PSX_VSYNC_QUERY_MAX_SITES) return;
    sites[count++] = ra;
  }
};
SiteList s_horizon = {}, s_extra = {};

PsxVsyncQueryStats s_st = {};
const PsxVsyncQueryDrive* s_drive = nullptr;

bool drive_loading() { return s_drive && s_drive->load_in_progress && s_drive->load_in_progress(); }

uint32_t cdrom_irq_distance() {
  const PsxClockDevices* dev = psx_cycles_devices();
  return dev && dev->cdrom.cycles_to_irq ? dev->cdrom.cycles_to_irq(0xFFFFFFFFu) : 0xFFFFFFFFu;
}

// One charge by the rule every charge follows (pending batch folded in).
void charge(uint32_t n) { psx_cyc_commit_inline(tav_core::clock_fold_batch(n)); }

// Step 3: guest time jumps to the next event while the drive loads.
void event_horizon(CPUState* cpu) {
  if (!s_horizon_enabled || !drive_loading()) return;
  const uint32_t ra = cpu->gpr[kRa];
  const int site = s_horizon.has(ra) ? 1 : (s_extra.has(ra) ? 2 : 0);
  if (!(s_horizon_any || site == 1 || (site == 2 && s_extra_horizon_enabled))) return;
  uint32_t j = cycles_to_next_event();
  if (j <= kCdIrqThreshold) j = cdrom_irq_distance();
  if (j < kHorizonMin || j > kHorizonMax) return;
  charge(j);
  if (site == 2) {
    s_st.extra_horizon_hits++;
    s_st.extra_horizon_cycles += j;
  } else {
    s_st.horizon_hits++;
    s_st.horizon_cycles += j;
  }
}

// The guest path, instruction by instruction.
struct Path {
  CPUState* cpu;
  uint32_t f;

  void fetch(uint32_t off) { psx_icache_fetch(cpu, f + off); }
  void step(uint32_t off, uint32_t used) {
    fetch(off);
    psx_cyc_step_used(cpu, used);
  }
  uint32_t load(uint32_t off, uint32_t addr, uint32_t rt, uint32_t base) {
    fetch(off);
    return psx_cyc_load_word_slow(cpu, addr, rt, R(base));
  }
  void timing_load(uint32_t off, uint32_t addr, uint32_t rt, uint32_t base) {
    fetch(off);
    psx_cyc_load_word_timing_only(cpu, addr, rt, R(base));
  }
  void store(uint32_t off, uint32_t rt, int32_t disp) {
    step(off, R(kSp) | R(rt));
    g_debug_last_store_pc = f + off;
    cpu->write_word(cpu->gpr[kSp] + static_cast<uint32_t>(disp), cpu->gpr[rt]);
  }
};

int routine(CPUState* cpu, uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
            uint32_t timer1_cache) {
  if (cpu->read_word(gpustat_ptr) != kGpuStat || cpu->read_word(timer1_ptr) != kTimer1Count) {
    s_st.fallback_layout++;
    return 0;
  }
  s_st.handled++;
  event_horizon(cpu);

  uint32_t* g = cpu->gpr;
  Path p{cpu, func};
  p.step(0x00, R(kV0));
  g[kV0] = kDataHi;
  g[kV0] = p.load(0x04, gpustat_ptr, kV0, kV0);
  p.step(0x08, R(kV1));
  g[kV1] = kDataHi;
  g[kV1] = p.load(0x0C, timer1_ptr, kV1, kV1);
  p.step(0x10, R(kSp));
  g[kSp] -= 32u;
  p.store(0x14, kRa, 24);
  p.store(0x18, kS1, 20);
  p.store(0x1C, kS0, 16);
  p.timing_load(0x20, kGpuStat, kS0, kV0);
  g[kS0] = 0;
  p.timing_load(0x24, kTimer1Count, kV0, kV1);
  g[kV0] = 0;
  p.step(0x28, R(kV1));
  g[kV1] = kDataHi;
  g[kV1] = p.load(0x2C, timer1_cache, kV1, kV1);
  p.step(0x30, 0);
  p.step(0x34, R(kV0) | R(kV1));
  g[kV0] -= g[kV1];
  p.step(0x38, 0);
  p.step(0x3C, R(kV0) | R(kS1));
  g[kS1] = g[kV0] & 0xFFFFu;
  psx_check_interrupts_at(cpu, func + 0x40u);

  p.step(0x40, R(kV0));
  g[kV0] = kDataHi;
  g[kV0] = p.load(0x44, counter, kV0, kV0);
  p.step(0x48, 0);
  p.step(0x4C, 0);
  psx_check_interrupts_at(cpu, func + 0x130u);

  g[kRa] = p.load(0x130, g[kSp] + 24u, kRa, kSp);
  g[kS1] = p.load(0x134, g[kSp] + 20u, kS1, kSp);
  g[kS0] = p.load(0x138, g[kSp] + 16u, kS0, kSp);
  p.step(0x13C, R(kSp));
  g[kSp] += 32u;
  p.step(0x140, R(kRa));
  p.step(0x144, 0);
  psx_check_interrupts_at(cpu, g[kRa]);
  cpu->pc = g[kRa];
  return 1;
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  s_cfg_func = func;
  psx_native_epoch_bump();  // direct calls to the function stop
  s_cfg_counter = counter_addr;
  s_cfg_gpustat_ptr = gpustat_ptr_addr;
  s_cfg_timer1_ptr = timer1_ptr_addr;
  s_cfg_timer1_cache = timer1_cache_addr;
}

uint32_t psx_vsync_query_hle_function(void) { return s_cfg_func; }

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t target) {
  if (s_cfg_func == 0 || target != s_cfg_func) return 0;
  return psx_vsync_query_hle_enter(cpu, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                   s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  s_st.calls++;
  if (!s_enabled || cpu->gpr[PSX_R_A0] != 0xFFFFFFFFu) {
    s_st.fallback_mode++;
    return 0;
  }
  if (g_precise_mode) {
    s_st.fallback_diagnostic++;
    return 0;
  }
  return routine(cpu, func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr);
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on ? 1 : 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_horizon.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_extra.add(ra); }

void psx_vsync_query_hle_get_stats(PsxVsyncQueryStats* out) {
  if (!out) return;
  *out = s_st;
  out->horizon_sites = s_horizon.count;
  out->extra_horizon_sites = s_extra.count;
}

int psx_vsync_query_hle_stats_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const int n = std::snprintf(
      buf, static_cast<size_t>(size),
      "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
      "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
      "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
      "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
      s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, u(s_st.calls), u(s_st.handled),
      u(s_st.fallback_mode), u(s_st.fallback_diagnostic), u(s_st.fallback_layout), s_horizon.count,
      u(s_st.horizon_hits), u(s_st.horizon_cycles), s_extra.count, u(s_st.extra_horizon_hits),
      u(s_st.extra_horizon_cycles));
  return n < 0 ? 0 : (n < size ? n : size - 1);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits) *hits = s_st.horizon_hits + s_st.extra_horizon_hits;
  if (cycles) *cycles = s_st.horizon_cycles + s_st.extra_horizon_cycles;
}

void psx_vsync_query_set_drive(const PsxVsyncQueryDrive* drive) { s_drive = drive; }

}  // extern "C"
