// Interrupt controller registers (I_STAT, I_MASK), the CAUSE IP2 mirror and
// the interrupt layer's scheduled event, the vertical blank.
//
// I_STAT bit n = interrupt line n (0-10); I_MASK is kept within 0x7FF.
// CAUSE bit 10 (IP2) mirrors I_STAT & I_MASK & 0x7FF after every change.
// The vertical blank falls every g_psx_vblank_cycles CPU cycles; a memory
// card exchange in progress holds it until the exchange ends or stalls for
// ten periods.
#include "psx_irq.h"

#include "core_internal.h"

#include "core/cycle_scale.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"

uint32_t g_psx_i_stat = 0;
uint32_t g_psx_i_mask = 0;
uint64_t g_vblank_raise_count = 0;
uint32_t g_psx_irq_dispatch_count = 0;

namespace {

constexpr uint32_t kCardStallPeriods = 10;

// cycles_since_vblank can exceed a period while a blank is held; the other two fields date the
// last serial step seen, from which the stall is measured.
struct InterruptState {
  uint32_t cycles_since_vblank = 0;
  uint32_t last_sio_seq_seen = 0;
  uint64_t last_sio_progress_cycle = 0;
};
InterruptState s_irq;

// Null until psx_irq_set_cause_ptr supplies a record; the mirror is skipped until then.
uint32_t* s_cause = nullptr;
const PsxInterruptDevices* s_devices = nullptr;

// The questions every scheduled-event service, blank distance and SPU
// sample event asks, resolved when the devices are installed (an empty
// slot answers 0).
uint32_t answer_zero() { return 0; }
uint16_t answer_zero16() { return 0; }
// These pointers are never null, so the wrappers call them unchecked.
uint32_t (*s_period)(void) = answer_zero;
uint32_t (*s_seq)(void) = answer_zero;
uint16_t (*s_spu_ctrl)(void) = answer_zero16;

uint32_t vblank_period() { return s_period(); }
uint32_t sio_get_seq() { return s_seq(); }
int sio_card_protocol_active() {
  return s_devices && s_devices->card_protocol_active ? s_devices->card_protocol_active() : 0;
}
void gpu_vblank_tick() {
  if (s_devices && s_devices->vblank_tick) s_devices->vblank_tick();
}
void gpu_vblank_clear_deferred_present() {
  if (s_devices && s_devices->vblank_clear_deferred_present) s_devices->vblank_clear_deferred_present();
}

void refresh_ip2(uint32_t stat, uint32_t mask) {
  // Runs before the null check, so it happens even without a CAUSE record.
  psx_sp_wake_refresh();
  if (!s_cause) return;
  if (stat & mask & PSX_IRQ_LINES_MASK) *s_cause |= PSX_CAUSE_IP2;
  else *s_cause &= ~PSX_CAUSE_IP2;
}

}  // namespace

extern "C" {

void interrupts_set_devices(const PsxInterruptDevices* devices) {
  s_devices = devices;
  // A missing period slot answers 0, which turns the vertical blank off.
  s_period = devices && devices->vblank_period ? devices->vblank_period : answer_zero;
  s_seq = devices && devices->sio_seq ? devices->sio_seq : answer_zero;
  s_spu_ctrl = devices && devices->spu_ctrl_read ? devices->spu_ctrl_read : answer_zero16;
}

int interrupts_flush_present(void) {
  return s_devices && s_devices->vblank_flush_present ? s_devices->vblank_flush_present() : 0;
}

int psx_irq_raise(int line, int detail) {
  g_psx_i_stat |= 1u << (static_cast<unsigned>(line) & 31u);
  refresh_ip2(g_psx_i_stat, g_psx_i_mask);
  return device_trace_note(line, detail);
}

void psx_irq_refresh_cause_ip2(void) { refresh_ip2(g_psx_i_stat, g_psx_i_mask); }

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause = cause;
  // Brings the new record's IP2 bit into step at once instead of at the next interrupt change.
  psx_irq_refresh_cause_ip2();
}

uint32_t interrupts_cycles_to_vblank(void) {
  const uint32_t period = vblank_period();
  if (period == 0) return 0xFFFFFFFFu;  // no video timing: no vertical blank
  // With a period of 1000, a count of 400 gives 600; a count of 1200 gives 0 instead of wrapping.
  return s_irq.cycles_since_vblank >= period ? 0 : period - s_irq.cycles_since_vblank;
}

// Unlike interrupts_cycles_to_vblank, allows for a card exchange holding an overdue blank. With
// period 1000 and last progress at cycle 5000, the hold ends at 15000, so at cycle 12000 the
// answer is 3000.
uint32_t interrupts_cycles_to_vblank_release(void) {
  const uint32_t period = vblank_period();
  if (period == 0 || s_irq.cycles_since_vblank < period) return interrupts_cycles_to_vblank();
  // Not held, or an exchange step not yet seen: the blank is due now.
  if (!sio_card_protocol_active() || sio_get_seq() != s_irq.last_sio_seq_seen) return 0;
  const uint64_t now = psx_get_cycle_count();
  const uint64_t stall = s_irq.last_sio_progress_cycle + static_cast<uint64_t>(kCardStallPeriods) * period;
  if (stall <= now) return 0;
  return stall - now > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(stall - now);
}

void interrupts_advance_cycles(uint32_t n) {
  // Summed in 64 bits and capped, so a long hold cannot wrap the counter and lose the overdue
  // blanks.
  const uint64_t sum = static_cast<uint64_t>(s_irq.cycles_since_vblank) + n;
  s_irq.cycles_since_vblank = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
  interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
  const uint32_t seq = sio_get_seq();
  // Must precede the loop: a new serial step restarts the stall time that the hold test measures.
  if (seq != s_irq.last_sio_seq_seen) {
    s_irq.last_sio_seq_seen = seq;
    s_irq.last_sio_progress_cycle = psx_get_cycle_count();
  }
  const uint32_t period = vblank_period();
  if (period == 0) return;
  // Raises one blank per whole period and keeps the remainder: a count of 2500 with period 1000
  // gives two blanks and leaves 500.
  while (s_irq.cycles_since_vblank >= period) {
    if (sio_card_protocol_active()) {
      const uint64_t now = psx_get_cycle_count();
      // A progress time ahead of the clock counts as no time passed, avoiding an unsigned wrap
      // that would end the hold.
      const uint64_t since = now > s_irq.last_sio_progress_cycle ? now - s_irq.last_sio_progress_cycle : 0;
      // Leaves the counter untouched, so held blanks stay due and a later service call raises
      // them.
      if (since < static_cast<uint64_t>(kCardStallPeriods) * period) return;
    }
    s_irq.cycles_since_vblank -= period;
    g_psx_irq_dispatch_count = 0;
    const uint64_t now = psx_get_cycle_count();
    event_ring_record_aux(10, 16, static_cast<uint32_t>(now));
    event_ring_record_aux(9, 16, static_cast<uint32_t>(now + period));
    g_psx_i_stat |= 1u;
    refresh_ip2(g_psx_i_stat, g_psx_i_mask);
    device_trace_note(PSX_IRQ_VBLANK, 0);
    g_vblank_raise_count++;
    event_ring_record(3, 0);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    psx_spu_sample_event_run_pump();
  }
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_irq.cycles_since_vblank; }
// Services nothing itself; a count of a period or more is acted on at the next service call.
void interrupts_set_cycles_since_vblank(uint32_t n) { s_irq.cycles_since_vblank = n; }

uint32_t cycles_to_next_event(void) {
  // Devices catch up first, so the distances below are taken from the current cycle.
  psx_devices_to_now();
  const uint32_t mask = g_psx_i_mask;
  // A masked blank counts as no event. An unmasked one that is held gives 0, since this query
  // ignores the hold.
  uint32_t best = (mask & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
  const PsxClockDevices* dev = psx_cycles_devices();
  // A missing device table or query slot counts as no event.
  auto irq = [dev, mask](const PsxClockDevice PsxClockDevices::*d) {
    return dev && (dev->*d).cycles_to_irq ? (dev->*d).cycles_to_irq(mask) : 0xFFFFFFFFu;
  };
  const uint32_t others[] = {irq(&PsxClockDevices::timers), irq(&PsxClockDevices::cdrom),
                             irq(&PsxClockDevices::dma), irq(&PsxClockDevices::sio)};
  for (uint32_t d : others)
    if (d < best) best = d;
  return best;
}

uint64_t interrupts_cosim_hash(uint64_t seed) {
  uint64_t h = seed;
  // Mixes low byte first, so host byte order does not matter; field order and widths do affect the
  // hash.
  auto mix = [&h](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 0x100000001B3ull;
    }
  };
  mix(s_irq.cycles_since_vblank, 4);
  mix(s_irq.last_sio_progress_cycle, 8);
  mix(static_cast<uint8_t>(g_psx_in_exception), 1);
  return h;
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception) {
  if (cycles_since_vblank) *cycles_since_vblank = s_irq.cycles_since_vblank;
  if (in_exception) *in_exception = static_cast<uint32_t>(g_psx_in_exception);
}

namespace {
InterruptsResumeTiming s_resume_timing = {};
bool s_resume_timing_carried = false;
}  // namespace

void interrupts_resume_timing_get(InterruptsResumeTiming* out) {
  if (!out) return;
  out->cooldown_until = g_psx_post_exception_cooldown_until;
  out->last_sio_seq = s_irq.last_sio_seq_seen;
  out->last_sio_progress_cycle = s_irq.last_sio_progress_cycle;
  out->defer_from = s_defer_switch_from;
  out->defer_target = s_defer_switch_target;
  out->defer_pending = psx_defer_switch_pending ? 1u : 0u;
}

// Only stores the timing; the live state changes at the next interrupts_resync_after_restore, so
// call this first.
void interrupts_resume_timing_set(const InterruptsResumeTiming* in) {
  if (!in) return;
  s_resume_timing = *in;
  s_resume_timing.defer_pending = in->defer_pending ? 1u : 0u;
  s_resume_timing_carried = true;
}

void interrupts_resync_after_restore(void) {
  const InterruptsResumeTiming saved = s_resume_timing;
  const bool carried = s_resume_timing_carried;
  // The timing serves one restore; a later one without it gets the defaults.
  s_resume_timing_carried = false;
  g_psx_irq_dispatch_count = 0;
  g_psx_in_exception = 0;
  psx_sp_wake_refresh();
  g_psx_exception_nest_depth = 0;
  g_psx_post_exception_cooldown_until = 0;
  // By default the current sequence counts as seen and progress as made now, giving a restored
  // exchange the full stall allowance.
  s_irq.last_sio_seq_seen = sio_get_seq();
  s_irq.last_sio_progress_cycle = psx_get_cycle_count();
  g_ls_suppress_record = 0;
  psx_exceptions_reset();
  psx_safepoint_reset();
  gpu_vblank_clear_deferred_present();
  // Applied last, because the defaults above would overwrite the carried cooldown and serial
  // progress.
  if (carried) {
    g_psx_post_exception_cooldown_until = saved.cooldown_until;
    s_irq.last_sio_seq_seen = saved.last_sio_seq;
    s_irq.last_sio_progress_cycle = saved.last_sio_progress_cycle;
    s_defer_switch_from = saved.defer_from;
    s_defer_switch_target = saved.defer_target;
    psx_defer_switch_pending = static_cast<int32_t>(saved.defer_pending);
    psx_sp_wake_refresh();
  }
}

// Leaves the device table, CAUSE pointer and any carried resume timing as they are.
void interrupts_init(void) {
  s_irq = InterruptState{};
  s_irq.last_sio_seq_seen = sio_get_seq();
  s_irq.last_sio_progress_cycle = psx_get_cycle_count();
  g_psx_i_stat = 0;
  g_psx_i_mask = 0;
  g_vblank_raise_count = 0;
  g_psx_irq_dispatch_count = 0;
  g_psx_in_exception = 0;
  psx_sp_wake_refresh();
  g_psx_exception_nest_depth = 0;
  g_psx_post_exception_cooldown_until = 0;
  g_exception_entries_total = 0;
  g_exception_reentry_blocks = 0;
  g_psx_dispatch_depth = 0;
  psx_exceptions_reset();
  psx_safepoint_reset();
  // Comes after both registers are zeroed, so it clears IP2.
  psx_irq_refresh_cause_ip2();
}

}  // extern "C"

uint16_t tav_core::spu_ctrl() { return s_spu_ctrl(); }
