// Guest clock and device deadlines.
//
// Guest time is one unsigned 64-bit counter of CPU cycles, psx_cycle_count
// (declared in psx_cpu.h with the pending batch). Devices are advanced
// lazily: each says how many cycles remain until its next event, the clock
// keeps the earliest in psx_next_service_cycle, and every charge compares
// the counter with it.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Deadline sources, in the order they are asked (ties keep the earlier one).
enum PsxDeadlineSource {
  PSX_DEADLINE_VBLANK = 0,
  PSX_DEADLINE_TIMERS = 1,
  PSX_DEADLINE_CDROM = 2,
  PSX_DEADLINE_DMA = 3,
  PSX_DEADLINE_SIO = 4,
  PSX_DEADLINE_SPU = 5,
  PSX_DEADLINE_CAP = 6,
  PSX_DEADLINE_SAMPLE = 7,
  PSX_DEADLINE_NONE = 8,
  PSX_DEADLINE_EARLY = 9,  // statistics only: a service before the deadline
};

// The farthest a deadline is set ahead when no device event comes sooner.
// A service there finds nothing to do but costs code in a loop its way out
// and back in (hundreds of host instructions, of cold code): 65,536 cycles
// (about 2 ms of guest time) keeps that under one host instruction in a
// thousand for a loop that runs on its own, and matches the period of the
// services' starvation watchdog. Nothing a guest sees depends on it: every
// device answers its next event, and a register access that moves one
// computes the deadline again (psx_devices_mmio_accessed).
#define PSX_DEADLINE_MAX_AHEAD 0x10000u

extern uint64_t g_psx_cycle_fast_limit;
extern uint64_t psx_device_service_calls;
// Device events crossed by the services (a catch-up piece that ends where a
// device's next event falls); never reset.
extern uint64_t g_psx_device_events;
// Moves whenever a device service did more than bring the devices to the
// cycle in one piece and take the cycle profile's sample (a device event
// crossed, the devices asked for their next event, the wait watcher armed
// at the deadline), and whenever the clock is frozen, stepped
// conservatively, reset or restored. Code that keeps guest state in locals
// across a call that only charges cycles knows, while it stays the same,
// that the call changed nothing but the clock, the deadline, the devices'
// counts and the profile's ring.
extern uint64_t g_psx_clock_epoch;
extern uint64_t psx_hr_service_requests[4];
extern uint64_t psx_hr_service_deadlines[12];
extern uint32_t psx_hr_gpu_hold_depth;
extern uint64_t psx_hr_gpu_hold_implicit_services;
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

typedef void (*PsxCycleSampleHook)(uint64_t now, uint32_t periods, uint64_t scheduled);
extern PsxCycleSampleHook psx_cycle_sample_hook;
extern uint32_t psx_cycle_sample_period;
extern uint64_t psx_next_cycle_sample;

void psx_devices_service_to_now_cause(int cause);
// psx_devices_sample_at's charge: PSX_SAMPLE_NOT_TAKEN when nothing was
// done, else the clock's limit after the sample (psx_native_clock's), with
// *gen the gates' generation from before it.
#define PSX_SAMPLE_NOT_TAKEN (~(uint64_t)0)
uint64_t psx_devices_sample_lim(const CPUState* cpu, uint64_t now, uint32_t* gen);
void psx_devices_mmio_sync(void);
// The sync of an access whose answer and effect no device's progress
// changes (plain storage, the interrupt controller's registers but the
// mask's write): while the devices' next event the access before found
// stands (and the cycle profile's sample and the watchdogs are not due),
// the devices stay behind the clock, as stepping them to now would cross
// no event; whatever next observes them (a sync, a service) steps them in
// one piece. Otherwise psx_devices_mmio_sync.
void psx_devices_mmio_sync_still(void);
// After a device-register read or write: the device's next event may have
// moved (a new timer target, a drive command, a transfer started, the
// drive's data read), so the deadline is computed again, or the devices
// brought to now when the access itself charged cycles. Nothing while time
// is frozen or a service runs (the service computes the deadline when it
// ends).
void psx_devices_mmio_accessed(void);
// After a device-register access that moves no device's next event (a read
// of the interrupt mask, plain storage, an interrupt acknowledge): the
// devices' next event the access's sync found stands again (1), unless
// time is frozen, a service runs, or something since set another deadline
// or stepped the devices (0: the caller asks the devices as before).
int psx_devices_mmio_unmoved(void);
// psx_devices_mmio_sync_still and psx_devices_mmio_unmoved in one, for an
// access that also moves no device's next event, where the sync is the
// common one: nothing charged and not committed, time running, no service
// under way, and the event the access before found standing (the cycles to
// it are then the deadline again); with the devices behind the clock, only
// while they may stay there. 1: synced and taken back as the two would, so
// that neither is called; 0: nothing done.
int psx_devices_mmio_still_kept(void);
// The three for such an access in one: psx_devices_mmio_still_kept, else
// psx_devices_mmio_sync_still with psx_devices_mmio_unmoved right after it
// (what runs between them in the access, its counts and the wait
// detector's, moves nothing of the clock's). 1: kept; 0: synced and taken
// back; -1: synced, and unmoved answered 0 (the caller asks the devices as
// it would after that answer).
int psx_devices_mmio_still_access(void);
// Brings every device to the current cycle, the cycles charged but not yet
// committed included, whatever the deadline. A device's distance asked
// outside a service counts from the cycle the devices were last stepped to,
// which a service at the cycle profile's sample leaves where it was: whoever
// times the guest by a distance (the idle skip, the BIOS's sector-read wait)
// brings the devices to now first, so that the guest's time never depends
// on when the services fell. Nothing while a service runs, time is frozen
// or a load/store replay runs.
void psx_devices_to_now(void);
uint64_t psx_devices_recompute_deadline(void);
uint64_t psx_get_cycle_count(void);
// psx_get_cycle_count inline, for a caller on a path every dispatch takes:
// the committed count, the pending batch and generated code's local
// accumulator.
static inline uint64_t psx_cycle_count_now(void) {
  uint64_t c = psx_cycle_count + g_psx_cyc_batch;
  if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
  return c;
}
// Cycles from now until the next event the guest could observe as an
// interrupt (the devices brought to the cycle first); at least 1.
uint32_t psx_idle_cycles_to_next_observable_event(void);
void psx_event_step_conservative_env_init(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* cpu);
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

// The one-instruction step (psx_cyc_step) of an instruction that uses the
// registers of used_mask (bit r for register r, bit 0 names none): their
// load credits are cleared.
void psx_cyc_step_used(CPUState* cpu, uint32_t used_mask);

// The source that set the current deadline (PsxDeadlineSource).
int psx_cycles_deadline_source(void);
// A service at the deadline last computed, whose devices' next event lies
// beyond it, steps them in one piece and takes that event's deadline again
// without asking them (1, the default); 0 has every service ask them, for
// the tests that compare the two.
void psx_cycles_set_known_event(int on);
// Cycle up to which every device has been advanced.
uint64_t psx_cycles_devices_synced(void);

// A device as the clock drives it: `cycles_to_next` is its deadline query
// (cycles until it next needs servicing), `cycles_to_irq` the cycles until
// its next interrupt among the lines of mask, `cycles_to_deliverable_irq`
// the same counting only interrupts the device would deliver (idle skip),
// and `advance` brings it forward by n cycles. An empty slot is a device
// that is never due and has nothing to advance.
typedef struct PsxClockDevice {
  uint32_t (*cycles_to_next)(void);
  uint32_t (*cycles_to_irq)(uint32_t mask);
  uint32_t (*cycles_to_deliverable_irq)(uint32_t mask);
  void (*advance)(uint32_t n);
} PsxClockDevice;
// The machine's devices, installed by the system at power-on. The vertical
// blank and the SPU sample event are the interrupt layer's own sources.
typedef struct PsxClockDevices {
  PsxClockDevice timers, cdrom, dma, sio;
} PsxClockDevices;
void psx_cycles_set_devices(const PsxClockDevices* devices);
const PsxClockDevices* psx_cycles_devices(void);

// Device stand-ins for tests and tools, over the installed devices. Each
// non-null slot replaces the device of that source: `cycles_to_next[i]`
// answers the distance query of source i (PsxDeadlineSource 0-5, asked with
// mask 0xFFFFFFFF), `advance[i]` replaces that device's advance by n cycles
// (for the SPU slot it replaces the sample-event service and receives the
// piece length), and `scheduled_events` replaces the interrupt layer's
// scheduled-event service. A null table restores the installed devices.
typedef struct PsxClockDeviceHooks {
  uint32_t (*cycles_to_next[6])(void);
  void (*advance[6])(uint32_t n);
  void (*scheduled_events)(void);
} PsxClockDeviceHooks;
void psx_cycles_set_device_hooks(const PsxClockDeviceHooks* hooks);

#ifdef __cplusplus
}
#endif
