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
#ifdef __cplusplus
}
#endif
