// Motion decoder (0x1F801820 command/data, 0x1F801824 control/status) and
// its DMA side (channel 0 input, channel 1 output).
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Reset plus the start-up check of the fast transform and colour paths
// (a mismatch logs a problem and keeps the reference paths).
void mdec_init(void);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n);
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t n);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

uint32_t mdec_get_decode_count(void);
// 1 when a colour decode ended at most n x 338688 + 169344 cycles ago.
int mdec_recently_active(uint32_t n);
uint64_t mdec_color_age_cycles(void);
// 1 when the start-up check chose the fast paths, 0 for the reference ones.
int mdec_fast_paths_active(void);

// Counters of the last decode (diagnostics).
typedef struct MdecDecodeInfo {
  uint32_t macroblocks;
  uint32_t blocks;
  uint32_t stop_reason;  // 1 input used up; 2-7 colour block k-1 missing; 4 mono block missing
  uint32_t input_pos;
  uint32_t input_end;
  uint32_t dma_in_words;
  uint32_t dma_out_words;
  uint32_t dma_read_underflows;
} MdecDecodeInfo;
void mdec_get_decode_info(MdecDecodeInfo* out);

// ---- State image (save states, rewind, state digests) ----
// Version 2, 340 bytes plus the parameter halfwords received and the whole
// output buffer; version-1 images also load.
uint32_t mdec_snapshot_bytes(void);  // 0 when the image would not fit 32 bits
// Writes mdec_snapshot_bytes() bytes; nothing for a null buffer.
void mdec_snapshot_write(uint8_t* buffer);
// 1 when the image would be accepted.
int mdec_snapshot_validate(const uint8_t* buffer, uint32_t length);
// 1 restored; 0 refused, the decoder unchanged.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length);

// ---- Diagnostics (debug server) ----
typedef struct MdecDebugState {
  uint32_t command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
      output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks,
      decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words,
      dma_read_underflows;
} MdecDebugState;
#define MDEC_TRACE_ENTRIES 4096u
typedef struct MdecTraceEntry {
  uint64_t seq;
  uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks,
      blocks, stop_reason, underruns;
} MdecTraceEntry;
void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total(void);
// Records with sequence in [max(first, total - 4096), min(end, total)), at
// most max.
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceEntry* out, uint32_t max);
void mdec_debug_clear(void);
#ifdef __cplusplus
}
#endif
