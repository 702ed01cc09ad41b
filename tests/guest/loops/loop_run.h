// A run of one of a loops program's loops on the path asked for, as the
// loop tests time it: the program reads the loop (GUEST_RESULTS word 0) and
// its passes (word 1) and leaves its result in word 2.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "core/cycles.h"
#include "guest_core.h"
#include "psx_core_seams.h"

namespace looptest {

struct LoopRun {
  uint64_t cycles = 0;  // guest cycles the run charged
  uint32_t result = 0;
};

inline LoopRun run(CPUState* cpu, const char* exe, uint32_t which, uint32_t n, bool interpreted) {
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  psx_write_word(0x80180010u, which);
  psx_write_word(0x80180014u, n);
  const uint64_t before = psx_get_cycle_count();
  const GuestRun r = core_run_exe(cpu, exe, 0x801FFF00u, 3);
  LoopRun out;
  out.cycles = psx_get_cycle_count() - before;
  dirty_ram_set_force_interp(0);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.native_calls == 0, interpreted) << "the run took the path asked for";
  if (r.ok) out.result = r.results[2];
  return out;
}

}  // namespace looptest
