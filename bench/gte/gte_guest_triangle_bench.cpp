// Geometry engine throughput on the path the guest's code takes, with the
// whole runtime linked: per triangle six LWC2 (stall check and MTC2), RTPT,
// NCLIP, MFC2 of MAC0, AVSZ3, MFC2 of OTZ and three SWC2 of the screen
// FIFO, each command charged through the latency accounting. Guest time
// moves to the ready cycle of each command before the next transfer, as the
// guest's own instructions between them would; so nothing stalls, and
// x_realtime is the console's geometry-engine time done per host second.
#include "../bench_realtime.h"
#include "gte_scene.h"
#include "core/cycles.h"
#include "core/latency.h"

namespace {

using gtebench::kAVSZ3;
using gtebench::kNCLIP;
using gtebench::kRTPT;

void BM_TriangleGuestSequence(benchmark::State& state) {
  gtebench::Scene sc;
  CPUState& cpu = sc.cpu;
  uint32_t packet[3];
  const uint64_t start = psx_cycle_count;
  cpu.gte_ready_cycle = psx_cycle_count;
  int v = 0;
  int64_t triangles = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) {
      psx_gte_stall(&cpu);
      gte_write_data(&cpu, 2 * n, sc.vxy(v, n));
      psx_gte_stall(&cpu);
      gte_write_data(&cpu, 2 * n + 1, sc.vz(v, n));
    }
    v = gtebench::next_triangle(v);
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
