// The safe point as generated code meets it at every branch, with no
// interrupt pending: a busy loop (it stores every pass, so the idle-loop
// detector restarts at each safe point) with the idle skip off and on, and
// a polling loop that the skip jumps over. Reported as console seconds per
// host second.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_realtime.h"
#include "psx_cpu.h"
#include "psx_cycles.h"
#include "psx_idle_skip.h"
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
                            ("core2_bench_bios_" + std::to_string(getpid()) + ".bin"))
                               .string();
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

// A six-cycle block that stores a word, then a safe point.
void busy_loop(CPUState* cpu, uint32_t iterations) {
  g_psx_cyc_bb_defer++;
  cpu->gpr[PSX_R_S0] = 0;
  for (;;) {
    psx_cpu_charge(6);
    cpu->gpr[PSX_R_S0]++;
    g_debug_last_store_pc = 0x80020004u;
    psx_native_store_word(cpu, 0x80010000u, cpu->gpr[PSX_R_S0]);
    const bool taken = cpu->gpr[PSX_R_S0] != iterations;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, taken ? 0x80020000u : 0x80020010u);
    if (!taken) break;
  }
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}

// A four-cycle pass that polls a RAM word nobody sets, counted down in t3.
void poll_loop(CPUState* cpu, uint32_t iterations) {
  g_psx_cyc_bb_defer++;
  cpu->gpr[PSX_R_T3] = iterations;
  for (;;) {
    psx_cpu_charge(4);
    cpu->gpr[PSX_R_T0] = psx_native_span_word(cpu, 0x80010100u);
    cpu->gpr[PSX_R_T3]--;
    const bool taken = cpu->gpr[PSX_R_T0] == 0 && cpu->gpr[PSX_R_T3] != 0;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, taken ? 0x80030000u : 0x80030010u);
    if (!taken) break;
  }
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}

void run(benchmark::State& state, void (*loop)(CPUState*, uint32_t), uint32_t iterations) {
  if (!boot()) {
    state.SkipWithError("memory_init failed");
    return;
  }
  g_idle_skip_enabled = static_cast<int32_t>(state.range(0));
  psx_idle_skip_reset();
  const uint64_t start = psx_get_cycle_count();
  for (auto _ : state) {
    loop(&g_cpu, iterations);
    benchmark::DoNotOptimize(g_cpu.gpr[PSX_R_S0]);
  }
  const double cycles = static_cast<double>(psx_get_cycle_count() - start);
  tavbench::report_realtime(state, cycles, tavbench::kCpuHz);
  g_idle_skip_enabled = 0;
}

void BM_SafePointBusyLoop(benchmark::State& state) { run(state, busy_loop, 4096); }
BENCHMARK(BM_SafePointBusyLoop)->Arg(0)->Arg(1)->ArgName("idle_skip");

void BM_SafePointPollLoop(benchmark::State& state) { run(state, poll_loop, 100000); }
BENCHMARK(BM_SafePointPollLoop)->Arg(0)->Arg(1)->ArgName("idle_skip");

}  // namespace

BENCHMARK_MAIN();
