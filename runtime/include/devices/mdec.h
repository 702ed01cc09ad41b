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

// ---- Diagnostics (debug server); reading changes nothing ----
typedef struct MdecDebugState {
  uint32_t command, expected_halfwords, input_count, output_size, output_pos;
  uint8_t output_depth, output_signed, output_bit15, busy, input_full, enable_dma_in, enable_dma_out;
  uint32_t last_status;
  MdecDecodeInfo decode;
} MdecDebugState;
void mdec_debug_get_state(MdecDebugState* out);

// The event trace: event n in slot n & 0xFFF.
enum {
  MDEC_EV_RESET = 1,
  MDEC_EV_CTRL_WRITE = 2,
  MDEC_EV_CMD_BEGIN = 3,
  MDEC_EV_CMD_DONE = 4,
  MDEC_EV_DECODE_DONE = 5,
  MDEC_EV_DMA_IN_START = 6,
  MDEC_EV_DMA_IN_END = 7,
  MDEC_EV_DMA_OUT_START = 8,
  MDEC_EV_DMA_OUT_END = 9,
  MDEC_EV_OUTPUT_DRAINED = 10,
  MDEC_EV_READ_UNDERFLOW = 11
};
#define MDEC_TRACE_ENTRIES 4096u
typedef struct MdecEvent {
  uint64_t seq;
  uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks,
      blocks, stop_reason, underruns;
} MdecEvent;
uint64_t mdec_debug_get_event_total(void);
// Copies the events still held with lo <= sequence < hi, oldest first, at
// most max of them; returns the number copied.
uint32_t mdec_debug_copy_events(uint64_t lo, uint64_t hi, MdecEvent* out, uint32_t max);
// Forgets the trace (ring zeroed, counter 0).
void mdec_debug_clear(void);
#ifdef __cplusplus
}
#endif
