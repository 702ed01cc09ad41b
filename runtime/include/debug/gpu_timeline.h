// The GPU timeline: one ring of 32,768 events from the GPU core, the DMA
// controller, the presenters and the display ring, stamped with the guest
// cycle and the debug frame counter, so that a client can see in which
// order vblank, display changes, drawing lists and presents came.
//
// Producers below the debug floor note through the core's
// gpu_timeline_note (psx_debug.h), which forwards here. A note is a few
// stores and one atomic add; it may come from the emulation thread and
// from the OpenGL render thread, and an event read while it is written
// may mix two notes. Capture marks freeze the ring: notes are then dropped
// and not counted.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  GPU_TL_VBLANK = 1,        // a: interlace field after the toggle
  GPU_TL_DISP_START = 2,    // a, b: VRAM x, y of the display start
  GPU_TL_DRAW_AREA = 3,     // a, b: left, top
  GPU_TL_LL_START = 4,      // a: linked-list start address
  GPU_TL_LL_END = 5,        // a: nodes read, b: words sent
  GPU_TL_PRESENT = 6,       // a: path (1 GL wide, 3 software, 4 GL repeat, 5 GL VRAM, 6 Vulkan VRAM), b: (y << 16) | x
  GPU_TL_PRESENT_SKIP = 7,  // a: 1, b: (y << 16) | x
  GPU_TL_DISP_CAPTURE = 8,  // a: 0, b: (display_y << 16) | display_x
  GPU_TL_FILL = 9,          // a: (y << 16) | x, b: (h << 16) | w (w rounded up to 16)
};

typedef struct GpuTimelineEvent {
  uint64_t cycles;  // guest cycle when noted
  uint32_t frame;   // debug frame counter, low 32 bits
  int32_t a, b;
  uint8_t kind;
} GpuTimelineEvent;

#define GPU_TIMELINE_CAPACITY 32768u

// The ring's writer (installed as the core's gpu_timeline_note hook).
void gpu_timeline_note_event(int kind, uint32_t a, uint32_t b);
int gpu_timeline_set_frozen(int frozen);
uint64_t gpu_timeline_total(void);
// 1 with event seq while the ring still holds it.
int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(uint8_t kind);
// Empties the ring (tests).
void gpu_timeline_reset(void);

#ifdef __cplusplus
}
#endif
