// Shared helper for benchmarks of guest work: reports how many seconds of
// console time one host second simulates, so figures compare across hosts.
#pragma once
#include <benchmark/benchmark.h>
#include <cstdint>

namespace tavbench {

constexpr double kCpuHz = 33868800.0;      // guest CPU cycles per console second
constexpr double kNtscFps = 60.0;          // frames per console second
constexpr double kAudioHz = 44100.0;       // SPU samples per console second

// units_done: guest units simulated over the whole run; units_per_second:
// how many of them the console does in one second.
inline void report_realtime(benchmark::State& state, double units_done, double units_per_second) {
  state.counters["x_realtime"] =
      benchmark::Counter(units_done / units_per_second, benchmark::Counter::kIsRate);
}

}  // namespace tavbench
