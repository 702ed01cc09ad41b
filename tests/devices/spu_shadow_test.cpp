// The enhanced mix's verifier on hand-made loudness envelopes: a window is
// 65,536 samples (1,024 points of a smoothed envelope, one every 64
// samples); a copy of the canonical signal passes, a silent one gives no
// verdict, a steady level ratio calibrates the gain, and three failing
// windows while proven revert with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/spu_shadow.h"

namespace {

constexpr int kWindow = 65536;

// A tone whose loudness swells and fades (so the envelope is not flat).
float tone(int i, float level) {
  const float swell = 0.5f + 0.5f * std::sin(static_cast<float>(i) * 2.0f * 3.14159265f / 20000.0f);
  return level * swell * std::sin(static_cast<float>(i) * 0.05f);
}

// Feeds one window; returns the verdict of its last sample (the analysis).
int window(ShadowVerifier* v, int start, float canon_level, float shadow_level, bool shadow_noise = false) {
  int verdict = 0;
  uint32_t lcg = 12345u + static_cast<uint32_t>(start);
  for (int i = 0; i < kWindow; ++i) {
    const float c = tone(start + i, canon_level);
    float s = tone(start + i, shadow_level);
    if (shadow_noise) {
      lcg = lcg * 1664525u + 1013904223u;
      s = shadow_level * (static_cast<float>(lcg >> 8) / 16777216.0f - 0.5f) *
          (0.5f + 0.5f * std::sin(static_cast<float>(i) * 0.002f + 1.3f));
    }
    const int r = shadow_verifier_judge(v, c, c, s, s);
    if (i + 1 < kWindow) { EXPECT_EQ(r, 0) << "a verdict before the window is full, sample " << i; }
    verdict = r;
  }
  return verdict;
}

TEST(SpuShadowVerifier, AFaithfulMixPassesAndIsProven) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  EXPECT_FLOAT_EQ(v.gain, 1.0f);
  EXPECT_EQ(v.passes_required, 1u);
  EXPECT_EQ(window(&v, 0, 0.3f, 0.3f), 1);
  EXPECT_EQ(v.proven, 1);
  EXPECT_NEAR(v.last_ratio, 1.0f, 1e-3);
  EXPECT_GT(v.last_correlation, 0.99f);
}

TEST(SpuShadowVerifier, SilenceGivesNoVerdict) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  // Mean envelope of the quiet tone: well below 0.002 of full scale.
  EXPECT_EQ(window(&v, 0, 0.002f, 0.002f), 0);
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(v.passes, 0u);
}

TEST(SpuShadowVerifier, ASteadyRatioCalibratesTheGain) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(window(&v, w * kWindow, 0.3f, 0.18f), 0) << w;  // ratio 0.6
  EXPECT_EQ(v.calibrated, 1);
  EXPECT_NEAR(v.gain, 1.0f / 0.6f, 0.01f);
  EXPECT_EQ(v.proven, 0);
  // Calibrated: a ratio of 0.6 is inside 0.55-1.6 with good correlation.
  EXPECT_EQ(window(&v, 3 * kWindow, 0.3f, 0.18f), 1);
  EXPECT_EQ(v.proven, 1);
}

TEST(SpuShadowVerifier, ThreeFailuresWhileProvenRevertWithTheReason) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  ASSERT_EQ(window(&v, 0, 0.3f, 0.3f), 1);
  ASSERT_EQ(v.proven, 1);
  // Six times too loud: beyond anything calibration would take.
  for (int w = 1; w <= 3; ++w) EXPECT_EQ(window(&v, w * kWindow, 0.3f, 1.8f), 2) << w;
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(v.reverts, 1u);
  EXPECT_EQ(v.passes_required, 2u) << "every revert doubles the passes required";
  const std::string msg = v.message;
  EXPECT_EQ(msg.rfind("shadow/canon correlation ", 0), 0u) << msg;
  EXPECT_NE(msg.find("level ratio 6.00 (driver variant or unsupported feature)"), std::string::npos) << msg;
  // Two passes are needed now.
  EXPECT_EQ(window(&v, 4 * kWindow, 0.3f, 0.3f), 1);
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(window(&v, 5 * kWindow, 0.3f, 0.3f), 1);
  EXPECT_EQ(v.proven, 1);
}

TEST(SpuShadowVerifier, AnUnrelatedEnvelopeAtTheRightLevelIsASoftFailure) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  v.calibrated = 1;  // no calibration path: judge on correlation alone
  EXPECT_EQ(window(&v, 0, 0.3f, 0.6f, true), 2);
  EXPECT_LT(v.last_correlation, 0.5f);
  EXPECT_EQ(v.soft, 1);
  EXPECT_EQ(v.proven, 0);
}

TEST(SpuShadow, OffRecordsNothingAndLeavesTheBlock) {
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(0);
  EXPECT_EQ(spu_shadow_reset(), 0);
  spu_shadow_tap_begin();
  EXPECT_EQ(g_spu_shadow_tap_on, 0);
  EXPECT_EQ(spu_shadow_tap_voice(0), nullptr);
  int16_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  spu_shadow_process(block, 4);
  const int16_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(block, want, sizeof block), 0);
  setenv("PSX_AUDIO_SHADOW", "yes", 1);
  spu_shadow_set_enabled(0);
  EXPECT_EQ(spu_shadow_enabled(), 1) << "the environment decides when set";
  setenv("PSX_AUDIO_SHADOW", "0", 1);
  spu_shadow_set_enabled(1);
  EXPECT_EQ(spu_shadow_enabled(), 0);
  setenv("PSX_AUDIO_SHADOW", "", 1);
  EXPECT_EQ(spu_shadow_enabled(), 0) << "decided once";
  spu_shadow_set_enabled(1);
  EXPECT_EQ(spu_shadow_enabled(), 1) << "empty: the setting decides";
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(0);
}

// Switched while the game runs (the enhanced-audio package's live path):
// the reported state follows at once, a block whose voices were not
// recorded passes unchanged, and a mix switched on again starts unproven.
TEST(SpuShadow, ASwitchWhileRunningReportsAtOnceAndWaitsForARecordedBlock) {
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(0);
  spu_shadow_reset();
  SpuShadowInfo info{};
  spu_shadow_set_enabled(1);
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.enabled, 1);
  EXPECT_EQ(info.proven, 0);
  EXPECT_FLOAT_EQ(info.gain, 1.0f);
  // Switched on during a block: nothing was recorded for it.
  EXPECT_EQ(g_spu_shadow_tap_on, 0);
  int16_t block[8] = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
  const std::vector<int16_t> before(block, block + 8);
  spu_shadow_process(block, 4);
  EXPECT_EQ(std::vector<int16_t>(block, block + 8), before);
  // The next block records.
  spu_shadow_tap_begin();
  EXPECT_EQ(g_spu_shadow_tap_on, 1);
  EXPECT_NE(spu_shadow_tap_voice(0), nullptr);
  spu_shadow_set_enabled(0);
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.enabled, 0);
  spu_shadow_process(block, 4);
  EXPECT_EQ(std::vector<int16_t>(block, block + 8), before);
  spu_shadow_tap_begin();
  EXPECT_EQ(g_spu_shadow_tap_on, 0);
}

}  // namespace
