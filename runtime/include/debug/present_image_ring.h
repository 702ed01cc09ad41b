// The present-image ring: thumbnails, 120 rows high and at most 720 wide in
// RGB565, of the last 600 presented pictures, addressed by frame or by a
// 1-based sequence number. The software presenter feeds it; its 99 MiB
// block is allocated on the first push the ring accepts. Capture marks
// freeze it.
//
// It accepts pushes while the debug server listens (its only reader) unless
// PSX_PRESENT_IMAGE_RING turns it off ("0...") or on (any other value).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRESENT_IMAGE_RING_CAPACITY 600
#define PRESENT_IMAGE_RING_HEIGHT 120
#define PRESENT_IMAGE_RING_MAX_W 720

// 1 when a push would be stored now.
int present_image_ring_accepting(void);
// The thumbnail width for a w x h source (0 when either is <= 0).
int present_image_ring_thumb_w(int w, int h);
// A ready thumbnail of 120 rows of RGBA bytes (width 1..720).
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride_bytes, int flip);
// A whole 0x00RRGGBB image, box-averaged down to a thumbnail.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels);
int present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
// 1 with a new RGB888 buffer (free() it) of w x 120 pixels.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* w, int* h);
int present_image_ring_get_sequence_rgb(uint32_t seq, uint8_t** rgb, int* w, int* h, uint32_t* frame);
// The ring's switch decided anew and its records emptied (tests); on: -1
// decides from the server and the environment, 0 off, 1 on.
void present_image_ring_reset_for_tests(int on);

#ifdef __cplusplus
}
#endif
