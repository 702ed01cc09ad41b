// The running executable's identity.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// SHA-256 of the running executable's file, computed once per process.
// 1 written, 0 failed (out untouched).
int psx_running_executable_sha256(uint8_t out[32]);

#ifdef __cplusplus
}
#endif
