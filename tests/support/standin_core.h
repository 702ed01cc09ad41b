// One stand-in for the execution core's clock and interrupt line, for the
// tests of the sound processor, the CD-ROM drive and the geometry engine
// that drive guest time by hand. It provides the guest cycle counter (which
// the test moves), a log of interrupt raises with their cycles, the
// registered mid-frame audio pump, the geometry engine's latency record, and
// the bus words that device records read. Everything else these modules use
// of the core comes from the real library, whose hook tables stay empty.
#pragma once

#include <cstdint>
#include <vector>

extern "C" uint64_t psx_cycle_count;
// The clock the sound tests move (the core's counter itself).
extern uint64_t& g_fake_cycles;

struct FakeIrq {
  int line;
  int detail;
  uint64_t cycle;  // psx_cycle_count at the raise
};
// Every psx_irq_raise, oldest first.
extern std::vector<FakeIrq> g_fake_irqs;
// The pump registered with psx_set_midframe_audio_pump.
extern void (*g_fake_pump)(void);

// The geometry engine's timing calls: psx_gte_set's calls and last latency.
// psx_gte_cmd_latency answers 100 plus the low six bits of the command.
struct GteFakeTiming {
  int set_calls = 0;
  uint32_t last_latency = 0;
};
extern GteFakeTiming g_gte_fake_timing;
