// The demo disc with mods three ways, back to back in one run: our BIOS
// boots it (the software renderer at 1x) and the host time from the demo's
// "frame 100" line to its "frame 300" line is measured.
//   plain:  no mod hook table at all (no plan);
//   plan:   the mod runtime's hook table installed by plugin activation,
//           with no hook row, override or immediate site armed;
//   sites:  the same with 4,096 immediate sites live (every group chosen)
//           and 64 function replacements armed. The sites and the
//           replacements sit above the demo's program (from 0x80100000),
//           expecting words that are never there, as a mod's sites for
//           code the game does not run at that moment would.
//
// Each iteration is one triple, in an order that turns from one triple to
// the next. A span's speed is its guest cycles per host
// second (the demo's pacing lets the same frames take a few more or fewer
// cycles from run to run); no_hook_ratio is the median over the triples of
// the plan run's speed over the plain run's (goal: 0.98 or more) and
// sites_ratio the sites run's (goal: 0.95 or more); best_no_hook_ratio and
// best_sites_ratio compare the fastest spans, the least disturbed figures
// on a busy machine, and cpu_no_hook_ratio and cpu_sites_ratio the same
// medians in process CPU time, which other work on the machine disturbs
// less. x_realtime_* is console time per host second, *_ms the median
// spans. The second run has every dispatch interpreted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_realtime.h"
#include "demo_run.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "mods/mod_immediates.h"
#include "mods/mod_overrides.h"
#include "mods/mod_session.h"
#include "psx_core_seams.h"
#include "psx_mods.h"

namespace {

enum Config { kPlain = 0, kPlan = 1, kSites = 2 };

int decline(CPUState*) { return 0; }

void arm(Config c) {
  if (c == kPlain) {
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_clear_function_replacements();
    psx_set_mod_hooks(nullptr);
    return;
  }
  // Activation without a committed plan: the hook table goes in, every
  // table empty.
  mod_runtime_activate_plugins();
  if (c != kSites) {
    psx_mod_immediate_set_sites(nullptr, 0);
    return;
  }
  static RodAreImmediateSite sites[4096];
  for (uint32_t i = 0; i < 4096; ++i)
    sites[i] = RodAreImmediateSite{0x80100000u + 64 * i, 0xFFFF0000u | i, i % 64, 2, {0x1234, 0x5678}};
  psx_mod_immediate_set_sites(sites, 4096);
  psx_mod_immediate_begin_activation();
  for (uint32_t slot = 0; slot < 64; ++slot) psx_mod_set_immediate_selector(slot, 1 + slot % 2);
  psx_mod_immediate_end_activation();
  for (uint32_t i = 0; i < 64; ++i) psx_mod_set_function_replacement(0x80180000u + 256 * i, decline);
}

// One run to the span's last frame: its host ms, guest cycles and process
// CPU ms; false when it did not get there or the sites were not as wanted.
bool run_once(Config c, double* ms, double* cycles, double* cpu_time) {
  static GpuHostHooks hooks{};
  gpu_set_host_hooks(&hooks);
  tavbench::DemoSpan span;
  span.first = "demo: frame 100", span.last = "demo: frame 300";
  int live = -1;  // g_psx_mod_immediate_live when the span starts
  arm(c);
  tavbench::run_demo_span(span, MOD_BENCH_DEMO_CUE, MOD_BENCH_DEMO_EXE, 33868800ull * 30,
                          [&] { live = g_psx_mod_immediate_live; });
  arm(kPlain);
  if (!span.done || live != (c == kSites ? 1 : 0)) return false;
  *ms = span.ms();
  *cycles = span.cycles();
  *cpu_time = span.cpu_ms();
  return true;
}

using tavbench::median;

void BM_DemoWithModsPlainPlanAndSites(benchmark::State& state) {
  dirty_ram_set_force_interp(static_cast<int>(state.range(0)));
  static const char* const kNames[3] = {"plain", "plan", "sites"};
  std::vector<double> ms[3], speed[3], no_hook, sites, cpu_no_hook, cpu_sites;
  double cycles[3] = {}, total[3] = {};
  int turn = 0;
  for (auto _ : state) {
    double m[3], v[3], u[3];
    // The order turns from one triple to the next, so that no configuration
    // always runs first (or always after the same one).
    for (int k = 0; k < 3; ++k) {
      const int c = (k + turn) % 3;
      double cy = 0, cpu = 0;
      if (!run_once(static_cast<Config>(c), &m[c], &cy, &cpu)) {
        dirty_ram_set_force_interp(0);
        return state.SkipWithError((std::string("the demo did not reach the span's end: ") + kNames[c]).c_str());
      }
      ms[c].push_back(m[c]);
      v[c] = m[c] > 0 ? cy / m[c] : 0;
      u[c] = cpu > 0 ? cy / cpu : 0;
      speed[c].push_back(v[c]);
      cycles[c] += cy, total[c] += m[c];
    }
    ++turn;
    no_hook.push_back(v[kPlain] > 0 ? v[kPlan] / v[kPlain] : 0);
    sites.push_back(v[kPlain] > 0 ? v[kSites] / v[kPlain] : 0);
    cpu_no_hook.push_back(u[kPlain] > 0 ? u[kPlan] / u[kPlain] : 0);
    cpu_sites.push_back(u[kPlain] > 0 ? u[kSites] / u[kPlain] : 0);
  }
  for (int c = 0; c < 3; ++c) {
    state.counters[std::string(kNames[c]) + "_ms"] = median(ms[c]);
    state.counters[std::string("x_realtime_") + kNames[c]] = cycles[c] / tavbench::kCpuHz / (total[c] / 1000.0);
  }
  state.counters["no_hook_ratio"] = median(no_hook);
  state.counters["sites_ratio"] = median(sites);
  state.counters["cpu_no_hook_ratio"] = median(cpu_no_hook);
  state.counters["cpu_sites_ratio"] = median(cpu_sites);
  auto best = [&](int c) { return *std::max_element(speed[c].begin(), speed[c].end()); };
  state.counters["best_no_hook_ratio"] = best(kPlan) / best(kPlain);
  state.counters["best_sites_ratio"] = best(kSites) / best(kPlain);
  dirty_ram_set_force_interp(0);
}
BENCHMARK(BM_DemoWithModsPlainPlanAndSites)
    ->ArgName("interpreted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
