// The session nonce.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16 random bytes from the kernel; an all-zero draw counts as failure.
// 1 written, 0 failed (out untouched).
int psx_host_session_nonce(uint8_t out[16]);

#ifdef __cplusplus
}
#endif
