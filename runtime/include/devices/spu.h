// The sound processor (SPU): register window 0x1F801C00-0x1F801FFF, 24
// hardware voices plus 24 private voices for mods, the lazily clocked mixer
// (one stereo sample per 768 CPU cycles), reverb, sound RAM transfers, the
// output ring towards the host, the CD audio ring and the SPU event ring.
// Everything here runs on the emulation thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_OUTPUT_RING_FRAMES 16384u
#define SPU_CD_RING_FRAMES 352800u
#define SPU_CYCLES_PER_SAMPLE 768u
#define SPU_MAX_BLOCK_FRAMES 2048u

// ---- Start-up, registers, clock ----
void spu_init(void);
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read(void);
int spu_irq_can_raise(void);
// Mixes every sample due at the current guest cycle.
void spu_catch_up(void);
// The same for the host pump, which only moves output and, while the SPU
// interrupt is enabled, comes at every sample: then, while none of the
// samples due can hit the interrupt address, up to 255 of them may be left
// for a later call and mixed in one block.
void spu_catch_up_deferred(void);

// ---- Sound RAM transfers (DMA channel 4 calls spu_dma_write / spu_dma_read
// once per word; the direction is the channel's decision) ----
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
uint32_t spu_ram_peek(uint32_t position, void* destination, uint32_t length);
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);

// ---- Output ring (44100 Hz stereo frames for the host pump) ----
typedef int (*SpuOutputGateFn)(void);                     // nonzero: do not deliver
typedef void (*SpuPcmOverlayFn)(int16_t* frames, uint32_t n);  // mixes into the block in place
int spu_output_available(void);
uint32_t spu_output_pop(int16_t* destination, uint32_t n);
void spu_output_drop(uint32_t n);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);
void spu_set_output_gate(SpuOutputGateFn gate);
void spu_set_pcm_overlay(SpuPcmOverlayFn overlay);
int spu_output_suppressed(void);

// ---- CD audio ring (44100 Hz frames from the CD-ROM drive) ----
void spu_cd_audio_push(const int16_t* frames, uint32_t n);
void spu_cd_audio_reset(void);
int spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* destination);
int spu_cd_snapshot_validate(const uint8_t* source, uint32_t size);
int spu_cd_snapshot_read(const uint8_t* source, uint32_t size);

// ---- Sample banks and private voices (mod services) ----
typedef struct SpuPrivateVoiceParams {
  uint16_t volume_left;
  uint16_t volume_right;
  uint16_t pitch;        // 0x1000 = 44100 Hz
  uint16_t start;        // start address / 8 inside the bank
  uint16_t adsr1;
  uint16_t adsr2;
  uint16_t env_level;    // not read
  uint16_t repeat;       // repeat address / 8
} SpuPrivateVoiceParams;

int spu_register_sample_bank(int bank, const void* data, uint32_t length);
uint32_t spu_sample_bank_epoch(void);
int spu_bind_next_voice_bank(int voice, int bank);
int spu_private_voice_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode);
int spu_private_voice_play_owned(uint64_t owner, int voice, int bank,
                                 const SpuPrivateVoiceParams* params, int mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_stop_owned(uint64_t owner, uint32_t mask);
int spu_private_voice_volume(int voice, int16_t left, int16_t right);
int spu_private_voice_volume_owned(uint64_t owner, int voice, int16_t left, int16_t right);
int spu_private_voice_claim(uint64_t owner, uint32_t mask);
int spu_private_voice_release(uint64_t owner, uint32_t mask);
uint64_t spu_private_voice_owner(int voice);
uint32_t spu_private_voice_active(void);

// ---- Snapshot (SPU registers, voices, reverb, clock phase) ----
#define SPU_SNAPSHOT_SHORT 3312
#define SPU_SNAPSHOT_SHORT_PHASE 3316
#define SPU_SNAPSHOT_LONG 6648
#define SPU_SNAPSHOT_LONG_PHASE 6652
int spu_snapshot_bytes(void);
void spu_snapshot_write(uint8_t* destination);
int spu_snapshot_len_ok(int length);
int spu_snapshot_validate(const uint8_t* source, uint32_t length);
int spu_snapshot_read(const uint8_t* source, uint32_t length);
// CRC-32s of the current blob in three parts, to tell which part two
// machines disagree on: bytes 0-511 (the register file), 512-3247 (the
// voices) and the rest (reverb, private voices, clock phase).
typedef struct SpuSnapshotDigests {
  uint32_t registers, voices, rest;
} SpuSnapshotDigests;
void spu_snapshot_part_digests(SpuSnapshotDigests* out);

// ---- SPU event ring and state getters (diagnostics) ----
enum SpuEventKind {
  SPU_EVENT_KEYON = 1,
  SPU_EVENT_KEYOFF = 2,
  SPU_EVENT_END_STOP = 3,
  SPU_EVENT_END_LOOP = 4,
  SPU_EVENT_IRQ = 5,
};

typedef struct SpuEvent {
  uint64_t seq;
  uint32_t frame;
  uint8_t kind;
  uint8_t voice;  // 0-47, 255 for an interrupt
  uint16_t pitch;
  uint32_t address;
  uint16_t adsr1;
  uint16_t adsr2;
  uint16_t volume_left;
  uint16_t volume_right;
  uint32_t unused;
} SpuEvent;

#define SPU_EVENT_RING_RECORDS 0x100000u
void spu_event_record(int kind, int voice, uint32_t address);
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset(void);
// Host frame number stamped into later SPU events (the frame loop's counter).
void spu_event_note_frame(uint32_t frame);

typedef struct SpuVoiceState {
  uint32_t active;
  uint16_t volume_left, volume_right, pitch, start, adsr1, adsr2, repeat;
  uint32_t cur_addr;
  uint32_t repeat_addr;
  uint8_t flags;
  uint8_t sample_idx;
  uint16_t phase;
  int16_t env;
  uint8_t env_phase;
  int16_t cur_volume_left, cur_volume_right;
  int32_t bank;
  int32_t next_bank;
  uint8_t mode;  // hardware: (EON << 1) | NON; private: the play mode
} SpuVoiceState;

typedef struct SpuGlobalState {
  uint16_t spucnt;
  uint16_t main_volume_left, main_volume_right;
  uint32_t kon_latch, koff_latch;
  uint32_t pmon, non, eon;
  uint32_t endx;
  uint32_t active_mask;
  uint8_t irq_flag;
  uint8_t reverb_on;
  uint32_t irq_address;
  uint32_t reverb_base;
  uint32_t rev_cur;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  uint32_t sweep_left_mask, sweep_right_mask;
  uint32_t main_sweep_mode;
} SpuGlobalState;

typedef struct SpuDebugInfo {
  uint16_t spucnt;
  uint32_t active_mask;
  int16_t main_volume_left, main_volume_right;
  int16_t cd_volume_left, cd_volume_right;
  uint32_t key_on_count;
  uint64_t render_frames;
  uint64_t nonzero_frames;
  int32_t last_peak;
  int32_t peak;
  uint32_t cd_frames;
  uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
} SpuDebugInfo;

void spu_get_voice_state(int voice, SpuVoiceState* out);
int spu_get_private_voice_state(int voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_debug_info(SpuDebugInfo* out);
uint64_t spu_render_blocks(void);

#ifdef __cplusplus
}
#endif
