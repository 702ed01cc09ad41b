// Power-on to the first instruction of a disc's EXE with our BIOS: the
// kernel's start, the shell, SYSTEM.CNF and a 256 KB EXE read at double
// speed, with the shell run (no boot skip).
// Goal: at least 20 times real time (x_realtime).
#include <benchmark/benchmark.h>

#include "bench_realtime.h"
#include "bios_machine.h"

namespace {

void BM_BootToTheExesEntry(benchmark::State& state) {
  discfix::TempDir dir;
  const std::vector<discfix::IsoFile> files = {
      {"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\GAME.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n")},
      {"", "GAME.EXE", discfix::psx_exe(256 * 1024)}};
  biosrig::Options o;
  o.disc = biosrig::write_disc(dir, files);
  o.entry_pc = 0x80010000u;
  o.stop_at_entry = true;
  static CPUState cpu;
  double cycles = 0;
  for (auto _ : state) {
    const biosrig::Result r = biosrig::run(cpu, o);
    if (!r.reached_entry) {
      state.SkipWithError("the disc did not boot");
      return;
    }
    cycles += static_cast<double>(r.entry_cycle);
  }
  tavbench::report_realtime(state, cycles, tavbench::kCpuHz);
  state.counters["guest_ms"] = cycles / state.iterations() / tavbench::kCpuHz * 1000.0;
}
BENCHMARK(BM_BootToTheExesEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
