// Shared declarations of our guest test programs.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// main's return value lands at GUEST_RESULT_ADDR; programs leave further
// results in the words from GUEST_RESULTS_ADDR, which the host runner reads.
#define GUEST_RESULT_ADDR 0x80180000u
#define GUEST_RESULTS_ADDR 0x80180010u
#define GUEST_RESULTS ((volatile uint32_t*)GUEST_RESULTS_ADDR)

void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int c, unsigned n);

#ifdef __cplusplus
}
#endif
