// Hot paths of generated code: a loop in the generated shape doing word
// loads and stores, block charges and a safe point at every branch, with
// no device event due. Reported as console seconds per host second.
#include "../bench_core.h"

namespace {

CPUState g_cpu;

// One guest loop iteration of 10 instructions: two loads, one store, an
// ALU tail and a conditional branch back, charged as one block.
constexpr uint32_t kBlockCycles = 10;

void guest_loop(CPUState* cpu, uint32_t iterations) {
  cpu->gpr[PSX_R_T0] = 0x80010000u;
  cpu->gpr[PSX_R_S0] = 0;
  tavbench::run_generated_loop(cpu, kBlockCycles, 0x80020000u, 0x80020028u, [iterations](CPUState* c) {
    uint32_t a = psx_native_span_word(c, c->gpr[PSX_R_T0]);
    uint32_t b = psx_native_span_word(c, c->gpr[PSX_R_T0] + 4);
    c->gpr[PSX_R_V0] = a + b + c->gpr[PSX_R_S0];
    g_debug_last_store_pc = 0x80020010u;
    psx_native_store_word(c, c->gpr[PSX_R_T0] + 8, c->gpr[PSX_R_V0]);
    c->gpr[PSX_R_T0] = 0x80010000u + ((c->gpr[PSX_R_T0] + 12) & 0xFFFFu);
    c->gpr[PSX_R_S0]++;
    return c->gpr[PSX_R_S0] != iterations;
  });
}

void BM_GeneratedShapeLoop(benchmark::State& state) {
  if (!tavbench::boot_core(&g_cpu, "core_bench")) {
    state.SkipWithError("memory_init failed");
    return;
  }
  tavbench::measure_guest_cycles(state, [] { guest_loop(&g_cpu, 4096); });
}
BENCHMARK(BM_GeneratedShapeLoop);

}  // namespace

BENCHMARK_MAIN();
