// Stand-ins for the execution core's clock, interrupt line and pump
// registration, so the sound tests drive guest time by hand.
#pragma once

#include <cstdint>
#include <vector>

extern uint64_t g_fake_cycles;
struct FakeIrq {
  int line;
  int detail;
};
extern std::vector<FakeIrq> g_fake_irqs;
extern void (*g_fake_pump)(void);
