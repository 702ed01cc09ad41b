// Shared fixture for benchmarks of the execution core: guest memory booted
// on an empty BIOS image, and the frame of a loop in the shape generated
// code has (a block charge each pass, cycles batched while the loop runs,
// a safe point at the closing branch).
#pragma once
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_realtime.h"
#include "psx_cpu.h"
#include "core/cycles.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "app/system.h"

namespace tavbench {

// Powers the machine on (system_power_on) with a zeroed 512 KiB BIOS image
// (written to a file of its own in the temp folder, named after tag and the
// process, and removed at once) and cpu as its CPU record. Boots
// once a process: later calls answer true without touching anything; a
// failed boot is tried again on the next call.
inline bool boot_core(CPUState* cpu, const char* tag) {
  static bool done = false;
  if (done) return true;
  std::vector<uint8_t> img(0x80000, 0);
  const std::string path = (std::filesystem::temp_directory_path() /
                            (std::string(tag) + "_bios_" + std::to_string(getpid()) + ".bin"))
                               .string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  SystemPowerOn on = {};
  on.bios_path = path.c_str();
  on.cpu = cpu;
  const int ok = system_power_on(&on);
  std::remove(path.c_str());
  if (ok != 1) return false;
  done = true;
  return true;
}

// A loop as generated code runs it: every pass charges its block of
// block_cycles, runs pass(cpu), which answers whether the closing branch
// is taken, flushes the batched cycles and meets the safe point at the
// branch's target (loop_pc when taken, exit_pc when not). Ends with no
// next PC, as a function return to the dispatcher.
template <typename Pass>
inline void run_generated_loop(CPUState* cpu, uint32_t block_cycles, uint32_t loop_pc, uint32_t exit_pc, Pass pass) {
  g_psx_cyc_bb_defer++;
  for (;;) {
    psx_cpu_charge(block_cycles);
    const bool taken = pass(cpu);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, taken ? loop_pc : exit_pc);
    if (!taken) break;
  }
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}

// Runs loop() once per benchmark iteration and reports the guest cycles
// the iterations took as x_realtime.
template <typename Loop>
inline void measure_guest_cycles(benchmark::State& state, Loop loop) {
  const uint64_t start = psx_get_cycle_count();
  for (auto _ : state) {
    loop();
    benchmark::ClobberMemory();
  }
  report_realtime(state, static_cast<double>(psx_get_cycle_count() - start), kCpuHz);
}

}  // namespace tavbench
