// The function entry and exit rings (fn_entry_ring.cpp): calls and returns
// of guest functions while the function trace is on, read by the fn_*
// commands, the freeze dump and freeze_check.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

constexpr uint64_t kFnRingRecords = 262144;  // each ring; slot = seq & (kFnRingRecords - 1)
constexpr uint64_t kFnOpen = ~0ull;             // exit_seq of a call not seen returning

struct FnEntryRecord {
  uint64_t seq, exit_seq;  // exit_seq: the exit record's sequence; kFnOpen while the call is open
  uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
  uint64_t seq, entry_seq;
  uint32_t func, v0, v1, depth, frame;
};

struct FnRingState {
  FnEntryRecord* entry;  // null until the trace is first turned on (or when that allocation failed)
  FnExitRecord* exit;
  uint64_t entry_seq, exit_seq;
  int32_t stack_top;  // open calls followed
  // tail_calls: calls ended without a return of their own (a jump on to
  // another function, or a return the dispatcher did not see);
  // unmatched_returns: returns that match no open call.
  uint64_t unmatched_returns, stack_overflows, tail_calls, direct_seen, direct_no_cpu, direct_filtered;
  uint32_t filter_lo, filter_hi;
  int active;
};
extern FnRingState g_fn_ring;

// Sets the filter [lo, hi) and turns the trace on: the rings are allocated
// (zeroed) the first time, and the compiled game's direct calls take the
// dispatcher from now on, so that every call is seen. False when the
// rings cannot be allocated (the trace is on, nothing is recorded).
bool fn_ring_enable(uint32_t lo, uint32_t hi);
// Turns the trace off; direct calls run natively again.
void fn_ring_disable();
// Zeroes the counters, the followed calls and both rings' memory; the
// filter and the on/off state stay.
void fn_ring_clear();
// At server start: everything zeroed, filter 0..0xFFFFFFFF, off.
void fn_ring_reset();
// The recorder of one dispatch (the function-entry tracer calls it while
// the trace is on): a return to an open call closes it (and the calls
// that jumped on without their own call), an entry of a known function
// opens one.
void fn_ring_dispatch(const CPUState* cpu, uint32_t target);
// A call reported by the code that made it (interpreted code's JAL and
// JALR, through debug_server_log_call_entry_cpu): an entry without the
// dispatcher; the dispatch of the same call right after is not counted
// again.
void fn_ring_call_entry(CPUState* cpu, uint32_t func);
// A transfer reported by the code that made it past the dispatcher
// (debug_server_log_transfer_cpu): returned 0, a jump (interpreted code's J
// and JR), taken as its dispatch would be; returned 1, the call with return
// address target came back there (a nested dispatch's call complete), which
// closes it as a dispatch of the return address does. The same call or
// return arriving again right after is not counted again.
void fn_ring_transfer(CPUState* cpu, uint32_t target, int returned);
