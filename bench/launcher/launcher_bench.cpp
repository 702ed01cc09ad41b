// The launcher's speed goals: from the entry to its first presented frame
// (goal under 1 s), an idle window's CPU time over 10 s (goal under 5% of
// one core), and a BPS patch of a 16 MiB file against a copy of it (goal at
// most 3 times the copy), each ratio measured within one run.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/platform/launcher_frame_skip.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/services/rom_patch.h"
#include "../../tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Xvfb* display() {
  static Xvfb* x = [] {
    auto* s = new Xvfb();
    if (s->ok()) {
      setenv("DISPLAY", s->display().c_str(), 1);
      unsetenv("SDL_VIDEODRIVER");
    }
    return s;
  }();
  return x;
}

// A program folder of its own whose assets are the build's (fonts and
// pictures, as a player's launcher loads them); the binding files the
// window writes stay in it.
const char* program_folder() {
  static const std::string dir = [] {
    char t[] = "/tmp/launcher_bench_XXXXXX";
    if (!mkdtemp(t)) return std::string();
    const std::string d = t;
    if (symlink(TAVRUN_BINARY_DIR "/assets", (d + "/assets").c_str()) != 0) return std::string();
    return d;
  }();
  return dir.empty() ? nullptr : dir.c_str();
}

// Entry to first presented frame: the script quits after the first frame,
// so the call's length is open, one frame and close.
void BM_LauncherFirstFrame(benchmark::State& state) {
  if (!display()->ok()) return state.SkipWithError("Xvfb did not start");
  setenv("DAV_SCRIPT", "quit", 1);
  double ms = 0;
  for (auto _ : state) {
    KelvaneLauncherCSettings s{};
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(
        kelvane_launcher_run_window("bench", &s, nullptr, program_folder(), nullptr, nullptr, 0));
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  unsetenv("DAV_SCRIPT");
  state.counters["first_frame_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 1000;
}
BENCHMARK(BM_LauncherFirstFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

// An idle launcher for 10 s: the window is closed by a quit event pushed
// from another thread; CPU time over wall time is the load of one core
// (every thread of the process, the GL driver's included). The pass rate
// shows whether the loop waits for events (at most 16 ms a pass) or spins;
// the presents say how many passes drew, and the CPU time of one pass is
// what building (and drawing, where it did) the frame costs. No host
// frame hook is set: a hook draws over every frame, so none is skipped.
void idle_window(benchmark::State& state, const KelvaneLauncherCGameInfo* game) {
  if (!display()->ok()) return state.SkipWithError("Xvfb did not start");
  unsetenv("DAV_SCRIPT");
  double share = 0, passes_per_s = 0, presents_per_s = 0, per_pass = 0;
  for (auto _ : state) {
    const unsigned long long presents0 = launcher_platform_presents(), skipped0 = launcher_frames_skipped();
    KelvaneLauncherCSettings s{};
    std::thread closer([] {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
    });
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    kelvane_launcher_run_window("idle", &s, game, program_folder(), nullptr, nullptr, 0);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - c0;
    const double presents = static_cast<double>(launcher_platform_presents() - presents0);
    const double passes = presents + static_cast<double>(launcher_frames_skipped() - skipped0);
    share = cpu / wall;
    passes_per_s = passes / wall;
    presents_per_s = presents / wall;
    per_pass = passes > 0 ? cpu * 1e3 / passes : 0;
    closer.join();
  }
  state.counters["cpu_percent_of_core"] = share * 100.0;
  state.counters["passes_per_second"] = passes_per_s;
  state.counters["presents_per_second"] = presents_per_s;
  state.counters["cpu_ms_per_pass"] = per_pass;
  state.counters["goal_percent"] = 5;
}

// Without a game: the launcher's default theme, scanlines over the frame.
void BM_LauncherIdle(benchmark::State& state) { idle_window(state, nullptr); }
BENCHMARK(BM_LauncherIdle)->Iterations(1)->Unit(benchmark::kSecond);

// With this program's game record for the PlayStation: its theme, as a
// player's launcher opens.
void BM_LauncherIdlePlayStation(benchmark::State& state) {
  KelvaneLauncherCGameInfo game{};
  game.system_id = "psx";
  idle_window(state, &game);
}
BENCHMARK(BM_LauncherIdlePlayStation)->Iterations(1)->Unit(benchmark::kSecond);

void put_number(std::vector<uint8_t>& b, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (!v) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    --v;
  }
}

void put_le(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16 MiB source and a patch that changes one byte in every 4 KiB: a
// source read, a one-byte target read, and so on.
void BM_BpsPatch16MiBVersusCopy(benchmark::State& state) {
  const size_t n = 16u << 20;
  std::vector<uint8_t> src(n), target;
  for (size_t i = 0; i < n; ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  target = src;
  std::vector<uint8_t> p = {'B', 'P', 'S', '1'};
  put_number(p, n);
  put_number(p, n);
  put_number(p, 0);
  for (size_t at = 0; at < n; at += 4096) {
    put_number(p, ((4095 - 1) << 2) | 0);  // source read of 4095 bytes
    put_number(p, ((1 - 1) << 2) | 1);     // target read of one byte
    target[at + 4095] = static_cast<uint8_t>(~src[at + 4095]);
    p.push_back(target[at + 4095]);
  }
  put_le(p, static_cast<uint32_t>(crc32(0, src.data(), static_cast<uInt>(n))));
  put_le(p, static_cast<uint32_t>(crc32(0, target.data(), static_cast<uInt>(n))));
  put_le(p, static_cast<uint32_t>(crc32(0, p.data(), static_cast<uInt>(p.size()))));
  double patch_s = 0, copy_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    uint8_t* out = nullptr;
    uint64_t len = 0;
    if (!bps_apply(src.data(), n, p.data(), p.size(), &out, &len)) return state.SkipWithError("patch refused");
    patch_s += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(out);
    free(out);
    t0 = Clock::now();
    uint8_t* copy = static_cast<uint8_t*>(malloc(n));
    std::memcpy(copy, src.data(), n);
    benchmark::DoNotOptimize(copy);
    copy_s += std::chrono::duration<double>(Clock::now() - t0).count();
    free(copy);
  }
  state.counters["patch_over_copy"] = patch_s / copy_s;
  state.counters["goal_ratio"] = 3;
}
BENCHMARK(BM_BpsPatch16MiBVersusCopy)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
