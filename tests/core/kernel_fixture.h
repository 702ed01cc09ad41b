// A synthetic kernel in guest RAM for the interrupt, exception, scheduler
// and trap tests: the RAM exception vector, an interrupt handler in the
// shape the code generator emits, and a process control block with a TCB
// array of two threads.
#pragma once

#include <cstdint>
#include <string>

#include "psx_dispatch.h"

namespace ktest {

constexpr uint32_t kHandler = 0x80005000u;  // interrupt handler (RAM, native)
constexpr uint32_t kPcb = 0x80000200u;      // process control block
constexpr uint32_t kTcbArray = 0x80000300u;
constexpr uint32_t kTcb0 = kTcbArray;
constexpr uint32_t kTcb1 = kTcbArray + 192u;

// How the handler treats the pending lines.
struct HandlerPlan {
  uint32_t ack_mask = 0xFFFFFFFFu;  // I_STAT bits it acknowledges
  int runs = 0;                     // handler entries so far
  uint32_t seen_stat = 0;           // I_STAT read by the last run
  uint32_t seen_epc = 0;
  uint32_t seen_sr = 0;
  uint32_t seen_cause = 0;
  uint32_t seen_latch = 0;          // interpreter resume latch inside the handler
  int restore_escape_at_run = 0;    // run number that raises a restore-state escape (0 = never)
  uint32_t restore_target = 0;      // pending PC left by that restore
  uint32_t changethread_target = 0; // ChangeThread(target) from inside the handler (0 = none)
  uint32_t make_current = 0;        // TCB the handler makes current by itself (0 = none)
  uint32_t flag_addr = 0;           // RAM word the handler sets to 1 (0 = none)
  uint64_t entry_cycle[64] = {};    // cycle count at the first 64 entries
  uint64_t seen_epoch = 0;          // exception jump-buffer epoch inside the last run
  uint32_t seen_wake = 0;           // the safe points' wake word at the last run's entry
};
extern HandlerPlan g_plan;
// The safe points' wake reasons beside a pending line, each switched on and
// off behind the wake refresh's back, with its bit by hand from the word's
// definition (frozen time 2, a deferred switch 8, a save state 16, idle
// skipping 32, a netplay implementation 64, the wait watcher 128).
struct WakeReason {
  const char* name;
  void (*on)();
  void (*off)();
  uint32_t bit;
};
extern const WakeReason kWakeReasons[6];

// Boots the core, writes the vector, the PCB (current TCB = kTcb0) and the
// TCB array, and installs the dispatch table of the test's functions plus
// the handler. `rows` must stay valid; they are merged with the handler row.
void boot_kernel(CPUState* cpu, const PsxDispatchEntry* rows = nullptr, uint32_t count = 0);

// A test device on the timer line: raises line 4 after `cycles` guest cycles.
void arm_line4_after(uint32_t cycles);

// Runs `fn` in a child process whose working folder is a fresh temporary
// folder; returns the child's exit code and the text of psx_crash.txt.
struct ChildResult {
  int exit_code;
  std::string crash;
};
ChildResult run_in_child(void (*fn)(void*), void* arg);

}  // namespace ktest
