// The arithmetic of the Vulkan backend that needs no device: the queue of
// VRAM rectangles waiting to be uploaded, the clipping of VRAM copies, the
// letterbox of a presented picture and the performance ring with its JSON.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VkbDirtyRect {
  int32_t valid;
  int32_t x0, y0, x1, y1;  // inclusive VRAM coordinates
} VkbDirtyRect;

typedef struct VkbUploadQueue {
  VkbDirtyRect r[64];
  int32_t n;
} VkbUploadQueue;

// Queues an inclusive rectangle (x1, y1 clamped to 1023, 511; an empty one
// is ignored), merged into the first pending rectangle it fits, contains,
// or extends along a shared row or column span. Returns 1 when the queue
// holds 64 rectangles and this one found no place: the caller flushes the
// queue and adds it again (a queue that cannot be flushed is replaced by
// the bounding box of everything with vkb_upq_add_bounding).
int vkb_upq_add(VkbUploadQueue* q, int x0, int y0, int x1, int y1);
void vkb_upq_add_bounding(VkbUploadQueue* q, int x0, int y0, int x1, int y1);
// A CPU-to-VRAM transfer that wraps at the VRAM edges: up to four pieces.
// add is called for each piece ([x0, x1] x [y0, y1], inclusive).
void vkb_upq_split_transfer(int x, int y, int w, int h, void (*add)(void* user, int x0, int y0, int x1, int y1),
                            void* user);

// A VRAM-to-VRAM copy clipped without wrap-around: 0 when nothing is left,
// else 1 with the width and height to copy.
int vkb_copy_clip(int src_x, int src_y, int dst_x, int dst_y, int w, int h, int* out_w, int* out_h);

// The destination of a num:den picture in a W x H window: pillarboxed when
// the window is wider, letterboxed otherwise.
void vkb_letterbox(int W, int H, int num, int den, int* x0, int* y0, int* x1, int* y1);
// A CPU picture of h lines below 240 keeps its proportion to a 240-line
// frame inside the rectangle (y0, y1 adjusted in place).
void vkb_letterbox_lines(int h, int* y0, int* y1);

typedef struct VkbFrameStats {
  uint32_t f;
  uint64_t qpc;
  uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
      tex, wide, wclr;
} VkbFrameStats;

typedef struct VkbPerfRing {
  VkbFrameStats ring[256];
  uint32_t head;  // records ever written
  uint32_t present_idx;
} VkbPerfRing;

// Closes one record: numbered, stamped with qpc and stored.
void vkb_perf_close(VkbPerfRing* r, VkbFrameStats* cur, uint64_t qpc);
// The last min(max_records, written, 256) records as a JSON array, oldest
// first; a record that does not fit ends the array early. Always leaves room
// for "]" and the terminating NUL; returns the length (0 when size < 3).
int vkb_perf_json(const VkbPerfRing* r, char* buffer, int size, int max_records);

#ifdef __cplusplus
}
#endif
