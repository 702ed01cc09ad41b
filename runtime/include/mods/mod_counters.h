// Named counters that plugins and the runtime raise, read by the debug
// server: at most 128 names in the order of first use, further names only
// raise the overflow total. Names are copied.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds delta to the counter name (a null or empty name is ignored).
void psx_mod_counter_add(const char* name, uint32_t delta);
// Copies the first min(count, capacity) counters in table order (each
// array may be null) and the overflow total; returns the count.
int psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* last_vblanks, int capacity,
                              uint64_t* overflow);

#ifdef __cplusplus
}
#endif
