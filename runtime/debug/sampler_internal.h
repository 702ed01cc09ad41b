// The phase sampler's readers for its commands (host_sampler.cpp).
#pragma once

#include <stdint.h>

struct PhaseSums {
  uint64_t samples, interp, native, stat, gpu, exc;
};
// The tick clock the commands read, in milliseconds.
uint64_t debug_phase_now_ms();
// The buckets of the window whole seconds before current_second (each only
// while it holds its second).
PhaseSums debug_phase_sum(uint64_t current_second, int window);
void debug_phase_lifetime(uint64_t* samples, uint64_t* interp);
// Slot i (0..4095) of the native (set 0) or static (set 1) hot table.
void debug_phase_hot_slot(int set, uint32_t i, uint32_t* addr, uint64_t* count);
void debug_phase_hot_totals(int set, uint64_t* phase_total, uint64_t* drops);
