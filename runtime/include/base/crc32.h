// CRC-32 (IEEE 802.3).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Standard CRC-32 (reflected polynomial 0xEDB88320, init and final xor all ones).
uint32_t crc32_compute(const void* bytes, uint32_t length);
// The same CRC continued over another buffer, without the initial and final steps.
uint32_t crc32_update(uint32_t crc, const void* bytes, uint32_t length);

#ifdef __cplusplus
}
#endif
