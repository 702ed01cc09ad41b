// Start-up's part in the guest CPU record.
#pragma once
#include <stdint.h>
#include "psx_cpu.h"
#ifdef __cplusplus
extern "C" {
#endif
// Zero-fills the record, marks no timed load pending, installs the six bus
// callbacks and registers SR with the bus and CAUSE with the interrupt layer.
void psx_session_cpu_init(CPUState* cpu);
// size bytes of main RAM, little-endian, at address masked to the RAM size
// (wrapping); 0 when size is 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size);
#ifdef __cplusplus
}
#endif
