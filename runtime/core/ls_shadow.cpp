// Load/store shadow. One run of guest code records every guest memory
// access it makes (the trace); a second run of the same code is then played
// against it: its loads receive the recorded values without touching
// memory, its stores are compared with the recorded ones instead of being
// made. The first disagreement is kept. The overlay loader's shadow
// comparison records the interpreted run of a native overlay function and
// replays the native function against it. The block and function lockstep
// recorders have no block-leader hook to start them in this design, so only
// the overlay shadow uses the trace.
#include "core/ls_shadow.h"

#include <cstring>

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

namespace {

constexpr int kTraceCap = 65536;

struct TraceEntry {
  uint8_t kind;  // 0 read, 1 write
  uint8_t size;
  uint32_t addr, value;
};

TraceEntry s_trace[kTraceCap];
int s_trace_n = 0, s_trace_idx = 0;
int s_overflow = 0, s_unreplayable = 0, s_replay_done = 0;
int s_mismatch = 0, s_m_kind = 0;
uint32_t s_m_pc = 0, s_m_addr = 0, s_m_exp = 0, s_m_act = 0;
uint32_t s_cur_pc = 0;
int s_owner = 0;  // 1 overlay shadow recording, 2 replaying
int s_saw_exception = 0;

void record(uint8_t kind, int width, uint32_t addr, uint32_t value) {
  if (s_trace_n >= kTraceCap) {
    s_overflow = 1;
    return;
  }
  s_trace[s_trace_n++] = {kind, static_cast<uint8_t>(width), addr, value};
}

void note_mismatch(int kind, uint32_t addr, uint32_t expected, uint32_t actual) {
  if (s_mismatch) return;
  s_mismatch = 1;
  s_m_kind = kind;
  s_m_pc = s_cur_pc;
  s_m_addr = addr;
  s_m_exp = expected;
  s_m_act = actual;
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t address, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    record(0, width, address, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (s_trace_idx >= s_trace_n) {
    s_replay_done = 1;
    return 0;
  }
  const TraceEntry& e = s_trace[s_trace_idx];
  if (e.kind == 0 && e.size == width && e.addr == address) {
    s_trace_idx++;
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
  if (s_trace_idx >= s_trace_n) {
    s_replay_done = 1;
    return;
  }
  const TraceEntry& e = s_trace[s_trace_idx];
  if (e.kind == 1 && e.size == width && e.addr == address) {
    s_trace_idx++;
    if (e.value != value) note_mismatch(3, address, value, e.value);
    return;
  }
  note_mismatch(2, address, address, e.addr);
}

void ls_shadow_record_unreplayable(void) {
  if (s_owner == 1) s_unreplayable = 1;
}

void ls_suppress_begin(void) { g_ls_suppress_record++; }
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

void ls_note_exception_entry(void) {
  if (s_owner == 1) s_saw_exception = 1;
}

void ls_set_current_pc(uint32_t pc) { s_cur_pc = pc; }

int ls_shadow_record_begin(void) {
  if (s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active) return 0;
  s_owner = 1;
  s_trace_n = s_trace_idx = 0;
  s_overflow = s_unreplayable = s_replay_done = s_mismatch = s_m_kind = 0;
  s_saw_exception = 0;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(uint32_t* count, int* saw_exception) {
  if (s_owner != 1) return 0;
  g_ls_mode = 0;
  s_owner = 0;
  if (count) *count = static_cast<uint32_t>(s_trace_n);
  if (saw_exception) *saw_exception = s_saw_exception;
  return !s_overflow && !s_unreplayable;
}

int ls_shadow_replay_begin(void) {
  if (s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_overflow || s_unreplayable) return 0;
  s_trace_idx = 0;
  s_mismatch = s_m_kind = 0;
  s_replay_done = 0;
  s_owner = 2;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  return 1;
}

int ls_shadow_replay_end(uint32_t* index, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
  if (s_owner != 2) return 0;
  const int ok = !s_mismatch && !s_replay_done && s_trace_idx == s_trace_n;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
  if (index) *index = static_cast<uint32_t>(s_trace_idx);
  if (kind) *kind = s_m_kind;
  if (pc) *pc = s_m_pc;
  if (addr) *addr = s_m_addr;
  if (expected) *expected = s_m_exp;
  if (actual) *actual = s_m_act;
  return ok;
}

void ls_shadow_abort(void) {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
  s_saw_exception = 0;
}

}  // extern "C"
