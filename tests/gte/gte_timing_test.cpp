// A command records when its result is ready through the clock's latency
// accounting (the whole runtime linked, no stand-ins).
#include <gtest/gtest.h>

#include <cstring>

#include "psx_cpu.h"
#include "psx_gte.h"
#include "core/latency.h"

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

// Every command is charged its own latency from the console's table
// (cycles from issue to result), whatever the other bits of the word say.
TEST(GteTiming, EveryCommandChargesItsLatency) {
  const struct {
    uint32_t number, latency;
  } table[] = {{0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},  {0x13, 18}, {0x14, 12},
               {0x16, 43}, {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16},
               {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38}};
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  uint64_t ready = psx_cycle_count;
  for (const auto& e : table) {
    for (uint32_t bits : {0u, 0x01FFFFC0u}) {
      const uint32_t word = e.number | bits;
      EXPECT_EQ(psx_gte_cmd_latency(word), e.latency) << std::hex << word;
      psx_cycle_count = ready;
      gte_execute(&cpu, word);
      EXPECT_EQ(psx_cycle_count, ready) << std::hex << word;
      ready += e.latency;
      EXPECT_EQ(cpu.gte_ready_cycle, ready) << std::hex << word;
    }
  }
}

}  // namespace
