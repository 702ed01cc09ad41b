// Resampling buffer: a float ring between the emulation thread (producer,
// 44100 Hz frames from the SPU) and the audio device's thread (consumer),
// converted to the output rate by a 32-tap, 512-phase Blackman-windowed sinc
// filter bank. A rate controller steers the conversion ratio by at most
// 0.5 % so that the buffered audio stays near its target, which keeps the
// host's clock and the guest's clock from drifting apart.
//
// Both sides call in under the audio stream's lock: the consumer moves the
// read position, and the producer moves it as well when the ring overflows.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/audio.h"

namespace {

// rab_init() builds the filter bank and the ring; rab_push() then adds frames at write, while
// rab_pull() steps the fractional position read through them by step input frames per output
// frame. write counts frames without wrapping and is reduced modulo the capacity only when
// indexing. ready gates playback: it is set once the fill reaches the target and cleared by an
// underrun, after which the buffer must fill up again. Gain ramps and a crossfade soften these
// breaks.
constexpr double kPi = 3.14159265358979323846;
constexpr double kGainRampSeconds = 0.003;
constexpr double kCrossfadeSeconds = 0.003;

// One step of a linear ramp, called once per output frame: a full fade takes 3 ms, or 144 frames
// at 48000 Hz. min and max stop it exactly at the goal.
void move_gain(RabBuffer* b, double goal) {
  double delta = 1.0 / (b->cfg.out_rate * kGainRampSeconds);
  if (b->gain < goal) b->gain = std::min(goal, b->gain + delta);
  else if (b->gain > goal) b->gain = std::max(goal, b->gain - delta);
}

inline int16_t to_pcm(double v) {
  // Full scale 1.0 would become 32768, one more than fits, so the value is clamped before the
  // cast.
  double x = std::nearbyint(std::clamp(v * 32768.0, -32768.0, 32767.0));
  return static_cast<int16_t>(x);
}

}  // namespace

extern "C" {

void rab_config_defaults(RabConfig* cfg) {
  if (!cfg) return;
  cfg->channels = 2;
  cfg->in_rate = 48000;
  cfg->out_rate = 48000;
  cfg->taps = 32;
  cfg->phases = 512;
  cfg->target_ms = 180;
  cfg->ceiling_ms = 280;
  cfg->kp = 0.02;
  // With ki at 0 the integral stays 0 and the control is purely proportional. kp 0.02 then reaches
  // the 0.005 limit at an error of 0.25, a fill of 225 ms against a target of 180.
  cfg->ki = 0;
  cfg->limit = 0.005;
  cfg->tau_ms = 75;
  cfg->slew = 0.75;
  cfg->deadband_ms = 1.0;
  cfg->reserved_a = 12;
  cfg->reserved_b = 235;
}

// Returns 0 or a code for the first failed check. The struct is cleared without freeing, so one
// already in use must go through rab_free() first. Two channels is the maximum because the filter
// sums into two slots.
int rab_init(RabBuffer* b, const RabConfig* cfg) {
  if (!b || !cfg) return 1;
  if (cfg->channels != 1 && cfg->channels != 2) return 2;
  if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
  if (cfg->phases < 16) return 4;
  // Written as a negated comparison so that NaN rates are refused too.
  if (!(cfg->in_rate > 0) || !(cfg->out_rate > 0)) return 5;
  std::memset(b, 0, sizeof(*b));
  b->cfg = *cfg;
  const int taps = cfg->taps, phases = cfg->phases;
  const int half = taps / 2;
  b->half = half;
  b->bank = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(taps) * phases));
  if (!b->bank) return 6;
  // Cutoff relative to the input rate, a little below the lower of the two Nyquist limits: 44100
  // to 48000 gives 0.92, 48000 to 24000 gives 0.46, which keeps aliasing down.
  const double c = 0.92 * std::min(1.0, cfg->out_rate / cfg->in_rate);
  std::vector<double> row(static_cast<size_t>(taps));
  for (int p = 0; p < phases; ++p) {
    const double f = static_cast<double>(p) / phases;
    double sum = 0;
    for (int j = 0; j < taps; ++j) {
      // Tap offsets around the read position: 32 taps run from -15 to 16. rab_pull() starts its
      // window at the same offset, so the two must agree.
      const int k = 1 - half + j;
      const double x = k - f;
      const double u = x / half;
      double w = 0;
      if (u > -1 && u < 1) w = 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1));
      const double xc = x * c;
      // At the centre the sinc is 0/0, so its limit is used.
      const double sv = std::fabs(xc) < 1e-9 ? c : std::sin(kPi * xc) / (kPi * xc) * c;
      row[j] = w * sv;
      sum += row[j];
    }
    // Scales each row to a sum of 1; otherwise the level would vary slightly with the phase.
    const double scale = sum > 1e-12 ? 1.0 / sum : 1.0;
    for (int j = 0; j < taps; ++j) b->bank[static_cast<size_t>(p) * taps + j] = static_cast<float>(row[j] * scale);
  }
  const double span_ms = std::max(cfg->target_ms + 40, cfg->ceiling_ms);
  // For example 280 ms at 44100 Hz is 12348 frames, plus 32 taps and 2, which gives 12382.
  b->capacity = static_cast<int64_t>(span_ms * cfg->in_rate / 1000) + taps + 2;
  b->ring = static_cast<float*>(std::calloc(static_cast<size_t>(b->capacity) * cfg->channels, sizeof(float)));
  if (!b->ring) {
    std::free(b->bank);
    b->bank = nullptr;
    return 7;
  }
  // Starts half - 1 frames in, so the first filter window begins exactly at frame 0. Until that
  // many frames are written, read is ahead of write, hence the max with 0 wherever the fill is
  // reported.
  b->read = half - 1;
  b->step = cfg->in_rate / cfg->out_rate;
  return 0;
}

void rab_free(RabBuffer* b) {
  if (!b) return;
  std::free(b->bank);
  std::free(b->ring);
  // The null pointers make a second call do nothing and let push and pull return early.
  b->bank = nullptr;
  b->ring = nullptr;
}

double rab_fill_ms(const RabBuffer* b) {
  if (!b) return 0;
  return std::max(0.0, static_cast<double>(b->write) - b->read) * 1000.0 / b->cfg.in_rate;
}

void rab_push(RabBuffer* b, const int16_t* frames, int n) {
  if (!b || !b->ring || !frames || n <= 0) return;
  const int ch = b->cfg.channels;
  double fill = static_cast<double>(b->write) - b->read;
  for (int i = 0; i < n; ++i) {
    // On overflow the old end gives way: read moves on one whole frame, keeping its fraction, and
    // each lost frame is counted.
    if (fill >= static_cast<double>(b->capacity - 1)) {
      ++b->overruns;
      b->read += 1;
      fill -= 1;
    }
    float* slot = &b->ring[static_cast<size_t>(b->write % static_cast<uint64_t>(b->capacity)) * ch];
    const bool fading = b->xfade_remaining > 0;
    // Runs from 0 up over the fade: with 132 frames the first equals the anchor and the one 66
    // frames later is an even mix.
    const float t = fading ? 1.0f - static_cast<float>(b->xfade_remaining) / b->xfade_length : 1.0f;
    for (int c = 0; c < ch; ++c) {
      float v = frames[i * ch + c] / 32768.0f;
      if (fading) v = b->xfade_anchor[c] + (v - b->xfade_anchor[c]) * t;
      slot[c] = v;
    }
    if (fading) --b->xfade_remaining;
    ++b->write;
    fill += 1;
  }
  b->pushed += static_cast<uint64_t>(n);
}

int rab_pull(RabBuffer* b, int16_t* out, int n) {
  if (!b || !b->ring || !out || n <= 0) return 0;
  const RabConfig& cfg = b->cfg;
  const int ch = cfg.channels, taps = cfg.taps, phases = cfg.phases, half = b->half;
  const int64_t cap = b->capacity;

  // Rate control, once per pull.
  b->fill_ms = std::max(0.0, static_cast<double>(b->write) - b->read) * 1000.0 / cfg.in_rate;
  // Only set here; a fill that later drops below the target does not stop playback, an underrun
  // does.
  if (!b->ready && b->fill_ms >= cfg.target_ms) b->ready = 1;
  const double dt_ms = std::clamp(n * 1000.0 / cfg.out_rate, 0.1, 100.0);
  const double dt_s = dt_ms / 1000.0;
  double err = 0;
  // Inside the deadband the error is 0, so small swings do not bend the pitch. Outside it is
  // relative to the target: 216 ms against 180 gives 0.2.
  if (!(b->fill_ms > cfg.target_ms - cfg.deadband_ms && b->fill_ms < cfg.target_ms + cfg.deadband_ms))
    err = (b->fill_ms - cfg.target_ms) / cfg.target_ms;
  // Low-pass whose weight follows the pull's length: 1024 frames at 48000 Hz are 21.3 ms, a weight
  // of about 0.22 with tau 75.
  b->filtered_error += dt_ms / (cfg.tau_ms + dt_ms) * (err - b->filtered_error);
  double p = cfg.kp * b->filtered_error + b->integral;
  // The integral moves only while the output is within its limit or the error pulls it back, so it
  // cannot wind up at the limit.
  if ((p >= -cfg.limit && p <= cfg.limit) || (p > cfg.limit && b->filtered_error < 0) ||
      (p < -cfg.limit && b->filtered_error > 0)) {
    b->integral = std::clamp(b->integral + b->filtered_error * cfg.ki * dt_s, -cfg.limit, cfg.limit);
  }
  p = std::clamp(p, -cfg.limit, cfg.limit);
  // slew is in percent per second: 0.75 allows about 0.00016 per 21.3 ms pull, so the ratio
  // glides.
  const double max_step = cfg.slew / 100.0 * dt_s;
  b->correction += std::clamp(p - b->correction, -max_step, max_step);
  b->rate_adjust = b->correction;
  // A fill above the target gives a larger step, so input is used up faster and the fill falls.
  b->step = cfg.in_rate / cfg.out_rate * (1 + b->correction);

  for (int f = 0; f < n; ++f) {
    const int64_t i = static_cast<int64_t>(std::floor(b->read));
    double goal = 0;
    // The window's last tap reads frame i + half, so that frame must already be written.
    if (b->ready && static_cast<int64_t>(b->write) > i + half) {
      const int64_t start = i - half;
      if (start < -1) {
        goal = 0;
      } else {
        int phase = static_cast<int>((b->read - static_cast<double>(i)) * phases);
        phase = std::min(phase, phases - 1);
        const float* h = &b->bank[static_cast<size_t>(phase) * taps];
        int64_t first = (start + 1) % cap;
        if (first < 0) first += cap;
        float acc[2] = {0, 0};
        // A window that does not cross the ring's end is read straight through; otherwise each
        // index is wrapped.
        if (first + taps <= cap) {
          const float* x = &b->ring[first * ch];
          if (ch == 2) {
            for (int j = 0; j < taps; ++j) {
              acc[0] += x[2 * j] * h[j];
              acc[1] += x[2 * j + 1] * h[j];
            }
          } else {
            for (int j = 0; j < taps; ++j) acc[0] += x[j] * h[j];
          }
        } else {
          for (int j = 0; j < taps; ++j) {
            const float* x = &b->ring[((first + j) % cap) * ch];
            for (int c = 0; c < ch; ++c) acc[c] += x[c] * h[j];
          }
        }
        for (int c = 0; c < ch; ++c) b->last_out[c] = acc[c];
        b->read += b->step;
        goal = 1;
      }
    } else if (b->ready) {
      // Counted once per break, not per frame: with ready cleared, the following frames skip this
      // branch.
      ++b->underruns;
      b->ready = 0;
    }
    move_gain(b, goal);
    // During silence last_out holds the last filtered frame while the gain falls, so the sound
    // fades from there instead of cutting off.
    for (int c = 0; c < ch; ++c) out[f * ch + c] = to_pcm(static_cast<double>(b->last_out[c]) * b->gain);
  }
  b->pulled += static_cast<uint64_t>(n);
  return n;
}

// With enough frames buffered, the next pushed frames are blended from the last one in the ring,
// which hides the jump; otherwise playback waits for the target again. The controller restarts
// from the nominal ratio in both cases.
void rab_resume_after_sink(RabBuffer* b) {
  if (!b || !b->ring) return;
  const int64_t i = static_cast<int64_t>(std::floor(b->read));
  if (b->ready && static_cast<int64_t>(b->write) > i + b->half) {
    if (b->write > 0) {
      const float* last = &b->ring[static_cast<size_t>((b->write - 1) % static_cast<uint64_t>(b->capacity)) *
                                   b->cfg.channels];
      for (int c = 0; c < b->cfg.channels; ++c) b->xfade_anchor[c] = last[c];
    }
    b->xfade_length = std::max(1, static_cast<int>(kCrossfadeSeconds * b->cfg.in_rate));
    b->xfade_remaining = b->xfade_length;
  } else {
    b->ready = 0;
  }
  b->integral = 0;
  b->correction = 0;
  b->filtered_error = 0;
  b->step = b->cfg.in_rate / b->cfg.out_rate;
}

void rab_get_stats(const RabBuffer* b, RabStats* out) {
  if (!b || !out) return;
  out->pushed = b->pushed;
  out->pulled = b->pulled;
  out->underruns = b->underruns;
  out->overruns = b->overruns;
  // The fill and rate adjustment date from the last pull; rab_fill_ms() computes the present fill.
  out->fill_ms = b->fill_ms;
  out->rate_adjust = b->rate_adjust;
}

}  // extern "C"
