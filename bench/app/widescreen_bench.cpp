// The widescreen engine's cost on the demo: the built tavrun program runs
// the demo disc headless with the software renderer, at 4:3 and at 16:9
// native wide (its debug server selects the aspect in every run, so the runs
// do the same host work apart from the widening).
//
// The cost of a frame is measured without the start-up: every iteration
// runs each aspect twice, for a short and a long run (kShort and kLong
// frames, interleaved: 4:3 short, 16:9 short, 4:3 long, 16:9 long), and a
// frame costs the difference of the long and the short run over the frames
// between them. The program's CPU time (every thread of it) is the measure,
// which a loaded machine disturbs far less than the wall time; both aspects
// are measured side by side in time, so load changes reach both alike.
//
//   frame_ratio_on_off: 16:9 CPU time per frame over 4:3 (goal: at most
//     1.15), from the sums over all iterations
//   frame_ratio_median: the median of the iterations' own ratios
//   ratio_on_off, cpu_ratio_on_off: whole long runs, start-up included
//     (wall time and CPU time)
//   x_realtime_on, x_realtime_off: console time per host second of the
//     long runs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

constexpr int kShort = 300, kLong = 1500;
constexpr double kNtscFrameHz = 33868800.0 / 564480.0;

uint16_t free_port() {
  const int s = plat_tcp_listen(0, 1);
  const uint16_t port = plat_sock_local_port(s);
  plat_sock_close(s);
  return port;
}

bool ask(uint16_t port, const std::string& line) {
  const int s = plat_tcp_connect(port);
  if (s < 0) return false;
  const std::string data = line + "\n";
  plat_sock_send_all(s, data.data(), data.size());
  std::string reply;
  char buf[1024];
  for (;;) {
    const long n = plat_sock_recv(s, buf, sizeof buf, 60000);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  plat_sock_close(s);
  return reply.find("\"ok\":true") != std::string::npos;
}

// Seconds for one run at num:den, or a negative value when it failed; the
// program's CPU seconds through cpu.
double run(int num, int den, int frames, double* cpu) {
  const uint64_t cpu0 = plat_process_children_cpu_ns();
  const fs::path dir = fs::temp_directory_path() / ("tav_ws_bench_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const uint16_t port = free_port();
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
  setenv("PSX_DEBUG_SERVER", "1", 1);
  PlatSpawnOptions o;
  const std::string cwd = dir.string();
  o.working_dir = cwd.c_str();
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  PlatProcess* p = plat_process_spawn({TAVRUN_PROGRAM, "--headless", "--disc", TAVRUN_DEMO_CUE, "--memcard-dir",
                                       (dir / "cards").string(), "--debug-port", std::to_string(port)},
                                      &o, &error);
  unsetenv("PSX_EXIT_AFTER_FRAMES");
  unsetenv("PSX_DEBUG_SERVER");
  if (!p) return -1;
  int code = -1;
  const std::string line = "{\"cmd\":\"display_aspect\",\"num\":" + std::to_string(num) + ",\"den\":" +
                           std::to_string(den) + "}";
  bool asked = false;
  for (int i = 0; i < 4000 && !asked && plat_process_wait(p, 1, &code) == 0; ++i) {
    asked = ask(port, line);
    if (!asked) plat_sleep_ns(5000000);
  }
  const bool ended = plat_process_wait(p, 600000, &code) == 1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  plat_process_release(p);
  *cpu = static_cast<double>(plat_process_children_cpu_ns() - cpu0) / 1e9;
  fs::remove_all(dir, ec);
  return asked && ended && code == 0 ? s : -1;
}

void BM_DemoWidescreenOnOff(benchmark::State& state) {
  if (!fs::exists(TAVRUN_PROGRAM) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the program or the demo disc is not built");
    return;
  }
  double on = 0, off = 0, cpu_on = 0, cpu_off = 0, frame_on = 0, frame_off = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    double c[4] = {};
    const double short_off = run(4, 3, kShort, &c[0]), short_on = run(16, 9, kShort, &c[1]);
    const double long_off = run(4, 3, kLong, &c[2]), long_on = run(16, 9, kLong, &c[3]);
    if (short_off <= 0 || short_on <= 0 || long_off <= 0 || long_on <= 0) {
      state.SkipWithError("a run did not end cleanly");
      return;
    }
    off += long_off;
    on += long_on;
    cpu_off += c[2];
    cpu_on += c[3];
    const double d_off = c[2] - c[0], d_on = c[3] - c[1];
    frame_off += d_off;
    frame_on += d_on;
    if (d_off > 0) ratios.push_back(d_on / d_off);
  }
  const double n = static_cast<double>(state.iterations());
  std::sort(ratios.begin(), ratios.end());
  state.counters["frame_ratio_on_off"] = frame_off > 0 ? frame_on / frame_off : 0;
  state.counters["frame_ratio_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["ratio_on_off"] = on / off;
  state.counters["cpu_ratio_on_off"] = cpu_off > 0 ? cpu_on / cpu_off : 0;
  state.counters["x_realtime_off"] = kLong / kNtscFrameHz / (off / n);
  state.counters["x_realtime_on"] = kLong / kNtscFrameHz / (on / n);
}
BENCHMARK(BM_DemoWidescreenOnOff)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
