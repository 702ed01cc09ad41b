// The safe point as generated code meets it at every branch, with no
// interrupt pending: a busy loop (it stores every pass, so the idle-loop
// detector restarts at each safe point) with the idle skip off and on, the
// same loop inside an interrupt handler, and a polling loop that the skip
// jumps over. Reported as console seconds per host second.
#include "../bench_core.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"

namespace {

CPUState g_cpu;

// A six-cycle block that stores a word, then a safe point.
void busy_loop(CPUState* cpu, uint32_t iterations) {
  cpu->gpr[PSX_R_S0] = 0;
  tavbench::run_generated_loop(cpu, 6, 0x80020000u, 0x80020010u, [iterations](CPUState* c) {
    c->gpr[PSX_R_S0]++;
    g_debug_last_store_pc = 0x80020004u;
    psx_native_store_word(c, 0x80010000u, c->gpr[PSX_R_S0]);
    return c->gpr[PSX_R_S0] != iterations;
  });
}

// A four-cycle pass that polls a RAM word nobody sets, counted down in t3.
void poll_loop(CPUState* cpu, uint32_t iterations) {
  cpu->gpr[PSX_R_T3] = iterations;
  tavbench::run_generated_loop(cpu, 4, 0x80030000u, 0x80030010u, [](CPUState* c) {
    c->gpr[PSX_R_T0] = psx_native_span_word(c, 0x80010100u);
    c->gpr[PSX_R_T3]--;
    return c->gpr[PSX_R_T0] == 0 && c->gpr[PSX_R_T3] != 0;
  });
}

void run(benchmark::State& state, void (*loop)(CPUState*, uint32_t), uint32_t iterations) {
  if (!tavbench::boot_core(&g_cpu, "core2_bench")) {
    state.SkipWithError("memory_init failed");
    return;
  }
  g_idle_skip_enabled = static_cast<int32_t>(state.range(0));
  psx_idle_skip_reset();
  tavbench::measure_guest_cycles(state, [&] { loop(&g_cpu, iterations); });
  g_idle_skip_enabled = 0;
}

void BM_SafePointBusyLoop(benchmark::State& state) { run(state, busy_loop, 4096); }
BENCHMARK(BM_SafePointBusyLoop)->Arg(0)->Arg(1)->ArgName("idle_skip");

// Inside a handler (IEc clear) every check is made out of line and none
// can take an interrupt.
void BM_SafePointInHandler(benchmark::State& state) {
  if (!tavbench::boot_core(&g_cpu, "core2_bench")) {
    state.SkipWithError("memory_init failed");
    return;
  }
  g_idle_skip_enabled = 0;
  const int32_t was = g_psx_in_exception;
  const uint32_t sr = g_cpu.cop0[PSX_COP0_SR];
  g_psx_in_exception = 1;
  g_cpu.cop0[PSX_COP0_SR] = sr & ~1u;
  psx_sp_wake_refresh();
  tavbench::measure_guest_cycles(state, [] { busy_loop(&g_cpu, 4096); });
  g_psx_in_exception = was;
  g_cpu.cop0[PSX_COP0_SR] = sr;
  psx_sp_wake_refresh();
}
BENCHMARK(BM_SafePointInHandler);

void BM_SafePointPollLoop(benchmark::State& state) { run(state, poll_loop, 100000); }
BENCHMARK(BM_SafePointPollLoop)->Arg(0)->Arg(1)->ArgName("idle_skip");

}  // namespace

BENCHMARK_MAIN();
