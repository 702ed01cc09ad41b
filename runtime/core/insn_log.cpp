#include "core/insn_log.h"

#include <cstring>

PsxInsnLogRecord g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq = 0;
PsxFlowLogRecord g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq = 0;
PsxBlockLogRecord g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq = 0;

int g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 1;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_on_target = 0;
int g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32];
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;

extern "C" {

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t frame, int transferred) {
  if (g_insn_log_frozen) return;
  std::memset(&g_dirty_ram_insn_log, 0, sizeof g_dirty_ram_insn_log);
  g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
  g_dirty_ram_insn_log.pc = pc;
  g_dirty_ram_insn_log.target = target;
  g_dirty_ram_insn_log.frame = frame;
  g_dirty_ram_insn_log.transferred = transferred ? 1 : 0;
}

void insn_freeze_note_target(uint32_t target) {
  if (!g_insn_freeze_addr || (target & 0x1FFFFFFFu) != g_insn_freeze_addr || g_insn_log_frozen) return;
  if (++g_insn_freeze_count >= g_insn_freeze_nth) g_insn_log_frozen = 1;
}

}  // extern "C"
