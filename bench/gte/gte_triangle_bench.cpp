// Geometry engine throughput: the per-triangle work of a 3D scene, RTPT,
// NCLIP and AVSZ3, on the guest register record. Goal: at least 20 million
// triangles a second on one core in a Release build. The guest's whole
// instruction sequence with the real clock is gte_guest_triangle_bench.
#include "../bench_realtime.h"
#include "gte_scene.h"
#include "gte/gte_state.h"

namespace {

using gtebench::kAVSZ3;
using gtebench::kNCLIP;
using gtebench::kRTPT;
using gtebench::Scene;

// Console cycles the three commands keep the engine busy per triangle
// (RTPT 22, NCLIP 7, AVSZ3 4, as the latency accounting charges them):
// x_realtime is the console's geometry-engine time done per host second.
constexpr double kConsoleCyclesPerTriangle = 22 + 7 + 4;

void report(benchmark::State& state, int64_t triangles) {
  state.counters["triangles_per_s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
  tavbench::report_realtime(state, static_cast<double>(triangles) * kConsoleCyclesPerTriangle, tavbench::kCpuHz);
}

// The three commands on fresh vertices each triangle (the vertex words are
// put in place as LWC2 leaves them, canonical).
void BM_TriangleCommands(benchmark::State& state) {
  Scene sc;
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      sc.cpu.gte_data[2 * n] = sc.vxy(v, n);
      sc.cpu.gte_data[2 * n + 1] = sc.vz(v, n);
    }
    v = gtebench::next_triangle(v);
    psx_hle_gte_execute(&sc.cpu, kRTPT);
    psx_hle_gte_execute(&sc.cpu, kNCLIP);
    psx_hle_gte_execute(&sc.cpu, kAVSZ3);
    sink += sc.cpu.gte_data[24] + sc.cpu.gte_data[7];
    ++triangles;
  }
  benchmark::DoNotOptimize(sink);
  report(state, triangles);
}
BENCHMARK(BM_TriangleCommands);

// The same with the six vertex words moved in through MTC2.
void BM_TriangleWithTransfers(benchmark::State& state) {
  Scene sc;
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      gte_write_data(&sc.cpu, 2 * n, sc.vxy(v, n));
      gte_write_data(&sc.cpu, 2 * n + 1, sc.vz(v, n));
    }
    v = gtebench::next_triangle(v);
    psx_hle_gte_execute(&sc.cpu, kRTPT);
    psx_hle_gte_execute(&sc.cpu, kNCLIP);
    psx_hle_gte_execute(&sc.cpu, kAVSZ3);
    sink += gte_read_data(&sc.cpu, 24) + gte_read_data(&sc.cpu, 7);
    ++triangles;
  }
  benchmark::DoNotOptimize(sink);
  report(state, triangles);
}
BENCHMARK(BM_TriangleWithTransfers);

// The commands alone on a working record, without unpacking and packing.
void BM_TriangleWorkingRecord(benchmark::State& state) {
  Scene sc;
  Tavrun::GTE::GTEState s;
  Tavrun::GTE::gte_unpack(s, sc.cpu);
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      Tavrun::GTE::gte_mtc2(s, 2 * n, sc.vxy(v, n));
      Tavrun::GTE::gte_mtc2(s, 2 * n + 1, sc.vz(v, n));
    }
    v = gtebench::next_triangle(v);
    Tavrun::GTE::gte_rtpt(s, kRTPT);
    Tavrun::GTE::gte_nclip(s, kNCLIP);
    Tavrun::GTE::gte_avsz3(s, kAVSZ3);
    sink += static_cast<uint32_t>(s.MAC0) + s.OTZ;
    ++triangles;
  }
  benchmark::DoNotOptimize(sink);
  report(state, triangles);
}
BENCHMARK(BM_TriangleWorkingRecord);

}  // namespace

BENCHMARK_MAIN();
