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

// A translated function that holds the clock starts a command on an idle
// engine through gte_execute_ready: the same registers and the same ready
// cycle as gte_execute at that cycle, and the runtime's clock untouched
// (the function still holds its own).
TEST(GteTiming, TheIdleEntryMatchesTheTimedOne) {
  const uint32_t numbers[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                              0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
  CPUState timed, idle;
  std::memset(&timed, 0, sizeof timed);
  for (uint32_t i = 0; i < 32; ++i) {
    timed.gte_data[i] = 0x01230000u * (i + 1) ^ (i * 0x0101u);
    timed.gte_ctrl[i] = 0x00450000u * (i + 3) ^ (i * 0x0203u);
  }
  std::memcpy(&idle, &timed, sizeof idle);
  const uint64_t held = psx_cycle_count;
  uint64_t now = held + 100;
  for (uint32_t n : numbers) {
    const uint32_t word = n | 0x01980000u;
    const uint64_t before = psx_cycle_count;
    gte_execute_ready(&idle, word, now);
    EXPECT_EQ(psx_cycle_count, before) << std::hex << word;
    psx_cycle_count = now;
    gte_execute(&timed, word);
    psx_cycle_count = before;
    EXPECT_EQ(idle.gte_ready_cycle, timed.gte_ready_cycle) << std::hex << word;
    EXPECT_EQ(idle.gte_ready_cycle, now + psx_gte_cmd_latency(word)) << std::hex << word;
    EXPECT_EQ(std::memcmp(idle.gte_data, timed.gte_data, sizeof idle.gte_data), 0) << std::hex << word;
    EXPECT_EQ(std::memcmp(idle.gte_ctrl, timed.gte_ctrl, sizeof idle.gte_ctrl), 0) << std::hex << word;
    now = idle.gte_ready_cycle + 3;
  }
}

}  // namespace
