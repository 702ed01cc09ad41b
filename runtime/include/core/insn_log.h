// The interpreter's last-record logs and the instruction-log freeze, as the
// debug server reads and steers them.
//
// Each log is one record and a count of records written. Only the
// instruction log has a recorder (dirty_ram_log_marker), and nothing in this
// build calls it; the flow and block logs have none. The freeze stops the
// instruction log once the native-overlay step of dirty-RAM dispatch has
// met the freeze address nth times.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxInsnLogRecord {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1,
      current_tcb, task_ptr, task_mode, task_submode, frame;
  uint8_t transferred;
} PsxInsnLogRecord;

typedef struct PsxFlowLogRecord {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} PsxFlowLogRecord;

typedef struct PsxBlockLogRecord {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, sp, t0, t1, t2, frame;
} PsxBlockLogRecord;

extern PsxInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern PsxFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern PsxBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

// The freeze: frozen flag, address (physical, 0 none), nth and count.
extern int g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;
// Stored and reported; nothing in this build takes the snapshot or reads
// the gate.
extern uint32_t g_insn_freeze_on_target;
extern int g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;

// Writes pc, target, frame and transferred into the instruction log and
// zeroes the rest; nothing while the log is frozen.
void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t frame, int transferred);
// The native-overlay step of dirty-RAM dispatch met target: counts it when
// it is the freeze address and freezes the log at the nth.
void insn_freeze_note_target(uint32_t target);

#ifdef __cplusplus
}
#endif
