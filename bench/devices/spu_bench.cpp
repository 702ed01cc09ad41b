// SPU output with reverb on: one second at a time with 24 looping voices,
// and a frame at a time (735 samples) with three voices sounding and the
// rest never keyed, as a game's music and effects commonly leave it; and a
// frame at a time with eight voices whose envelopes keep moving (attack,
// decay, a falling sustain, release), keyed on and off in turn as notes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../bench_realtime.h"
#include "devices/spu.h"

extern uint64_t g_bench_cycles;

namespace {

void spu_write_reg(uint32_t off, uint32_t v) { spu_write(0x1F801C00 + off, v); }

// A looping sound: a loop-start block, noisy content and an end+repeat block.
void upload_sound(uint32_t addr, int blocks) {
  spu_write_reg(0x1A6, addr / 8);
  uint32_t seed = 0x1234567;
  for (int b = 0; b < blocks; ++b) {
    uint8_t blk[16];
    blk[0] = static_cast<uint8_t>(((b % 5) << 4) | (2 + b % 8));
    blk[1] = b == 0 ? 4 : (b == blocks - 1 ? 3 : 0);
    for (int i = 2; i < 16; ++i) {
      seed = seed * 1103515245u + 12345u;
      blk[i] = static_cast<uint8_t>(seed >> 24);
    }
    for (int i = 0; i < 16; i += 4)
      spu_dma_write(blk[i] | (blk[i + 1] << 8) | (blk[i + 2] << 16) | (static_cast<uint32_t>(blk[i + 3]) << 24));
  }
}

void setup(int voices) {
  g_bench_cycles = 0;
  spu_init();
  spu_write_reg(0x1AA, 0x8000 | 0x80 | 0x40);  // enable, reverb writes, interrupts armed
  spu_write_reg(0x1A4, 0xFFFF);
  spu_write_reg(0x180, 0x3FFF);
  spu_write_reg(0x182, 0x3FFF);
  spu_write_reg(0x184, 0x2000);
  spu_write_reg(0x186, 0x2000);
  // A hall-like reverb: 28 KiB work area, every tap in use.
  static const uint16_t kReverb[32] = {
      0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
      0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
      0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
      0x8000, 0x8000};
  for (int i = 0; i < 32; ++i) spu_write_reg(0x1C0 + 2 * i, kReverb[i] == 0x8000 ? 0x7FFF : kReverb[i]);
  spu_write_reg(0x1A2, 0xC800);
  for (int v = 0; v < voices; ++v) {
    uint32_t addr = 0x1000 + static_cast<uint32_t>(v) * 0x800;
    upload_sound(addr, 64);
    uint32_t base = static_cast<uint32_t>(v) * 16;
    spu_write_reg(base + 0, 0x0800);
    spu_write_reg(base + 2, 0x0800);
    spu_write_reg(base + 4, 0x0800 + static_cast<uint32_t>(v) * 0x90);
    spu_write_reg(base + 6, addr / 8);
    spu_write_reg(base + 8, 0x00FF);
    spu_write_reg(base + 10, 0x1FC0);
  }
  spu_write_reg(0x198, 0xFFFF);  // every voice sends to reverb
  spu_write_reg(0x19A, 0x00FF);
  const uint32_t keyed = (1u << voices) - 1;
  spu_write_reg(0x188, keyed & 0xFFFF);
  spu_write_reg(0x18A, keyed >> 16);
}

void BM_SpuMix24VoicesReverb(benchmark::State& state) {
  setup(24);
  for (auto _ : state) {
    g_bench_cycles += 44100ull * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
    spu_output_flush();
  }
  SpuDebugInfo info;
  spu_debug_info(&info);
  if (info.active_mask != 0xFFFFFF) state.SkipWithError("voices stopped");
  tavbench::report_realtime(state, static_cast<double>(state.iterations()) * 44100.0, tavbench::kAudioHz);
}
BENCHMARK(BM_SpuMix24VoicesReverb)->Unit(benchmark::kMillisecond);

// Three voices and the reverb, a frame of samples per iteration, caught up
// `per_call` samples at a time.
void mix_three_voices(benchmark::State& state, uint32_t per_call, void (*catch_up)(void) = spu_catch_up) {
  constexpr uint32_t kFrameSamples = 735;
  setup(3);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFrameSamples; done += per_call) {
      g_bench_cycles += std::min(per_call, kFrameSamples - done) * SPU_CYCLES_PER_SAMPLE;
      catch_up();
    }
    spu_catch_up();
    spu_output_flush();
  }
  SpuDebugInfo info;
  spu_debug_info(&info);
  if (info.active_mask != 0x7) state.SkipWithError("voices stopped");
  tavbench::report_realtime(state, static_cast<double>(state.iterations()) * kFrameSamples, tavbench::kAudioHz);
}

void BM_SpuMix3VoicesReverbPerFrame(benchmark::State& state) { mix_three_voices(state, 735); }
BENCHMARK(BM_SpuMix3VoicesReverbPerFrame)->Unit(benchmark::kMicrosecond);

// The demo's pattern: with the SPU's interrupt enabled, the sample event
// catches the SPU up at every sample boundary, one sample per block.
void BM_SpuMix3VoicesReverbPerSample(benchmark::State& state) { mix_three_voices(state, 1); }
BENCHMARK(BM_SpuMix3VoicesReverbPerSample)->Unit(benchmark::kMicrosecond);

// The same through the host pump's catch-up, which lets the samples that
// cannot hit the interrupt address wait and mixes them in larger blocks.
void BM_SpuMix3VoicesReverbPumpedPerSample(benchmark::State& state) { mix_three_voices(state, 1, spu_catch_up_deferred); }
BENCHMARK(BM_SpuMix3VoicesReverbPumpedPerSample)->Unit(benchmark::kMicrosecond);

void BM_SpuMix8VoicesNotesPerFrame(benchmark::State& state) {
  constexpr uint32_t kFrameSamples = 735;
  setup(8);
  for (int v = 0; v < 8; ++v) {
    // Exponential attack, decay to 9/16, an exponentially falling sustain
    // and a linear release, each at a different rate.
    spu_write_reg(static_cast<uint32_t>(v) * 16 + 8, 0xA8A8 + static_cast<uint32_t>(v) * 0x0210);
    spu_write_reg(static_cast<uint32_t>(v) * 16 + 10, 0xD30A + static_cast<uint32_t>(v) * 0x0080);
  }
  spu_write_reg(0x188, 0xFF);
  uint32_t frame = 0;
  for (auto _ : state) {
    // Every 20 frames one voice is released and the one released before it
    // is struck again.
    if (++frame % 20 == 0) {
      const uint32_t v = (frame / 20) % 8;
      spu_write_reg(0x18C, 1u << v);
      spu_write_reg(0x188, 1u << ((v + 7) % 8));
    }
    g_bench_cycles += kFrameSamples * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
    spu_output_flush();
  }
  tavbench::report_realtime(state, static_cast<double>(state.iterations()) * kFrameSamples, tavbench::kAudioHz);
}
BENCHMARK(BM_SpuMix8VoicesNotesPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
