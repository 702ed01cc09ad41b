// What the checks on a damaged disc cost the demo, in one run: the checks a
// start makes before it boots (the drive's reader opens the image and notes
// a track past its file's end; the content digest of demo.bin that the
// demo's game.toml requires) timed in this process, against a headless
// 600-frame run of the demo by the built program, whose drive also answers
// the read error where the image ends.
//
//   BM_DemoDiscChecksVsDemoRun: checks_share is the time of one start's
//     checks as a share of the run (floor: 0.01, the demo stays within 1%
//     of its speed); x_realtime the run's console time per host second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/file_hash.h"
#include "bench_realtime.h"
#include "demo_child_run.h"
#include "disc/iso.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNtscFrameHz = 33868800.0 / 564480.0;  // the GPU's NTSC frame rate
constexpr int kFrames = 600;

// One start's checks of the demo disc; false when one fails.
bool start_checks() {
  char why[256];
  IsoHandle* h = iso_open_why(TAVRUN_DEMO_CUE, why, sizeof why);
  if (!h) return false;
  iso_report_layout(h, TAVRUN_DEMO_CUE);
  iso_close(h);
  uint8_t digest[32];
  return psx_sha256_file(TAVRUN_DEMO_BIN, digest) == 0;
}

bool run_demo(benchmark::State& state) {
  return tavbench::run_demo_child(state, TAVRUN_PROGRAM, TAVRUN_DEMO_CUE, kFrames, false);
}

void BM_DemoDiscChecksVsDemoRun(benchmark::State& state) {
  for (const char* need : {TAVRUN_PROGRAM, TAVRUN_DEMO_CUE, TAVRUN_DEMO_BIN}) {
    if (!fs::exists(need)) {
      state.SkipWithError((std::string("missing ") + need).c_str());
      return;
    }
  }
  constexpr int kChecks = 20;
  uint64_t run_ns = 0, checks_ns = 0;
  double frames = 0;
  for (auto _ : state) {
    const uint64_t t0 = plat_mono_ns();
    if (!run_demo(state)) return;
    const uint64_t t1 = plat_mono_ns();
    for (int i = 0; i < kChecks; ++i)
      if (!start_checks()) {
        state.SkipWithError("the demo disc's checks failed");
        return;
      }
    run_ns += t1 - t0;
    checks_ns += plat_mono_ns() - t1;
    frames += kFrames;
  }
  tavbench::report_realtime(state, frames, kNtscFrameHz);
  state.counters["checks_share"] = (static_cast<double>(checks_ns) / kChecks) / static_cast<double>(run_ns);
  state.counters["checks_ms"] = static_cast<double>(checks_ns) / kChecks / state.iterations() / 1e6;
}
BENCHMARK(BM_DemoDiscChecksVsDemoRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
