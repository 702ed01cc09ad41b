// The engine's links to the clock and the fatal stop, for running it alone.
// The benchmark runs commands without timing and never an unassigned one.
#include <cstdio>
#include <cstdlib>

#include "psx_cpu.h"
#include "base/fatal.h"
#include "core/latency.h"

extern "C" {

uint32_t psx_gte_cmd_latency(uint32_t) { return 0; }

void psx_gte_set(CPUState*, uint32_t) {}

void psx_fatal_halt(const char* message) {
  std::fprintf(stderr, "FATAL: %s\n", message);
  std::_Exit(1);
}

}  // extern "C"
