// Guest clock: the cycle counter, the pending batch of single-cycle charges,
// the one-instruction time step, the device deadline and the service that
// brings every device to the current cycle.
//
// Deadline sources are asked in the order vertical blank, timers, CD-ROM,
// DMA internal event, serial I/O, SPU sample event; a later source wins
// only when strictly nearer. Devices are advanced in the order serial I/O,
// CD-ROM, DMA, timers, interrupt controller, SPU sample event.
#include "core/cycles.h"
#include "config/env_switches.h"

#include <cstdlib>

#include "core_internal.h"
#include "psx_core_seams.h"
#include "core/idle_skip.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "psx_irq.h"
#include "core/state_hooks.h"
#include "core/wait_skip.h"
#include "native_clock.h"
#include "core/guest_cycle_profile.h"
#include "guest_cycle_ring.h"

// ---- State shared with generated code (psx_cpu.h) ----
uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;

uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
int g_psx_cyc_bb_defer = 0;

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
int g_psx_gcs_batch = 0;
int g_psx_native_load_timing = 1;

// ---- Clock state ----
uint64_t g_psx_cycle_fast_limit = 0;
uint64_t psx_device_service_calls = 0;
uint64_t g_psx_device_events = 0;
uint64_t g_psx_clock_epoch = 0;
uint64_t psx_hr_service_requests[4] = {};
uint64_t psx_hr_service_deadlines[12] = {};
uint32_t psx_hr_gpu_hold_depth = 0;
uint64_t psx_hr_gpu_hold_implicit_services = 0;
int g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;

PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
uint32_t psx_cycle_sample_period = 0;
uint64_t psx_next_cycle_sample = 0;
PsxSampleShort g_psx_sample_short = {PSX_SAMPLE_NOT_TAKEN, 0};

namespace {

// The devices' next event as the clock keeps it: wherever it moves, the
// sample's short path (g_psx_sample_short, which holds it as the deadline
// last armed found it) waits for the deadline armed again.
struct EventCycle {
  uint64_t cycle = 0;
  EventCycle& operator=(uint64_t c) {
    cycle = c;
    g_psx_sample_short.until = 0;
    return *this;
  }
  operator uint64_t() const { return cycle; }
};

struct ClockState {
  uint64_t devices_synced_cycle = 0;
  int32_t deadline_source = PSX_DEADLINE_NONE;
  // The devices' own next service as the last computed deadline found it,
  // with the devices synced to the counter then: the cycle of their nearest
  // event (not capped; 0: none known, and none since a device register
  // access), its source, and the cycle they are due at (that event or the
  // cap, with its source). Until then no device has an event: a service
  // before it steps them in one piece, and the cycle profile's samples in
  // between leave them where they are (a distance is asked only with the
  // devices brought to the cycle, psx_devices_to_now).
  EventCycle device_event;
  int32_t device_source = PSX_DEADLINE_NONE;
  uint64_t device_due = 0;
  int32_t due_source = PSX_DEADLINE_NONE;
  // psx_next_service_cycle as the clock last set it (0: none).
  uint64_t deadline = 0;
  // That deadline while it is the cycle profile's next sample (0: it is
  // not, or none): the sample's short path asks this one word for the
  // deadline's source and cycle.
  uint64_t sample_due = 0;
  // What a register access's sync left: the devices' next event it found
  // (0: none known), at which cycle and under which deadline. An access
  // that moved no event takes it back (psx_devices_mmio_unmoved).
  uint64_t access_event = 0;
  uint64_t access_cycle = 0;
  uint64_t access_deadline = 0;
  // The cycle the devices were at after that sync (now, unless it left
  // them behind: psx_devices_mmio_sync_still).
  uint64_t access_synced = 0;
  // The devices' next event (device_event) is one a register access's sync
  // found and the access moved nothing, and the clock has armed no deadline
  // since: only guest code and such accesses ran after it, so the next
  // access's sync takes it again instead of asking every device (set by
  // psx_devices_mmio_unmoved; cleared wherever the clock arms or drops the
  // deadline: a service, a sample, time frozen, a boot or a restore).
  bool access_found = false;
  uint64_t next_watchdog = 0;
  uint64_t next_pc_sample = 0;
  // The nearer of the two: the sample's short path compares now with it
  // alone.
  uint64_t next_tail_check = 0;
  int cycle_replay_active = 0;
  uint64_t cycle_replay_live = 0;
};
ClockState s_clock;

// No short path for the cycle profile's sample until the clock arms it.
void drop_sample_short() { g_psx_sample_short = PsxSampleShort{PSX_SAMPLE_NOT_TAKEN, 0}; }

const PsxClockDevices* s_devices = nullptr;
const PsxClockDeviceHooks* s_hooks = nullptr;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The installed device of a source; null for the interrupt layer's own
// sources and for a machine without that device.
const PsxClockDevice* device_of(int source) {
  if (!s_devices) return nullptr;
  switch (source) {
    case PSX_DEADLINE_TIMERS: return &s_devices->timers;
    case PSX_DEADLINE_CDROM: return &s_devices->cdrom;
    case PSX_DEADLINE_DMA: return &s_devices->dma;
    case PSX_DEADLINE_SIO: return &s_devices->sio;
    default: return nullptr;
  }
}

uint32_t no_event() { return kNone; }
void no_advance(uint32_t) {}
void spu_advance(uint32_t) { psx_spu_sample_event_service(); }

// Each source's distance query and advance as installed (the hooks over
// the devices), looked up once per installation rather than per call.
// Before any installation: the interrupt layer's own two sources only.
uint32_t (*s_distance[6])(void) = {interrupts_cycles_to_vblank, no_event, no_event,
                                   no_event, no_event, psx_spu_sample_event_cycles_to_next};
void (*s_advance[6])(uint32_t) = {interrupts_advance_cycles, no_advance, no_advance, no_advance, no_advance, spu_advance};

// The interrupt layer's own blank, its advance and scheduled events are
// installed (nearest_service_step).
bool s_own_blank = true;
// Besides, the SPU sample event's own advance: the scheduled events that
// the blank's advance runs are then the last that a step needs
// (step_devices).
bool s_events_in_advance = true;

void install_sources() {
  for (int i = 0; i < 6; ++i) {
    const PsxClockDevice* d = device_of(i);
    if (s_hooks && s_hooks->cycles_to_next[i]) s_distance[i] = s_hooks->cycles_to_next[i];
    else if (i == PSX_DEADLINE_VBLANK) s_distance[i] = interrupts_cycles_to_vblank;
    else if (i == PSX_DEADLINE_SPU) s_distance[i] = psx_spu_sample_event_cycles_to_next;
    else s_distance[i] = d && d->cycles_to_next ? d->cycles_to_next : no_event;
    if (s_hooks && s_hooks->advance[i]) s_advance[i] = s_hooks->advance[i];
    else if (i == PSX_DEADLINE_VBLANK) s_advance[i] = interrupts_advance_cycles;
    else if (i == PSX_DEADLINE_SPU) s_advance[i] = spu_advance;
    else s_advance[i] = d && d->advance ? d->advance : no_advance;
  }
  s_own_blank = s_distance[PSX_DEADLINE_VBLANK] == interrupts_cycles_to_vblank &&
                s_advance[PSX_DEADLINE_VBLANK] == interrupts_advance_cycles && !(s_hooks && s_hooks->scheduled_events);
  s_events_in_advance = s_own_blank && s_advance[PSX_DEADLINE_SPU] == spu_advance;
  // Other devices: their next event is asked again.
  s_clock.deadline = 0;
  s_clock.sample_due = 0;
  drop_sample_short();
  s_clock.access_found = false;
}

uint32_t source_distance(int source) { return s_distance[source](); }

// Cycles until a device's next interrupt the guest could observe under mask.
uint32_t device_irq_distance(int source, uint32_t mask) {
  const PsxClockDevice* d = device_of(source);
  return d && d->cycles_to_deliverable_irq ? d->cycles_to_deliverable_irq(mask) : kNone;
}

// Smallest distance of the six sources; ties keep the earlier source.
uint32_t nearest_event(int* source_out) {
  uint32_t best = source_distance(0);
  int src = 0;
  for (int i = 1; i < 6; ++i) {
    uint32_t d = source_distance(i);
    if (d < best) {
      best = d;
      src = i;
    }
  }
  if (source_out) *source_out = src;
  return best;
}

// The nearest event for the service's own steps between the synced cycle
// and now. A vertical blank held by a memory-card exchange is due at every
// cycle (its distance is 0): stepped cycle by cycle, the held blank is
// asked again after each, and nothing else could end the hold between the
// other sources' events and the exchange's stall limit. So the step runs to
// the nearest of those at once (*held set: the cycles of that step each
// counted as a device event, as the steps of one cycle were). Only with the
// interrupt layer's own blank and events installed.
uint32_t nearest_service_step(bool* held) {
  *held = false;
  if (!s_own_blank) return nearest_event(nullptr);
  uint32_t best = interrupts_cycles_to_vblank();
  if (best == 0) {
    best = interrupts_cycles_to_vblank_release();
    if (best == 0) return 0;
    *held = true;
  }
  for (int i = 1; i < 6; ++i) {
    const uint32_t d = source_distance(i);
    if (d < best) best = d;
  }
  return best;
}

void run_scheduled_events() {
  if (s_hooks && s_hooks->scheduled_events) s_hooks->scheduled_events();
  else interrupts_service_scheduled_events();
}

void device_advance(int source, uint32_t k) { s_advance[source](k); }

// Counter first, then every device in the fixed service order.
void advance_devices_by(uint32_t k) {
  psx_cycle_count += k;
  device_advance(PSX_DEADLINE_SIO, k);
  device_advance(PSX_DEADLINE_CDROM, k);
  device_advance(PSX_DEADLINE_DMA, k);
  device_advance(PSX_DEADLINE_TIMERS, k);
  device_advance(PSX_DEADLINE_VBLANK, k);
  device_advance(PSX_DEADLINE_SPU, k);
}

// A step of k cycles: every device, then the scheduled events. The blank's
// own advance ends in the scheduled events; when it raised no blank, the
// SPU sample event's service is all that ran after them, which moves
// neither the clock, the blank's count or period nor the serial port's
// exchange, so running them again would find nothing to do. A blank
// raised there runs host work (the frame), after which they run again.
void step_devices(uint32_t k) {
  const uint64_t blanks = g_vblank_raise_count;
  advance_devices_by(k);
  if (!s_events_in_advance || g_vblank_raise_count != blanks) run_scheduled_events();
}

// Push the deadline out while guest time is frozen.
void frozen_push_deadline() {
  s_clock.access_found = false;
  g_psx_clock_epoch++;
  g_psx_cycle_fast_limit = 0;
  psx_next_service_cycle = psx_cycle_count + PSX_DEADLINE_MAX_AHEAD;
  psx_cycle_freeze_limit_check();
}

// The cycle of a one-instruction step: the batching rule of the charge
// (core_internal.h), scaled by the guest cycle scale.
void single_cycle_charge() {
  if (g_psx_gcs_recip_q16 == 0x10000u) {
    tav_core::clock_batched<true>(1);
    return;
  }
  uint32_t v = g_psx_gcs_frac + g_psx_gcs_recip_q16;
  g_psx_gcs_frac = v & 0xFFFFu;
  uint32_t k = v >> 16;
  if (k == 0) return;
  if (!g_psx_gcs_batch) {
    psx_advance_cycles(k);
    return;
  }
  tav_core::clock_batched<false>(k);
}

// kDue: the caller knows the profile installed (a period and a hook) and
// its next sample set and reached (sample_only); kOwn: the hook is the
// profile's own (gcp_record), its sample taken inline.
template <bool kDue = false, bool kOwn = false>
[[gnu::always_inline]] inline void cycle_sample(uint64_t now) {
  if (!kDue && (psx_cycle_sample_period == 0 || psx_cycle_sample_hook == nullptr)) return;
  uint64_t period = psx_cycle_sample_period;
  if (!kDue && (psx_next_cycle_sample == 0 || now + period < psx_next_cycle_sample)) {
    psx_next_cycle_sample = now + period;
    return;
  }
  if (kDue || now >= psx_next_cycle_sample) {
    uint64_t due = psx_next_cycle_sample;
    // At the sample's own deadline mostly one period is due: no division
    // for it there.
    const uint64_t late = now - due;
    uint64_t m = (kDue && late < period) ? 1 : late / period + 1;
    psx_next_cycle_sample = due + period * m;
    const uint32_t periods = m > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
    if (kOwn) tav_gcp::record(now, periods);
    else psx_cycle_sample_hook(now, periods, due);
  }
}

// Forgets the cycles batched by the code that was running and every
// deadline derived from the old clock (boot and state restore).
void drop_open_batch() {
  psx_hr_gpu_hold_depth = 0;
  s_clock.deadline = 0;
  s_clock.sample_due = 0;
  drop_sample_short();
  s_clock.access_found = false;
  g_psx_clock_epoch++;
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  psx_next_cycle_sample = 0;
}

// Forgets what the watchers of the running code learned of it: the
// interpreter's withheld load, the dirty-RAM dispatch's safe-point marks and
// the idle-loop and wait detectors (boot and state restore), so that neither
// a second power-on in the process nor a load depends on what ran before.
void forget_run_watchers() {
  dirty_ram_ld_delay_discard();
  dirty_ram_irq_ambient_resync();
  psx_idle_skip_reset();
  psx_wait_reset();
}

// The devices' next event as the last computed deadline found it is known
// (a test switches it off: every service then asks the devices again).
bool s_known_event = true;

// Step 5 of the deadline: the devices' own, or the cycle profile's next
// sample when that comes first. kSampleAhead: the caller knows the
// profile's period set and its next sample beyond the counter (the
// profile's own sample just taken).
template <bool kSampleAhead = false>
uint64_t arm_deadline() {
  uint64_t at = s_clock.device_due;
  int src = s_clock.due_source;
  if ((kSampleAhead || (psx_cycle_sample_period != 0 && psx_cycle_count < psx_next_cycle_sample)) &&
      psx_next_cycle_sample < at) {
    at = psx_next_cycle_sample;
    src = PSX_DEADLINE_SAMPLE;
  }
  s_clock.deadline_source = src;
  psx_next_service_cycle = at;
  s_clock.deadline = at;
  s_clock.sample_due = src == PSX_DEADLINE_SAMPLE ? at : 0;
  // The sample alone up to the devices' deadline and their next event (0:
  // none known, no short path), as sample_only asks them.
  const uint64_t event = s_clock.device_event;
  if (src == PSX_DEADLINE_SAMPLE && s_known_event)
    g_psx_sample_short = PsxSampleShort{at, event < s_clock.device_due ? event : s_clock.device_due};
  else
    drop_sample_short();
  s_clock.access_found = false;
  return at;
}

// Steps 3 to 5 of the deadline from the nearest device event, value cycles
// ahead of the counter (source src).
uint64_t set_deadline(uint64_t value, int src) {
  if (value > PSX_DEADLINE_MAX_AHEAD) {
    value = PSX_DEADLINE_MAX_AHEAD;
    src = PSX_DEADLINE_CAP;
  } else if (value == 0) {
    value = 1;
  }
  s_clock.device_due = psx_cycle_count + value;
  s_clock.due_source = src;
  return arm_deadline();
}

// The deadline last computed still stands (nobody set another since) and
// the devices' next event as it found it lies beyond now.
bool device_event_known(uint64_t now) {
  return s_known_event && s_clock.deadline != 0 && psx_next_service_cycle == s_clock.deadline &&
         s_clock.device_event > now;
}

// The wait detector told of a deadline reached, which arms it only while
// it does not watch already: the clock's epoch moves where it armed (true).
[[gnu::always_inline]] inline bool note_deadline_reached() {
  if (g_psx_wait_watch == 0) [[likely]] {
    psx_wait_note_deadline();
    if (g_psx_wait_watch != 0) [[unlikely]] {
      g_psx_clock_epoch++;
      return true;
    }
  }
  return false;
}

// What closes every service: the wait detector told of a deadline reached
// (note_wait), the starvation watchdog and its PC ring at their periods.
// True when neither watchdog was due.
bool service_tail(uint64_t now, bool note_wait) {
  if (note_wait) note_deadline_reached();
  bool quiet = true;
  if (now >= s_clock.next_watchdog) [[unlikely]] {
    s_clock.next_watchdog = now + 0x10000;
    starvation_watchdog_check();
    quiet = false;
  }
  if (now >= s_clock.next_pc_sample) [[unlikely]] {
    s_clock.next_pc_sample = now + 0x100000;
    starvation_ring_pc_sample();
    quiet = false;
  }
  if (!quiet) [[unlikely]]
    s_clock.next_tail_check =
        s_clock.next_watchdog < s_clock.next_pc_sample ? s_clock.next_watchdog : s_clock.next_pc_sample;
  return quiet;
}

// A service's statistics: its count, its class (the cause's, or the GPU's
// while a GPU hold is open and the GPU did not ask) and the deadline it
// answered.
// kPlain: the caller knows no diagnostics and no GPU hold open.
template <bool kPlain>
[[gnu::always_inline]] inline void count_service_as(int cause, int deadline) {
  psx_device_service_calls++;
  if (!kPlain && g_plp_cycle_diag) g_plp_svc_calls++;
  int cls = (cause >= 0 && cause <= 3) ? cause : 0;
  if (!kPlain && psx_hr_gpu_hold_depth != 0 && cause != 1) {
    cls = 1;
    psx_hr_gpu_hold_implicit_services++;
  }
  psx_hr_service_requests[cls]++;
  psx_hr_service_deadlines[deadline]++;
}

void count_service(int cause, int deadline) { count_service_as<false>(cause, deadline); }

// The deadline reached is the cycle profile's sample, last computed by the
// clock and still standing, and the devices are due later: the sample is
// all there is to do.
// The sample armed is still the profile's next one (the clock armed it
// from that, and only a restore sets both apart).
bool sample_only(uint64_t now) {
  const uint64_t due = s_clock.sample_due;
  return due != 0 && psx_next_service_cycle == due && now >= due && psx_next_cycle_sample == due &&
         now < s_clock.device_due && s_clock.device_event > now && s_known_event && psx_cycle_sample_period != 0 &&
         psx_cycle_sample_hook != nullptr && !psx_in_device_service && !g_psx_guest_time_frozen;
}

// Its service: the statistics, the sample (the hook with the periods due,
// the next sample's cycle) and the deadline armed again from the devices'
// own, which stays. The devices are not stepped: nothing of theirs falls
// due before their deadline, and a distance is asked only with them
// brought to the cycle (psx_devices_to_now).
// True when nothing but the sample ran: the profile's own hook (which
// reads only) and no watchdog check.
[[gnu::always_inline]] inline bool sample_service_inline(uint64_t now) {
  count_service(0, PSX_DEADLINE_SAMPLE);
  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 1;
  // Installed and due: sample_only asked.
  if (psx_cycle_sample_hook == gcp_record) [[likely]] {
    // The profile's own sample moves its next cycle past the counter (now)
    // and leaves the period.
    cycle_sample<true, true>(now);
    psx_in_device_service = 0;
    arm_deadline<true>();
    return service_tail(now, true);
  }
  cycle_sample<true>(now);
  psx_in_device_service = 0;
  arm_deadline();
  service_tail(now, true);
  return false;
}

// The clock's limit after a sample that ran more than the sample.
[[gnu::noinline, gnu::cold]] uint64_t clock_limit_after_other(const CPUState* cpu) {
  return tav_core::native_clock(cpu).lim;
}

// What psx_devices_sample_lim answers (core/cycles.h).
inline uint64_t sample_taken(const CPUState* cpu, uint64_t now, uint32_t* gen) {
  if (!sample_only(now) || tav_core::native_clock(cpu).lim == 0) return PSX_SAMPLE_NOT_TAKEN;
  *gen = tav_core::g_native_gates_gen.load(std::memory_order_acquire);
  psx_cycle_count = now;
  // The clock was plain and the service flag is down again: when nothing
  // but the sample ran, nothing else of its plainness moved, and its limit
  // is the deadline the sample armed.
  if (sample_service_inline(now)) [[likely]]
    return psx_next_service_cycle;
  return clock_limit_after_other(cpu);
}

// The same out of line, for the device service.
[[gnu::noinline]] bool sample_service(uint64_t now) { return sample_service_inline(now); }

// The wait of a HI/LO read to the unit's result, more than one cycle
// ahead, taken as a charge to that cycle (sample_taken), the wait's cycles
// then used up from the load credit.
inline uint64_t muldiv_wait_sampled(CPUState* cpu, uint32_t* gen) {
  const uint64_t now = psx_cycle_count, ready = cpu->muldiv_ready_cycle;
  if (ready <= now + 1 || ready - now > 0xFFFFFFFFull) return PSX_SAMPLE_NOT_TAKEN;
  const uint64_t after = sample_taken(cpu, ready, gen);
  if (after != PSX_SAMPLE_NOT_TAKEN) tav_core::use_load_credit(cpu, ready - now);
  return after;
}

// A service at the deadline last computed, the devices' next event beyond
// now: the catch-up is one piece, and the new deadline that event's (no
// device is asked again). The cap's deadline, most of all.
bool device_event_ahead(uint64_t now, bool reached) { return reached && device_event_known(now); }

// Cycles charged but not yet committed: generated code's local accumulator
// and the pending batch (committed, which services at a deadline reached).
void commit_pending() {
  uint32_t* acc = g_psx_cyc_local_acc;
  uint32_t local = 0;
  if (acc && *acc != 0) {
    local = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
  }
  uint32_t b = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (local > 0xFFFFFFFFu - b) {
    psx_cyc_commit_inline(b);
    psx_cyc_commit_inline(local);
  } else {
    psx_cyc_commit_inline(local + b);
  }
  if (acc) g_psx_cyc_local_acc = acc;
  if (g_psx_cyc_batch != 0) {
    uint32_t left = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cyc_commit_inline(left);
  }
}

// The service's request class of psx_devices_to_now (counted as 0): the
// devices stepped to the cycle whatever the deadline.
constexpr int kCauseToNow = 4;

// The register access's request class of the service.
constexpr int kCauseAccess = 2;

// A register access's sync before the deadline, the devices behind now and
// their next event as the last computed deadline found it still ahead of
// now: stepping them to now crosses no event, so the catch-up is one piece
// without asking them first. Not when that event is the serial port's: its
// delayed interrupt counts interrupt-status reads, not cycles.
bool access_event_known(uint64_t now) {
  return !psx_in_device_service && s_clock.devices_synced_cycle < now && device_event_known(now) &&
         now < psx_next_service_cycle && s_clock.device_source != PSX_DEADLINE_SIO &&
         now - s_clock.devices_synced_cycle < 0xFFFFFFFFull;
}

// The devices' next event a register access's sync found still stands at
// now (s_clock.access_found; no service running), beyond now and not the
// serial port's (its delayed interrupt counts status reads): the
// deadline asking every device again would give is that event's (stepped
// in one piece, each device is as far from its next event as it was less
// the cycles stepped), capped from now.
bool access_event_stands(uint64_t now) {
  return s_clock.access_found && !psx_in_device_service && device_event_known(now) &&
         s_clock.device_source != PSX_DEADLINE_SIO;
}

// The deadline of a register access's sync with the devices at now: the
// event the last access found where it stands, else every device asked.
void access_deadline(bool stands, uint64_t now) {
  if (stands) set_deadline(s_clock.device_event - now, s_clock.device_source);
  else psx_devices_recompute_deadline();
}

// Its service, as the early service of a register access makes it (its
// statistics, the clock's epoch, the devices stepped to now, the cycle
// profile's sample, the deadline at now and the service's tail), with the
// step taken in one piece at once.
void access_catch_up(uint64_t now) {
  const bool stands = access_event_stands(now);
  count_service(kCauseAccess, PSX_DEADLINE_EARLY);
  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 1;
  g_psx_clock_epoch++;
  psx_cycle_count = s_clock.devices_synced_cycle;
  run_scheduled_events();
  step_devices(static_cast<uint32_t>(now - psx_cycle_count));
  s_clock.devices_synced_cycle = now;
  cycle_sample(now);
  access_deadline(stands, now);
  psx_in_device_service = 0;
  service_tail(now, false);
}

// Whether that catch-up, its event standing, would do nothing but step
// the devices and take the deadline again: the cycle profile's sample not
// due (cycle_sample would leave it) and neither watchdog due.
bool catch_up_only_steps(uint64_t now) {
  const uint64_t period = psx_cycle_sample_period;
  const bool no_sample = period == 0 || psx_cycle_sample_hook == nullptr ||
                         (psx_next_cycle_sample != 0 && now < psx_next_cycle_sample && now + period >= psx_next_cycle_sample);
  return no_sample && now < s_clock.next_watchdog && now < s_clock.next_pc_sample;
}

// The catch-up of an access that leaves the devices behind: counted as the
// catch-up it stands for (the services' statistics and the clock's epoch as
// they were), the deadline that event's from now, the devices not stepped.
void access_leave_behind(uint64_t now) {
  count_service(kCauseAccess, PSX_DEADLINE_EARLY);
  g_psx_cycle_fast_limit = 0;
  g_psx_clock_epoch++;
  access_deadline(true, now);
}

// A register access's sync with nothing left to commit; still: the access
// leaves the devices as they are (psx_devices_mmio_sync_still).
void mmio_sync_committed(bool still) {
  const uint64_t now = psx_cycle_count;
  if (g_psx_guest_time_frozen) {
    frozen_push_deadline();
  } else if (s_clock.devices_synced_cycle == now) {
    access_deadline(access_event_stands(now), now);
  } else if (access_event_known(now)) {
    if (still && access_event_stands(now) && catch_up_only_steps(now)) access_leave_behind(now);
    else access_catch_up(now);
  } else {
    psx_devices_service_to_now_cause(kCauseAccess);
  }
  // The register access that follows may move a device's next event (a
  // command, a timer's target, a transfer started, a read of the drive's
  // data) until psx_devices_mmio_accessed asks the devices again, or
  // psx_devices_mmio_unmoved takes this one back.
  s_clock.access_event = s_clock.device_event;
  s_clock.access_cycle = now;
  s_clock.access_deadline = s_clock.deadline;
  s_clock.access_synced = s_clock.devices_synced_cycle;
  s_clock.device_event = 0;
}

// A register access's sync.
void mmio_sync(bool still) {
  commit_pending();
  mmio_sync_committed(still);
}

// Nothing charged and not committed, and time running: commit_pending
// would only drop the batch's limit.
bool nothing_pending() {
  const uint32_t* acc = g_psx_cyc_local_acc;
  return (g_psx_cyc_batch | static_cast<uint32_t>(g_psx_guest_time_frozen)) == 0 && (acc == nullptr || *acc == 0);
}

// psx_devices_mmio_still_kept past nothing_pending.
bool still_kept_committed() {
  const uint64_t now = psx_cycle_count;
  if (!access_event_stands(now)) return false;
  const uint64_t synced = s_clock.devices_synced_cycle;
  if (synced != now) {
    // The rest of access_event_known, then the catch-up that only steps.
    if (synced > now || now >= psx_next_service_cycle || now - synced >= 0xFFFFFFFFull || !catch_up_only_steps(now))
      return false;
    count_service(kCauseAccess, PSX_DEADLINE_EARLY);
    g_psx_cycle_fast_limit = 0;
    g_psx_clock_epoch++;
  }
  // commit_pending's, with nothing to commit.
  g_psx_cyc_batch_limit = 0;
  const uint64_t event = s_clock.device_event;
  set_deadline(event - now, s_clock.device_source);
  // mmio_sync's record, and the event standing again.
  s_clock.access_event = event;
  s_clock.access_cycle = now;
  s_clock.access_deadline = s_clock.deadline;
  s_clock.access_synced = synced;
  s_clock.access_found = true;
  return true;
}

// The answers of the short path for code that holds the clock (as
// psx_native_state_kept's are taken back by that code): the limit with
// the clock, or the whole state.
constexpr uint32_t kHeldLimit = 9u, kHeldWhole = 3u;

// Whether the short path's common case holds at now for code holding lim
// and gate, waited cycles waited to it, in one test: now within the window
// (g_psx_sample_short; the unsigned distance from the sample covers now
// before it, and one period due only), the limit the deadline armed and
// still the clock's and the profile's next sample, no service running and
// time not frozen, the profile's own hook, no diagnostics of the
// statistics and no GPU hold (another class counted), no safe point woken
// (the whole state taken back) and no load credit in use
// beyond what the wait uses up. Nothing of it moves in the sample. The
// credit's byte is set where it holds (*credit).
[[gnu::always_inline]] inline bool sample_held_plain(CPUState* cpu, uint64_t now, uint64_t waited, uint64_t lim,
                                                     uint32_t gate, uint8_t** credit) {
  const uint64_t due = g_psx_sample_short.due;
  if (now - due >= psx_cycle_sample_period || now >= g_psx_sample_short.until || lim != due ||
      (gate & (PSX_NATIVE_GATE_CREDIT | PSX_NATIVE_GATE_BUSY)) != 0 || psx_next_service_cycle != due ||
      psx_next_cycle_sample != due)
    return false;
  *credit = &cpu->load_credit[cpu->load_credit_reg <= 32u ? cpu->load_credit_reg : 32u];
  return (static_cast<uint32_t>(psx_in_device_service | g_psx_guest_time_frozen | g_plp_cycle_diag) |
          psx_hr_gpu_hold_depth) == 0 &&
         **credit <= waited && psx_cycle_sample_hook == gcp_record &&
         !psx_sp_woken(g_psx_sp_wake, static_cast<uint32_t>(g_psx_host_request_pending), cpu->cop0[PSX_COP0_SR]);
}

// Its service at now (sample_only found): the counter at now, the countdown
// handed back, the statistics, the profile's sample of one period, the
// deadline armed again, the wait detector told and the watchdogs where
// due. Nothing of it but the detector's arming moves the gates (its start
// bumps their generation, and the profile's record only reads): the limit
// with the clock, else (armed, or a watchdog ran) the whole state. Out of
// line, so that the test before it, which keeps the caller's arguments
// for the rest, saves none of them (both end in a jump); nothing lives
// across its own calls (the counter is read again after them).
// Straight stores: the paired ones gain nothing as vectors.
[[gnu::noinline, gnu::optimize("no-tree-slp-vectorize")]] uint32_t sample_held_service(uint64_t now, uint32_t spl) {
  if (spl != 0) g_psx_sp_fast_left = spl;
  psx_cycle_count = now;
  count_service_as<true>(0, PSX_DEADLINE_SAMPLE);
  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 1;
  // cycle_sample<true, true> with one period due, the deadline armed
  // again before the record (which reads neither).
  const uint64_t next = g_psx_sample_short.due + psx_cycle_sample_period;
  psx_next_cycle_sample = next;
  // arm_deadline<true>: while the next sample comes before the devices'
  // deadline it is the deadline again, of the same source, and the
  // window's end (the devices' due cycle or event, neither moved) stays.
  if (next < s_clock.device_due) [[likely]] {
    psx_next_service_cycle = next;
    s_clock.deadline = next;
    s_clock.sample_due = next;
    g_psx_sample_short.due = next;
    s_clock.access_found = false;
  } else {
    arm_deadline<true>();
  }
  tav_gcp::record_of([] { return psx_cycle_count; }, 1);
  psx_in_device_service = 0;
  // service_tail(psx_cycle_count, true), its two watchdogs compared as one.
  if (note_deadline_reached() || psx_cycle_count >= s_clock.next_tail_check) [[unlikely]] {
    service_tail(psx_cycle_count, false);
    return kHeldWhole;
  }
  return kHeldLimit;
}

}  // namespace

extern "C" {

void psx_cycles_set_devices(const PsxClockDevices* devices) {
  s_devices = devices;
  install_sources();
}

const PsxClockDevices* psx_cycles_devices(void) { return s_devices; }

void psx_cycles_set_device_hooks(const PsxClockDeviceHooks* hooks) {
  s_hooks = hooks;
  install_sources();
}

int psx_cycles_deadline_source(void) { return s_clock.deadline_source; }

void psx_cycles_set_known_event(int on) {
  s_known_event = on != 0;
  drop_sample_short();
}

uint64_t psx_cycles_devices_synced(void) { return s_clock.devices_synced_cycle; }

PsxNativeClock psx_native_clock(const CPUState* cpu) { return tav_core::native_clock(cpu); }

void psx_advance_cycles(uint32_t n) { psx_cyc_commit_inline(tav_core::clock_fold_batch(n)); }

void psx_cyc_step(CPUState* cpu, int kind) {
  tav_core::step_issue_and_retire(cpu, single_cycle_charge, [cpu, kind] {
    if (kind != 1) cpu->load_credit[PSX_R_T0] = 0;
  });
}

void psx_cyc_step_used(CPUState* cpu, uint32_t used_mask) {
  tav_core::step_issue_and_retire(cpu, single_cycle_charge, [cpu, used_mask] {
    for (uint32_t m = used_mask & ~1u; m != 0; m &= m - 1) cpu->load_credit[__builtin_ctz(m)] = 0;
  });
}

uint64_t psx_devices_recompute_deadline(void) {
  int src = 0;
  const uint64_t value = nearest_event(&src);
  const bool synced = s_clock.devices_synced_cycle == psx_cycle_count;
  s_clock.device_event = synced ? psx_cycle_count + value : 0;
  s_clock.device_source = src;
  return set_deadline(value, src);
}

void psx_devices_service_to_now_cause(int cause) {
  const uint64_t now = psx_cycle_count;
  if (cause == 0 && sample_only(now)) {
    sample_service(now);
    return;
  }
  if (g_psx_guest_time_frozen) {
    frozen_push_deadline();
    return;
  }
  if (psx_in_device_service) return;

  const bool reached = psx_next_service_cycle != 0 && now >= psx_next_service_cycle;
  int src = s_clock.deadline_source;
  count_service(cause, (reached && src >= 0 && src < 12) ? src : PSX_DEADLINE_EARLY);

  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 1;

  const bool ahead = device_event_ahead(now, reached);
  if (!ahead) g_psx_clock_epoch++;
  if (ahead && s_clock.devices_synced_cycle < now) {
    // No device event up to now: one piece, the loop's first step.
    psx_cycle_count = s_clock.devices_synced_cycle;
    run_scheduled_events();
    step_devices(static_cast<uint32_t>(now - psx_cycle_count));
    s_clock.devices_synced_cycle = now;
  } else if (s_clock.devices_synced_cycle < now) {
    psx_cycle_count = s_clock.devices_synced_cycle;
    run_scheduled_events();
    while (psx_cycle_count < now) {
      uint64_t rem64 = now - psx_cycle_count;
      uint32_t remaining = rem64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(rem64);
      if (remaining == 0) remaining = 1;
      bool held = false;
      uint32_t next = nearest_service_step(&held);
      if (next == 0) next = 1;
      uint32_t n = next < remaining ? next : remaining;
      if (held) g_psx_device_events += n;
      else if (next <= remaining) g_psx_device_events++;
      if (n == 1 || remaining < next) {
        step_devices(n);
      } else {
        // An event falls inside the window: cross it on a single-cycle step.
        advance_devices_by(n - 1);
        step_devices(1);
      }
    }
    s_clock.devices_synced_cycle = now;
  }

  cycle_sample(now);
  if (ahead) set_deadline(s_clock.device_event - now, s_clock.device_source);
  else psx_devices_recompute_deadline();
  psx_in_device_service = 0;

  service_tail(now, reached && cause == 0);
}

void psx_devices_service_to_now(void) { psx_devices_service_to_now_cause(0); }

uint64_t psx_devices_sample_lim(const CPUState* cpu, uint64_t now, uint32_t* gen) {
  return sample_taken(cpu, now, gen);
}

int psx_devices_sample_at(const CPUState* cpu, uint64_t now) {
  uint32_t gen = 0;
  return sample_taken(cpu, now, &gen) != PSX_SAMPLE_NOT_TAKEN;
}

int psx_devices_sample_kept(const CPUState* cpu, uint64_t now, uint64_t lim, uint32_t gate) {
  uint32_t gen = 0;
  const uint64_t after = sample_taken(cpu, now, &gen);
  if (after == PSX_SAMPLE_NOT_TAKEN) return -1;
  return tav_core::native_state_kept_after(cpu, after, lim, gate, gen);
}

// A multiply/divide wait whose end reaches only the sample: the same
// sample at the result's cycle, in this one frame (the wait's end is the
// charge's), and the wait's cycles taken from the load credit.
int psx_muldiv_stall_sampled(CPUState* cpu) {
  uint32_t gen = 0;
  return muldiv_wait_sampled(cpu, &gen) != PSX_SAMPLE_NOT_TAKEN;
}

int psx_muldiv_stall_sampled_kept(CPUState* cpu, uint64_t lim, uint32_t gate) {
  uint32_t gen = 0;
  const uint64_t after = muldiv_wait_sampled(cpu, &gen);
  if (after == PSX_SAMPLE_NOT_TAKEN) return -1;
  return tav_core::native_state_kept_after(cpu, after, lim, gate, gen);
}

// Both end in a jump: the test keeps the arguments where they came for
// the rest, and the service saves only what lives across its calls.
uint32_t psx_block_sample_own(CPUState* cpu, uint32_t n, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                              uint32_t pc, uint32_t insns, PsxBlockRest rest) {
  uint8_t* credit = nullptr;
  if (n == 0 || !sample_held_plain(cpu, clk + n, 0, lim, gate, &credit)) [[unlikely]]
    return rest(cpu, n, clk, spl, lim, gate, pc, insns);
  return sample_held_service(clk + n, spl);
}

uint32_t psx_stall_sample_own(CPUState* cpu, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                              PsxStallRest rest) {
  const uint64_t ready = cpu->muldiv_ready_cycle;
  uint8_t* credit = nullptr;
  if (ready <= clk + 1u || ready - clk > 0xFFFFFFFFull ||
      !sample_held_plain(cpu, ready, ready - clk, lim, gate, &credit)) [[unlikely]]
    return rest(cpu, clk, spl, lim, gate);
  // The wait's cycles use the credit up (tav_core::use_load_credit).
  *credit = 0;
  return sample_held_service(ready, spl);
}

// Interpreted code holds no countdown of its own (its transfers hand theirs
// over themselves), and its credits are quiet: nothing to take back but
// the limit or the whole state.
uint32_t psx_interp_sample_own(CPUState* cpu, uint64_t now, uint64_t lim) {
  uint8_t* credit = nullptr;
  if (!sample_held_plain(cpu, now, 0, lim, 0, &credit)) [[unlikely]]
    return 0;
  return sample_held_service(now, 0);
}

void psx_devices_mmio_sync(void) { mmio_sync(false); }

void psx_devices_mmio_sync_still(void) { mmio_sync(true); }

void psx_devices_mmio_accessed(void) {
  if (g_psx_guest_time_frozen || psx_in_device_service) return;
  if (s_clock.devices_synced_cycle == psx_cycle_count) psx_devices_recompute_deadline();
  else psx_devices_service_to_now_cause(2);
}

int psx_devices_mmio_unmoved(void) {
  if (g_psx_guest_time_frozen || psx_in_device_service) return 0;
  const uint64_t now = psx_cycle_count;
  if (s_clock.access_cycle != now || s_clock.access_deadline != s_clock.deadline ||
      psx_next_service_cycle != s_clock.deadline || s_clock.device_event != 0 ||
      s_clock.devices_synced_cycle != s_clock.access_synced ||
      s_clock.device_source == PSX_DEADLINE_SIO)
    return 0;
  // Nothing ran since the access's own sync: its event stands, for the
  // next access's sync too while the clock arms no other deadline.
  s_clock.device_event = s_clock.access_event;
  s_clock.access_found = s_clock.access_event != 0;
  return 1;
}

int psx_devices_mmio_still_kept(void) { return nothing_pending() && still_kept_committed(); }

int psx_devices_mmio_still_access(void) {
  if (!nothing_pending()) {
    mmio_sync(true);
  } else if (still_kept_committed()) {
    return 1;
  } else {
    g_psx_cyc_batch_limit = 0;
    mmio_sync_committed(true);
  }
  return psx_devices_mmio_unmoved() ? 0 : -1;
}

void psx_devices_to_now(void) {
  if (psx_in_device_service || g_psx_guest_time_frozen || g_ls_replay_active) return;
  commit_pending();
  if (s_clock.devices_synced_cycle < psx_cycle_count) psx_devices_service_to_now_cause(kCauseToNow);
}

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_clock.cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) frozen_push_deadline();
    return;
  }
  if (g_event_step_conservative) {
    g_psx_clock_epoch++;
    run_scheduled_events();
    uint32_t rest = n;
    for (;;) {
      while (g_event_step_conservative && rest > 1) {
        step_devices(1);
        rest--;
      }
      uint32_t v = interrupts_cycles_to_vblank();
      if (v != 0 && v < rest) {
        step_devices(v);
        rest -= v;
        continue;
      }
      step_devices(rest);
      psx_next_service_cycle = 0;
      s_clock.devices_synced_cycle = psx_cycle_count;
      return;
    }
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
    psx_devices_service_to_now_cause(0);
}

uint64_t psx_get_cycle_count(void) { return psx_cycle_count_now(); }

uint32_t psx_idle_cycles_to_next_observable_event(void) {
  psx_devices_to_now();
  const uint32_t mask = interrupts_get_mask();
  uint32_t best = interrupts_cycles_to_vblank();
  auto take = [&best](uint32_t d) {
    if (d < best) best = d;
  };
  take(device_irq_distance(PSX_DEADLINE_TIMERS, mask));
  take(device_irq_distance(PSX_DEADLINE_CDROM, mask));
  take(device_irq_distance(PSX_DEADLINE_DMA, mask));
  take(device_irq_distance(PSX_DEADLINE_SIO, mask));
  if (mask & 0x200u) take(psx_spu_sample_event_cycles_to_next());
  return best == 0 ? 1 : best;
}

void psx_event_step_conservative_env_init(void) {
  if (psx_env_flag(PSX_ENV_EVENT_STEP_CONSERVATIVE, 0)) g_event_step_conservative = 1;
  psx_native_gates_changed();
}

void psx_cycles_reset_for_boot(void) {
  g_psx_native_load_timing = psx_load_delay_enabled() ? 1 : 0;
  psx_native_gates_changed();
  drop_open_batch();
  psx_cycle_count = 0;
  s_clock.devices_synced_cycle = 0;
  g_psx_cycle_fast_limit = 0;
  s_clock.next_watchdog = 0;
  s_clock.next_pc_sample = 0;
  s_clock.next_tail_check = 0;
  forget_run_watchers();
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
  drop_open_batch();
  s_clock.devices_synced_cycle = psx_cycle_count;
  if (cpu && !g_boot_state_cpu_timing_restored) {
    cpu->muldiv_ready_cycle = psx_cycle_count;
    cpu->gte_ready_cycle = psx_cycle_count;
    for (auto& c : cpu->load_credit) c = 0;
    cpu->load_credit_reg = 0;
    cpu->load_last_reg = PSX_LOAD_REG_NONE;
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    cpu->load_pending_latency = 0;
  }
  g_boot_state_cpu_timing_restored = 0;
  forget_run_watchers();
}

int psx_cycle_replay_begin(uint64_t cycle) {
  if (!g_ls_replay_active || s_clock.cycle_replay_active) return 0;
  s_clock.cycle_replay_live = psx_cycle_count;
  psx_cycle_count = cycle;
  s_clock.cycle_replay_active = 1;
  return 1;
}

uint64_t psx_cycle_replay_end(void) {
  uint64_t in_window = psx_cycle_count;
  if (s_clock.cycle_replay_active) {
    psx_cycle_count = s_clock.cycle_replay_live;
    s_clock.cycle_replay_active = 0;
  }
  return in_window;
}

void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }

void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }

}  // extern "C"
