// Block and function lockstep. Compiled code is recorded into the shared
// load/store trace (ls_trace.h) and then replayed in the interpreter on a
// copy of the CPU record:
//
// - the block lockstep records every basic block compiled code runs inside
//   a frame window and, at the next block leader, replays that block from a
//   copy of the record taken at its leader;
// - the function lockstep records a compiled function called from
//   interpreted code and, when it returns, replays it from a copy of the
//   registers at its first leader, comparing the final registers too.
//
// Block leaders are seen through the block-start call of generated code
// (psx_slice_block_impl), which generated code makes while
// g_psx_precise_slice is nonzero; the lockstep asks for it while a window
// is set. In replay mode the bus neither reads nor writes memory, so a
// replay never changes the machine. Divergences are sticky: after the
// first one no further recording of that kind starts.
#include <cstdio>
#include <cstring>

#include "base/mips_decode.h"
#include "core/interpreter.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "ls_trace.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

tav_core::LsTrace& T = tav_core::g_ls_trace;

constexpr int kDivTraceCap = 48;
constexpr uint32_t kBlockStepCap = 512;
constexpr uint32_t kFuncStepCap = 250000;
constexpr uint32_t kInterestLockstep = 4u;

// Block lockstep.
uint32_t s_frame_lo = 0, s_frame_hi = 0;
int s_record_only = 0;
uint32_t s_block = 0;
CPUState s_R0;
LsBlockDivergence s_div;
tav_core::LsTraceEntry s_div_trace[kDivTraceCap];
int s_div_trace_n = 0, s_div_idx = 0;

// Function lockstep.
uint32_t s_lsf_lo = 0, s_lsf_hi = 0;
int s_lsf_record_only = 0;
int s_lsf_recording = 0;
uint32_t s_lsf_dispatch_entry = 0, s_lsf_entry = 0, s_lsf_frame = 0;
CPUState s_lsf_R0;
LsFuncDivergence s_fdiv;
tav_core::LsTraceEntry s_fdiv_trace[kDivTraceCap];
int s_fdiv_trace_n = 0, s_fdiv_idx = 0;

constexpr const char* kBlockKinds[] = {"none",      "reg",       "hi",         "lo",
                                       "write-val", "read-addr", "write-addr", "trace-exhausted",
                                       "compiled-extra-ops", "path-cap"};
constexpr const char* kFuncKinds[] = {"none",       "gpr",       "hi",         "lo",
                                      "pc",         "write-val", "read-addr",  "write-addr",
                                      "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// Bit 2 of the block-interest word and the leader calls follow the windows.
void refresh_interest() {
  if (s_frame_hi != 0 || T.lsf_active) g_psx_debug_block_interest |= kInterestLockstep;
  else g_psx_debug_block_interest &= ~kInterestLockstep;
  const bool block_wants = s_frame_hi != 0 && !s_div.found;
  const bool func_wants = s_lsf_hi != 0 && !s_fdiv.found;
  psx_block_leader_hook_want(block_wants || func_wants);
}

bool recordable_leader(uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  return p > 0xFFFFu && p < g_psx_ram_size;
}

void clear_trace() {
  T.n = T.idx = 0;
  T.overflow = T.unreplayable = T.replay_done = T.mismatch = T.m_kind = 0;
}

void start_replay() {
  T.idx = 0;
  T.mismatch = T.m_kind = 0;
  T.replay_done = 0;
  g_ls_mode = 2;
  g_ls_replay_active = 1;
  psx_native_gates_changed();
}

void end_replay() {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  psx_native_gates_changed();
}

// What a replay saves of the interpreter's diagnostics and puts back.
struct InterpDiag {
  int seen;
  uint32_t pc, insn;
  const char* reason;
  uint32_t last_store_pc, current_func;
  InterpDiag()
      : seen(g_unsupported_seen),
        pc(g_unsupported_pc),
        insn(g_unsupported_insn),
        reason(g_unsupported_reason),
        last_store_pc(g_debug_last_store_pc),
        current_func(g_debug_current_func_addr) {}
  ~InterpDiag() {
    g_unsupported_seen = seen;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    g_debug_last_store_pc = last_store_pc;
    g_debug_current_func_addr = current_func;
  }
};

// Words a replay does not run: system calls, breakpoints and coprocessor 0
// operations act on the live machine's exception state, not on the copy.
bool replay_refuses(uint32_t word) {
  if (mips::op_of(word) == mips::opc::COP0) return true;
  const mips::Op op = mips::decode_op(word);
  return op == mips::Op::SYSCALL || op == mips::Op::BREAK;
}

enum class Step { Straight, Transfer, Refused, Unsupported };

// One instruction of a replay on the copy c at *pc.
Step replay_step(CPUState* c, uint32_t* pc, uint32_t* word_out) {
  const uint32_t word = fetch_word(*pc);
  *word_out = word;
  if (replay_refuses(word)) return Step::Refused;
  T.cur_pc = *pc;
  g_unsupported_seen = 0;
  uint32_t next = 0;
  const int r = exec_one_fetched(c, *pc, word, &next);
  if (g_unsupported_seen) return Step::Unsupported;
  *pc = r ? c->pc : next;
  return r ? Step::Transfer : Step::Straight;
}

void copy_trace(tav_core::LsTraceEntry* dst, int* n) {
  *n = T.n < kDivTraceCap ? T.n : kDivTraceCap;
  std::memcpy(dst, T.entries, sizeof(tav_core::LsTraceEntry) * static_cast<size_t>(*n));
}

// Replays the recorded block from its leader until it transfers control,
// reaches the new leader, or a mismatch or the end of the trace stops it.
void block_replay(uint32_t new_leader) {
  InterpDiag keep;
  CPUState c = s_R0;
  uint32_t pc = s_block | 0x80000000u;
  start_replay();
  for (uint32_t i = 0; i < kBlockStepCap; ++i) {
    uint32_t word = 0;
    const Step st = replay_step(&c, &pc, &word);
    if (st != Step::Straight || T.mismatch || T.replay_done) break;
    if (((pc ^ new_leader) & 0x1FFFFFFFu) == 0) break;
  }
  end_replay();
  s_div.blocks_checked++;
  if (!T.mismatch) return;
  copy_trace(s_div_trace, &s_div_trace_n);
  s_div_idx = T.idx;
  if (s_div.found) return;
  static const uint32_t kMap[] = {0, 5, 6, 4};
  s_div.found = 1;
  s_div.kind = kMap[T.m_kind & 3];
  s_div.frame = frame_now();
  s_div.block = s_block;
  s_div.pc = T.m_pc;
  s_div.addr = T.m_addr;
  s_div.expected = T.m_exp;
  s_div.actual = T.m_act;
  s_div.reg = 0;
}

void note_func_divergence(uint32_t frame, uint32_t entry, uint32_t kind, uint32_t pc, uint32_t addr,
                          uint32_t expected, uint32_t actual, uint32_t reg) {
  copy_trace(s_fdiv_trace, &s_fdiv_trace_n);
  s_fdiv_idx = T.idx;
  if (s_fdiv.found) return;
  s_fdiv.found = 1;
  s_fdiv.kind = kind;
  s_fdiv.frame = frame;
  s_fdiv.entry = entry;
  s_fdiv.pc = pc;
  s_fdiv.addr = addr;
  s_fdiv.expected = expected;
  s_fdiv.actual = actual;
  s_fdiv.reg = reg;
}

// Replays the compiled function from the registers at its first leader in
// the interpreter until it reaches the pending PC the compiled code left,
// then compares PC, general registers, HI and LO.
void lsf_replay_and_compare(CPUState* cpu, uint32_t frame, uint32_t entry) {
  const uint32_t exit_pc = cpu->pc;
  if (exit_pc == 0) {
    // The compiled code left no next PC (it ended in the exception layer):
    // there is nothing the interpreter could be compared at.
    s_fdiv.skipped_unhandled++;
    return;
  }
  InterpDiag keep;
  CPUState c = s_lsf_R0;
  c.pc = entry;
  uint32_t pc = entry, steps = 0;
  uint32_t kind = 0, dpc = 0, addr = 0, exp = 0, act = 0;
  bool complete = false, refused = false;
  start_replay();
  for (;;) {
    if (steps > 0 && ((pc ^ exit_pc) & 0x1FFFFFFFu) == 0) {
      if (T.idx == T.n) complete = true;
      else {
        kind = 9;  // the interpreter reached the exit without every access
        dpc = pc;
        exp = static_cast<uint32_t>(T.n);
        act = static_cast<uint32_t>(T.idx);
      }
      break;
    }
    if (steps >= kFuncStepCap) {
      kind = 10;
      dpc = pc;
      exp = exit_pc;
      act = pc;
      break;
    }
    uint32_t word = 0;
    const uint32_t at = pc;
    const Step st = replay_step(&c, &pc, &word);
    if (st == Step::Refused) {
      refused = true;
      break;
    }
    steps++;
    if (st == Step::Unsupported) {
      kind = 11;
      dpc = at;
      act = word;
      break;
    }
    if (T.mismatch) {
      static const uint32_t kMap[] = {0, 6, 7, 5};
      kind = kMap[T.m_kind & 3];
      dpc = T.m_pc;
      addr = T.m_addr;
      exp = T.m_exp;
      act = T.m_act;
      break;
    }
    if (T.replay_done) {
      kind = 8;
      dpc = at;
      exp = static_cast<uint32_t>(T.n);
      act = static_cast<uint32_t>(T.idx);
      break;
    }
  }
  end_replay();
  s_fdiv.trace_ops = static_cast<uint32_t>(T.n);
  s_fdiv.replay_ops = static_cast<uint32_t>(T.idx);
  s_fdiv.steps = steps;
  if (refused) {
    s_fdiv.skipped_unhandled++;
    return;
  }
  s_fdiv.checked++;
  if (complete) {
    uint32_t reg = 0;
    if (pc != exit_pc) {
      kind = 4;
      exp = pc;
      act = exit_pc;
    } else {
      for (uint32_t r = 0; r < 32 && kind == 0; ++r)
        if (c.gpr[r] != cpu->gpr[r]) {
          kind = 1;
          reg = r;
          exp = c.gpr[r];
          act = cpu->gpr[r];
        }
      if (kind == 0 && c.hi != cpu->hi) {
        kind = 2;
        exp = c.hi;
        act = cpu->hi;
      }
      if (kind == 0 && c.lo != cpu->lo) {
        kind = 3;
        exp = c.lo;
        act = cpu->lo;
      }
    }
    if (kind != 0) note_func_divergence(frame, entry, kind, pc, 0, exp, act, reg);
  } else if (kind != 0) {
    note_func_divergence(frame, entry, kind, dpc, addr, exp, act, 0);
  }
  if (s_fdiv.found) refresh_interest();
}

int json_trace(char* buf, int size, int at, const tav_core::LsTraceEntry* t, int n) {
  for (int i = 0; i < n && size - at >= 48; ++i) {
    at += std::snprintf(buf + at, static_cast<size_t>(size - at), "%s\"%c%u:%08X=%08X\"", i ? "," : "",
                        t[i].kind ? 'W' : 'R', t[i].size, t[i].addr, t[i].value);
  }
  return at;
}

}  // namespace

uint32_t g_psx_debug_block_interest = 0;

extern "C" {

uint32_t ls_set_window(uint32_t lo, uint32_t hi) {
  s_frame_lo = lo;
  s_frame_hi = hi;
  if (hi == 0 && T.block_recording) {
    if (g_ls_mode == 1) {
      g_ls_mode = 0;
      psx_native_gates_changed();
    }
    T.block_recording = 0;
  }
  refresh_interest();
  return g_psx_debug_block_interest;
}

void ls_set_record_only(int on) { s_record_only = on ? 1 : 0; }

void ls_func_set_window(uint32_t lo, uint32_t hi) {
  s_lsf_lo = lo;
  s_lsf_hi = hi;
  refresh_interest();
}

void ls_func_set_record_only(int on) { s_lsf_record_only = on ? 1 : 0; }

CPUState* ls_at_leader(uint32_t pc, CPUState* cpu) {
  if (T.lsf_active) {
    if (!s_lsf_recording && !s_fdiv.found && g_ls_mode == 0) {
      s_lsf_R0 = *cpu;
      clear_trace();
      s_lsf_entry = pc | 0x80000000u;
      s_lsf_recording = 1;
      g_ls_mode = 1;
      psx_native_gates_changed();
    }
    return cpu;
  }
  const uint32_t frame = frame_now();
  const bool in_window = s_frame_hi != 0 && frame >= s_frame_lo && frame <= s_frame_hi;
  if (!in_window || s_div.found || g_ls_replay_active) {
    if (T.block_recording) {
      if (g_ls_mode == 1) {
        g_ls_mode = 0;
        psx_native_gates_changed();
      }
      T.block_recording = 0;
    }
    return cpu;
  }
  if (T.block_recording) {
    if (g_ls_mode == 1) {
      g_ls_mode = 0;
      psx_native_gates_changed();
    }
    T.block_recording = 0;
    if (s_record_only) {
      s_div.blocks_checked++;
    } else {
      block_replay(pc);
      if (s_div.found) {
        refresh_interest();
        return cpu;
      }
    }
  }
  // A shadow run or a function lockstep holds the trace; an exception
  // handler's accesses are not recorded.
  if (!recordable_leader(pc) || g_ls_mode != 0 || T.owner != 0 || psx_get_in_exception()) return cpu;
  s_R0 = *cpu;
  clear_trace();
  s_block = pc;
  g_ls_mode = 1;
  psx_native_gates_changed();
  T.block_recording = 1;
  return cpu;
}

void ls_func_enter(uint32_t target, CPUState* cpu) {
  if (s_lsf_hi == 0 || s_fdiv.found || !cpu) return;
  if (g_ls_replay_active || g_ls_mode != 0 || T.lsf_active || T.owner != 0) {
    s_fdiv.skipped_conflict++;
    return;
  }
  if (psx_get_in_exception()) {
    s_fdiv.skipped_irq++;
    return;
  }
  const uint32_t frame = frame_now();
  if (frame < s_lsf_lo || frame > s_lsf_hi) {
    s_fdiv.skipped_disabled++;
    return;
  }
  if (!recordable_leader(target)) return;
  T.lsf_active = 1;
  s_lsf_dispatch_entry = target;
  s_lsf_frame = frame;
  T.lsf_saw_irq = 0;
  s_lsf_recording = 0;
  refresh_interest();
}

void ls_func_exit(uint32_t target, CPUState* cpu, int ran) {
  if (!T.lsf_active) return;
  const bool recorded = s_lsf_recording != 0;
  if (recorded && g_ls_mode == 1) {
    g_ls_mode = 0;
    psx_native_gates_changed();
  }
  T.lsf_active = 0;
  s_lsf_recording = 0;
  refresh_interest();
  if (target != s_lsf_dispatch_entry) s_fdiv.skipped_conflict++;
  else if (!recorded || !ran) s_fdiv.skipped_unhandled++;
  else if (T.lsf_saw_irq) s_fdiv.skipped_irq++;
  else if (T.overflow || T.unreplayable) s_fdiv.skipped_overflow++;
  else if (s_lsf_record_only) s_fdiv.checked++;
  else lsf_replay_and_compare(cpu, s_lsf_frame, s_lsf_entry);
}

void ls_get_block_divergence(LsBlockDivergence* out) {
  if (out) *out = s_div;
}

void ls_get_func_divergence(LsFuncDivergence* out) {
  if (out) *out = s_fdiv;
}

int ls_get_diverge_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const char* kind = s_div.kind <= 9 ? kBlockKinds[s_div.kind] : "none";
  int n = std::snprintf(buf, static_cast<size_t>(size),
                        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                        "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\","
                        "\"reg\":%d,\"blocks_checked\":%llu,\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
                        static_cast<int>(s_div.found), kind, s_div.frame, s_div.block, s_div.pc, s_div.addr,
                        s_div.expected, s_div.actual, static_cast<int>(s_div.reg),
                        static_cast<unsigned long long>(s_div.blocks_checked), s_frame_lo, s_frame_hi, s_div_idx);
  if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
  n = json_trace(buf, size, n, s_div_trace, s_div_trace_n);
  if (size - n >= 3) n += std::snprintf(buf + n, static_cast<size_t>(size - n), "]}");
  return n < size ? n : size - 1;
}

int ls_get_func_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const char* kind = s_fdiv.kind <= 11 ? kFuncKinds[s_fdiv.kind] : "none";
  int n = std::snprintf(
      buf, static_cast<size_t>(size),
      "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
      "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
      "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
      "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
      "\"div_idx\":%d,\"trace\":[",
      static_cast<int>(s_fdiv.found), kind, s_fdiv.frame, s_fdiv.entry, s_fdiv.pc, s_fdiv.addr, s_fdiv.expected,
      s_fdiv.actual, static_cast<int>(s_fdiv.reg), static_cast<unsigned long long>(s_fdiv.checked),
      static_cast<unsigned long long>(s_fdiv.skipped_irq), static_cast<unsigned long long>(s_fdiv.skipped_overflow),
      static_cast<unsigned long long>(s_fdiv.skipped_unhandled),
      static_cast<unsigned long long>(s_fdiv.skipped_conflict),
      static_cast<unsigned long long>(s_fdiv.skipped_disabled), s_lsf_lo, s_lsf_hi, s_fdiv.trace_ops,
      s_fdiv.replay_ops, s_fdiv.steps, s_fdiv_idx);
  if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
  n = json_trace(buf, size, n, s_fdiv_trace, s_fdiv_trace_n);
  if (size - n >= 3) n += std::snprintf(buf + n, static_cast<size_t>(size - n), "]}");
  return n < size ? n : size - 1;
}

}  // extern "C"
