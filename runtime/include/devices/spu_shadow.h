// The enhanced SPU mix ("spu_hq"): beside the normal mix the sample engine
// records, per output sample and voice, the four source samples around the
// playback position, the fractional position, the envelope and the
// volumes; after each block the voices are mixed again with cubic
// (Catmull-Rom) interpolation in floating point. A statistical verifier
// compares the loudness envelope of that mix with the normal one; only
// while it has proven that they agree does the enhanced mix replace the
// block, and it goes back to the normal mix, with the reason logged, when
// they stop agreeing. While CD audio flows the normal mix passes unchanged
// (the enhanced mix cannot reproduce it).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_SHADOW_TAP_FRAMES 2048
#define SPU_SHADOW_VOICES 48

typedef struct SpuShadowTapVoice {
  int16_t x[4];  // x[n-1], x[n], x[n+1], x[n+2] of the current block
  float t;       // fractional position (pitch counter phase / 4096)
  uint16_t env;
  int16_t vol_l, vol_r;  // the normal mix's voice volumes, halved
  uint8_t valid;         // the voice produced a sample in this frame
} SpuShadowTapVoice;

typedef struct SpuShadowTapFrame {
  SpuShadowTapVoice voice[SPU_SHADOW_VOICES];
  int16_t main_l, main_r;  // main volumes, halved
  int32_t enabled;         // SPUCNT enable bit
} SpuShadowTapFrame;

typedef struct SpuShadowInfo {
  int32_t enabled, proven;
  uint64_t reverts;
  float correlation, level_ratio, gain;
  char message[160];
} SpuShadowInfo;

typedef struct ShadowVerifier {
  float env[4];  // smoothed: canonical left, right, enhanced left, right
  float canon[1024][2];
  float shadow[1024][2];
  uint32_t points, since_point, failures;
  float gain;
  uint8_t calibrated;
  float ratio_samples[3];
  uint32_t ratio_count;
  uint8_t proven;
  uint32_t passes_required, passes;
  uint64_t reverts;
  char message[160];
  float last_correlation, last_ratio;
  uint8_t soft;
} ShadowVerifier;

// The enhanced-audio option (start-up); forgets the cached decision.
void spu_shadow_set_enabled(int on);
// PSX_AUDIO_SHADOW when set ("1", "t", "y", "o" in either case: on), else
// the option; decided once until the option is set again.
int spu_shadow_enabled(void);
// spu_init's reset; returns the decision.
int spu_shadow_reset(void);
// After the normal mix of a block of n stereo frames: may replace it.
void spu_shadow_process(int16_t* block, int n);
void spu_shadow_get_info(SpuShadowInfo* out);

// ---- The tap, written by the sample engine ----
extern int g_spu_shadow_tap_on;  // recording in this block
SpuShadowTapFrame* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
// Starts a block's recording (zeroes the tap when on).
void spu_shadow_tap_begin(void);
// The current frame's record of voice v (null past the tap's end).
SpuShadowTapVoice* spu_shadow_tap_voice(int v);
// Closes the current frame with the main volumes and the enable bit.
void spu_shadow_tap_end_frame(int16_t main_l_half, int16_t main_r_half, int enabled);

// ---- The verifier (exposed for tests) ----
void shadow_verifier_init(ShadowVerifier* v);
// One sample (full scale 1.0): 0 no verdict, 1 pass, 2 fail.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

#ifdef __cplusplus
}
#endif
