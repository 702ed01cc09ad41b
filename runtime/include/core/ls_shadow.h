// Load/store shadow (lockstep recording and replay) and data-shard
// recording, as the bus calls them.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// g_ls_mode (1 recording, 2 replaying), g_ls_replay_active and
// g_ds_recording are declared in psx_cpu.h.
extern int g_ls_suppress_record;

// Replay: returns the recorded value of the read; recording: notes the
// value read.
uint32_t ls_read_hook(uint32_t address, int width, uint32_t value);
void ls_write_hook(uint32_t address, int width, uint32_t value);
void ls_shadow_record_unreplayable(void);

void ds_note_read(uint32_t address, int width);
void ds_note_write(uint32_t address, int width);
void ds_note_dma_write(void);

#ifdef __cplusplus
}
#endif
