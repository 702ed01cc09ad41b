// Instruction-cache model. It is off: fetches cost nothing extra and stores
// while the cache is isolated leave no tags behind.
#include "psx_core_seams.h"

extern "C" {

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
  (void)cpu;
  (void)pc;
}

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
  (void)cache_ctrl;
  (void)address;
  (void)value;
}

}  // extern "C"
