// A GPU block transfer from RAM on channel 2: a 64 x 64 upload into VRAM
// (2,051 words), the channel started through its registers and run to its
// completion. Argument 0 has nothing watching the reads, so the words go
// over straight from RAM; argument 1 turns a RAM read watch on, which sends
// them word by word through the bus, for the ratio of the two in one run.
// x_realtime: console seconds of channel time (a cycle a word) per host
// second.
#include "../bench_core.h"
#include "devices/dma.h"
#include "psx_debug.h"

namespace {

CPUState g_cpu;

constexpr uint32_t kDpcr = 0x1F8010F0u, kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;
constexpr uint32_t kBlockFromRam = 0x01000201u;  // busy, block mode, from RAM
constexpr uint32_t kAt = 0x10000u, kSide = 64u;
constexpr uint32_t kWords = 3u + kSide * kSide / 2u;

void put_upload() {
  uint8_t* ram = memory_get_ram_ptr();
  auto put = [ram](uint32_t i, uint32_t w) {
    for (int b = 0; b < 4; ++b) ram[kAt + 4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  };
  put(0, 0xA0000000u);
  put(1, (100u << 16) | 200u);
  put(2, (kSide << 16) | kSide);
  for (uint32_t i = 3; i < kWords; ++i) put(i, i * 0x00010003u);
}

void BM_GpuBlockUpload(benchmark::State& state) {
  if (!tavbench::boot_core(&g_cpu, "dma_bench")) {
    state.SkipWithError("memory_init failed");
    return;
  }
  put_upload();
  dma_write(kDpcr, 0x0FFFFFFFu);
  const int watched = static_cast<int>(state.range(0));
  uint64_t words = 0;
  for (auto _ : state) {
    g_ram_read_watch_active = watched;
    dma_write(kMadr2, kAt);
    dma_write(kBcr2, 0x00010000u | kWords);
    dma_write(kChcr2, kBlockFromRam);
    g_ram_read_watch_active = 0;
    dma_advance(kWords);
    words += kWords;
  }
  if (dma_read(kChcr2) & 0x01000000u) state.SkipWithError("the channel did not complete");
  tavbench::report_realtime(state, static_cast<double>(words), tavbench::kCpuHz);
}
BENCHMARK(BM_GpuBlockUpload)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
