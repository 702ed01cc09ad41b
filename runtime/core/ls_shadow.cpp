// Load/store shadow. One run of guest code records every guest memory
// access it makes (the trace); a second run of the same code is then played
// against it: its loads receive the recorded values without touching
// memory, its stores are compared with the recorded ones instead of being
// made. The first disagreement is kept. The overlay loader's shadow
// comparison records the interpreted run of a native overlay function and
// replays the native function against it; the block and function lockstep
// (lockstep.cpp) share the same trace, and each begin refuses while another
// user holds it.
#include "core/ls_shadow.h"

#include "ls_trace.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
// The data-shard capture flag lives beside the shadow's flags: the bus tests
// them together.
int g_ds_recording = 0;

tav_core::LsTrace tav_core::g_ls_trace = {};

namespace {

tav_core::LsTrace& T = tav_core::g_ls_trace;

void record(uint8_t kind, int width, uint32_t addr, uint32_t value) {
  if (T.n >= tav_core::kLsTraceCap) {
    T.overflow = 1;
    return;
  }
  T.entries[T.n++] = {kind, static_cast<uint8_t>(width), addr, value};
}

void note_mismatch(int kind, uint32_t addr, uint32_t expected, uint32_t actual) {
  if (T.mismatch) return;
  T.mismatch = 1;
  T.m_kind = kind;
  T.m_pc = T.cur_pc;
  T.m_addr = addr;
  T.m_exp = expected;
  T.m_act = actual;
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t address, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    record(0, width, address, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (T.idx >= T.n) {
    T.replay_done = 1;
    return 0;
  }
  const tav_core::LsTraceEntry& e = T.entries[T.idx];
  if (e.kind == 0 && e.size == width && e.addr == address) {
    T.idx++;
    return e.value;
  }
  note_mismatch(1, address, address, e.addr);
  return 0;
}

void ls_write_hook(uint32_t address, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    record(1, width, address, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (T.idx >= T.n) {
    T.replay_done = 1;
    return;
  }
  const tav_core::LsTraceEntry& e = T.entries[T.idx];
  if (e.kind == 1 && e.size == width && e.addr == address) {
    T.idx++;
    if (e.value != value) note_mismatch(3, address, value, e.value);
    return;
  }
  note_mismatch(2, address, address, e.addr);
}

void ls_shadow_record_unreplayable(void) {
  if (T.owner == 1) T.unreplayable = 1;
}

void ls_suppress_begin(void) { g_ls_suppress_record++; }
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

void ls_note_exception_entry(void) {
  if (T.lsf_active) T.lsf_saw_irq = 1;
  if (T.owner == 1) T.saw_exception = 1;
}

void ls_set_current_pc(uint32_t pc) { T.cur_pc = pc; }

int ls_shadow_record_begin(void) {
  if (T.owner != 0 || g_ls_mode != 0 || g_ls_replay_active || T.lsf_active || T.block_recording) return 0;
  T.owner = 1;
  T.n = T.idx = 0;
  T.overflow = T.unreplayable = T.replay_done = T.mismatch = T.m_kind = 0;
  T.saw_exception = 0;
  g_ls_mode = 1;
  psx_native_gates_changed();
  return 1;
}

int ls_shadow_record_end(uint32_t* count, int* saw_exception) {
  if (T.owner != 1) return 0;
  g_ls_mode = 0;
  psx_native_gates_changed();
  T.owner = 0;
  if (count) *count = static_cast<uint32_t>(T.n);
  if (saw_exception) *saw_exception = T.saw_exception;
  return !T.overflow && !T.unreplayable;
}

int ls_shadow_replay_begin(void) {
  if (T.owner != 0 || g_ls_mode != 0 || g_ls_replay_active || T.overflow || T.unreplayable) return 0;
  T.idx = 0;
  T.mismatch = T.m_kind = 0;
  T.replay_done = 0;
  T.owner = 2;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  psx_native_gates_changed();
  return 1;
}

int ls_shadow_replay_end(uint32_t* index, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
  if (T.owner != 2) return 0;
  const int ok = !T.mismatch && !T.replay_done && T.idx == T.n;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  psx_native_gates_changed();
  T.owner = 0;
  if (index) *index = static_cast<uint32_t>(T.idx);
  if (kind) *kind = T.m_kind;
  if (pc) *pc = T.m_pc;
  if (addr) *addr = T.m_addr;
  if (expected) *expected = T.m_exp;
  if (actual) *actual = T.m_act;
  return ok;
}

void ls_shadow_abort(void) {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  psx_native_gates_changed();
  T.owner = 0;
  T.saw_exception = 0;
}

}  // extern "C"
