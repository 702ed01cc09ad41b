// What the geometry-engine tests put in place of the clock and the fatal
// stop, so that the module is tested alone.
#pragma once

#include <stdint.h>

struct GteFakeTiming {
  int set_calls = 0;
  uint32_t last_latency = 0;
};
extern GteFakeTiming g_gte_fake_timing;
