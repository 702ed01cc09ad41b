// Whole-file SHA-256.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 the whole file was read and hashed into out[32]; 1 the file cannot be
// opened; 2 reading or the hash service failed. out is written only on 0.
int psx_sha256_file(const char* path, uint8_t out[32]);

#ifdef __cplusplus
}
#endif
