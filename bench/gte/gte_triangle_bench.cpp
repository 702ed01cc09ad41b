// Geometry engine throughput: the per-triangle work of a 3D scene, RTPT,
// NCLIP and AVSZ3, on the guest register record. Goal: at least 20 million
// triangles a second on one core in a Release build. The guest's whole
// instruction sequence with the real clock is gte_guest_triangle_bench.
#include <cstring>

#include "../bench_realtime.h"
#include "psx_gte.h"
#include "psx_gte_state.h"

namespace {

constexpr uint32_t kRTPT = 0x0280030;   // sf, lm clear
constexpr uint32_t kNCLIP = 0x1400006;
constexpr uint32_t kAVSZ3 = 0x158002D;
constexpr int kVertices = 1024;
// Console cycles the three commands keep the engine busy per triangle
// (RTPT 22, NCLIP 7, AVSZ3 4, as the latency accounting charges them):
// x_realtime is the console's geometry-engine time done per host second.
constexpr double kConsoleCyclesPerTriangle = 22 + 7 + 4;

void report(benchmark::State& state, int64_t triangles) {
  state.counters["triangles_per_s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
  tavbench::report_realtime(state, static_cast<double>(triangles) * kConsoleCyclesPerTriangle, tavbench::kCpuHz);
}

struct Scene {
  CPUState cpu;
  uint32_t xy[kVertices];
  uint32_t z[kVertices];

  Scene() {
    std::memset(&cpu, 0, sizeof cpu);
    // A rotation of about 30 degrees around y, a camera 0x800 away, a
    // 320x240 screen centred at (160, 120), the usual depth-cue setup.
    gte_write_ctrl(&cpu, 0, 0x00000DDB);  // RT11 0.866, RT12 0
    gte_write_ctrl(&cpu, 1, 0x00000800);  // RT13 0.5, RT21 0
    gte_write_ctrl(&cpu, 2, 0x00001000);  // RT22 1.0, RT23 0
    gte_write_ctrl(&cpu, 3, 0x0000F800);  // RT31 -0.5, RT32 0
    gte_write_ctrl(&cpu, 4, 0x00000DDB);  // RT33
    gte_write_ctrl(&cpu, 7, 0x800);       // TRZ
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 0x140);
    gte_write_ctrl(&cpu, 27, static_cast<uint32_t>(-0x1000));
    gte_write_ctrl(&cpu, 28, 0x1400000);
    gte_write_ctrl(&cpu, 29, 0x155);
    uint32_t seed = 12345;
    for (int i = 0; i < kVertices; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int16_t x = static_cast<int16_t>((seed >> 8) % 0x400) - 0x200;
      const int16_t y = static_cast<int16_t>((seed >> 18) % 0x400) - 0x200;
      seed = seed * 1103515245u + 12345u;
      const int16_t zz = static_cast<int16_t>((seed >> 8) % 0x400) - 0x200;
      xy[i] = static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
      z[i] = static_cast<uint32_t>(static_cast<int32_t>(zz));
    }
  }
};

// The three commands on fresh vertices each triangle (the vertex words are
// put in place as LWC2 leaves them, canonical).
void BM_TriangleCommands(benchmark::State& state) {
  Scene sc;
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      sc.cpu.gte_data[2 * n] = sc.xy[(v + n) & (kVertices - 1)];
      sc.cpu.gte_data[2 * n + 1] = sc.z[(v + n) & (kVertices - 1)];
    }
    v = (v + 3) & (kVertices - 1);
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
      gte_write_data(&sc.cpu, 2 * n, sc.xy[(v + n) & (kVertices - 1)]);
      gte_write_data(&sc.cpu, 2 * n + 1, sc.z[(v + n) & (kVertices - 1)]);
    }
    v = (v + 3) & (kVertices - 1);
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
      Tavrun::GTE::gte_mtc2(s, 2 * n, sc.xy[(v + n) & (kVertices - 1)]);
      Tavrun::GTE::gte_mtc2(s, 2 * n + 1, sc.z[(v + n) & (kVertices - 1)]);
    }
    v = (v + 3) & (kVertices - 1);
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
