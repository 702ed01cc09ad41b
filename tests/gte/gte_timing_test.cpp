// A command records when its result is ready through the clock's latency
// accounting (the whole runtime linked, no stand-ins).
#include <gtest/gtest.h>

#include <cstring>

#include "psx_cpu.h"
#include "psx_gte.h"
#include "psx_latency.h"

namespace {

TEST(GteTiming, CommandSetsTheReadyCycle) {
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  const uint64_t start = psx_cycle_count;
  uint64_t ready = start;
  for (uint32_t word : {0x0080001u, 0x1400006u, 0x0280030u, 0x158002Du}) {
    const uint32_t latency = psx_gte_cmd_latency(word);
    ASSERT_GT(latency, 0u) << std::hex << word;
    // Each command is issued once the previous one is done, so none stalls.
    psx_cycle_count = ready;
    gte_execute(&cpu, word);
    EXPECT_EQ(psx_cycle_count, ready) << std::hex << word;
    ready += latency;
    EXPECT_EQ(cpu.gte_ready_cycle, ready) << std::hex << word;
  }
  // The untimed entry leaves the ready cycle alone.
  psx_hle_gte_execute(&cpu, 0x0080001);
  EXPECT_EQ(cpu.gte_ready_cycle, ready);
}

}  // namespace
