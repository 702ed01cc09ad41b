// Geometry engine throughput with the real latency accounting and guest
// clock linked: per triangle RTPT, NCLIP and AVSZ3 through gte_execute (the
// entry point generated code calls for a COP2 command, which starts the
// engine's latency after each command). Goal: at least 20 million triangles
// a second on one core in a Release build. BM_TriangleRealLatency takes the
// results from the register record as gte_triangle_bench does (the same
// work with the clock stubbed out); BM_TriangleRealLatencyMfc2 reads MAC0
// and OTZ back through the MFC2 path (wait for the engine, then read).
//
// The vertex words are put in place as LWC2 leaves them. Between commands
// guest time moves to the ready cycle of the running command, as the
// guest's own instructions between them would, so every wait finds the
// result ready: the measured path is the common one. x_realtime is the
// console's geometry-engine time done per host second (33 cycles per
// triangle: RTPT 22, NCLIP 7, AVSZ3 4).
#include "../bench_realtime.h"
#include "gte_scene.h"
#include "psx_cpu.h"
#include "core/latency.h"

namespace {

using gtebench::kAVSZ3;
using gtebench::kNCLIP;
using gtebench::kRTPT;

constexpr uint32_t kConsoleCyclesPerTriangle = 33;

// Guest time moves to the ready cycle of the running command.
inline void run_to_ready(const CPUState& cpu) { psx_cycle_count = cpu.gte_ready_cycle; }

template <bool kMfc2>
void triangles_real_latency(benchmark::State& state) {
  gtebench::Scene sc;
  CPUState& cpu = sc.cpu;
  const uint64_t start = psx_cycle_count;
  cpu.gte_ready_cycle = psx_cycle_count;
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      cpu.gte_data[2 * n] = sc.vxy(v, n);
      cpu.gte_data[2 * n + 1] = sc.vz(v, n);
    }
    v = gtebench::next_triangle(v);
    gte_execute(&cpu, kRTPT);
    run_to_ready(cpu);
    gte_execute(&cpu, kNCLIP);
    run_to_ready(cpu);
    if constexpr (kMfc2) {
      psx_gte_read(&cpu, 24);
      sink += gte_read_data(&cpu, 24);
    }
    gte_execute(&cpu, kAVSZ3);
    run_to_ready(cpu);
    if constexpr (kMfc2) {
      psx_gte_read(&cpu, 7);
      sink += gte_read_data(&cpu, 7);
    } else {
      sink += cpu.gte_data[24] + cpu.gte_data[7];
    }
    ++triangles;
  }
  benchmark::DoNotOptimize(sink);
  // Every command must have been charged its full latency.
  if (psx_cycle_count - start != static_cast<uint64_t>(triangles) * kConsoleCyclesPerTriangle)
    state.SkipWithError("guest clock disagrees with the command latencies");
  state.counters["triangles_per_s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
  tavbench::report_realtime(state, static_cast<double>(triangles) * kConsoleCyclesPerTriangle, tavbench::kCpuHz);
}

void BM_TriangleRealLatency(benchmark::State& state) { triangles_real_latency<false>(state); }
BENCHMARK(BM_TriangleRealLatency);

void BM_TriangleRealLatencyMfc2(benchmark::State& state) { triangles_real_latency<true>(state); }
BENCHMARK(BM_TriangleRealLatencyMfc2);

}  // namespace

BENCHMARK_MAIN();
