// Hot paths of generated code: a loop in the generated shape doing word
// loads and stores, block charges and a safe point at every branch, with
// no device event due. Reported as console seconds per host second.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_realtime.h"
#include "psx_cpu.h"
#include "psx_cycles.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_session.h"

namespace {

CPUState g_cpu;

bool boot() {
  static bool done = false;
  if (done) return true;
  std::vector<uint8_t> img(0x80000, 0);
  const std::string path = (std::filesystem::temp_directory_path() /
                           ("core_bench_bios_" + std::to_string(getpid()) + ".bin")).string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  const int ok = memory_init(path.c_str());
  std::remove(path.c_str());
  if (ok != 1) return false;
  psx_session_cpu_init(&g_cpu);
  psx_cycles_reset_for_boot();
  interrupts_init();
  done = true;
  return true;
}

// One guest loop iteration of 10 instructions: two loads, one store, an
// ALU tail and a conditional branch back, charged as one block.
constexpr uint32_t kBlockCycles = 10;

void guest_loop(CPUState* cpu, uint32_t iterations) {
  g_psx_cyc_bb_defer++;
  cpu->gpr[PSX_R_T0] = 0x80010000u;
  cpu->gpr[PSX_R_S0] = 0;
  for (;;) {
    psx_cpu_charge(kBlockCycles);
    uint32_t a = psx_native_span_word(cpu, cpu->gpr[PSX_R_T0]);
    uint32_t b = psx_native_span_word(cpu, cpu->gpr[PSX_R_T0] + 4);
    cpu->gpr[PSX_R_V0] = a + b + cpu->gpr[PSX_R_S0];
    g_debug_last_store_pc = 0x80020010u;
    psx_native_store_word(cpu, cpu->gpr[PSX_R_T0] + 8, cpu->gpr[PSX_R_V0]);
    cpu->gpr[PSX_R_T0] = 0x80010000u + ((cpu->gpr[PSX_R_T0] + 12) & 0xFFFFu);
    cpu->gpr[PSX_R_S0]++;
    bool taken = cpu->gpr[PSX_R_S0] != iterations;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, taken ? 0x80020000u : 0x80020028u);
    if (!taken) break;
  }
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}

void BM_GeneratedShapeLoop(benchmark::State& state) {
  if (!boot()) {
    state.SkipWithError("memory_init failed");
    return;
  }
  const uint32_t iterations = 4096;
  const uint64_t start = psx_get_cycle_count();
  for (auto _ : state) {
    guest_loop(&g_cpu, iterations);
    benchmark::DoNotOptimize(g_cpu.gpr[PSX_R_V0]);
  }
  const double cycles = static_cast<double>(psx_get_cycle_count() - start);
  tavbench::report_realtime(state, cycles, tavbench::kCpuHz);
}
BENCHMARK(BM_GeneratedShapeLoop);

}  // namespace

BENCHMARK_MAIN();
