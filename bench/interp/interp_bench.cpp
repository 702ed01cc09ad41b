// The RAM-code interpreter on a mixed instruction loop (loads, stores, ALU,
// multiply, branch), through interp_run with its safe points, reported as
// console seconds per host second. The hot path must not allocate: every
// operator new of the process is counted and a run that allocates fails.
#include "../../tests/support/alloc_counter.h"
#include "../bench_core.h"
#include "mixed_loop.h"
#include "core/icache.h"
#include "core/interpreter.h"

namespace {

CPUState g_cpu;
uint32_t g_stop = 0;

bool boot() {
  if (!tavbench::boot_core(&g_cpu, "interp_bench")) return false;
  if (g_stop == 0) g_stop = mixedloop::install(memory_get_ram_ptr(), g_psx_ram_mask);
  return true;
}

void BM_InterpMixedLoop(benchmark::State& state) {
  if (!boot()) {
    state.SkipWithError("guest memory did not boot");
    return;
  }
  const uint32_t passes = 10000;
  PsxInterpRun run{};
  run.stop = g_stop;
  run.guard = 0xFFFFFFFFu;
  // One pass outside the measurement warms the icache model and the clock.
  mixedloop::prepare(&g_cpu, 1);
  interp_run(&g_cpu, mixedloop::kCode, &run);
  const uint64_t c0 = psx_cycle_count + g_psx_cyc_batch;
  uint64_t insns = 0, allocations = 0;
  for (auto _ : state) {
    mixedloop::prepare(&g_cpu, passes);
    const uint64_t news0 = alloccount::news();
    const int end = interp_run(&g_cpu, mixedloop::kCode, &run);
    allocations += alloccount::news() - news0;
    if (end != PSX_INTERP_END_HANDBACK) {
      state.SkipWithError("the loop did not reach its end");
      return;
    }
    insns += run.insns;
  }
  const uint64_t cycles = psx_cycle_count + g_psx_cyc_batch - c0;
  if (allocations != 0) state.SkipWithError("the interpreter allocated on its hot path");
  tavbench::report_realtime(state, static_cast<double>(cycles), tavbench::kCpuHz);
  state.counters["insns"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
  state.counters["cycles_per_insn"] = static_cast<double>(cycles) / static_cast<double>(insns ? insns : 1);
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_InterpMixedLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
