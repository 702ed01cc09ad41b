// SHA-256 computed here (FIPS 180-4), for the places that must not depend
// on the platform's hash service: the fallback of the file hash and the
// content identities that must be the same on every host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxSha256 {
  uint32_t h[8];        // chaining words
  uint64_t total;       // bytes fed so far
  uint8_t block[64];    // the pending block
  uint64_t pending;     // bytes waiting in block
} PsxSha256;

void psx_sha256_init(PsxSha256* ctx);
void psx_sha256_update(PsxSha256* ctx, const void* data, size_t length);
// Pads and writes the digest (chaining words big-endian) into out[32].
void psx_sha256_final(PsxSha256* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]);
// A digest as 64 lower-case hexadecimal digits and a NUL in out[65].
void psx_sha256_hex(const uint8_t digest[32], char out[65]);

#ifdef __cplusplus
}
#endif
