// Root counters 0-2 (0x1F801100-0x1F80112F), interrupt lines 4, 5 and 6.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Zeroes the three counters (mode included) and their prescaler remainders.
void timers_init(void);
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
// Cycles until the next interrupt among the timer lines (4, 5, 6) set in
// mask; 0 when one is due now, 0xFFFFFFFF when none can come. Reads only;
// may answer early (the scheduler asks again after servicing).
uint32_t timers_cycles_to_irq(uint32_t mask);
void timers_advance(uint32_t n);
// Export and restore for the state image: per counter the count, the mode
// word (register bits 0-12, bit 16 one-shot latch, bits 17-18 hold), the
// target, the toggle level and the prescaler remainder.
void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], int32_t toggle[3],
                         uint32_t remainder[3]);
void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const int32_t toggle[3], const uint32_t remainder[3]);
// Fills the non-null outputs; a counter above 2 fills nothing. Safe from
// another thread: it counts nothing owed, so the count may lag the guest's.
void timers_get_debug(int counter, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* events);
// Per-frame alternative to timers_advance; nothing in the runtime calls it.
void timers_tick(int32_t cycles);
#ifdef __cplusplus
}
#endif
