// The CPU record's load-timing state as it stands just after a timed load
// retired into another register: no first-load surcharge for the next
// load, and no credit left on any register.
#pragma once

#include <cstring>

#include "psx_cpu.h"

namespace loadtiming {

inline void after_a_load(CPUState* cpu) {
  std::memset(cpu->load_credit, 0, sizeof cpu->load_credit);
  cpu->load_credit_reg = 0;
  cpu->load_pending_reg = 5;
  cpu->load_pending_latency = 0;
  cpu->load_last_reg = 5;
}

}  // namespace loadtiming
