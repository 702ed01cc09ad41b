// The launcher's digests over one whole buffer: CRC-32 (the project's),
// SHA-256 and SHA-1 (the system's libcrypto).
#pragma once

#include <cstdint>

uint32_t kelvaneui_crc32_compute(const void* data, uint64_t size);
void kelvaneui_sha256_compute(const void* data, uint64_t size, uint8_t out[32]);
void kelvaneui_sha1_compute(const void* data, uint64_t size, uint8_t out[20]);
// 40 lower-case hexadecimal digits and a NUL.
void kelvaneui_sha1_hex(const uint8_t digest[20], char out[41]);
