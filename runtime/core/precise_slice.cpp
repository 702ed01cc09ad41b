// Precise slice blocks. Slicing is off, so every block runs natively.
#include "psx_cpu.h"

int g_psx_precise_slice = 0;

extern "C" int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles,
                                    int force) {
  (void)cpu;
  (void)block_pc;
  (void)block_cycles;
  (void)force;
  return 0;
}
