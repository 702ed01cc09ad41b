// Idle-loop skip.
//
// Two loop shapes are recognised between two passes through the same safe
// point PC:
//  - plain: no guest store, no device-register access, HI/LO unchanged and
//    at most one general register changed, by exactly -1 (a countdown), or
//    none (a pure spin);
//  - store counter (audited sites only): additionally exactly one aligned
//    word store per pass to the same RAM or scratchpad word, each value the
//    previous minus 1 and above 1; up to 8 other safe points (inner edges)
//    may lie on the way when no device register is touched.
// After four identical passes guest time jumps by whole iterations to the
// last iteration boundary before the next observable event, and the
// countdown is adjusted so that the loop's own last iteration still runs.
//
// The skip never reaches the event: it runs after the safe point's
// interrupt check, so a skip that crossed the event would let the guest see
// it one pass late and with the clock past it. Device distances are
// measured from the cycle the devices were last brought to, so the devices'
// lag is subtracted for every loop shape.
#include "core/idle_skip.h"
#include "config/env_switches.h"

#include <cstdlib>

#include "core/cycles.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "core/precise_slice.h"
#include "core/state_hooks.h"

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

namespace {

constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr int kRegUnknown = -2;
constexpr int kRegNone = -1;
constexpr uint32_t kMaxStreak = 1000000u;

int s_dummy_flag = 0;
uint32_t s_dummy_cell = 0xFFFFFFFFu;

struct IdleConfig {
  uint32_t sites[PSX_IDLE_MAX_SITES] = {};
  int site_count = 0;
  int audited_only = 0;
  PsxIdleHostWriteFn host_write = nullptr;
  int* track = &s_dummy_flag;
  uint32_t* last_addr = &s_dummy_cell;
  uint32_t* last_val = &s_dummy_cell;
};
IdleConfig s_cfg;

struct Detector {
  uint32_t pc = 0;
  int have_snap = 0;
  uint32_t gpr[32] = {};
  uint32_t hi = 0, lo = 0;
  uint64_t last_cycle = 0;
  uint64_t last_stores = 0;
  uint64_t last_mmio = 0;
  uint32_t store_addr = kNoStore;
  uint32_t store_val = 0;
  uint32_t edges = 0;
  uint32_t iter_edges = 0;
  uint32_t quantum = 0;
  int progress_reg = kRegUnknown;
  int32_t progress_delta = 0;
  int mem_progress = 0;
  uint32_t streak = 0;
};
Detector s_det;

int ext_enabled() {
  if (g_idle_skip_ext < 0) g_idle_skip_ext = psx_env_flag(PSX_ENV_IDLE_SKIP_EXT, 0);
  return g_idle_skip_ext > 0;
}

bool is_site(uint32_t pc) {
  for (int i = 0; i < s_cfg.site_count; ++i)
    if (s_cfg.sites[i] == pc) return true;
  return false;
}

bool real_tracker() {
  return s_cfg.track != &s_dummy_flag && s_cfg.last_addr != &s_dummy_cell &&
         s_cfg.last_val != &s_dummy_cell;
}

uint64_t now() { return psx_get_cycle_count(); }

void mark_counts() {
  s_det.last_cycle = now();
  s_det.last_stores = g_guest_store_count;
  s_det.last_mmio = g_mmio_access_count;
}

void restart(uint32_t pc) {
  s_det.pc = pc;
  s_det.streak = 0;
  s_det.quantum = 0;
  s_det.progress_delta = 0;
  s_det.mem_progress = 0;
  s_det.have_snap = 0;
  s_det.edges = 0;
  s_det.progress_reg = kRegUnknown;
  s_det.store_addr = kNoStore;
  mark_counts();
}

void forget() {
  s_det.pc = 0;
  s_det.streak = 0;
  s_det.have_snap = 0;
  s_det.edges = 0;
}

void off() {
  if (s_cfg.audited_only && *s_cfg.track) *s_cfg.track = 0;
}

void snapshot(const CPUState* cpu, uint32_t addr, uint32_t val) {
  for (int r = 1; r < 32; ++r) s_det.gpr[r] = cpu->gpr[r];
  s_det.hi = cpu->hi;
  s_det.lo = cpu->lo;
  s_det.store_addr = addr;
  s_det.store_val = val;
  s_det.iter_edges = s_det.edges;
  s_det.edges = 0;
  mark_counts();
}

bool word_target_ok(uint32_t a) {
  if (a == kNoStore || (a & 3u) != 0) return false;
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p - 0x1F800000u <= 0x3FFu) return true;
  return (a & 0x1F800000u) == 0;
}

// Compares this pass with the snapshot; updates the shape and the streak.
void compare(const CPUState* cpu, uint32_t addr, uint32_t val) {
  bool match = true;
  int reg = kRegUnknown;
  int32_t delta = 0;
  if (cpu->hi == s_det.hi && cpu->lo == s_det.lo) {
    int differing = 0, which = 0;
    for (int r = 1; r < 32 && differing < 2; ++r) {
      if (cpu->gpr[r] != s_det.gpr[r]) {
        differing++;
        which = r;
      }
    }
    if (differing == 0) {
      reg = kRegNone;
    } else if (differing == 1 && cpu->gpr[which] == s_det.gpr[which] - 1u) {
      reg = which;
      delta = -1;
    }
  }

  int mem = 0;
  if (addr == kNoStore) {
    if (s_det.store_addr != kNoStore) match = false;
  } else if (addr == s_det.store_addr && val == s_det.store_val - 1u &&
             static_cast<int32_t>(val) > 1 && (reg < 1 || cpu->gpr[reg] == val)) {
    mem = 1;
  } else {
    match = false;
  }

  const uint32_t len = static_cast<uint32_t>(now() - s_det.last_cycle);
  if (len < 1 || len > PSX_IDLE_MAX_QUANTUM || reg == kRegUnknown) match = false;

  if (!match) {
    s_det.progress_reg = kRegUnknown;
    s_det.streak = 0;
    s_det.quantum = 0;
    s_det.progress_delta = 0;
    s_det.mem_progress = 0;
  } else if (len == s_det.quantum && reg == s_det.progress_reg && delta == s_det.progress_delta &&
             mem == s_det.mem_progress && s_det.edges == s_det.iter_edges) {
    if (s_det.streak < kMaxStreak) s_det.streak++;
  } else {
    s_det.quantum = len;
    s_det.progress_reg = reg;
    s_det.progress_delta = delta;
    s_det.mem_progress = mem;
    s_det.streak = 1;
  }
  snapshot(cpu, addr, val);
}

// Jumps over whole iterations when the shape has held long enough.
void try_skip(CPUState* cpu, uint32_t pc) {
  if (s_det.streak < PSX_IDLE_MIN_STREAK) return;
  const bool edges = s_det.iter_edges != 0;
  if (edges && !s_det.mem_progress) return;
  const uint64_t q = s_det.quantum;
  if (q == 0) return;

  // From now: the devices are brought to the cycle first.
  const uint64_t e = psx_idle_cycles_to_next_observable_event();
  if (q >= e) return;
  // Whole iterations that end before the event: the next natural pass
  // crosses it, and the safe point after that pass sees it, exactly as
  // without the skip.
  uint64_t n = (e - 1) / q;

  const int reg = s_det.progress_reg;
  if (reg >= 1) {
    const uint32_t v = cpu->gpr[reg];
    const uint64_t cap = v == 0 ? 0 : v - 1u;
    if (n > cap) n = cap;
  }
  if (s_det.mem_progress) {
    if (static_cast<int32_t>(s_det.store_val) <= 1) return;
    const uint64_t cap = s_det.store_val - 1u;
    if (n > cap) n = cap;
  }
  if (n == 0 || n * q > PSX_IDLE_MAX_SKIP_CYCLES) return;

  if (reg >= 1) cpu->gpr[reg] -= static_cast<uint32_t>(n);
  uint32_t written = 0;
  if (s_det.mem_progress) {
    written = s_det.store_val - static_cast<uint32_t>(n);
    s_cfg.host_write(s_det.store_addr, written);
  }
  g_idle_skip_last_pc = pc;
  g_idle_skip_count++;
  g_idle_skip_cycles += n * q;
  g_idle_skip_last_quantum = static_cast<uint32_t>(q);

  psx_advance_cycles(static_cast<uint32_t>(n * q));

  s_det.streak = 0;
  const uint32_t iter_edges = s_det.iter_edges;
  if (s_det.mem_progress) snapshot(cpu, s_det.store_addr, written);
  else snapshot(cpu, kNoStore, 0);
  s_det.iter_edges = iter_edges;
}

}  // namespace

extern "C" {

int psx_idle_skip_is_enabled(void) {
  if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_env_flag(PSX_ENV_IDLE_SKIP, 0);
  return g_idle_skip_enabled > 0 ? 1 : 0;
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriteFn fn) { s_cfg.host_write = fn; }

void psx_idle_skip_set_store_tracker(int* flag, uint32_t* last_addr, uint32_t* last_val) {
  s_cfg.track = flag ? flag : &s_dummy_flag;
  s_cfg.last_addr = last_addr ? last_addr : &s_dummy_cell;
  s_cfg.last_val = last_val ? last_val : &s_dummy_cell;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count) {
  s_cfg.site_count = 0;
  if (!sites || count < 0) return;
  if (count > PSX_IDLE_MAX_SITES) count = PSX_IDLE_MAX_SITES;
  for (int i = 0; i < count; ++i) s_cfg.sites[i] = sites[i];
  s_cfg.site_count = count;
}

void psx_idle_skip_reset(void) { s_det = Detector{}; }

void psx_idle_skip_set_audited_only(int on) {
  psx_idle_skip_reset();
  s_cfg.audited_only = on ? 1 : 0;
  if (on) *s_cfg.track = 0;
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
  if (g_ls_replay_active || g_idle_note_suppress) return;
  if (!psx_idle_skip_is_enabled()) {
    off();
    return;
  }
  if (s_cfg.audited_only) {
    if (!is_site(pc)) {
      if (s_det.pc != 0 || s_det.have_snap) psx_idle_skip_reset();
      off();
      return;
    }
    if (pc == 0) {
      forget();
      off();
      return;
    }
  } else if (pc == 0) {
    forget();
    return;
  }
  if (psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
    forget();
    off();
    return;
  }

  const uint32_t site = s_det.pc != 0 ? s_det.pc : pc;
  const bool tracking = ext_enabled() && s_cfg.host_write != nullptr && real_tracker();
  uint32_t addr = kNoStore, val = 0;
  if (tracking) {
    *s_cfg.track = 1;
  } else {
    *s_cfg.track = 0;
  }
  const uint64_t stores = g_guest_store_count - s_det.last_stores;
  if (tracking && is_site(site)) {
    if (s_det.pc != 0 && pc != s_det.pc) {
      if (s_det.edges < PSX_IDLE_MAX_INNER_EDGES && g_mmio_access_count == s_det.last_mmio) {
        s_det.edges++;
        return;
      }
      restart(pc);
      return;
    }
    if (stores == 0) {
      if (pc != s_det.pc) {
        restart(pc);
        return;
      }
    } else if (stores > 1) {
      restart(pc);
      return;
    } else {
      addr = *s_cfg.last_addr;
      val = *s_cfg.last_val;
      if (!word_target_ok(addr) || pc != s_det.pc) {
        restart(pc);
        return;
      }
    }
  } else if (stores != 0 || pc != s_det.pc) {
    restart(pc);
    return;
  }

  if (g_mmio_access_count != s_det.last_mmio) {
    restart(pc);
    return;
  }
  if (!s_det.have_snap) {
    s_det.have_snap = 1;
    s_det.streak = 0;
    s_det.quantum = 0;
    s_det.progress_delta = 0;
    s_det.mem_progress = 0;
    s_det.progress_reg = kRegUnknown;
    snapshot(cpu, addr, val);
    return;
  }
  compare(cpu, addr, val);
  try_skip(cpu, pc);
}

}  // extern "C"
