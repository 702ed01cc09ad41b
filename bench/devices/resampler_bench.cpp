// One second of 44100 Hz stereo through the resampling buffer to 48000 Hz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../bench_realtime.h"
#include "app/audio.h"

namespace {

void BM_ResampleOneSecond(benchmark::State& state) {
  RabConfig cfg;
  rab_config_defaults(&cfg);
  cfg.in_rate = 44100;
  cfg.out_rate = 48000;
  RabBuffer b{};
  if (rab_init(&b, &cfg) != 0) {
    state.SkipWithError("rab_init failed");
    return;
  }
  std::vector<int16_t> in(441 * 2), out(480 * 2);
  // 0.1425 rad a frame is about 1 kHz, and 441 frames hold almost exactly ten periods, so the
  // repeated block joins without a jump.
  for (int i = 0; i < 441; ++i) in[i * 2] = in[i * 2 + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.1425));
  // 19 blocks (8,379 frames, 190 ms) go in untimed, so the pulls start with a reserve.
  for (int i = 0; i < 19; ++i) rab_push(&b, in.data(), 441);
  for (auto _ : state) {
    // 100 rounds of 10 ms: 44,100 frames in, 48,000 out, so input and output stay balanced.
    for (int k = 0; k < 100; ++k) {
      rab_push(&b, in.data(), 441);
      rab_pull(&b, out.data(), 480);
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (b.underruns != 0) state.SkipWithError("underrun");
  tavbench::report_realtime(state, static_cast<double>(state.iterations()) * 44100.0, tavbench::kAudioHz);
  rab_free(&b);
}
BENCHMARK(BM_ResampleOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
