// The presentation-GPU interface: an outside provider may take over what
// the window shows by handing the renderer lists of triangles with their
// draw state, re-rendered against reference-counted snapshots of VRAM into
// an output target at the output scale. Around this: VRAM snapshots (16
// shared versions of the current words, 64 history entries), asynchronous
// snapshot requests, readback of the output and export of a snapshot's
// words. No provider is registered in this build.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The draw state of one or more triangles (48 bytes).
typedef struct PgpuDrawState {
  uint64_t snapshot;  // a held version or history entry when textured
  uint32_t flags;     // bit 0 textured, 1 raw texture, 2 set mask, 3 test mask, 4 passed on
  uint32_t packed20;  // passed to the textured program (at most 0xFFFFF)
  uint16_t texpage;   // colour depth bits 7-8, page x bits 0-3, page y bit 4
  uint16_t clut_x, clut_y;
  int16_t semi;       // -1 none, 0..3
  int16_t clip[4];    // x0, y0, x1, y1 inclusive, VRAM pixels
  uint16_t params[4]; // each at most 255, passed to the textured program
  uint8_t selector;   // at most 3
  uint8_t reserved[7];
} PgpuDrawState;

typedef struct PgpuVertex {
  double x, y, z;  // VRAM pixels; |x|, |y| <= 1e7; 0 <= z <= 1e7
  float u, v, r, g, b, extra;
} PgpuVertex;

// One triangle (160 bytes).
typedef struct PgpuPrimitive {
  uint8_t reserved[8];
  uint32_t state;  // index into the draw states
  uint8_t flags;   // bit 2 selects the second packing of the textured attributes
  uint8_t spare[3];
  PgpuVertex v[3];
} PgpuPrimitive;

// The provider: asked for the frame of the display area (x, y, w, h);
// fills out_rect with the VRAM area its output shows; non-zero: use it.
typedef int (*PgpuProvider)(void* user, int x, int y, int w, int h, int unchanged, int out_rect[4]);
typedef void (*PgpuSnapshotCallback)(void* user, uint64_t id);

void psx_presentation_gpu_set_provider(PgpuProvider provider, void* user);
void psx_presentation_gpu_acquire(void);
uint64_t psx_presentation_gpu_output_version(void);
int psx_presentation_gpu_output_ready(uint64_t version);
uint64_t psx_presentation_gpu_snapshot(void);
int psx_presentation_gpu_snapshot_async(PgpuSnapshotCallback callback, void* user);
int psx_presentation_gpu_history_replace_async(uint64_t old_id, PgpuSnapshotCallback callback, void* user);
int psx_presentation_gpu_retain(uint64_t id);
void psx_presentation_gpu_release(uint64_t id);
int psx_presentation_gpu_snapshot_read_vram(uint64_t id, uint16_t* out);
int psx_presentation_gpu_render(const PgpuPrimitive* prims, uint32_t prim_count, const PgpuDrawState* states,
                                uint32_t state_count);
int psx_presentation_gpu_read_rgba(uint8_t* out, uint64_t out_bytes, int x, int y, int w, int h);
int psx_presentation_gpu_write_png(const char* path, int x, int y, int w, int h);
void psx_presentation_gpu_history_set_shutdown(void (*hook)(void));
int psx_presentation_gpu_test_versions(void);

#ifdef __cplusplus
}
#endif
