// Guest services for plugins: calling guest functions, writing guest RAM,
// sound RAM and VRAM, completing CD reads from resident data, and the SPU's
// sample banks and private voices. Every service that changes the machine
// refuses (0, nothing done) while a host-output hook runs in an own-view
// netplay session.
#pragma once

#include <stdint.h>

#include "devices/spu.h"
#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the guest function at target until it returns to return_address and
// answers its v0; the caller's registers, pending PC, hi and lo are put back.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// As psx_mod_call_guest inside an uncharged cycle window of budget cycles:
// the guest time spent is rolled back unless the call overran the budget
// (overrun 1) or a window was already open (the call then runs charged).
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int32_t* overrun);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget,
                                              int32_t* overrun, uint64_t* cycles);

int psx_mod_host_write_ram(uint32_t address, const uint8_t* data, uint32_t length);
int psx_mod_dma_write_ram(uint32_t address, const uint8_t* data, uint32_t length, int32_t tag);
int psx_mod_spu_upload(uint32_t spu_address, uint32_t ram_address, uint32_t length, int finish);
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t ram_address);
int psx_mod_resident_cd_read(uint32_t ram_address, const uint8_t* data, uint32_t first_lba, uint32_t count);
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data);

int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length);
uint32_t psx_mod_spu_sample_bank_epoch(void);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(int voice, int16_t left, int16_t right);
uint32_t psx_mod_spu_private_voice_active(void);
int psx_mod_spu_private_voice_claim(uint64_t owner, uint32_t mask);
int psx_mod_spu_private_voice_release(uint64_t owner, uint32_t mask);
uint64_t psx_mod_spu_private_voice_owner(int voice);
int psx_mod_spu_private_voice_play_owned(uint64_t owner, int voice, int bank, const SpuPrivateVoiceParams* params,
                                         int mode);
int psx_mod_spu_private_voice_stop_owned(uint64_t owner, uint32_t mask);
int psx_mod_spu_private_voice_volume_owned(uint64_t owner, int voice, int16_t left, int16_t right);

#ifdef __cplusplus
}
#endif
