// The one load/store trace that the overlay shadow (ls_shadow.cpp) and the
// block and function lockstep (lockstep.cpp) share, with the flags each
// side reads of the other. Not part of the runtime's interface: include it
// from runtime/core/ only.
#pragma once

#include <cstdint>

namespace tav_core {

constexpr int kLsTraceCap = 65536;

struct LsTraceEntry {
  uint8_t kind;  // 0 read, 1 write
  uint8_t size;
  uint32_t addr, value;
};

struct LsTrace {
  LsTraceEntry entries[kLsTraceCap];
  int n, idx;
  int overflow;      // a record attempt found the trace full
  int unreplayable;  // a store bypassed the hooks while recording
  int replay_done;   // the replay asked for more entries than were recorded
  int mismatch, m_kind;
  uint32_t m_pc, m_addr, m_exp, m_act;
  uint32_t cur_pc;  // the PC a replay is executing
  int owner;        // 1 overlay shadow recording, 2 replaying
  int saw_exception;
  // The lockstep's side: a function lockstep armed (and whether it saw an
  // exception), a block recording in progress.
  int lsf_active, lsf_saw_irq, block_recording;
};
extern LsTrace g_ls_trace;

}  // namespace tav_core
