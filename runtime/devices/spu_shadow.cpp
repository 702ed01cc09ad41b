// The enhanced SPU mix and its verifier. The normal mix stays the
// reference: the enhanced one is heard only while a loudness-envelope
// comparison over windows of 65,536 samples says the two agree (a game's
// sound driver may use features the enhanced mix does not reproduce, and
// then it must not be heard). Everything is static storage, used on the
// emulation thread inside the SPU's block processing.
#include "devices/spu_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"
#include "devices/spu.h"

// Renders a second mix from per-voice data recorded during a block and puts it in the block's
// place once it has tracked the normal mix closely enough. A block follows a fixed order:
// spu_shadow_tap_begin empties the recording, spu_shadow_tap_voice and spu_shadow_tap_end_frame
// fill it sample by sample, and spu_shadow_process renders it, feeds both mixes to the verifier
// and overwrites the block if the proof holds. The verifier's state outlives the block, because a
// window can span many blocks. A reset, a change of the switch or enabled CD audio discards that
// state, so the proof starts over.
int g_spu_shadow_tap_on = 0;

namespace {

SpuShadowTapFrame s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
uint32_t s_shadow_tap_frame = 0;

ShadowVerifier s_verifier;
SpuShadowInfo s_info;
int s_cfg = 0;
// -1 means unresolved: spu_shadow_enabled works the answer out on its next call and keeps it.
int s_enabled = -1;
uint64_t s_cd_consumed = 0;
int s_cd_bypass = 0;
float shadow_l[SPU_SHADOW_TAP_FRAMES];
float shadow_r[SPU_SHADOW_TAP_FRAMES];

// One-pole smoothing over about 1 / 0.0075 = 133 samples, so the envelope follows loudness and not
// the waveform.
constexpr float kSmooth = 0.0075f;
constexpr uint32_t kPointEvery = 64;
constexpr uint32_t kPoints = 1024;
constexpr uint32_t kFirst = 56;  // the first point compared (room for the lags)
// In points: 56 * 64 = 3584 samples. It must not exceed kFirst, or the shadow slice would start
// before its array.
constexpr uint32_t kMaxLag = 56;

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Pearson correlation of a[0..n) and b[0..n); false when a variance is
// too small to count.
bool pearson(const float (*a)[2], const float (*b)[2], uint32_t n, int ch, double* out) {
  double ma = 0, mb = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ma += a[i][ch];
    mb += b[i][ch];
  }
  ma /= n;
  mb /= n;
  double va = 0, vb = 0, cov = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double da = a[i][ch] - ma, db = b[i][ch] - mb;
    va += da * da;
    vb += db * db;
    cov += da * db;
  }
  va /= n;
  vb /= n;
  cov /= n;
  if (va <= 1e-12 || vb <= 1e-12) return false;
  *out = cov / std::sqrt(va * vb);
  return true;
}

// Before the proof, an agreeing window counts towards passes_required; afterwards it takes back
// one earlier failure.
int pass(ShadowVerifier* v) {
  if (v->proven) {
    if (v->failures > 0) --v->failures;
  } else if (++v->passes >= v->passes_required) {
    v->proven = 1;
    v->failures = 0;
  }
  v->soft = 0;
  return 1;
}

// Before the proof, one failure restarts the count of passes; afterwards it takes three failures
// not offset by passes to withdraw the proof.
int fail(ShadowVerifier* v, bool soft) {
  if (v->proven) {
    if (++v->failures >= 3) {
      std::snprintf(v->message, sizeof v->message,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    static_cast<double>(v->last_correlation), static_cast<double>(v->last_ratio));
      // Each revert makes the next proof longer: 1, 2, 4, 8, then 16 agreeing windows in a row.
      v->passes_required = std::min<uint32_t>(v->passes_required * 2, 16);
      v->proven = 0;
      v->passes = 0;
      v->failures = 0;
      ++v->reverts;
    }
  } else {
    v->passes = 0;
  }
  v->soft = soft ? 1 : 0;
  return 2;
}

// Keeps the last three ratios and sets the gain once they lie within 10% of their mean; until then
// the window gives no verdict.
int calibrate(ShadowVerifier* v, float ratio) {
  v->ratio_samples[v->ratio_count % 3] = ratio;
  ++v->ratio_count;
  if (v->ratio_count < 3) return 0;
  const double m = (static_cast<double>(v->ratio_samples[0]) + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0;
  for (float s : v->ratio_samples)
    if (std::fabs(s / m - 1.0) >= 0.1) return 0;
  // The ratio was measured with the current gain applied, so the gain is divided, not replaced:
  // gain 1 and mean 0.5 give 2. A mean of 0.2 asks for 5 but is held at 4, leaving later ratios
  // near 0.8.
  v->gain = static_cast<float>(std::clamp(v->gain / m, 0.25, 4.0));
  v->calibrated = 1;
  v->failures = 0;
  return 0;
}

// Judges a full window by shape (correlation) and level (ratio). Returns 0 for no verdict, 1 for a
// pass, 2 for a failure.
int analyse(ShadowVerifier* v) {
  double sum[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < kPoints; ++i) {
    sum[0] += v->canon[i][0];
    sum[1] += v->canon[i][1];
    sum[2] += v->shadow[i][0];
    sum[3] += v->shadow[i][1];
  }
  const double level = (sum[0] / kPoints + sum[1] / kPoints) / 2.0;
  if (level < 0.002) return 0;  // too quiet to judge
  const double ratio = ((sum[2] / kPoints + sum[3] / kPoints) / 2.0) / level;
  // A flat canonical envelope correlates with anything of its level.
  double dev = 0;
  for (int ch = 0; ch < 2; ++ch) {
    const double m = sum[ch] / kPoints;
    for (uint32_t i = 0; i < kPoints; ++i) dev += (v->canon[i][ch] - m) * (v->canon[i][ch] - m);
  }
  dev /= 2.0 * kPoints;
  bool have = false;
  double corr = 0;
  // With no shape to compare, the correlation counts as perfect and the level ratio alone decides.
  if (dev <= 1e-10) {
    have = true;
    corr = 1;
  } else {
    const uint32_t n = kPoints - kFirst;
    // Slides the shadow slice to earlier points, so a canonical envelope that trails it by up to
    // kMaxLag still matches; the best lag counts.
    for (uint32_t lag = 0; lag <= kMaxLag; lag += 2) {
      double total = 0;
      int counted = 0;
      for (int ch = 0; ch < 2; ++ch) {
        double c;
        if (pearson(&v->canon[kFirst], &v->shadow[kFirst - lag], n, ch, &c)) {
          total += c;
          ++counted;
        }
      }
      if (!counted) continue;
      const double mean = total / counted;
      if (!have || mean > corr) corr = mean;
      have = true;
    }
  }
  v->last_correlation = have ? static_cast<float>(corr) : 0.0f;
  v->last_ratio = static_cast<float>(ratio);
  if (!have) return within(ratio, 0.55, 1.6) ? fail(v, true) : fail(v, false);
  if (!v->calibrated && corr >= 0.7) {
    if (within(ratio, 0.85, 1.15)) return pass(v);
    if (within(ratio, 0.2, 0.85) || within(ratio, 1.15, 5.0)) {
      // After six ratios without a steady three, the level is judged uncorrected against the wider
      // range.
      if (v->ratio_count < 6) return calibrate(v, static_cast<float>(ratio));
      return within(ratio, 0.55, 1.6) ? pass(v) : fail(v, false);
    }
    return fail(v, false);
  }
  // Also reached uncalibrated with a correlation below 0.7, so 0.5 to 0.7 can still pass here.
  if (!within(ratio, 0.55, 1.6)) return fail(v, false);
  if (corr >= 0.5) return pass(v);
  return fail(v, true);
}

// Limits before the cast, because converting an out-of-range float to int16_t is undefined.
int16_t to_sample(float v) {
  const float s = v * 32768.0f;
  if (s > 32767.0f) return 32767;
  return static_cast<int16_t>(std::max(s, -32768.0f));
}

}  // namespace

extern "C" {

void shadow_verifier_init(ShadowVerifier* v) {
  std::memset(v, 0, sizeof *v);
  v->gain = 1.0f;
  v->passes_required = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float sl, float sr) {
  const float in[4] = {std::fabs(cl), std::fabs(cr), std::fabs(sl), std::fabs(sr)};
  // The envelopes carry over from window to window; only the point index restarts.
  for (int i = 0; i < 4; ++i) v->env[i] += (in[i] - v->env[i]) * kSmooth;
  if (++v->since_point < kPointEvery) return 0;
  v->since_point = 0;
  v->canon[v->points][0] = v->env[0];
  v->canon[v->points][1] = v->env[1];
  v->shadow[v->points][0] = v->env[2];
  v->shadow[v->points][1] = v->env[3];
  if (++v->points < kPoints) return 0;
  v->points = 0;
  return analyse(v);
}

// Also while the game runs: a mix switched on has to prove itself again
// before it is heard, and the reported state follows at once.
void spu_shadow_set_enabled(int on) {
  s_cfg = on != 0;
  // Forces a fresh look-up. An environment choice still overrides s_cfg, so the state may not
  // change, and then the proof is kept.
  s_enabled = -1;
  const int now = spu_shadow_enabled();
  if (now == s_info.enabled) return;
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof s_info);
  s_info.enabled = now;
  s_info.gain = 1.0f;
  s_cd_bypass = 0;
}

int spu_shadow_enabled(void) {
  if (s_enabled < 0) {
    const int choice = psx_env_choice(PSX_ENV_AUDIO_SHADOW);
    s_enabled = choice < 0 ? s_cfg : choice;
  }
  return s_enabled;
}

int spu_shadow_reset(void) {
  s_cd_consumed = 0;
  s_cd_bypass = 0;
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof s_info);
  s_info.enabled = spu_shadow_enabled();
  s_info.gain = 1.0f;
  return s_info.enabled;
}

SpuShadowTapFrame* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
uint32_t spu_shadow_tap_count(void) { return s_shadow_tap_frame; }

void spu_shadow_tap_begin(void) {
  g_spu_shadow_tap_on = spu_shadow_enabled();
  s_shadow_tap_frame = 0;
  // Voices not recorded must read as not valid, or an earlier block's data would be mixed again.
  if (g_spu_shadow_tap_on) std::memset(s_shadow_tap, 0, sizeof s_shadow_tap);
}

// The slot belongs to the frame being recorded, so voices are filled in before
// spu_shadow_tap_end_frame moves on. Callers must expect nullptr.
SpuShadowTapVoice* spu_shadow_tap_voice(int v) {
  if (!g_spu_shadow_tap_on || s_shadow_tap_frame >= SPU_SHADOW_TAP_FRAMES || v < 0 || v >= SPU_SHADOW_VOICES)
    return nullptr;
  return &s_shadow_tap[s_shadow_tap_frame].voice[v];
}

void spu_shadow_tap_end_frame(int16_t main_l_half, int16_t main_r_half, int enabled) {
  if (!g_spu_shadow_tap_on || s_shadow_tap_frame >= SPU_SHADOW_TAP_FRAMES) return;
  SpuShadowTapFrame& f = s_shadow_tap[s_shadow_tap_frame++];
  f.main_l = main_l_half;
  f.main_r = main_r_half;
  f.enabled = enabled;
}

void spu_shadow_process(int16_t* block, int n) {
  // A block whose voices were not recorded (the mix was switched on during
  // it) has nothing to compare.
  if (!spu_shadow_enabled() || !g_spu_shadow_tap_on || !block || n <= 0) return;
  SpuGlobalState g;
  spu_get_global_state(&g);
  SpuDebugInfo d;
  spu_debug_info(&d);
  const uint64_t consumed = d.cd_push_frames - d.cd_frames;
  if (d.cd_frames > 0 || consumed != s_cd_consumed) {
    s_cd_consumed = consumed;
    if (g.spucnt & 1u) {
      // Resets on the first block of a CD stretch, so no window joins samples from before and
      // after it.
      if (!s_cd_bypass) {
        shadow_verifier_init(&s_verifier);
        s_info.proven = 0;
        s_info.correlation = 0;
        s_info.level_ratio = 0;
        s_info.gain = 1.0f;
        std::snprintf(s_info.message, sizeof s_info.message, "%s", "CD/XA input uses the complete canonical mix");
        std::fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
      }
      s_cd_bypass = 1;
      return;
    }
  }
  s_cd_bypass = 0;
  const int frames = std::min<int>(n, static_cast<int>(s_shadow_tap_frame));
  for (int i = 0; i < frames; ++i) {
    const SpuShadowTapFrame& f = s_shadow_tap[i];
    if (!f.enabled) {
      shadow_l[i] = shadow_r[i] = 0;
      continue;
    }
    float sum_l = 0, sum_r = 0;
    for (const SpuShadowTapVoice& vc : f.voice) {
      if (!vc.valid) continue;
      // Cubic interpolation between the middle points: t = 0 gives p1, t = 1 gives p2.
      const float p0 = vc.x[0], p1 = vc.x[1], p2 = vc.x[2], p3 = vc.x[3], t = vc.t;
      const float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
      const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
      const float c = 0.5f * p2 - 0.5f * p0;
      const float value = ((a * t + b) * t + c) * t + p1;
      const float v = value * vc.env / 32768.0f;
      // 16384 is unity, so a volume of 8192 halves the voice.
      sum_l += v * vc.vol_l / 16384.0f;
      sum_r += v * vc.vol_r / 16384.0f;
    }
    // The gain goes in before judging, so a calibration shows in the ratios that follow.
    shadow_l[i] = f.main_l / 16384.0f * sum_l * s_verifier.gain * (1.0f / 32768.0f);
    shadow_r[i] = f.main_r / 16384.0f * sum_r * s_verifier.gain * (1.0f / 32768.0f);
  }
  for (int i = frames; i < n && i < SPU_SHADOW_TAP_FRAMES; ++i) shadow_l[i] = shadow_r[i] = 0;
  const bool was_proven = s_verifier.proven != 0;
  const int judged = std::min(n, SPU_SHADOW_TAP_FRAMES);
  // The block must still hold the normal mix here; overwriting it earlier would compare the shadow
  // with itself.
  for (int i = 0; i < judged; ++i)
    shadow_verifier_judge(&s_verifier, block[2 * i] / 32768.0f, block[2 * i + 1] / 32768.0f, shadow_l[i], shadow_r[i]);
  s_info.enabled = 1;
  s_info.proven = s_verifier.proven;
  s_info.reverts = s_verifier.reverts;
  s_info.correlation = s_verifier.last_correlation;
  s_info.level_ratio = s_verifier.last_ratio;
  s_info.gain = s_verifier.gain;
  if (was_proven && !s_verifier.proven && s_verifier.message[0]) {
    std::snprintf(s_info.message, sizeof s_info.message, "%s", s_verifier.message);
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.message);
    // Emptied once copied, so a revert is reported once.
    s_verifier.message[0] = '\0';
  }
  // The state after the last sample decides for the whole block, even when a window ended midway.
  if (!s_verifier.proven) return;
  for (int i = 0; i < judged; ++i) {
    block[2 * i] = to_sample(shadow_l[i]);
    block[2 * i + 1] = to_sample(shadow_r[i]);
  }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) *out = s_info;
}

}  // extern "C"
