// Where the intro sequence keeps its ordering tables in guest RAM, as game
// hooks note them: the wood-batch table (optionally tagged by the part of
// the intro that draws into it) and a sibling table. Addresses outside the
// 32 KB window 0x800F0000-0x800F7FFF, or not word-aligned, are ignored.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tags: four characters packed little-endian, the first in the low byte.
#define PSX_INTRO_TAG_CODE 0x45444F43u  // "CODE"
#define PSX_INTRO_TAG_GLOW 0x574F4C47u  // "GLOW"
#define PSX_INTRO_TAG_BOX 0x5F584F42u   // "BOX_"

void psx_intro_note_wood_batch_ot(uint32_t address);
void psx_intro_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
// The most specific table noted: "CODE", then "GLOW", then "BOX_", then the
// untagged one; 0 when none.
uint32_t psx_intro_wood_batch_ot(void);
void psx_intro_note_sibling_ot_hint(uint32_t address);
uint32_t psx_intro_sibling_ot_hint(void);

#ifdef __cplusplus
}
#endif
