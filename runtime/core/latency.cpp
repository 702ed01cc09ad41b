// Multiply/divide and geometry-engine latency.
//
// A unit started at cycle c with latency L (scaled by the guest cycle scale)
// is ready at c + L; reading its result earlier stalls for the difference,
// charged unscaled. Every operation first commits the pending charges so
// that the counter is exact.
#include "core/latency.h"
#include "core_internal.h"
#include "core/render_pass.h"

#include "core/cycle_scale.h"
#include "core/cycles.h"
#include "native_clock.h"
#include "psx_irq.h"

int g_psx_guest_time_frozen = 0;
int g_psx_render_pass_active = 0;

namespace {

// Geometry-engine command latency minus one, by command number.
constexpr uint8_t kGteLatM1[64] = {
    /*00*/ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /*10*/ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /*20*/ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /*30*/ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38};
static_assert(sizeof(kGteLatM1) == 64);

// Same flush as the start of the device-register synchronisation.
void flush_pending() {
  if ((g_psx_cyc_local_acc && *g_psx_cyc_local_acc) || g_psx_cyc_batch) psx_cyc_batch_flush();
}

// Nothing pending to flush: the counter is already exact.
[[gnu::always_inline]] inline bool nothing_pending() {
  const uint32_t* acc = g_psx_cyc_local_acc;
  return g_psx_cyc_batch == 0 && (acc == nullptr || *acc == 0);
}

// The guest cycle scale is 1.0: latencies are used as they are.
[[gnu::always_inline]] inline bool unscaled() { return g_psx_gcs_recip_q16 == 0x10000u; }

uint64_t scaled(uint32_t latency) {
  if (unscaled()) return latency;
  uint64_t t = static_cast<uint64_t>(latency) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFFu);
  return t >> 16;
}

// Charges a stall unscaled; returns the cycles charged.
uint32_t wait_until(uint64_t ready) {
  if (psx_cycle_count >= ready) return 0;
  uint64_t d = ready - psx_cycle_count;
  uint32_t stall = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
  psx_advance_cycles(stall);
  return stall;
}

// The full operations. The exported entry points below handle the common
// case inline (nothing pending, the unit already done, no cycle scale) and
// come here otherwise; these are out of line so that the fast paths need no
// stack frame.
[[gnu::noinline, gnu::cold]] void muldiv_set_slow(CPUState* cpu, uint32_t latency) {
  flush_pending();
  cpu->muldiv_ready_cycle = psx_cycle_count + scaled(latency);
}

[[gnu::noinline, gnu::cold]] void muldiv_stall_slow(CPUState* cpu) {
  flush_pending();
  if (psx_cycle_count >= cpu->muldiv_ready_cycle) return;
  uint64_t d = cpu->muldiv_ready_cycle - psx_cycle_count;
  if (d == 1) {
    cpu->muldiv_ready_cycle = psx_cycle_count;
    return;
  }
  tav_core::use_load_credit(cpu, d);
  wait_until(cpu->muldiv_ready_cycle);
}

[[gnu::noinline, gnu::cold]] void gte_set_slow(CPUState* cpu, uint32_t latency) {
  flush_pending();
  wait_until(cpu->gte_ready_cycle);
  cpu->gte_ready_cycle = psx_cycle_count + scaled(latency);
}

[[gnu::noinline, gnu::cold]] void gte_stall_slow(CPUState* cpu) {
  flush_pending();
  wait_until(cpu->gte_ready_cycle);
}

[[gnu::noinline, gnu::cold]] void gte_read_slow(CPUState* cpu, uint32_t reg) {
  flush_pending();
  uint32_t stall = wait_until(cpu->gte_ready_cycle);
  cpu->load_pending_latency = stall;
  cpu->load_pending_reg = static_cast<uint8_t>(reg & 31u);
}

// Time windows. Only one is open at a time.
struct WindowState {
  uint64_t start = 0;
  uint64_t limit = 0;  // 0: none
  void (*overrun)(void) = nullptr;
  int uncharged_active = 0;
  int uncharged_thawed = 0;
};
WindowState s_win;

void save_clock(CycleFreezeSnapshot* s) {
  s->cycle_count = psx_cycle_count;
  s->next_service_cycle = psx_next_service_cycle;
  s->next_cycle_sample = psx_next_cycle_sample;
  s->fast_limit = g_psx_cycle_fast_limit;
  s->batch = g_psx_cyc_batch;
  s->batch_limit = g_psx_cyc_batch_limit;
  s->local_acc = g_psx_cyc_local_acc;
  s->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
  s->in_device_service = static_cast<uint32_t>(psx_in_device_service);
  s->bb_defer = static_cast<uint32_t>(g_psx_cyc_bb_defer);
  PsxGuestCycleScaleSnapshot g;
  psx_guest_cycle_scale_snapshot(&g);
  s->gcs_fraction = g.fraction;
  s->gcs_gate_open = g.gate_open;
  s->gcs_ram_gate_open = g.ram_gate_open;
}

void open_window(uint64_t limit) {
  s_win.start = psx_cycle_count;
  psx_next_service_cycle = psx_cycle_count + PSX_DEADLINE_MAX_AHEAD;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_local_acc = nullptr;
  psx_in_device_service = 0;
  s_win.limit = limit;
  g_psx_guest_time_frozen = 1;
  psx_sp_wake_refresh();
  g_psx_cycle_fast_limit = 0;
}

// The pending charges and their bookkeeping, which both windows put back.
void restore_charges(const CycleFreezeSnapshot* s) {
  g_psx_cyc_batch = s->batch;
  g_psx_cyc_batch_limit = s->batch_limit;
  g_psx_cyc_local_acc = s->local_acc;
  if (s->local_acc) *s->local_acc = s->local_acc_value;
  psx_in_device_service = static_cast<int>(s->in_device_service);
  g_psx_cyc_bb_defer = static_cast<int>(s->bb_defer);
}

void restore_counter(const CycleFreezeSnapshot* s) {
  psx_cycle_count = s->cycle_count;
  psx_next_cycle_sample = s->next_cycle_sample;
  psx_next_service_cycle = s->next_service_cycle;
  g_psx_cycle_fast_limit = s->fast_limit;
}

}  // namespace

extern "C" {

uint32_t psx_mult_latency_u(uint32_t rs) { return tav_core::mult_latency_u(rs); }

uint32_t psx_mult_latency_s(int32_t rs) { return tav_core::mult_latency_s(rs); }

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
  if (__builtin_expect(nothing_pending() && unscaled(), 1)) {
    cpu->muldiv_ready_cycle = psx_cycle_count + latency;
    return;
  }
  muldiv_set_slow(cpu, latency);
}

void psx_muldiv_stall(CPUState* cpu) {
  if (__builtin_expect(nothing_pending() && psx_cycle_count >= cpu->muldiv_ready_cycle, 1)) return;
  muldiv_stall_slow(cpu);
}

uint32_t psx_gte_cmd_latency(uint32_t command) { return kGteLatM1[command & 0x3Fu]; }

// Starting a command first waits out the previous one.
void psx_gte_set(CPUState* cpu, uint32_t latency) {
  const uint64_t now = psx_cycle_count;
  if (__builtin_expect(nothing_pending() && unscaled() && now >= cpu->gte_ready_cycle, 1)) {
    cpu->gte_ready_cycle = now + latency;
    return;
  }
  gte_set_slow(cpu, latency);
}

void psx_gte_stall(CPUState* cpu) {
  if (__builtin_expect(nothing_pending() && psx_cycle_count >= cpu->gte_ready_cycle, 1)) return;
  gte_stall_slow(cpu);
}

void psx_gte_read(CPUState* cpu, uint32_t reg) {
  if (__builtin_expect(nothing_pending() && psx_cycle_count >= cpu->gte_ready_cycle, 1)) {
    cpu->load_pending_latency = 0;
    cpu->load_pending_reg = static_cast<uint8_t>(reg & 31u);
    return;
  }
  gte_read_slow(cpu, reg);
}

void psx_cycle_freeze_limit_check(void) {
  if (!g_psx_guest_time_frozen) return;
  // An abort that had to wait for a resource holder is taken here, at the
  // first budget check after the holder let go.
  if (render_pass_abort_pending()) render_pass_abort_poll();
  if (s_win.limit == 0) return;
  if (psx_cycle_count - s_win.start <= s_win.limit) return;
  if (s_win.uncharged_active) {
    // A runaway host call becomes ordinary charged time: let the devices
    // catch up at once.
    g_psx_guest_time_frozen = 0;
    psx_sp_wake_refresh();
    s_win.limit = 0;
    s_win.uncharged_thawed = 1;
    psx_next_service_cycle = 0;
    return;
  }
  void (*cb)(void) = s_win.overrun;
  s_win.overrun = nullptr;
  if (cb) cb();
}

// A thawed uncharged window still counts as open until its end call, so no
// second window can start (its end would otherwise close the wrong one).
int psx_cycle_freeze_begin(CycleFreezeSnapshot* s, uint64_t limit, void (*overrun)(void)) {
  if (!s || g_psx_guest_time_frozen || s_win.uncharged_active) return 0;
  save_clock(s);
  open_window(limit);
  s_win.overrun = overrun;
  // Only a real pass replays the span for a second view; a window without
  // one keeps its guest stores.
  g_psx_render_pass_active = render_pass_renderer_open();
  return 1;
}

void psx_cycle_freeze_end(const CycleFreezeSnapshot* s) {
  g_psx_render_pass_active = 0;
  g_psx_guest_time_frozen = 0;
  psx_sp_wake_refresh();
  s_win.overrun = nullptr;
  s_win.limit = 0;
  if (!s) return;
  restore_counter(s);
  restore_charges(s);
  const PsxGuestCycleScaleSnapshot g = {s->gcs_fraction, s->gcs_gate_open, s->gcs_ram_gate_open};
  psx_guest_cycle_scale_restore(&g);
}

int psx_cycle_uncharged_begin(CycleFreezeSnapshot* s, uint64_t limit) {
  if (!s || g_psx_guest_time_frozen || s_win.uncharged_active) return 0;
  save_clock(s);
  open_window(limit);
  s_win.overrun = nullptr;
  s_win.uncharged_active = 1;
  s_win.uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
  if (!s_win.uncharged_active) return 0;
  return psx_cycle_count + g_psx_cyc_batch - s_win.start;
}

int psx_cycle_uncharged_end(const CycleFreezeSnapshot* s) {
  if (!s_win.uncharged_active) return 0;  // none open: leave a freeze alone
  const int thawed = s_win.uncharged_thawed;
  g_psx_guest_time_frozen = 0;
  psx_sp_wake_refresh();
  s_win.uncharged_active = 0;
  s_win.uncharged_thawed = 0;
  s_win.limit = 0;
  if (!s) return 0;
  if (!thawed) restore_counter(s);
  restore_charges(s);
  return thawed ? 0 : 1;
}

}  // extern "C"
