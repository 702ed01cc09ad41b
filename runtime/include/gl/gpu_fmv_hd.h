// HD FMV replacement: recognises which frame of which movie a 24-bit
// display shows (a luminance thumbnail against tables prepared offline)
// and hands back a pre-rendered high-definition frame instead. The frames
// (JPEG or PNG) are decoded ahead by six worker threads into a 32-slot
// cache.
//
// Folder ("fmv_hd" beside the program, or PSX_FMV_HD_DIR; "0" turns it
// off): "liste.txt" names one movie folder per line; each holds
// "index.bin" and "frames/%06d.jpg" (or .png) per HD frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FmvHdContext {
  uint64_t guest_cycle;
  uint64_t host_frame;
  uint64_t epoch;              // the FMV timeline's epoch
  uint64_t stream_generation;  // the CD stream's generation
  uint32_t stream_lba;         // first sector of the stream being read
  uint32_t delivered_lba;      // last sector delivered
  uint32_t decode_serial;      // MDEC decode count
} FmvHdContext;

typedef struct FmvHdFrame {
  const uint32_t* pixels;  // RGBA bytes in memory order, rows top to bottom
  int width, height;
  uint32_t serial;         // grows when the frame changes
} FmvHdFrame;

// pixels: w x h words with blue in the low byte, rows top to bottom; the
// first visible_w columns are the picture. 1 with out filled when an HD
// frame is ready (valid until the next lookup or shutdown).
int gpu_fmv_hd_lookup(const uint32_t* pixels, int w, int h, int visible_w, const FmvHdContext* ctx,
                      FmvHdFrame* out);
void gpu_fmv_hd_reset_tracking(void);
void gpu_fmv_hd_shutdown(void);
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
int gpu_fmv_hd_debug_json(char* buf, size_t size);
// Number of accepted movies (0 before the first lookup or when off).
int gpu_fmv_hd_movie_count(void);

#ifdef __cplusplus
}
#endif
