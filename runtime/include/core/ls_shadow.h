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
void ls_suppress_begin(void);
void ls_suppress_end(void);
// An exception was entered: a recording that saw one cannot be replayed.
void ls_note_exception_entry(void);
void ls_set_current_pc(uint32_t pc);

// The overlay shadow: record the interpreted run, then replay the native
// one against the trace. Each begin refuses (0) while another user holds
// the trace. record_end: 1 when the trace is complete (no overflow, no store
// that bypassed the hooks). replay_end: 1 when the replay matched and used
// the whole trace; the first mismatch's kind (1 read address, 2 write
// address or kind, 3 write value), pc, address, expected and actual values.
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* count, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* index, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);

void ds_note_read(uint32_t address, int width);
void ds_note_write(uint32_t address, int width);
void ds_note_dma_write(void);

#ifdef __cplusplus
}
#endif
