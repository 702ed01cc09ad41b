// CRC-32C (Castagnoli): a checksum for large buffers that never leave the
// process (the rewind history), where the processor's own CRC instruction
// makes it several times cheaper than CRC-32. Files use CRC-32 (crc32.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Standard CRC-32C (reflected polynomial 0x82F63B78, init and final xor all
// ones); the same value with and without the processor instruction.
uint32_t crc32c_compute(const void* bytes, size_t length);
// The table form the first falls back on without the instruction.
uint32_t crc32c_compute_table(const void* bytes, size_t length);
// 1 when the processor instruction is used (SSE 4.2).
int crc32c_hardware(void);

#ifdef __cplusplus
}
#endif
