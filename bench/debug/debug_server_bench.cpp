// The debug server's cost and speed.
//
//   BM_DemoServerOffVsIdle: the demo for 600 frames headless, alternately
//     with the server off (its hooks installed, nothing armed) and with the
//     server listening but asked nothing. x_realtime is the off runs'
//     console time per host second; idle_cost_pct is how much longer the
//     idle-server runs took, measured in the same process (goal: under 2).
//     Every pair also reports <cost>_faults: how many more pages the second
//     program touched for the first time (its rings and copies), a figure
//     the machine's load does not move.
//   BM_DemoWithoutVsWithIdleServer: the same demo run by the program's twin
//     built without the debug server, alternately with the program whose
//     server listens but is asked nothing; hooks_cost_pct is how much longer
//     the second took (goal: under 2).
//   BM_DemoWithoutVsServerOff: the twin without the debug server,
//     alternately with the program whose server is off (its hooks compiled
//     in, nothing armed); unarmed_cost_pct is how much longer the second
//     took (goal: under 2).
//   BM_DemoWatchdogOffVsOn: the server off, alternately without the freeze
//     watchdog (PSX_FREEZE_WATCHDOG=0) and with it sampling and writing its
//     heartbeat; watchdog_cost_pct is how much longer the runs with it took
//     (goal: under 3).
//   BM_HeartbeatTick: one heartbeat of the watchdog (sampling, classifying,
//     the heartbeat file written and renamed) on a powered-off machine;
//     watchdog_share_pct is its time as a share of the 100 ms period.
//   BM_ReadRam2MiB: one read_ram of the whole 2 MiB RAM through the command
//     table, reply built (goal: under 50 ms per request).
//   BM_HostFrameMarksVsDemoFrame: what the watchdog asks of the emulation
//     thread, the host frame's two time marks (entering and leaving), set
//     against the demo's frame time measured in the same run (600 frames
//     headless, the server off); marks_cost_pct is the marks' time as a
//     share of a frame's (goal: under 1).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_children.h"
#include "bench_realtime.h"
#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug/freeze_heartbeat.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNtscFrameHz = 33868800.0 / 564480.0;

using tavbench::children_cpu_seconds;
using tavbench::children_page_faults;

// Seconds of one headless 600-frame run; negative when it failed.
double run_demo(bool server, const char* program = TAVRUN_PROGRAM, bool watchdog = true) {
  const int probe = plat_tcp_listen(0, 1);
  const std::string port = std::to_string(plat_sock_local_port(probe));
  plat_sock_close(probe);
  return tavbench::run_demo_headless(program, TAVRUN_DEMO_CUE, "tav_bench_dbg_cards",
                                     {{"PSX_DEBUG_SERVER", server ? "1" : "0"},
                                      {"PSX_FREEZE_WATCHDOG", watchdog ? "1" : "0"}},
                                     {"--debug-port", port});
}

// Alternates runs of a and b (so that a change of the machine's load falls
// on both) and reports how much longer b took than a, in wall-clock time
// and in the children's CPU time (every thread of theirs counted).
struct Run {
  const char* program;
  bool server;
  bool watchdog = true;
};

void alternate(benchmark::State& state, Run a, Run b, const char* cost_name) {
  if (!fs::exists(a.program) || !fs::exists(b.program) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the programs or the demo disc are not built");
    return;
  }
  double wall[2] = {}, cpu[2] = {}, faults[2] = {}, frames = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const Run& r = k ? b : a;
      const double c0 = children_cpu_seconds(), f0 = children_page_faults();
      const double s = run_demo(r.server, r.program, r.watchdog);
      if (s < 0) {
        state.SkipWithError("tavrun did not end cleanly");
        return;
      }
      wall[k] += s;
      cpu[k] += children_cpu_seconds() - c0;
      faults[k] += children_page_faults() - f0;
    }
    frames += 600;
  }
  state.counters["x_realtime"] = frames / kNtscFrameHz / wall[0];
  state.counters[cost_name] = (wall[1] / wall[0] - 1.0) * 100.0;
  state.counters[std::string(cost_name) + "_cpu"] = (cpu[1] / cpu[0] - 1.0) * 100.0;
  state.counters[std::string(cost_name) + "_faults"] = faults[0] > 0 ? (faults[1] / faults[0] - 1.0) * 100.0 : 0;
}

void BM_DemoServerOffVsIdle(benchmark::State& state) {
  alternate(state, Run{TAVRUN_PROGRAM, false}, Run{TAVRUN_PROGRAM, true}, "idle_cost_pct");
}
BENCHMARK(BM_DemoServerOffVsIdle)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DemoWithoutVsWithIdleServer(benchmark::State& state) {
  alternate(state, Run{TAVRUN_PROGRAM_NODEBUG, true}, Run{TAVRUN_PROGRAM, true}, "hooks_cost_pct");
}
BENCHMARK(BM_DemoWithoutVsWithIdleServer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DemoWithoutVsServerOff(benchmark::State& state) {
  alternate(state, Run{TAVRUN_PROGRAM_NODEBUG, false}, Run{TAVRUN_PROGRAM, false}, "unarmed_cost_pct");
}
BENCHMARK(BM_DemoWithoutVsServerOff)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DemoWatchdogOffVsOn(benchmark::State& state) {
  alternate(state, Run{TAVRUN_PROGRAM, false, false}, Run{TAVRUN_PROGRAM, false, true}, "watchdog_cost_pct");
}
BENCHMARK(BM_DemoWatchdogOffVsOn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HeartbeatTick(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "tav_bench_heartbeat";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  freeze_heartbeat_reset();
  uint64_t ns = 0, n = 0;
  for (auto _ : state) {
    const uint64_t t0 = plat_mono_ns();
    freeze_heartbeat_tick();
    ns += plat_mono_ns() - t0;
    ++n;
  }
  fs::current_path(old);
  fs::remove_all(dir, ec);
  state.counters["watchdog_share_pct"] = n ? static_cast<double>(ns) / static_cast<double>(n) / 1e8 * 100.0 : 0;
}
BENCHMARK(BM_HeartbeatTick)->Unit(benchmark::kMicrosecond);

void BM_ReadRam2MiB(benchmark::State& state) {
  memory_init("");
  size_t bytes = 0;
  for (auto _ : state) {
    size_t n = 0;
    benchmark::DoNotOptimize(debug_server_execute("{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":2097152}", &n));
    bytes += n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadRam2MiB)->Unit(benchmark::kMillisecond);

void BM_HostFrameMarksVsDemoFrame(benchmark::State& state) {
  if (!fs::exists(TAVRUN_PROGRAM) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the program or the demo disc is not built");
    return;
  }
  freeze_heartbeat_reset();
  uint64_t marks_ns = 0, pairs = 0;
  double demo_s = 0;
  for (auto _ : state) {
    const double s = run_demo(false);
    if (s < 0) {
      state.SkipWithError("tavrun did not end cleanly");
      return;
    }
    demo_s += s;
    const uint64_t t0 = plat_mono_ns();
    for (int i = 0; i < 100000; ++i) {
      freeze_heartbeat_host_frame(1);
      freeze_heartbeat_host_frame(0);
    }
    marks_ns += plat_mono_ns() - t0;
    pairs += 100000;
  }
  const double frame_ns = demo_s * 1e9 / (600.0 * static_cast<double>(state.iterations()));
  const double pair_ns = static_cast<double>(marks_ns) / static_cast<double>(pairs);
  state.counters["x_realtime"] = 600.0 * static_cast<double>(state.iterations()) / kNtscFrameHz / demo_s;
  state.counters["marks_ns"] = pair_ns;
  state.counters["marks_cost_pct"] = pair_ns / frame_ns * 100.0;
}
BENCHMARK(BM_HostFrameMarksVsDemoFrame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
