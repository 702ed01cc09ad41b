// Small 32-bit digests of the live machine, one per part of the state, so
// that two runs of the same guest frames can be compared part by part: each
// a CRC-32 of the bytes the devices produce for state images, or of guest
// memory. Emulation thread only.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Core parts: cpu, clk, tim, ram, dirty, mod, core.
void netplay_core_digest_parts(const CPUState* cpu, uint32_t out[7]);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_av_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
// With null: the SIO blob's size; else the five part digests (sioR, sioP,
// sioM, sioT and the rest) and word 4.
uint32_t netplay_sio_digest_parts(uint32_t out[5]);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const CPUState* cpu);

#ifdef __cplusplus
}
#endif
