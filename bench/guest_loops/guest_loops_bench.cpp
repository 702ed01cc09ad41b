// Guest code at host speed: three loops of one guest program (integer work,
// loads and stores over a table, a call per pass) run on the real runtime
// through its dispatcher, translated and interpreted, beside the same C
// compiled for the host in this program.
//
// The bare rows (BM_ComputeTranslated, ...) call the program's loop on the
// core alone. The session rows (BM_ComputeSessionTranslated, ...) run it as
// a player's run does: our BIOS boots the program from a disc image in a
// whole headless session (headless_session.h: the guest cycle profile
// installed, vertical blanks taken through the BIOS's handler, the host
// frame), and the loop is timed from the program's "loops: start" line to
// its "loops: end" line.
//
// Every benchmark iteration runs the host twin once and the guest program
// once over the same number of passes; the reported time is the guest
// run's. Counters:
//   x_realtime  console seconds simulated per host second (guest cycles
//               charged / 33.8688 MHz)
//   host_ratio  host-native time / guest-run time over the same passes
//               (1 = as fast as the host's own build of the C)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench_realtime.h"
#include "disc_image_builder.h"
#include "guest_core.h"
#include "headless_session.h"
#include "loops.h"
#include "core/cycles.h"
#include "psx_core_seams.h"

namespace {

constexpr uint32_t kStack = 0x801FFF00u;
constexpr uint32_t kLoopsMul = 1103515245u;

using Clock = std::chrono::steady_clock;

// The runtime keeps pointers into the record from the first boot on.
CPUState& machine() {
  static CPUState cpu;
  static bool booted = false;
  if (!booted) {
    core_boot(&cpu);
    booted = true;
  }
  return cpu;
}

uint32_t g_host_table[LOOPS_TABLE_WORDS];

uint32_t host_loop(int which, uint32_t n) {
  switch (which) {
    case 0: return loops_compute(n, kLoopsMul);
    case 1:
      for (uint32_t i = 0; i < LOOPS_TABLE_WORDS; ++i) g_host_table[i] = i * 2654435761u;
      return loops_table(n, g_host_table);
    default: return loops_calls(n);
  }
}

void guest_loop(benchmark::State& state, int which, bool interpreted) {
  CPUState& cpu = machine();
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  double host_s = 0, guest_s = 0;
  uint64_t cycles = 0;
  for (auto _ : state) {
    const auto h0 = Clock::now();
    const uint32_t want = host_loop(which, n);
    const auto h1 = Clock::now();
    psx_write_word(0x80180010u, static_cast<uint32_t>(which));
    psx_write_word(0x80180014u, n);
    const uint64_t c0 = psx_get_cycle_count();
    const auto g0 = Clock::now();
    const GuestRun r = core_run_exe(&cpu, LOOPS_EXE, kStack, 3);
    const auto g1 = Clock::now();
    cycles += psx_get_cycle_count() - c0;
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    if (r.results[2] != want) {
      state.SkipWithError("the guest loop's result differs from the host twin's");
      break;
    }
    const double g = std::chrono::duration<double>(g1 - g0).count();
    host_s += std::chrono::duration<double>(h1 - h0).count();
    guest_s += g;
    state.SetIterationTime(g);
  }
  dirty_ram_set_force_interp(0);
  tavbench::report_realtime(state, static_cast<double>(cycles), tavbench::kCpuHz);
  state.counters["host_ratio"] = guest_s > 0 ? host_s / guest_s : 0.0;
  state.counters["cycles_per_pass"] =
      state.iterations() > 0 ? static_cast<double>(cycles) / (static_cast<double>(state.iterations()) * n) : 0.0;
}

// The disc of a session row: the program booted by SYSTEM.CNF and its
// LOOPS.CFG (the loop and the pass count), in a folder of its own.
struct LoopDisc {
  discfix::TempDir dir;
  std::string cue;
  LoopDisc(uint32_t which, uint32_t n) {
    const uint32_t cfg[2] = {which, n};
    discfix::Bytes words(reinterpret_cast<const uint8_t*>(cfg), reinterpret_cast<const uint8_t*>(cfg) + sizeof cfg);
    const discfix::Bytes cooked = discfix::build_iso9660(
        {{"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n")},
         {"", "PROG.EXE", file_bytes(LOOPS_EXE)},
         {"", "LOOPS.CFG", words}},
        64);
    discfix::write_file(dir.path() / "loops.bin", discfix::raw_mode2_track(cooked, 0));
    discfix::write_text(dir.path() / "loops.cue", "FILE \"loops.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    cue = (dir.path() / "loops.cue").string();
  }
  // Its session, timed from the program's start line to its end line.
  tavbench::SessionRun session() const {
    tavbench::SessionRun run;
    run.disc = cue;
    run.exe = LOOPS_EXE;
    run.first = "loops: start";
    run.last = "loops: end";
    return run;
  }
  static discfix::Bytes file_bytes(const char* path) {
    discfix::Bytes b;
    if (std::FILE* f = std::fopen(path, "rb")) {
      uint8_t buf[65536];
      size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
      std::fclose(f);
    }
    return b;
  }
};

void session_loop(benchmark::State& state, int which, bool interpreted) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const LoopDisc disc(static_cast<uint32_t>(which), n);
  const tavbench::SessionRun run = disc.session();
  static CPUState cpu;
  double host_s = 0, guest_s = 0, cycles = 0;
  for (auto _ : state) {
    const auto h0 = Clock::now();
    const uint32_t want = host_loop(which, n);
    const auto h1 = Clock::now();
    dirty_ram_set_force_interp(interpreted ? 1 : 0);
    const tavbench::SessionSpan span = tavbench::run_headless_session(cpu, run);
    dirty_ram_set_force_interp(0);
    if (!span.done) {
      state.SkipWithError("the session did not print the loop's end line");
      break;
    }
    char end[32];
    std::snprintf(end, sizeof end, "loops: end %08x", want);
    if (span.last_line != end) {
      state.SkipWithError("the guest loop's result differs from the host twin's");
      break;
    }
    host_s += std::chrono::duration<double>(h1 - h0).count();
    guest_s += span.ms / 1000.0;
    cycles += span.cycles;
    state.SetIterationTime(span.ms / 1000.0);
  }
  tavbench::report_realtime(state, cycles, tavbench::kCpuHz);
  state.counters["host_ratio"] = guest_s > 0 ? host_s / guest_s : 0.0;
  state.counters["cycles_per_pass"] =
      state.iterations() > 0 ? cycles / (static_cast<double>(state.iterations()) * n) : 0.0;
}

void BM_ComputeTranslated(benchmark::State& s) { guest_loop(s, 0, false); }
void BM_ComputeInterpreted(benchmark::State& s) { guest_loop(s, 0, true); }
void BM_TableTranslated(benchmark::State& s) { guest_loop(s, 1, false); }
void BM_TableInterpreted(benchmark::State& s) { guest_loop(s, 1, true); }
void BM_CallsTranslated(benchmark::State& s) { guest_loop(s, 2, false); }
void BM_CallsInterpreted(benchmark::State& s) { guest_loop(s, 2, true); }

void BM_ComputeSessionTranslated(benchmark::State& s) { session_loop(s, 0, false); }
void BM_ComputeSessionInterpreted(benchmark::State& s) { session_loop(s, 0, true); }
void BM_TableSessionTranslated(benchmark::State& s) { session_loop(s, 1, false); }
void BM_TableSessionInterpreted(benchmark::State& s) { session_loop(s, 1, true); }
void BM_CallsSessionTranslated(benchmark::State& s) { session_loop(s, 2, false); }
void BM_CallsSessionInterpreted(benchmark::State& s) { session_loop(s, 2, true); }

// The bare rows first: each session powers the machine on again, which the
// bare rows' machine (booted once) must not see.
BENCHMARK(BM_ComputeTranslated)->Arg(2000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeInterpreted)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableTranslated)->Arg(2000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableInterpreted)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsTranslated)->Arg(2000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsInterpreted)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond);
// Five times the bare rows' passes: each iteration boots the machine, so
// fewer and longer spans.
BENCHMARK(BM_ComputeSessionTranslated)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeSessionInterpreted)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableSessionTranslated)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableSessionInterpreted)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsSessionTranslated)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsSessionInterpreted)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// --one-session=<compute|table|calls>,<translated|interpreted>,<passes>:
// one session and nothing else, so that an instruction count (callgrind)
// of the whole program is the count of that run; two of them with
// different passes give the cost of the passes alone, what the machine
// does meanwhile (its vertical blanks, samples and host frames) included.
int one_session(const std::string& what) {
  const size_t c1 = what.find(','), c2 = what.find(',', c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos) return 2;
  const std::string loop = what.substr(0, c1), mode = what.substr(c1 + 1, c2 - c1 - 1);
  const int which = loop == "compute" ? 0 : loop == "table" ? 1 : loop == "calls" ? 2 : -1;
  if (which < 0 || (mode != "translated" && mode != "interpreted")) return 2;
  const uint32_t n = static_cast<uint32_t>(std::stoul(what.substr(c2 + 1)));
  const LoopDisc disc(static_cast<uint32_t>(which), n);
  static CPUState cpu;
  dirty_ram_set_force_interp(mode == "interpreted" ? 1 : 0);
  const tavbench::SessionSpan span = tavbench::run_headless_session(cpu, disc.session());
  std::printf("%s: %.3f ms, %.0f cycles\n", span.done ? span.last_line.c_str() : "no end line", span.ms, span.cycles);
  return span.done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--one-session=", 0) == 0) return one_session(arg.substr(14));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
