// Save states of the running demo: our BIOS boots the demo disc until its
// movie plays, then a slot file is written and loaded, and rewind images
// are captured into a ring.
// Goals: a save under 20 ms and a load under 20 ms of host time; a rewind
// capture at the default interval (every 15th frame) under 5% of a frame's
// time (counter frame_percent, the capture's cost spread over 15 frames of
// 1/60 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bios_machine.h"
#include "core/memory.h"
#include "saves/boot_state.h"
#include "saves/snap_ring.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kRewindInterval = 15.0;

struct Demo {
  CPUState cpu{};
  discfix::TempDir dir;
  bool ok = false;
  Demo() {
    biosrig::Options o;
    o.disc = DEMO_CUE;
    o.text_exe = DEMO_EXE;
    o.entry_pc = kEntry;
    o.card_dir = dir.path().string();
    o.stop_tty = "demo: movie frame 3 ";
    o.max_cycles = 33868800ull * 20;
    ok = biosrig::run(cpu, o).tty_hit;
  }
};
Demo& demo() {
  static Demo* d = new Demo;
  return *d;
}

void BM_SaveSlotFile(benchmark::State& state) {
  Demo& d = demo();
  if (!d.ok) return state.SkipWithError("the demo did not reach its movie");
  const std::string path = (d.dir / "bench.pst").string();
  for (auto _ : state)
    if (!boot_state_save(&d.cpu, memory_get_bios_checksum(), kEntry, path.c_str()))
      return state.SkipWithError("the save failed");
}
BENCHMARK(BM_SaveSlotFile)->Unit(benchmark::kMillisecond);

void BM_LoadSlotFile(benchmark::State& state) {
  Demo& d = demo();
  if (!d.ok) return state.SkipWithError("the demo did not reach its movie");
  const std::string path = (d.dir / "bench_load.pst").string();
  if (!boot_state_save(&d.cpu, memory_get_bios_checksum(), kEntry, path.c_str()))
    return state.SkipWithError("the save failed");
  // The loader prints its timing line on every load.
  if (!std::freopen("/dev/null", "w", stderr)) return state.SkipWithError("no /dev/null");
  for (auto _ : state)
    if (!boot_state_load_checked(path.c_str(), memory_get_bios_checksum(), kEntry, &d.cpu, nullptr))
      return state.SkipWithError("the load failed");
}
BENCHMARK(BM_LoadSlotFile)->Unit(benchmark::kMillisecond);

void BM_RewindCapture(benchmark::State& state) {
  Demo& d = demo();
  if (!d.ok) return state.SkipWithError("the demo did not reach its movie");
  RbeSnapRing* ring = rbe_snap_ring_create(40);
  uint32_t tick = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int ok = psx_capture_ring_save(ring, ++tick, &d.cpu, memory_get_bios_checksum(), kEntry);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) return state.SkipWithError("the capture failed");
  }
  rbe_snap_ring_destroy(ring);
  const double per_capture = seconds / static_cast<double>(state.iterations());
  state.counters["frame_percent"] = 100.0 * per_capture / (kRewindInterval * kFrameSeconds);
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
