// SHA-256 of bytes in memory for the runtime's content identities (mod
// plans and resources, netplay profiles, configuration digests), computed
// by the platform's hash service (platform/crypto.h), and the digest's
// text form.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PlatSha256;

// A digest in progress. Every init is ended by one final, which releases
// what init took.
typedef struct PsxSha256 {
  struct PlatSha256* digest;  // null when the service refused or failed
} PsxSha256;

void psx_sha256_init(PsxSha256* ctx);
void psx_sha256_update(PsxSha256* ctx, const void* data, size_t length);
// Writes the digest into out[32]: 1; 0 when the service failed on the way
// (out is then all zero).
int psx_sha256_final(PsxSha256* ctx, uint8_t out[32]);
// One call: 1 with the digest in out[32]; 0 when the service failed (out
// all zero).
int psx_sha256_compute(const void* data, size_t length, uint8_t out[32]);
// A digest as 64 lower-case hexadecimal digits and a NUL in out[65].
void psx_sha256_hex(const uint8_t digest[32], char out[65]);

#ifdef __cplusplus
}
#endif
