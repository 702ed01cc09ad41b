// The interpreter on the mixed instruction loop with no immediate site and
// with 4,096 sites live (selectors chosen), either all away from the loop
// or 64 of them on the loop's own addresses expecting other words (every
// word then searched), reported as console seconds per host second. The
// figures of one run compare the site lookup against the plain interpreter.
#include "../bench_core.h"
#include "../interp/mixed_loop.h"
#include "core/interpreter.h"
#include "mods/mod_immediates.h"
#include "psx_mods.h"

namespace {

CPUState g_cpu;
uint32_t g_stop = 0;
const PsxModHooks kHooks = [] {
  PsxModHooks h{};
  h.immediate_patch = mod_immediate_patch_word;
  return h;
}();

bool boot() {
  if (!tavbench::boot_core(&g_cpu, "mod_immediates_bench")) return false;
  if (g_stop == 0) g_stop = mixedloop::install(memory_get_ram_ptr(), g_psx_ram_mask);
  return true;
}

void arm_sites(bool live, bool on_loop) {
  psx_mod_immediate_reset();
  if (!live) {
    psx_mod_immediate_set_sites(nullptr, 0);
    return;
  }
  static RodAreImmediateSite sites[4096];
  for (uint32_t i = 0; i < 4096; ++i) {
    // 64 on the loop's words (expecting a word never there), the rest spread
    // over the rest of RAM.
    const uint32_t address = on_loop && i < 64 ? mixedloop::kCode + 4 * (i % 16) : 0x80100000u + 64 * i;
    sites[i] = RodAreImmediateSite{address, 0xFFFF0000u | i, i % 64, 2, {0x1234, 0x5678}};
  }
  psx_mod_immediate_set_sites(sites, 4096);
  psx_mod_immediate_begin_activation();
  for (uint32_t slot = 0; slot < 64; ++slot) psx_mod_set_immediate_selector(slot, 1 + slot % 2);
  psx_mod_immediate_end_activation();
}

void run_loop(benchmark::State& state, bool live, bool on_loop) {
  if (!boot()) {
    state.SkipWithError("guest memory did not boot");
    return;
  }
  psx_set_mod_hooks(&kHooks);
  arm_sites(live, on_loop);
  if (g_psx_mod_immediate_live != (live ? 1 : 0)) {
    state.SkipWithError("the sites are not in the wanted state");
    return;
  }
  const uint32_t passes = 10000;
  PsxInterpRun run{};
  run.stop = g_stop;
  run.guard = 0xFFFFFFFFu;
  mixedloop::prepare(&g_cpu, 1);
  interp_run(&g_cpu, mixedloop::kCode, &run);
  const uint64_t c0 = psx_cycle_count + g_psx_cyc_batch;
  for (auto _ : state) {
    mixedloop::prepare(&g_cpu, passes);
    if (interp_run(&g_cpu, mixedloop::kCode, &run) != PSX_INTERP_END_HANDBACK) {
      state.SkipWithError("the loop did not reach its end");
      break;
    }
  }
  const uint64_t cycles = psx_cycle_count + g_psx_cyc_batch - c0;
  tavbench::report_realtime(state, static_cast<double>(cycles), tavbench::kCpuHz);
  arm_sites(false, false);
  psx_set_mod_hooks(nullptr);
}

void BM_InterpNoImmediateSites(benchmark::State& state) { run_loop(state, false, false); }
void BM_InterpImmediateSitesElsewhere(benchmark::State& state) { run_loop(state, true, false); }
void BM_InterpImmediateSitesOnTheLoop(benchmark::State& state) { run_loop(state, true, true); }
BENCHMARK(BM_InterpNoImmediateSites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpImmediateSitesElsewhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpImmediateSitesOnTheLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
