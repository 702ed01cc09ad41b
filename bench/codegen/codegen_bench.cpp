// Speed of the code generator on a 1 MB executable, and of the code it
// generates for a compute loop (guest cycles per host second against the
// console's 33.8688 MHz).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_realtime.h"
#include "codegen.h"
#include "fake_runtime.h"
#include "guest_runner.h"

namespace {

// 1 MB of functions shaped like compiled code: a prologue, a counted loop
// with loads, stores and arithmetic, a call and an epilogue.
codegen::Image make_image(std::vector<codegen::Symbol>* syms) {
  const uint32_t fn[] = {
      0x27BDFFE8, 0xAFBF0014, 0xAFB00010, 0x00808021, 0x24080010,  // addiu sp; sw ra; sw s0; move s0,a0; li t0,16
      0x8E090000, 0x01284821, 0x00094880, 0xAE090004, 0x2508FFFF,  // lw t1; addu; sll; sw; addiu t0,-1
      0x1500FFFB, 0x26100004, 0x0C004000, 0x00000000, 0x00021040,  // bnez t0; addiu s0 (delay); jal; nop; sll v0
      0x8FB00010, 0x8FBF0014, 0x00000000, 0x03E00008, 0x27BD0018,  // lw s0; lw ra; nop; jr ra; addiu sp
  };
  const uint32_t words = sizeof fn / 4;
  codegen::Image img;
  img.base = 0x80010000u;
  img.entry = img.base;
  img.data.resize(0x100000);
  for (uint32_t off = 0; off + words * 4 <= img.data.size(); off += words * 4) {
    std::memcpy(img.data.data() + off, fn, sizeof fn);
    if (syms) syms->push_back({img.base + off, words * 4, ""});
  }
  return img;
}

void BM_Generate1MB(benchmark::State& state) {
  std::vector<codegen::Symbol> syms;
  codegen::Image img = make_image(&syms);
  codegen::Options opt;
  opt.parts = 8;
  size_t bytes = 0;
  for (auto _ : state) {
    codegen::Output o = codegen::generate(img, syms, opt);
    for (const auto& f : o.files) bytes += f.second.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["functions"] = double(syms.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.data.size()));
}
BENCHMARK(BM_Generate1MB)->Unit(benchmark::kMillisecond);

void BM_ComputeLoopGeneratedCode(benchmark::State& state) {
  CPUState cpu;
  fake_reset(&cpu);
  uint32_t entry = 0;
  std::string err;
  if (!guest_load_exe(COMPUTE_EXE, &entry, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  const uint32_t iterations = uint32_t(state.range(0));
  uint64_t cycles = 0;
  for (auto _ : state) {
    psx_write_word(0x80180010u, iterations);
    uint64_t before = psx_cycle_count;
    GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, 2);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    cycles += psx_cycle_count - before;
    benchmark::DoNotOptimize(r.results[1]);
  }
  tavbench::report_realtime(state, double(cycles), tavbench::kCpuHz);
}
BENCHMARK(BM_ComputeLoopGeneratedCode)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
