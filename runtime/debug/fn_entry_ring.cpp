// The function entry and exit rings. While the function trace is on
// (fn_filter, PSX_FN_FILTER), every call of a known guest function and
// every return to an open call is recorded, with the arguments on entry
// and the results on return.
//
// Where the calls are seen: the dispatcher hands every target it runs to
// the function-entry tracer, and while the trace is on the compiled game's
// direct calls between its functions are not taken natively (the direct
// call verdict depends on the tracer being quiet; the verdicts are asked
// again at once), so each call and each return reaches the dispatcher.
// A dispatch is a return when its target is the return address register
// (a `jr ra` leaves both equal; a call's target never is its own return
// address); it closes the newest open call with that return address and
// stack pointer (the calls opened above it ended unseen). Otherwise a
// dispatch that enters a function of the compiled game's table, or one of
// the BIOS's three call vectors, is a call; an open call with the same
// return address and stack pointer is over by then (a tail call: such
// calls have no exit record).
//
// What goes past the dispatcher reports itself while the trace is on
// (g_debug_call_entry_armed): the interpreter's calls (its call hook, for
// every JAL and JALR, whatever path the call then takes) arrive through
// fn_ring_call_entry, its jumps through a register (JR) and the calls
// that came back inside a nested dispatch or through the call hook
// through fn_ring_call_return. Counters: `tail_calls` counts the calls that
// ended without a return of their own (jumped on, or left by a thread
// switch, an exception or a longjmp), `unmatched_returns` the returns that
// match no open call.
//
// Off, the trace costs nothing: no ring exists until it is first turned
// on, and the tracer tests one word.
#include "fn_entry_ring.h"

#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx_core_seams.h"
#include "psx_debug.h"

FnRingState g_fn_ring = {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0};

namespace {

constexpr int32_t kMaxOpen = 4096;   // open calls followed
constexpr int32_t kReturnScan = 64;  // open calls a return or an entry is matched against, newest first

struct OpenCall {
  uint32_t ra, sp, func;
  bool evcb;       // a call of the BIOS's event functions, snapshot at its entry
  uint64_t entry;  // the entry record's sequence, kFnOpen when it was not recorded (filtered)
};
OpenCall s_open[kMaxOpen];

// The last call or return the ring took. One call or return can arrive
// twice, from the code that made it past the dispatcher and then from the
// dispatcher or a nested dispatch completing it (an interpreted JAL
// reported, then dispatched; an interpreted return reported, then seen by
// the nested dispatch it ends): the second is not counted again. Two such
// events in a row are always one: a second call with the same target,
// return address and stack needs a return between, and a second return to
// the same place and stack a call.
struct LastEvent {
  bool valid, ret;
  uint32_t target, ra, sp;
};
LastEvent s_last = {};

// True when the event is the one taken just before; else remembers it.
bool seen_just_now(bool ret, uint32_t target, uint32_t ra, uint32_t sp) {
  const LastEvent e{true, ret, target, ret ? 0u : ra, sp};
  if (s_last.valid && s_last.ret == e.ret && s_last.target == e.target && s_last.ra == e.ra && s_last.sp == e.sp)
    return true;
  s_last = e;
  return false;
}

bool in_filter(uint32_t func) { return func >= g_fn_ring.filter_lo && func < g_fn_ring.filter_hi; }

// The open calls from index k up ended without a return seen.
void drop_unseen(int32_t k) {
  FnRingState& s = g_fn_ring;
  for (int32_t i = k; i < s.stack_top; ++i)
    if (s_open[i].evcb) evcb_walk_unwound();
  s.tail_calls += static_cast<uint64_t>(s.stack_top - k);
  s.stack_top = k;
}

void open_call(const CPUState* cpu, uint32_t func) {
  FnRingState& s = g_fn_ring;
  const uint32_t ra = cpu->gpr[PSX_R_RA], sp = cpu->gpr[PSX_R_SP];
  // Entered with the return address and the stack of an open call: that
  // call is over (a function calling another has saved its own return
  // address on a stack of its own first). Either it jumped on to this
  // function (a tail call), or it returned where the dispatcher does not
  // see it (a call nested in a dispatch returns straight to its caller).
  // It and the calls above it are closed with no exit record.
  const int32_t lowest = s.stack_top > kReturnScan ? s.stack_top - kReturnScan : 0;
  for (int32_t k = s.stack_top - 1; k >= lowest; --k) {
    if (s_open[k].ra != ra || s_open[k].sp != sp) continue;
    drop_unseen(k);
    break;
  }
  uint64_t entry = kFnOpen;
  if (s.entry && in_filter(func)) {
    entry = s.entry_seq;
    FnEntryRecord& r = s.entry[entry & (kFnRingRecords - 1)];
    r.exit_seq = kFnOpen;
    r.func = func;
    r.ra = ra;
    r.a0 = cpu->gpr[4];
    r.a1 = cpu->gpr[5];
    r.a2 = cpu->gpr[6];
    r.a3 = cpu->gpr[7];
    r.t1 = cpu->gpr[9];  // the function number of a BIOS vector call
    r.s0 = cpu->gpr[16];
    r.s1 = cpu->gpr[17];
    r.s2 = cpu->gpr[18];
    r.s3 = cpu->gpr[19];
    r.depth = static_cast<uint32_t>(s.stack_top);
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.seq = entry;  // last: a reader takes the slot as this record's once its seq matches
    s.entry_seq = entry + 1;
  }
  if (s.stack_top >= kMaxOpen) {
    ++s.stack_overflows;
    return;
  }
  // The BIOS's event functions (B0 07-0D, 20) are bracketed by snapshots
  // of the event table.
  const uint32_t fn = cpu->gpr[9];
  const bool evcb = (func & 0x1FFFFFFFu) == 0xB0u && ((fn >= 0x07 && fn <= 0x0D) || fn == 0x20);
  if (evcb) evcb_walk_note(cpu, entry, 0);
  s_open[s.stack_top++] = OpenCall{ra, sp, func, evcb, entry};
}

void close_calls(const CPUState* cpu, uint32_t target) {
  FnRingState& s = g_fn_ring;
  // A function returns with the stack pointer it was called with, so the
  // return address and the stack pointer together name the call (the
  // return address alone does not: a recursion calls from one site).
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  int32_t k = s.stack_top - 1;
  const int32_t lowest = s.stack_top > kReturnScan ? s.stack_top - kReturnScan : 0;
  while (k >= lowest && (s_open[k].ra != target || s_open[k].sp != sp)) --k;
  if (k < lowest) {
    ++s.unmatched_returns;
    return;
  }
  // The calls above the one returning ended without a return of their own
  // being seen (they were left by a thread switch, an exception or a
  // longjmp): no exit record.
  drop_unseen(k + 1);
  const OpenCall c = s_open[k];
  s.stack_top = k;
  if (c.entry == kFnOpen || !s.exit) {  // filtered out: no exit record, the event table all the same
    if (c.evcb) evcb_walk_note(cpu, c.entry, 1);
    return;
  }
  const uint64_t seq = s.exit_seq;
  FnExitRecord& x = s.exit[seq & (kFnRingRecords - 1)];
  x.entry_seq = c.entry;
  x.func = c.func;
  x.v0 = cpu->gpr[2];
  x.v1 = cpu->gpr[3];
  x.depth = static_cast<uint32_t>(k);
  x.frame = static_cast<uint32_t>(s_frame_count);
  x.seq = seq;
  s.exit_seq = seq + 1;
  FnEntryRecord& e = s.entry[c.entry & (kFnRingRecords - 1)];
  if (e.seq == c.entry) e.exit_seq = seq;
  if (c.evcb) evcb_walk_note(cpu, c.entry, 1);
}

bool is_call_target(uint32_t target) {
  const uint32_t p = target & 0x1FFFFFFFu;
  return p == 0xA0u || p == 0xB0u || p == 0xC0u || psx_game_is_function_entry(target);
}

}  // namespace

bool fn_ring_enable(uint32_t lo, uint32_t hi) {
  FnRingState& s = g_fn_ring;
  s.filter_lo = lo;
  s.filter_hi = hi;
  if (!s.entry) s.entry = static_cast<FnEntryRecord*>(std::calloc(kFnRingRecords, sizeof(FnEntryRecord)));
  if (!s.exit) s.exit = static_cast<FnExitRecord*>(std::calloc(kFnRingRecords, sizeof(FnExitRecord)));
  if (!s.active) {
    s.active = 1;
    g_debug_call_entry_armed = 1;
    psx_native_epoch_bump();  // direct calls ask again, and now take the dispatcher
  }
  return s.entry && s.exit;
}

void fn_ring_disable() {
  if (!g_fn_ring.active) return;
  g_fn_ring.active = 0;
  g_debug_call_entry_armed = 0;
  s_last.valid = false;
  psx_native_epoch_bump();
}

void fn_ring_clear() {
  FnRingState& s = g_fn_ring;
  s.entry_seq = s.exit_seq = 0;
  s.stack_top = 0;
  s.unmatched_returns = s.stack_overflows = s.tail_calls = 0;
  s.direct_seen = s.direct_no_cpu = s.direct_filtered = 0;
  if (s.entry) std::memset(s.entry, 0, kFnRingRecords * sizeof(FnEntryRecord));
  if (s.exit) std::memset(s.exit, 0, kFnRingRecords * sizeof(FnExitRecord));
  s_last.valid = false;
}

void fn_ring_reset() {
  fn_ring_disable();
  fn_ring_clear();
  g_fn_ring.filter_lo = 0;
  g_fn_ring.filter_hi = 0xFFFFFFFFu;
}

void fn_ring_dispatch(const CPUState* cpu, uint32_t target) {
  const uint32_t ra = cpu->gpr[PSX_R_RA], sp = cpu->gpr[PSX_R_SP];
  if (target == ra) {
    if (!seen_just_now(true, target, ra, sp)) close_calls(cpu, target);
    return;
  }
  if (!is_call_target(target)) {
    s_last.valid = false;
    return;
  }
  if (!seen_just_now(false, target, ra, sp)) open_call(cpu, target);
}

void fn_ring_call_entry(CPUState* cpu, uint32_t func) {
  FnRingState& s = g_fn_ring;
  if (!s.active) return;
  ++s.direct_seen;
  if (!cpu) {
    ++s.direct_no_cpu;
    return;
  }
  if (!in_filter(func)) ++s.direct_filtered;
  if (!seen_just_now(false, func, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP])) open_call(cpu, func);
}

void fn_ring_transfer(CPUState* cpu, uint32_t target, int returned) {
  if (!g_fn_ring.active || !cpu) return;
  if (returned) {
    if (!seen_just_now(true, target, 0, cpu->gpr[PSX_R_SP])) close_calls(cpu, target);
    return;
  }
  // A jump the dispatcher did not see, taken as its dispatch would be.
  fn_ring_dispatch(cpu, target);
}
