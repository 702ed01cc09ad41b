#include "gte_fakes.h"

#include <cstdio>
#include <cstdlib>

#include "psx_cpu.h"
#include "base/fatal.h"
#include "core/latency.h"

GteFakeTiming g_gte_fake_timing;

extern "C" {

uint32_t psx_gte_cmd_latency(uint32_t command) { return 100u + (command & 0x3Fu); }

void psx_gte_set(CPUState*, uint32_t latency) {
  g_gte_fake_timing.set_calls++;
  g_gte_fake_timing.last_latency = latency;
}

void psx_fatal_halt(const char* message) {
  std::fprintf(stderr, "FATAL: %s\n", message);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // extern "C"
