// Geometry engine throughput on the path the guest's code takes, with the
// whole runtime linked: per triangle six LWC2 (stall check and MTC2), RTPT,
// NCLIP, MFC2 of MAC0, AVSZ3, MFC2 of OTZ and three SWC2 of the screen
// FIFO, each command charged through the latency accounting. Guest time
// moves to the ready cycle of each command before the next transfer, as the
// guest's own instructions between them would; so nothing stalls, and
// x_realtime is the console's geometry-engine time done per host second.
#include <cstring>

#include "../bench_realtime.h"
#include "psx_cpu.h"
#include "psx_cycles.h"
#include "psx_gte.h"
#include "psx_latency.h"

namespace {

constexpr uint32_t kRTPT = 0x0280030;   // sf set, lm clear
constexpr uint32_t kNCLIP = 0x1400006;
constexpr uint32_t kAVSZ3 = 0x158002D;
constexpr int kVertices = 1024;

void BM_TriangleGuestSequence(benchmark::State& state) {
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  // A rotation of about 30 degrees around y, a camera 0x800 away, a
  // 320x240 screen centred at (160, 120), the usual depth-cue setup.
  const uint32_t setup[][2] = {{0, 0x00000DDB}, {1, 0x00000800}, {2, 0x00001000}, {3, 0x0000F800},
                               {4, 0x00000DDB}, {7, 0x800},       {24, 160u << 16}, {25, 120u << 16},
                               {26, 0x140},     {27, static_cast<uint32_t>(-0x1000)}, {28, 0x1400000},
                               {29, 0x155}};
  for (const auto& s : setup) gte_write_ctrl(&cpu, s[0], s[1]);
  uint32_t xy[kVertices], z[kVertices];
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
  uint32_t packet[3];
  const uint64_t start = psx_cycle_count;
  cpu.gte_ready_cycle = psx_cycle_count;
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      psx_gte_stall(&cpu);
      gte_write_data(&cpu, 2 * n, xy[(v + n) & (kVertices - 1)]);
      psx_gte_stall(&cpu);
      gte_write_data(&cpu, 2 * n + 1, z[(v + n) & (kVertices - 1)]);
    }
    v = (v + 3) & (kVertices - 1);
    gte_execute(&cpu, kRTPT);
    psx_cycle_count = cpu.gte_ready_cycle;
    gte_execute(&cpu, kNCLIP);
    psx_cycle_count = cpu.gte_ready_cycle;
    psx_gte_read(&cpu, 24);
    sink += gte_read_data(&cpu, 24);
    gte_execute(&cpu, kAVSZ3);
    psx_cycle_count = cpu.gte_ready_cycle;
    psx_gte_read(&cpu, 7);
    sink += gte_read_data(&cpu, 7);
    for (uint32_t n = 0; n < 3; ++n) {
      psx_gte_stall(&cpu);
      packet[n] = gte_read_data(&cpu, 12 + n);
      gte_precision_store_word(0x80100000u + 4 * n, 12 + n);
    }
    sink += packet[0] ^ packet[1] ^ packet[2];
    ++triangles;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["triangles_per_s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
  tavbench::report_realtime(state, static_cast<double>(psx_cycle_count - start), tavbench::kCpuHz);
}
BENCHMARK(BM_TriangleGuestSequence);

}  // namespace

BENCHMARK_MAIN();
