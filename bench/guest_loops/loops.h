/* Three guest loops, compiled both for the guest (and run translated or
   interpreted on the runtime) and for the host (the native twin the
   benchmark measures them against). */
#ifndef TAV_GUEST_LOOPS_H
#define TAV_GUEST_LOOPS_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOOPS_TABLE_WORDS 256u

/* Integer work: a linear congruential step through a multiply, a shift,
   an xor and a conditional add. */
uint32_t loops_compute(uint32_t n, uint32_t mul);
/* Loads and stores over a table, each index taken from the last value. */
uint32_t loops_table(uint32_t n, uint32_t* table);
/* A call to a small function on every pass. */
uint32_t loops_calls(uint32_t n);

#ifdef __cplusplus
}
#endif
#endif
