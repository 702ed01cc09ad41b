// Two in-place filters over 32-bit ARGB frames that a present path can run
// just before showing a frame: frame blending (each shown frame the mean of
// the current and the previous one, which removes the flicker of games that
// alternate pictures every other frame) and the flash guard (a
// photosensitivity filter that limits abrupt changes of overall brightness
// and holds that limit after a reversal). Rows are stride bytes apart
// (stride >= width * 4). Every operation answers 0 and changes nothing for
// a null state or picture, a width or height of 0 or less, or a short
// stride.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelvaneFrameBlend KelvaneFrameBlend;
KelvaneFrameBlend* kelvane_frame_blend_create(void);
void kelvane_frame_blend_destroy(KelvaneFrameBlend* state);
void kelvane_frame_blend_reset(KelvaneFrameBlend* state);
// Blends with the previous frame and keeps this one; 1 when a previous
// frame of the same size was used.
int kelvane_frame_blend_apply(KelvaneFrameBlend* state, uint32_t* pixels, int width, int height, int stride);
// Blends with the kept frame without replacing it; 1 when blended.
int kelvane_frame_blend_apply_holding(KelvaneFrameBlend* state, uint32_t* pixels, int width, int height, int stride);

#define KELVANE_FLASH_GUARD_DEFAULT_LIMIT 12
#define KELVANE_FLASH_GUARD_HOLD 44

typedef struct KelvaneFlashGuard KelvaneFlashGuard;
typedef struct KelvaneFlashGuardStats {
  uint64_t frames;
  uint64_t limited;
  uint64_t flashes;
  uint32_t peak_step;
  uint32_t hold_active;
} KelvaneFlashGuardStats;
KelvaneFlashGuard* kelvane_flash_guard_create(void);
void kelvane_flash_guard_destroy(KelvaneFlashGuard* state);
void kelvane_flash_guard_set_limit(KelvaneFlashGuard* state, int limit);  // clamped to 0..255; 0 off
int kelvane_flash_guard_get_limit(const KelvaneFlashGuard* state);
void kelvane_flash_guard_reset(KelvaneFlashGuard* state);
// 1 when the frame was changed.
int kelvane_flash_guard_apply(KelvaneFlashGuard* state, uint32_t* pixels, int width, int height, int stride);
void kelvane_flash_guard_get_stats(const KelvaneFlashGuard* state, KelvaneFlashGuardStats* out);

#ifdef __cplusplus
}
#endif
