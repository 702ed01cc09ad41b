// The widescreen engine's cost on the demo: the built tavrun program runs
// the demo disc headless with the software renderer for 600 frames, twice
// per iteration: once at 4:3 and once at 16:9 native wide (its debug server
// selects the aspect in both runs, so the two do the same host work apart
// from the widening). Each iteration times both back to back.
//
//   ratio_on_off: 16:9 time over 4:3 time (goal: at most 1.15)
//   x_realtime_on, x_realtime_off: console time per host second
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 600;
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

// Seconds for one run at num:den, or a negative value when it failed.
double run(int num, int den) {
  const fs::path dir = fs::temp_directory_path() / "tav_ws_bench";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const uint16_t port = free_port();
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(kFrames).c_str(), 1);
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
  return asked && ended && code == 0 ? s : -1;
}

void BM_DemoWidescreenOnOff(benchmark::State& state) {
  if (!fs::exists(TAVRUN_PROGRAM) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the program or the demo disc is not built");
    return;
  }
  double on = 0, off = 0;
  for (auto _ : state) {
    const double a = run(4, 3), b = run(16, 9);
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a run did not end cleanly");
      return;
    }
    off += a;
    on += b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio_on_off"] = on / off;
  state.counters["x_realtime_off"] = kFrames / kNtscFrameHz / (off / n);
  state.counters["x_realtime_on"] = kFrames / kNtscFrameHz / (on / n);
}
BENCHMARK(BM_DemoWidescreenOnOff)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
