// Wait skip: guest time jumps over the passes of a waiting loop that cannot
// see anything new before the devices' next event.
//
// A guest that waits spins in a loop: it reads a RAM word that an interrupt
// handler will change, or a device register that the device will change
// at its next event (a drive interrupt flag, a serial-port status, a DMA
// channel's busy bit), often with a timeout counter. Run pass by pass,
// every pass costs a safe point or a device catch-up on the host for a few
// guest cycles. The watcher follows the safe points of compiled code from
// one visit of a safe point to the next (a pass) and skips the passes that
// would repeat the last one exactly:
//  - the pass left the machine as it found it: every RAM and scratchpad
//    store wrote the value that was there (a stack frame saved again),
//    every device-register access was one its device answers without a
//    change of its own (ports below), no device event, no vertical blank
//    and no change a device made on its own (ports) came inside it, and
//    no interpreted code ran;
//  - the CPU record (general registers, HI/LO, COP0, the geometry engine's
//    registers, the load and multiply timing) is as it was at the start of
//    the pass, except at most one register that moved by +1 or -1; the
//    loop's code is then decoded: that register is read only by its
//    increment and by compare branches, which bound the passes that are
//    certain to come out as this one did;
//  - no interrupt can be taken (none pending, or the status register masks
//    them), no host request, save state or deferred thread switch waits,
//    guest time runs unscaled, and no debugger watches reads or writes.
// Then the next passes repeat it until something changes, and nothing but
// the devices can change it. The skip stops short of the device deadline,
// so no device is serviced inside it and the next natural pass reaches the
// deadline exactly as it would have; a device's own counters between its
// deadlines bound it too (quiet_cycles). The counter moves by the skipped
// passes.
//
// The watcher is armed by a device-register access its port calls quiet
// and by a device service at the deadline (a RAM wait between two
// services); it gives up after a few passes that cannot be repeated and
// waits a while before arming again. A loop whose passes repeat but whose
// counter a few tries could not bound (a timeout compared in a form the
// decode cannot read) is refused: a watch that starts at one of its safe
// points ends there, until the code at those addresses changes.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while the watcher wants to see every safe point of compiled code
// (psx_wait_note_safe_point), every device-register access and every RAM
// store: code that passes safe points without calling in must call in
// while it is set.
extern int g_psx_wait_watch;

// What the watcher asks of the devices, installed by the system. An access
// is quiet when it leaves every device as it is, apart from registers that
// a loop sets on every pass (the drive's bank index); those are read out
// by loop_state and must be the same at both ends of a pass.
typedef struct PsxWaitPorts {
  int (*sio_access_quiet)(uint32_t address, int is_write);
  int (*sio_tick_quiet)(void);  // the ports' tick before an I_STAT read
  int (*cdrom_access_quiet)(uint32_t address, int is_write);
  // Cycles from the devices' own clock (the cycle they were last brought
  // to) during which no device changes state on its own without asking for
  // a service first (a device with such a counter, like a playing drive,
  // answers the distance to it); 0xFFFFFFFF for none.
  uint32_t (*quiet_cycles)(void);
  uint32_t (*loop_state)(void);
  // A count of the advances in which such a device changed state on its
  // own while g_psx_wait_watch is set: a pass in which it moves did not
  // leave the machine as it was.
  uint64_t (*changes)(void);
} PsxWaitPorts;
void psx_wait_set_ports(const PsxWaitPorts* ports);
const PsxWaitPorts* psx_wait_ports(void);

// Device-register accesses: psx_wait_wants_access before one (cheap while
// nothing is watched; it also counts down the pause after a give-up); when
// it answers 1, psx_wait_access_begin with the access's verdict before it
// and psx_wait_access_end after it.
int psx_wait_wants_access(void);
void psx_wait_access_begin(int quiet);
void psx_wait_access_end(int is_write, int quiet);

// Quiet accesses still to pass before one may arm the watch again (after a
// give-up); the detector's own, counted down by psx_wait_access_begin.
extern uint32_t g_psx_wait_access_wait;

// A guest store to main RAM or the scratchpad (changed: it writes a value
// that was not there).
void psx_wait_note_memory_store(int changed);
// A device service reached the deadline: a RAM wait may be under way.
void psx_wait_note_deadline(void);
// A safe point of compiled code with the PC at which it continues.
void psx_wait_note_safe_point(CPUState* cpu, uint32_t pc);
// A safe point the watcher cannot follow (interpreted code): the pass is
// not skipped.
void psx_wait_note_foreign_check(void);
// Forgets the loop being watched (boot and state restore).
void psx_wait_reset(void);

// Whether skips are made (PSX_WAIT_SKIP, default on; read at the first use;
// tests may set it: 1 on, 0 off, negative = from the environment again).
extern int32_t g_psx_wait_skip_enabled;

// Statistics: skips made and guest cycles skipped, never reset by boot.
uint64_t psx_wait_skip_count(void);
uint64_t psx_wait_skip_cycles(void);
// Passes the watcher compared, and loops it refused (never reset by boot).
uint64_t psx_wait_watched_passes(void);
uint64_t psx_wait_refused_loops(void);

#ifdef __cplusplus
// The three access calls above for an access while no loop is watched
// (g_psx_wait_watch clear), quiet the access's verdict (0 without the
// detector's ports): the end has nothing to count then, an access that is
// not quiet arms nothing, and a quiet one counts the pause down here while
// skips are on; the one that may arm the watch takes the calls.
inline void psx_wait_access_unwatched(int quiet) {
  if (!quiet) return;
  if (g_psx_wait_skip_enabled > 0 && g_psx_wait_access_wait > 0) {
    --g_psx_wait_access_wait;
    return;
  }
  if (psx_wait_wants_access()) psx_wait_access_begin(1);
}
#endif

#ifdef __cplusplus
}
#endif
