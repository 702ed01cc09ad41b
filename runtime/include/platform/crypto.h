// SHA-256 (through OpenSSL's libcrypto) and system randomness.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatSha256;

// One-shot digest of size bytes into out[32]. 1 done, 0 failed.
int plat_sha256(const void* data, size_t size, uint8_t out[32]);
// One-shot SHA-1 of size bytes into out[20]. 1 done, 0 failed.
int plat_sha1(const void* data, size_t size, uint8_t out[20]);
// Incremental digest: begin (null on failure), update any number of times,
// then finish, which writes out[32] (when out is not null) and frees the
// context in every case. 1 done, 0 failed.
PlatSha256* plat_sha256_begin(void);
int plat_sha256_update(PlatSha256* ctx, const void* data, size_t size);
int plat_sha256_finish(PlatSha256* ctx, uint8_t out[32]);

// Fills size bytes from the kernel's random generator (getrandom).
// 1 filled, 0 failed (the buffer is then unspecified).
int plat_random_bytes(void* out, size_t size);
