// Resampling buffer: configuration checks, the filter's frequency accuracy
// and spectral cleanliness, the rate controller, priming, underruns,
// overruns and the crossfade after a sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "app/audio.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

RabConfig config(double in_rate, double out_rate) {
  RabConfig c;
  rab_config_defaults(&c);
  c.in_rate = in_rate;
  c.out_rate = out_rate;
  return c;
}

struct Rab {
  RabBuffer b{};
  explicit Rab(const RabConfig& c) { EXPECT_EQ(rab_init(&b, &c), 0); }
  ~Rab() { rab_free(&b); }
};

// A producer of a sine tone, continuing its phase across pushes.
struct Tone {
  double freq, rate, amp;
  uint64_t n = 0;
  std::vector<int16_t> next(int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i, ++n) {
      int16_t s = static_cast<int16_t>(std::lrint(amp * std::sin(2 * kPi * freq * n / rate)));
      v[i * 2] = s;
      v[i * 2 + 1] = s;
    }
    return v;
  }
};

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w(std::cos(-2 * kPi / len), std::sin(-2 * kPi / len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wn(1);
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wn;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wn *= w;
      }
    }
  }
}

TEST(RabInit, RefusesUnusableConfigurations) {
  struct Case {
    const char* what;
    void (*edit)(RabConfig&);
    int code;
  } cases[] = {
      {"3 channels", [](RabConfig& c) { c.channels = 3; }, 2},
      {"31 taps", [](RabConfig& c) { c.taps = 31; }, 3},
      {"2 taps", [](RabConfig& c) { c.taps = 2; }, 3},
      {"8 phases", [](RabConfig& c) { c.phases = 8; }, 4},
      {"zero input rate", [](RabConfig& c) { c.in_rate = 0; }, 5},
      {"negative output rate", [](RabConfig& c) { c.out_rate = -1; }, 5},
      {"mono", [](RabConfig& c) { c.channels = 1; }, 0},
  };
  for (const Case& k : cases) {
    RabConfig c = config(44100, 48000);
    k.edit(c);
    RabBuffer b{};
    EXPECT_EQ(rab_init(&b, &c), k.code) << k.what;
    rab_free(&b);
  }
  RabConfig c = config(44100, 48000);
  EXPECT_EQ(rab_init(nullptr, &c), 1);
}

TEST(RabInit, FilterRowsHaveUnityGainAndTheRingIsSized) {
  Rab r(config(44100, 48000));
  for (int p = 0; p < r.b.cfg.phases; p += 37) {
    double sum = 0;
    for (int j = 0; j < r.b.cfg.taps; ++j) sum += r.b.bank[p * r.b.cfg.taps + j];
    EXPECT_NEAR(sum, 1.0, 1e-6) << p;
  }
  EXPECT_EQ(r.b.capacity, static_cast<int64_t>(280 * 44100 / 1000) + 32 + 2);
  EXPECT_DOUBLE_EQ(r.b.read, 15);
  EXPECT_DOUBLE_EQ(r.b.step, 44100.0 / 48000.0);
}

// 1 kHz at 44100 Hz resampled to 48000 Hz, with the producer keeping the
// buffer at its target: the tone keeps its frequency and nothing else shows.
TEST(RabPull, ToneKeepsItsFrequencyAndSpectrumStaysClean) {
  Rab r(config(44100, 48000));
  Tone tone{1000, 44100, 16384};
  auto push = [&](int n) {
    std::vector<int16_t> v = tone.next(n);
    rab_push(&r.b, v.data(), n);
  };
  push(static_cast<int>(44100 * 0.181));
  std::vector<int16_t> out;
  std::vector<int16_t> chunk(160 * 2);
  const size_t kWarm = 48000, kN = 1 << 16;
  while (out.size() / 2 < kWarm + kN) {
    push(147);
    rab_pull(&r.b, chunk.data(), 160);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(r.b.underruns, 0u);
  // Frequency from the phase of the analytic peak: a windowed DFT and a
  // parabolic fit of the log magnitude around the peak bin.
  std::vector<std::complex<double>> a(kN);
  for (size_t i = 0; i < kN; ++i) {
    double x = static_cast<double>(i) / (kN - 1);
    double w = 0.35875 - 0.48829 * std::cos(2 * kPi * x) + 0.14128 * std::cos(4 * kPi * x) -
               0.01168 * std::cos(6 * kPi * x);
    a[i] = out[(kWarm + i) * 2] / 32768.0 * w;
  }
  fft(a);
  size_t peak = 1;
  for (size_t i = 1; i < kN / 2; ++i)
    if (std::abs(a[i]) > std::abs(a[peak])) peak = i;
  double lm = std::log(std::abs(a[peak - 1])), l0 = std::log(std::abs(a[peak])),
         lp = std::log(std::abs(a[peak + 1]));
  double frac = 0.5 * (lm - lp) / (lm - 2 * l0 + lp);
  double freq = (peak + frac) * 48000.0 / kN;
  EXPECT_NEAR(freq, 1000.0, 1.0) << "0.1 % of 1 kHz";
  RecordProperty("measured_hz", std::to_string(freq));
  // Everything more than 8 bins (about 6 Hz) from the tone lies below -80 dB.
  double peak_mag = std::abs(a[peak]);
  double worst = -1000;
  size_t worst_bin = 0;
  for (size_t i = 1; i < kN / 2; ++i) {
    if (i + 8 >= peak && i <= peak + 8) continue;
    double db = 20 * std::log10(std::abs(a[i]) / peak_mag + 1e-300);
    if (db > worst) {
      worst = db;
      worst_bin = i;
    }
  }
  EXPECT_LT(worst, -80.0) << "at " << worst_bin * 48000.0 / kN << " Hz";
  RecordProperty("worst_spur_db", std::to_string(worst));
}

TEST(RabPull, EqualRatesKeepTheStepWithinHalfAPercent) {
  Rab r(config(48000, 48000));
  std::vector<int16_t> in(480 * 2, 1000), out(480 * 2);
  for (int i = 0; i < 30; ++i) rab_push(&r.b, in.data(), 480);  // far above the target
  double largest = 0;
  for (int i = 0; i < 2000; ++i) {
    rab_push(&r.b, in.data(), 480);
    rab_pull(&r.b, out.data(), 480);
    EXPECT_LE(std::fabs(r.b.step - 1.0), 0.005 + 1e-12);
    largest = std::max(largest, std::fabs(r.b.step - 1.0));
  }
  EXPECT_NEAR(largest, 0.005, 1e-9);  // the limit was reached while far above the target
}

// Producer and consumer run on their nominal clocks; the buffer starts 60 ms
// above its target and the controller drains the excess.
TEST(RabPull, ControllerConvergesToTheTarget) {
  Rab r(config(44100, 48000));
  std::vector<int16_t> in(441 * 2, 500), out(480 * 2);
  for (int i = 0; i < 24; ++i) rab_push(&r.b, in.data(), 441);  // 240 ms
  double first_fill = -1;
  for (int step = 0; step < 6000; ++step) {  // 60 s in 10 ms steps
    rab_push(&r.b, in.data(), 441);
    rab_pull(&r.b, out.data(), 480);
    if (first_fill < 0) first_fill = r.b.fill_ms;
  }
  EXPECT_GT(first_fill, 235.0);
  EXPECT_NEAR(rab_fill_ms(&r.b), 180.0, 12.0);  // within one 10 ms push of the target
  EXPECT_NEAR(r.b.fill_ms, 180.0, 2.0);
  EXPECT_LT(std::fabs(r.b.rate_adjust), 0.0002);
  EXPECT_EQ(r.b.underruns, 0u);
  EXPECT_EQ(r.b.overruns, 0u);
}

// A device clock 0.2 % slow: the controller settles on a steady correction
// that matches the drift instead of letting the buffer grow.
TEST(RabPull, ControllerTracksClockDrift) {
  Rab r(config(44100, 48000));
  std::vector<int16_t> in(441 * 2, 500), out(480 * 2);
  for (int i = 0; i < 18; ++i) rab_push(&r.b, in.data(), 441);
  double acc = 0;
  for (int step = 0; step < 9000; ++step) {  // 90 s
    rab_push(&r.b, in.data(), 441);
    acc += 480 * 0.998;
    int n = static_cast<int>(acc);
    acc -= n;
    rab_pull(&r.b, out.data(), n);
  }
  // Consuming 0.2 % fewer output frames needs a step 0.2 % longer.
  EXPECT_NEAR(r.b.rate_adjust, 0.002, 0.0003);
  double f1 = r.b.fill_ms;
  for (int step = 0; step < 1000; ++step) {
    rab_push(&r.b, in.data(), 441);
    acc += 480 * 0.998;
    int n = static_cast<int>(acc);
    acc -= n;
    rab_pull(&r.b, out.data(), n);
  }
  EXPECT_NEAR(r.b.fill_ms, f1, 3.0);  // steady, not drifting away
  EXPECT_LT(r.b.fill_ms, 280.0);
}

TEST(RabPull, StartsOnlyAtTheTargetFadesInAndRecoversFromAnUnderrun) {
  Rab r(config(44100, 48000));
  std::vector<int16_t> in(441 * 2, 16384), out(480 * 2);
  for (int i = 0; i < 17; ++i) rab_push(&r.b, in.data(), 441);  // 170 ms: below the target
  rab_pull(&r.b, out.data(), 480);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  EXPECT_EQ(r.b.ready, 0);
  for (int i = 0; i < 2; ++i) rab_push(&r.b, in.data(), 441);
  rab_pull(&r.b, out.data(), 480);
  EXPECT_EQ(r.b.ready, 1);
  // A 3 ms gain ramp (144 frames at 48 kHz) from 0 to full level.
  EXPECT_LT(out[0], 200);
  EXPECT_GT(out[2 * 100], out[2 * 50]);
  EXPECT_EQ(out[2 * 200], 16384);
  // Starve it: the last output is held and faded out, one underrun counted.
  std::vector<int16_t> big(48000 * 2);
  rab_pull(&r.b, big.data(), 48000);
  EXPECT_EQ(r.b.underruns, 1u);
  EXPECT_EQ(r.b.ready, 0);
  EXPECT_EQ(big[2 * 47999], 0);
  // Sound resumes only once the buffer is back at its target.
  for (int i = 0; i < 10; ++i) rab_push(&r.b, in.data(), 441);
  rab_pull(&r.b, out.data(), 480);
  EXPECT_EQ(out[2 * 479], 0);
  for (int i = 0; i < 9; ++i) rab_push(&r.b, in.data(), 441);
  rab_pull(&r.b, out.data(), 480);
  EXPECT_EQ(out[2 * 479], 16384);
  EXPECT_EQ(r.b.underruns, 1u);
}

TEST(RabPush, OverflowGivesUpTheOldestInput) {
  Rab r(config(44100, 48000));
  const int64_t cap = r.b.capacity;
  std::vector<int16_t> in(static_cast<size_t>(cap + 100) * 2);
  for (int64_t i = 0; i < cap + 100; ++i) in[i * 2] = in[i * 2 + 1] = static_cast<int16_t>(i & 0x7FFF);
  rab_push(&r.b, in.data(), static_cast<int>(cap + 100));
  // The read position starts half - 1 frames in, so the ring is full after
  // capacity - 1 + 15 frames.
  EXPECT_EQ(r.b.overruns, static_cast<uint64_t>(100 + 1 - 15));
  EXPECT_DOUBLE_EQ(static_cast<double>(r.b.write) - r.b.read, static_cast<double>(cap - 1));
  EXPECT_EQ(r.b.pushed, static_cast<uint64_t>(cap + 100));
}

TEST(RabResume, CrossfadesFromTheHeldValue) {
  Rab r(config(44100, 44100));
  std::vector<int16_t> in(441 * 2, 8192), out(441 * 2);
  for (int i = 0; i < 20; ++i) rab_push(&r.b, in.data(), 441);
  rab_pull(&r.b, out.data(), 441);
  ASSERT_EQ(r.b.ready, 1);
  r.b.correction = 0.004;
  rab_resume_after_sink(&r.b);
  EXPECT_EQ(r.b.xfade_length, 132);  // 3 ms at 44100 Hz
  EXPECT_EQ(r.b.correction, 0.0);
  EXPECT_DOUBLE_EQ(r.b.step, 1.0);
  std::vector<int16_t> loud(200 * 2, -8192);
  rab_push(&r.b, loud.data(), 200);
  const uint64_t w0 = r.b.write - 200;
  auto at = [&](uint64_t k) { return r.b.ring[(k % static_cast<uint64_t>(r.b.capacity)) * 2] * 32768.0f; };
  EXPECT_NEAR(at(w0), 8192.0f, 1.0f);          // starts at the anchor
  EXPECT_NEAR(at(w0 + 66), 0.0f, 1.0f);        // halfway
  EXPECT_NEAR(at(w0 + 150), -8192.0f, 0.01f);  // done
  // Not primed: the resume only resets the controller.
  Rab q(config(44100, 44100));
  rab_resume_after_sink(&q.b);
  EXPECT_EQ(q.b.xfade_remaining, 0);
}

}  // namespace
