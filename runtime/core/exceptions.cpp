// Escapes out of native frames after RFE and state restores. Outside an
// exception there is nothing to unwind.
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_irq.h"

namespace {
int s_rfe_escape_pending = 0;
}

extern "C" {

int psx_rfe_mark_escape(void) {
  s_rfe_escape_pending = 1;
  return psx_get_in_exception();
}

void psx_rfe_escape_check(CPUState* cpu) {
  (void)cpu;
  // Only an RFE inside an exception has native frames to leave.
  if (s_rfe_escape_pending && !psx_get_in_exception()) s_rfe_escape_pending = 0;
}

int psx_restore_state_escape(void) { return 0; }

}  // extern "C"
