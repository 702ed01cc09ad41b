// Starvation watchdog and PC-sample ring: empty in this system.
#include "psx_core_seams.h"

extern "C" {
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_reset(void) {}
}
