// The overlay loader's shadow comparison: a native candidate under test
// runs, then the interpreter runs the same entry from the same state, and
// the first register, memory or cycle difference is recorded (and a
// scheduler divergence blacklists the candidate).
#include "overlay/overlay_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/host_span_ring.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/data_shards.h"
#include "overlay/overlay_fp_log.h"
#include "overlay/overlay_native_view.h"
#include "core/memory.h"
#include "overlay/overlay_services.h"
#include "psx_gte.h"
#include "platform/crypto.h"
#include "platform/dl.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "psx_mods.h"

#include "overlay_loader_internal.h"

namespace overlay_loader_internal {

// The first field in which two end states differ: kind, index and values.
bool first_difference(const CPUState& n, const CPUState& i, int* kind, int* index, uint32_t* vn, uint32_t* vi) {
  auto diff = [&](int k, int idx, uint32_t a, uint32_t b) {
    if (a == b) return false;
    *kind = k;
    *index = idx;
    *vn = a;
    *vi = b;
    return true;
  };
  if (diff(1, -1, n.pc, i.pc)) return true;
  for (int r = 1; r < 32; ++r)
    if (diff(2, r, n.gpr[r], i.gpr[r])) return true;
  if (diff(3, -1, n.hi, i.hi) || diff(4, -1, n.lo, i.lo)) return true;
  for (int r = 0; r < 32; ++r)
    if (diff(5, r, n.cop0[r], i.cop0[r])) return true;
  for (int r = 0; r < 32; ++r)
    if (diff(6, r, n.gte_data[r], i.gte_data[r])) return true;
  for (int r = 0; r < 32; ++r)
    if (diff(7, r, n.gte_ctrl[r], i.gte_ctrl[r])) return true;
  return false;
}

void shadow_save_globals() {
  ShadowSaved& v = s_shadow_saved;
  v.native_exec = s_native_exec;
  overlay_irq_policy_save(&v.irq);
  v.mmio_watch = g_shadow_mmio_watch;
  v.exec_phase = g_exec_phase;
  v.call_bail = g_psx_call_bail;
  v.func_addr = g_debug_current_func_addr;
}

void shadow_restore_globals() {
  const ShadowSaved& v = s_shadow_saved;
  s_native_exec = v.native_exec;
  overlay_irq_policy_restore(&v.irq);
  g_shadow_mmio_watch = v.mmio_watch;
  g_exec_phase = v.exec_phase;
  g_psx_call_bail = v.call_bail;
  g_debug_current_func_addr = v.func_addr;
}

// Ends what the native replay began, in reverse order.
uint64_t shadow_end_replays() {
  if (s_shadow_gte_window) {
    gte_precision_speculative_end();
    s_shadow_gte_window = 0;
  }
  uint64_t cycle = psx_cycle_count;
  if (s_shadow_cycle_replay) {
    cycle = psx_cycle_replay_end();
    s_shadow_cycle_replay = 0;
  }
  return cycle;
}

// An escape left a comparison half done: its native candidate (when it was
// being replayed) is never run natively again, and everything it held or
// changed is given back.
void shadow_escape_cleanup() {
  const bool native = s_shadow_cand >= 0;
  if (native) {
    Candidate& c = s_cand[size_t(s_shadow_cand)];
    c.diff_passes = 0;
    c.device_touch = 1;
    verdicts_changed();
  }
  shadow_end_replays();
  if (s_shadow_trace) ls_shadow_abort();
  s_shadow_trace = 0;
  s_shadow_escapes++;
  if (native) s_shadow_escapes_native++;
  shadow_restore_globals();
  s_in_shadow = 0;
  s_shadow_cand = -1;
}

// Runs target T of candidate C in the interpreter (its result stands) while
// recording its memory accesses, then replays C's native function on a copy
// of the CPU record against that trace and compares the two end states. A
// candidate that differs never runs natively again; one whose native run
// had to be stopped short of a guest thread switch is blacklisted.
void run_shadow_diff(CPUState* cpu, int ci, uint32_t t) {
  s_in_shadow = 1;
  s_shadow_epoch = psx_exception_setjmp_epoch();
  s_shadow_scheduler_bail = 0;
  shadow_save_globals();
  const int native_was = s_native_exec;
  s_native_exec = 0;
  const CPUState a = *cpu;
  const uint32_t ra = cpu->gpr[PSX_R_RA];
  const uint64_t start = psx_cycle_count;
  auto finish = [&] {
    shadow_restore_globals();
    s_in_shadow = 0;
    s_shadow_cand = -1;
  };
  if (!ls_shadow_record_begin()) {
    s_shadow_calls++;
    s_shadow_skipped_dev++;
    cpu->pc = 0;
    dirty_ram_dispatch(cpu, t, ra);
    finish();
    return;
  }
  s_shadow_trace = 1;
  cpu->pc = 0;
  dirty_ram_dispatch(cpu, t, ra);
  uint32_t ops = 0;
  int saw_exc = 0;
  const bool recorded = ls_shadow_record_end(&ops, &saw_exc) != 0;
  s_shadow_trace = 0;
  s_shadow_calls++;
  const CPUState b = *cpu;
  const uint64_t end = psx_cycle_count;
  if (!recorded || saw_exc) {
    s_shadow_skipped_dev++;
    finish();
    return;
  }
  Candidate& c = s_cand[size_t(ci)];
  CPUState n = a;
  ShadowDiv d{};
  d.seq = s_shadow_calls;
  d.addr = c.addr;
  d.reg = -1;
  d.index = -1;
  d.trace_ops = ops;
  d.cycle_interp = end - start;
  bool diverged = false;
  // The call bail and the current function the interpreted run left stand;
  // the native side starts without a bail and its own are dropped after it.
  s_shadow_saved.call_bail = g_psx_call_bail;
  s_shadow_saved.func_addr = g_debug_current_func_addr;
  g_psx_call_bail = 0;
  if (!ls_shadow_replay_begin()) {
    d.kind = 16;
    diverged = true;
  } else {
    s_shadow_trace = 2;
    s_shadow_cycle_replay = psx_cycle_replay_begin(start);
    gte_precision_speculative_begin();
    s_shadow_gte_window = 1;
    s_shadow_cand = ci;
    // The replay is the native side: the dispatcher runs the target and
    // everything it calls natively where it can, as outside the
    // comparison, until it returns to ra with the caller's stack.
    s_native_exec = native_was;
    g_exec_phase = 3;
    const uint64_t calls_before = g_overlay_native_dispatches;
    n.pc = 0;
    psx_dispatch_call(&n, t, ra);
    s_shadow_cand = -1;
    s_native_exec = 0;
    if (g_overlay_native_dispatches == calls_before) d.kind = 16;
    d.cycle_native = shadow_end_replays() - start;
    uint32_t idx = 0;
    const int ok = ls_shadow_replay_end(&idx, &d.trace_kind, &d.trace_pc, &d.trace_addr, &d.trace_expected,
                                        &d.trace_actual);
    s_shadow_trace = 0;
    d.replay_ops = idx;
    // The bail the native side raised, the function it last named and the
    // shard-code interrupt counters belong to the interpreted run.
    shadow_restore_globals();
    s_native_exec = 0;
    // Reaching the return address and returning to the caller (pending PC
    // 0) are the same end.
    CPUState bi = b;
    if (n.pc == ra) n.pc = 0;
    if (bi.pc == ra) bi.pc = 0;
    int kind = 0, index = -1;
    uint32_t vn = 0, vi = 0;
    if (first_difference(n, bi, &kind, &index, &vn, &vi)) {
      d.kind = kind;
      d.index = index;
      d.reg = kind == 2 ? index : -1;
      d.reg_native = vn;
      d.reg_interp = vi;
      d.hi = kind == 3;
      d.lo = kind == 4;
      diverged = true;
    } else if (s_shadow_scheduler_bail) {
      // Stopped short of a thread switch the interpreted run did not make:
      // the trace it left unread is that switch's, not a difference.
      d.kind = 18;
      diverged = true;
    } else if (!ok || d.kind == 16) {
      d.kind = 16;
      diverged = true;
    }
  }
  if (!diverged) {
    if (c.diff_passes < 32) c.diff_passes++;
    finish();
    return;
  }
  s_shadow_divs++;
  c.diff_passes = 0;
  c.device_touch = 1;
  verdicts_changed();
  if (!s_detail_captured) {
    s_detail_captured = 1;
    s_detail_addr = c.addr;
    for (int r = 0; r < 32; ++r) {
      s_detail_nat[r] = n.gpr[r];
      s_detail_int[r] = b.gpr[r];
    }
    s_detail_nat[32] = n.hi;
    s_detail_nat[33] = n.lo;
    s_detail_int[32] = b.hi;
    s_detail_int[33] = b.lo;
  }
  int same = 0;
  for (const auto& e : s_sdiv) same += e.addr == c.addr;
  if (int(s_sdiv.size()) < kDivCap && same < kDivPerEntry) s_sdiv.push_back(d);
  msg("shadow divergence at 0x%08X: kind %d index %d native 0x%08X interp 0x%08X", c.addr, d.kind, d.index,
      d.reg_native, d.reg_interp);
  if (d.kind == 18) {
    if (c.state == 0 && s_valid_count > 0) s_valid_count--;
    c.state = 2;
    new_loader_generation();
    msg("blacklist shadow scheduler divergence 0x%08X", c.addr);
  }
  finish();
}

}  // namespace overlay_loader_internal
