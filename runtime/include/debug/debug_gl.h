// What the debug server's OpenGL commands read of the renderer, a floor it
// cannot call: start-up installs the table; with none (or an empty slot)
// the commands answer "GL pipeline inactive" or an empty ring.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DebugGlPresent {
  uint32_t frame, ticks;
  int kind;
  int src[4], dst[4];
  int out_rgb[3], gl_error;
  int src_rgb[3], src_probed;
} DebugGlPresent;

typedef struct DebugGlHooks {
  // Milliseconds on the clock the present records' times use.
  uint64_t (*now_ms)(void);
  uint64_t (*coh_total)(void);
  // 1 with the event while it is held.
  int (*coh_get)(uint64_t seq, uint32_t* frame, int* kind, int rect[4]);
  uint64_t (*pres_total)(void);
  int (*pres_get)(uint64_t seq, DebugGlPresent* out);
  // w x h VRAM words of the GPU copy; 1 read.
  int (*fbo_peek)(int x, int y, int w, int h, uint16_t* out);
  // GPU-dirty flag, pending uploads (count and box) and pending pack.
  void (*diag)(int* gpu_dirty, int pending[5], int pack[5]);
  // Mismatch count, box, samples (x, y pairs; CPU << 16 | GPU); samples + 1,
  // 0 without a pipeline.
  int (*vram_diff)(int* count, int bbox[4], int xy[16], uint32_t values[8]);
} DebugGlHooks;

void debug_server_set_gl_hooks(const DebugGlHooks* hooks);

#ifdef __cplusplus
}
#endif
