// The legacy host audio path (TAVRUN_AUDIO_LEGACY): frames are queued into
// the stream directly and a queue above 200 ms skips whole batches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../support/standin_core.h"
#include "app/audio.h"
#include "devices/spu.h"

namespace {

// Drives the legacy path through its queue limit and then through an underrun with a resync. mix()
// puts CD input into the SPU and advances the fake clock by the same number of samples, and each
// sdl_audio_pump call then moves that batch on. The device stays paused, so the queued byte counts
// are exact.
void mix(int n) {
  std::vector<int16_t> cd(static_cast<size_t>(n) * 2, 0x1000);
  spu_cd_audio_push(cd.data(), static_cast<uint32_t>(n));
  g_fake_cycles += static_cast<uint64_t>(n) * SPU_CYCLES_PER_SAMPLE;
}

uint64_t count_events(int kind) {
  std::vector<AudioTraceEvent> ev(4096);
  // Trimming to the returned count keeps unfilled entries out of the tally.
  ev.resize(audio_trace_events_get(ev.data(), 4096));
  uint64_t n = 0;
  for (const AudioTraceEvent& e : ev) n += e.kind == kind;
  return n;
}

TEST(AudioLegacy, QueueAboveTwoHundredMillisecondsSkipsTheBatch) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("TAVRUN_AUDIO_LEGACY", "1", 1);
  ASSERT_TRUE(audio_legacy_mode());
  g_fake_cycles = 0;
  spu_init();
  spu_write(0x1F801DAA, 0x8001);
  spu_write(0x1F801DB0, 0x7FFF);
  spu_write(0x1F801D80, 0x3FFF);
  uint32_t dev = audio_host_start(180);
  ASSERT_NE(dev, 0u);
  EXPECT_FALSE(s_drc_ready);
  psx_sdl_audio_set_paused(dev, 1);
  psx_sdl_audio_clear(dev);
  for (int i = 0; i < 4; ++i) {
    mix(2048);
    sdl_audio_pump(false);
  }
  ASSERT_EQ(psx_sdl_audio_queued_size(dev), 4u * 2048 * 4);
  // The limit is compared with what is already queued, not with the sum after adding this batch.
  mix(2048);
  sdl_audio_pump(false);  // 32768 bytes queued: still delivered
  ASSERT_EQ(psx_sdl_audio_queued_size(dev), 5u * 2048 * 4);
  EXPECT_EQ(count_events(AUDIO_EV_SKIP), 0u);
  mix(100);
  sdl_audio_pump(false);  // 40960 > 35280: skipped
  EXPECT_EQ(psx_sdl_audio_queued_size(dev), 5u * 2048 * 4);
  EXPECT_EQ(count_events(AUDIO_EV_SKIP), 1u);
  // The skipped batch is still taken out of the SPU's output, and the tap total below leaves its
  // 100 frames out.
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(audio_trace_tap_total(2), 5u * 2048);
  int legacy = 0;
  double fill = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
  EXPECT_EQ(legacy, 1);
  // 176400 is 44100 frames of 4 bytes a second, so the fill is about 232.2 ms.
  EXPECT_NEAR(fill, 40960 / 176400.0 * 1000.0, 1e-9);
  // An empty queue after audio was fed counts an underrun; a resync clears
  // the stream.
  psx_sdl_audio_clear(dev);
  // The counters are global, so only their change is checked.
  uint64_t under = g_legacy_underruns, clears = audio_stream_clears;
  mix(10);
  g_audio_cycle_resync = 1;
  sdl_audio_pump(false);
  EXPECT_EQ(g_legacy_underruns - under, 1u);
  EXPECT_EQ(audio_stream_clears - clears, 1u);
  EXPECT_EQ(psx_sdl_audio_queued_size(dev), 0u);
  audio_host_stop();
}

}  // namespace
