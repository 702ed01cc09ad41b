// What text translation costs the demo (600 frames headless, runs of two
// programs alternated in one process so that a change of the machine's
// load falls on both).
//
//   BM_DemoWithoutVsHookOff: the program's twin without translation,
//     alternately with the program whose dispatch hook is installed but
//     off (no translations folder): hook_off_cost_pct, goal under 1.
//   BM_DemoLoadedVsArmed: the program with a table of 10,000 entries (a
//     copy linked into a folder of its own that holds "translations"),
//     alternately with PSX_LANG=off (the table read, nothing applied, the
//     hook off) and armed in English: both pay the same start-up reading,
//     so armed_cost_pct is the emulation's cost of the armed hook, goal
//     under 5. load_ms is what reading the table adds to start-up against
//     the program without a table.
// x_realtime is the first program's console time per host second. The
// _insns figures count the instructions the programs retired (every
// thread of theirs, from the processor's counter), which the machine's
// load hardly moves; the wall-clock and _cpu figures are given beside them.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_children.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNtscFrameHz = 33868800.0 / 564480.0;

using tavbench::children_cpu_seconds;

// Instructions retired by this process and the children it starts while
// the counter is open (children's counts are added when they end); -1
// where the processor's counters cannot be had.
struct InsnCounter {
  int fd = -1;
  InsnCounter() {
    perf_event_attr a{};
    a.type = PERF_TYPE_HARDWARE;
    a.size = sizeof a;
    a.config = PERF_COUNT_HW_INSTRUCTIONS;
    a.disabled = 1;
    a.inherit = 1;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    fd = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  }
  ~InsnCounter() {
    if (fd >= 0) close(fd);
  }
  double read_count() const {
    uint64_t v = 0;
    return fd >= 0 && ::read(fd, &v, sizeof v) == sizeof v ? static_cast<double>(v) : -1;
  }
};

// The armed program: a link (or copy) of the program in a folder of its
// own beside which the 10,000-entry table lies; its game.toml is found
// upward in the build folder as the program's is. Empty on failure.
std::string armed_program() {
  static std::string made;
  if (!made.empty()) return made;
  const fs::path root = fs::path(TAVRUN_BENCH_DIR) / "xlate_armed";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "translations", ec);
  const fs::path program = root / fs::path(TAVRUN_PROGRAM).filename();
  fs::create_hard_link(TAVRUN_PROGRAM, program, ec);
  if (ec) fs::copy_file(TAVRUN_PROGRAM, program, ec);
  if (ec) return {};
  std::ofstream table(root / "translations" / "bench.toml");
  // Distinct three-kana records (the game's own text is never among them,
  // so every dispatch pays the whole lookup and no replacement).
  for (int i = 0; i < 10000; ++i) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "83%02x83%02x83%02x", 0x40 + i % 60, 0x40 + i / 60 % 60, 0x40 + i / 3600);
    table << "[[entry]]\nsrc_hex = \"" << hex << "\"\nen = \"Text " << i << "\"\n";
  }
  if (!table) return {};
  made = program.string();
  return made;
}

// Seconds of one headless 600-frame run; negative when it failed.
double run_demo(const std::string& program, const char* lang = nullptr) {
  std::vector<std::pair<const char*, std::string>> env = {{"PSX_DEBUG_SERVER", "0"}};
  if (lang) env.push_back({"PSX_LANG", lang});
  return tavbench::run_demo_headless(program, TAVRUN_DEMO_CUE, "tav_bench_xlate_cards", env);
}

struct Run {
  std::string program;
  const char* lang = nullptr;
};

// Alternates runs of a and b; the seconds of each side into wall.
bool alternate_runs(benchmark::State& state, const Run& a, const Run& b, double wall[2], double cpu[2],
                    double insns[2], double* frames) {
  if (a.program.empty() || b.program.empty() || !fs::exists(a.program) || !fs::exists(b.program) ||
      !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the programs or the demo disc are not built");
    return false;
  }
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const Run& r = k ? b : a;
      const double c0 = children_cpu_seconds();
      double n = -1, s;
      {
        InsnCounter counter;
        s = run_demo(r.program, r.lang);
        n = counter.read_count();
      }
      if (s < 0) {
        state.SkipWithError("tavrun did not end cleanly");
        return false;
      }
      wall[k] += s;
      cpu[k] += children_cpu_seconds() - c0;
      insns[k] = n < 0 || insns[k] < 0 ? -1 : insns[k] + n;
    }
    *frames += 600;
  }
  return true;
}

void BM_DemoWithoutVsHookOff(benchmark::State& state) {
  double wall[2] = {}, cpu[2] = {}, insns[2] = {}, frames = 0;
  if (!alternate_runs(state, {TAVRUN_PROGRAM_NOXLATE}, {TAVRUN_PROGRAM}, wall, cpu, insns, &frames)) return;
  if (insns[0] > 0) state.counters["hook_off_cost_pct_insns"] = (insns[1] / insns[0] - 1.0) * 100.0;
  state.counters["x_realtime"] = frames / kNtscFrameHz / wall[0];
  state.counters["hook_off_cost_pct"] = (wall[1] / wall[0] - 1.0) * 100.0;
  state.counters["hook_off_cost_pct_cpu"] = (cpu[1] / cpu[0] - 1.0) * 100.0;
}
BENCHMARK(BM_DemoWithoutVsHookOff)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void BM_DemoLoadedVsArmed(benchmark::State& state) {
  const std::string armed = armed_program();
  double wall[2] = {}, cpu[2] = {}, insns[2] = {}, frames = 0;
  if (!alternate_runs(state, {armed, "off"}, {armed, "en"}, wall, cpu, insns, &frames)) return;
  if (insns[0] > 0) state.counters["armed_cost_pct_insns"] = (insns[1] / insns[0] - 1.0) * 100.0;
  // Start-up's reading of the table, against the program without one.
  double plain = 0;
  for (int i = 0; i < 2; ++i) plain += run_demo(TAVRUN_PROGRAM);
  const double runs = frames / 600;
  state.counters["x_realtime"] = frames / kNtscFrameHz / wall[1];
  state.counters["armed_cost_pct"] = (wall[1] / wall[0] - 1.0) * 100.0;
  state.counters["armed_cost_pct_cpu"] = (cpu[1] / cpu[0] - 1.0) * 100.0;
  state.counters["load_ms"] = (wall[0] / runs - plain / 2) * 1000.0;
}
BENCHMARK(BM_DemoLoadedVsArmed)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
