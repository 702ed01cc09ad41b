// Exception traps that generated code raises: BREAK, signed overflow,
// misaligned access, SYSCALL, and targets that nothing can run.
//
// Guest exception delivery for SYSCALL and BREAK through the BIOS vector
// belongs to exception entry; until it is available these stop emulation
// with a report instead of continuing with a wrong machine state.
#include <cstdio>

#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_fatal.h"
#include "psx_log.h"

extern "C" {

int psx_syscall(CPUState* cpu, uint32_t code) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "SYSCALL @ PC=0x%08X, code=0x%05X: exception entry unavailable",
                cpu->pc, code & 0xFFFFFu);
  psx_fatal_halt(msg);
}

void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
  (void)cpu;
  char msg[64];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFFu);
  psx_fatal_halt(msg);
}

void psx_arith_overflow(CPUState* cpu) {
  char msg[48];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
  psx_fatal_halt(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
  (void)cpu;
  char msg[80];
  std::snprintf(msg, sizeof msg, "UNALIGNED ACCESS @ PC=0x%08X, address=0x%08X", pc, address);
  psx_fatal_halt(msg);
}

void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t key) {
  psx_unknown_dispatch_record(target, key, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_A0],
                              cpu->gpr[PSX_R_A1]);
  psx_log_problem("tavrun runtime: no native code for guest target 0x%08X (key 0x%08X, ra 0x%08X)",
                  target, key, cpu->gpr[PSX_R_RA]);
  cpu->pc = 0;
}

}  // extern "C"
