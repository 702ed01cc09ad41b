/* The tune: three SPU voices (lead, bass, hi-hat) playing ADPCM sounds
   that DMA channel 4 put into sound RAM, lead and hi-hat sent to the
   reverb; plus the SPU's CD audio input for CD-DA and XA. */
#pragma once
#include <stdint.h>

#include "data_format.h"

#define SOUND_RAM_FIRST 0x1000u  /* below: the SPU's capture buffers */
#define SOUND_REVERB_BASE 0x7D000u

/* Uploads the sounds of DATA.BIN (data = the whole file) and sets up the
   mixer and the reverb; returns the bytes uploaded. */
uint32_t sound_init(const uint8_t* data, const DemoDataHeader* h);
/* Plays the tune's step for timeline frame t (a step every 8 frames). */
void sound_tick(int t);
/* Notes keyed on so far. */
uint32_t sound_notes(void);
/* SPU RAM address of sound i. */
uint32_t sound_address(int i);
