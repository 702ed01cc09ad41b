// The RAM-code interpreter on a mixed instruction loop (loads, stores, ALU,
// multiply, branch), through interp_run with its safe points, reported as
// console seconds per host second. The hot path must not allocate: every
// operator new of the process is counted and a run that allocates fails.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "../bench_realtime.h"
#include "mixed_loop.h"
#include "psx_cpu.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_session.h"

namespace {
std::atomic<uint64_t> g_news{0};
}

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

CPUState g_cpu;
uint32_t g_stop = 0;

bool boot() {
  static bool done = false;
  if (done) return true;
  std::vector<uint8_t> img(0x80000, 0);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("interp_bench_bios_" + std::to_string(getpid()) + ".bin")).string();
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
  g_stop = mixedloop::install(memory_get_ram_ptr(), g_psx_ram_mask);
  done = true;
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
    const uint64_t news0 = g_news.load(std::memory_order_relaxed);
    const int end = interp_run(&g_cpu, mixedloop::kCode, &run);
    allocations += g_news.load(std::memory_order_relaxed) - news0;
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
