// Texture banks: images plugins hand over (up to 1024 x 512 16-bit pixels)
// that bank draw packets in texture packet memory sample in place of VRAM.
// A bank draw is a 9-word shaded textured triangle (GP0 0x34-0x37) whose
// bank id sits in the top bytes of its second (low byte) and third (high
// byte) colour words; "1PTH" (0x48545031) after it starts a trailer of
// three perspective weights and six precise vertex positions.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MOD_TEXTURE_BANK_PRECISION_TAG 0x48545031u

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
// Called with a bank id when an undefined bank is needed; it is expected
// to define the bank.
typedef void (*ModTextureBankResolver)(uint32_t bank);
void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int enabled);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

// The bank's pixels (rows of width pixels, as VRAM rows are) and size, or
// null with 0 x 0 while it is undefined.
const uint16_t* mod_texture_bank_pixels(uint32_t bank, uint32_t* width, uint32_t* height);
int mod_texture_packet_bank(uint32_t address, const uint32_t* words, int32_t count);
int mod_texture_packet_precision(uint32_t address, float weights[3], float positions[6]);
int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t semi_mode);
int mod_texture_banks_begin_session(int clear);
int mod_texture_banks_reset_session(void);

// The renderer's own textures of banks [first, first + count) are dropped
// through this (the OpenGL renderer installs it; null: none to drop).
void mod_texture_banks_set_renderer_forget(void (*forget)(uint32_t first, uint32_t count));
// Bytes held by all defined banks.
uint32_t mod_texture_bank_bytes(void);

#ifdef __cplusplus
}
#endif
