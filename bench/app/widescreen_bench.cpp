// The widescreen engine's cost on the demo: the built tavrun program runs
// the demo disc headless with the software renderer, at 4:3 and at 16:9
// native wide (its debug server selects the aspect in every run, so the runs
// do the same host work apart from the widening).
//
// A frame's cost is read from inside the program, not from process start to
// exit: the emulation thread stamps the host's monotonic clock at every
// frame boundary (the frame wall ring, read over the debug server once the
// run is past the last frame measured), and a frame costs the time between
// its stamp and the one before. Headless, nothing paces the frames and the
// software renderer draws on the emulation thread, so this is the thread's
// own time for the frame plus whatever the machine took from it: the runs
// alternate between the aspects, and each frame keeps the least time it took
// over the iterations (load only ever adds time), summed over a window of
// frames. The demo's timeline (demo/main.c) gives the windows:
//
//   frame_ratio_on_off: 16:9 over 4:3, frames 60 to 1300 (the whole demo
//     after its first second: the torus, the movie, the end card)
//   scene_ratio: frames 60 to 250, the lit torus with the edge boxes
//   movie_ratio: frames 280 to 400, the movie (a 24-bit picture, which the
//     engine leaves at 4:3)
//   card_ratio: frames 500 to 1300, the end card (a layer of tiles widened
//     over the margins, the HUD squares and the sprite)
//   frame_us_on, frame_us_off: the average frame of the whole window
//   pair_ratio_min, pair_ratio_max: the spread of the iterations' own
//     whole-window ratios
//
// bench/app/widescreen_callgrind.sh counts the same windows' instructions.
#include <benchmark/benchmark.h>

#include <algorithm>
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

constexpr int kFirst = 60, kLast = 1300;  // the frames measured

struct Window {
  const char* name;
  int first, last;
};
constexpr Window kWindows[] = {
    {"frame_ratio_on_off", kFirst, kLast},
    {"scene_ratio", 60, 250},
    {"movie_ratio", 280, 400},
    {"card_ratio", 500, kLast},
};

uint16_t free_port() {
  const int s = plat_tcp_listen(0, 1);
  const uint16_t port = plat_sock_local_port(s);
  plat_sock_close(s);
  return port;
}

// One request; the reply line, empty when there was none.
std::string ask(uint16_t port, const std::string& line) {
  const int s = plat_tcp_connect(port);
  if (s < 0) return {};
  const std::string data = line + "\n";
  plat_sock_send_all(s, data.data(), data.size());
  std::string reply;
  char buf[65536];
  for (;;) {
    const long n = plat_sock_recv(s, buf, sizeof buf, 60000);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  plat_sock_close(s);
  return reply;
}

bool ok(const std::string& reply) { return reply.find("\"ok\":true") != std::string::npos; }

// The unsigned number after "key": in a reply, or -1.
long long number_after(const std::string& reply, const char* key) {
  const size_t at = reply.find(std::string("\"") + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtoll(reply.c_str() + at + std::char_traits<char>::length(key) + 3, nullptr, 10);
}

// The numbers of the reply's "f" array: six a frame (frame, microseconds,
// and four counters).
std::vector<long long> stamp_array(const std::string& reply) {
  std::vector<long long> v;
  size_t at = reply.find("\"f\":[");
  if (at == std::string::npos) return v;
  const char* p = reply.c_str() + at + 5;
  while (*p && *p != ']') {
    char* end = nullptr;
    v.push_back(std::strtoll(p, &end, 10));
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

constexpr char kStampsFrom[] = "{\"id\":1,\"cmd\":\"frame_wall_ring\",\"n\":1,\"from\":999999999}";

// One run at num:den: each frame's microseconds for frames 0 .. kLast
// (0 where a stamp is missing), or empty when the run failed.
std::vector<long long> run(int num, int den) {
  const fs::path dir = fs::temp_directory_path() / ("tav_ws_bench_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const uint16_t port = free_port();
  // A bound on the run should the quit request never arrive.
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(kLast + 20000).c_str(), 1);
  setenv("PSX_DEBUG_SERVER", "1", 1);
  PlatSpawnOptions o;
  const std::string cwd = dir.string();
  o.working_dir = cwd.c_str();
  std::string error;
  PlatProcess* p = plat_process_spawn({TAVRUN_PROGRAM, "--headless", "--disc", TAVRUN_DEMO_CUE, "--memcard-dir",
                                       (dir / "cards").string(), "--debug-port", std::to_string(port)},
                                      &o, &error);
  unsetenv("PSX_EXIT_AFTER_FRAMES");
  unsetenv("PSX_DEBUG_SERVER");
  if (!p) return {};
  int code = -1;
  const std::string aspect = "{\"id\":1,\"cmd\":\"display_aspect\",\"num\":" + std::to_string(num) +
                             ",\"den\":" + std::to_string(den) + "}";
  bool asked = false;
  for (int i = 0; i < 4000 && !asked && plat_process_wait(p, 1, &code) == 0; ++i) {
    asked = ok(ask(port, aspect));
    if (!asked) plat_sleep_ns(5000000);
  }
  // The aspect must be in force before the first frame measured.
  long long frames = asked ? number_after(ask(port, kStampsFrom), "total") : -1;
  bool in_time = frames >= 0 && frames < kFirst;
  while (in_time && frames <= kLast && plat_process_wait(p, 1, &code) == 0) {
    plat_sleep_ns(20000000);
    frames = number_after(ask(port, kStampsFrom), "total");
    if (frames < 0) break;
  }
  std::vector<long long> stamps;
  if (in_time && frames > kLast)
    stamps = stamp_array(ask(port, "{\"id\":2,\"cmd\":\"frame_wall_ring\",\"from\":0,\"n\":" +
                                       std::to_string(kLast + 1) + "}"));
  ask(port, "{\"id\":3,\"cmd\":\"quit\"}");
  const bool ended = plat_process_wait(p, 600000, &code) == 1;
  plat_process_release(p);
  fs::remove_all(dir, ec);
  if (!ended || stamps.size() < 12) return {};
  std::vector<long long> cost(kLast + 1, 0);
  for (size_t i = 6; i + 6 <= stamps.size(); i += 6) {
    const long long f = stamps[i], prev = stamps[i - 6];
    if (f == prev + 1 && f >= 0 && f <= kLast) cost[static_cast<size_t>(f)] = stamps[i + 1] - stamps[i - 5];
  }
  return cost;
}

// The least positive time of each frame over the runs.
void keep_least(std::vector<long long>& least, const std::vector<long long>& cost) {
  if (least.empty()) least.assign(cost.size(), 0);
  for (size_t f = 0; f < cost.size(); ++f)
    if (cost[f] > 0 && (least[f] == 0 || cost[f] < least[f])) least[f] = cost[f];
}

// Sums of frames first .. last at both aspects over the frames that have a
// time at both (a stamp is dropped when its entry is busy); false when more
// than a tenth of the window has none.
bool window_sums(const std::vector<long long>& off, const std::vector<long long>& on, int first, int last,
                 double* sum_off, double* sum_on) {
  *sum_off = *sum_on = 0;
  int kept = 0;
  for (int f = first; f <= last; ++f) {
    const size_t i = static_cast<size_t>(f);
    if (off[i] <= 0 || on[i] <= 0) continue;
    *sum_off += static_cast<double>(off[i]);
    *sum_on += static_cast<double>(on[i]);
    ++kept;
  }
  return kept * 10 >= (last - first + 1) * 9;
}

void BM_DemoWidescreenOnOff(benchmark::State& state) {
  if (!fs::exists(TAVRUN_PROGRAM) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the program or the demo disc is not built");
    return;
  }
  std::vector<long long> least_off, least_on;
  std::vector<double> pairs;
  for (auto _ : state) {
    const std::vector<long long> off = run(4, 3), on = run(16, 9);
    if (off.empty() || on.empty()) {
      state.SkipWithError("a run did not end cleanly, or set its aspect too late");
      return;
    }
    keep_least(least_off, off);
    keep_least(least_on, on);
    double a = 0, b = 0;
    if (window_sums(off, on, kFirst, kLast, &a, &b) && a > 0) pairs.push_back(b / a);
  }
  for (const Window& w : kWindows) {
    double a = 0, b = 0;
    state.counters[w.name] = window_sums(least_off, least_on, w.first, w.last, &a, &b) && a > 0 ? b / a : 0;
  }
  double a = 0, b = 0;
  if (window_sums(least_off, least_on, kFirst, kLast, &a, &b)) {
    const double frames = kLast - kFirst + 1;
    state.counters["frame_us_off"] = a / frames;
    state.counters["frame_us_on"] = b / frames;
  }
  std::sort(pairs.begin(), pairs.end());
  state.counters["pair_ratio_min"] = pairs.empty() ? 0 : pairs.front();
  state.counters["pair_ratio_max"] = pairs.empty() ? 0 : pairs.back();
}
BENCHMARK(BM_DemoWidescreenOnOff)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
