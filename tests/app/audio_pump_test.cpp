// Host audio pump and stream with SDL's dummy driver: open, run and close,
// batch limits, fade-in, host volume, gates, resync, and the pump racing the
// device thread under the stream lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../support/standin_core.h"
#include "app/audio.h"
#include "devices/spu.h"

namespace {
int s_host_volume = 100;
}

// The in-game menus' volume, controlled by the tests.
extern "C" int host_volume_get(void) { return s_host_volume; }

namespace {

constexpr uint32_t kSpucnt = 0x1F801DAA, kMainVolL = 0x1F801D80, kMainVolR = 0x1F801D82;
constexpr uint32_t kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2;
// CD input 0x4000 through CD volume 0x7FFF and main volume 0x3FFF.
constexpr int16_t kLevel = 16382;

class AudioPump : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_fake_cycles = 0;
    s_host_volume = 100;
    spu_init();
    spu_write(kSpucnt, 0x8001);
    spu_write(kCdVolL, 0x7FFF);
    spu_write(kCdVolR, 0x7FFF);
    spu_write(kMainVolL, 0x3FFF);
    spu_write(kMainVolR, 0x3FFF);
    s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_audio_cycle_resync = 0;
    dev = audio_host_start(180);
    ASSERT_NE(dev, 0u);
    ASSERT_TRUE(s_drc_ready);
    psx_sdl_audio_set_paused(dev, 1);  // tests that read the ring keep the consumer still
  }
  void TearDown() override { audio_host_stop(); }

  // Mixes n frames of constant CD input into the SPU's output ring.
  static void mix(int n) {
    std::vector<int16_t> cd(static_cast<size_t>(n) * 2, 0x4000);
    spu_cd_audio_push(cd.data(), static_cast<uint32_t>(n));
    g_fake_cycles += static_cast<uint64_t>(n) * SPU_CYCLES_PER_SAMPLE;
  }

  // The left sample of input frame k in the resampling ring.
  static int ring_left(uint64_t k) {
    psx_sdl_audio_lock(sdl_audio_device);
    float v = s_drc.ring[(k % static_cast<uint64_t>(s_drc.capacity)) * 2];
    psx_sdl_audio_unlock(sdl_audio_device);
    return static_cast<int>(std::lround(v * 32768.0f));
  }

  static uint64_t pushed() {
    psx_sdl_audio_lock(sdl_audio_device);
    uint64_t p = s_drc.pushed;
    psx_sdl_audio_unlock(sdl_audio_device);
    return p;
  }

  uint32_t dev = 0;
};

TEST_F(AudioPump, StartOpensTheStreamAndInstallsTheSeams) {
  EXPECT_EQ(g_audio_host_rate, 44100);
  EXPECT_EQ(audio_trace_tap_rate(2), 44100);
  EXPECT_EQ(g_fake_pump, &sdl_audio_pump_midframe);
  EXPECT_FALSE(audio_legacy_mode());
  s_audio_gate = 1;
  EXPECT_EQ(spu_output_suppressed(), 1);
  s_audio_gate = 0;
  EXPECT_EQ(spu_output_suppressed(), 0);
  double fill = -1, target = -1, rate_adjust = -1;
  uint64_t under = 9, over = 9;
  int legacy = -1, rate = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &rate_adjust, &legacy, &rate), 1);
  EXPECT_EQ(target, 180.0);
  EXPECT_EQ(legacy, 0);
  EXPECT_EQ(rate, 44100);
  // A second open is refused while the stream is open.
  PsxSdlAudioSpec req{44100, PSX_SDL_AUDIO_S16LSB, 2, 0, 1024, 0, nullptr, nullptr};
  EXPECT_EQ(psx_sdl_audio_open(&req, nullptr), 0u);
  EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
}

TEST_F(AudioPump, AtMost2048FramesAPump) {
  mix(5000);
  sdl_audio_pump(false);
  EXPECT_EQ(pushed(), 2048u);
  EXPECT_EQ(spu_output_available(), 0);  // 2952 were dropped
  EXPECT_EQ(ring_left(0), kLevel);
}

TEST_F(AudioPump, FadeInContinuesAcrossPumpsAndVolumeTruncates) {
  sdl_audio_fadein_left = AUDIO_FADEIN_FRAMES;
  for (int i = 0; i < 3; ++i) {
    mix(735);
    sdl_audio_pump(false);
  }
  ASSERT_EQ(pushed(), 2205u);
  EXPECT_EQ(sdl_audio_fadein_left, 0);
  for (uint64_t k = 0; k < 2205; k += 49) {
    int g = k < AUDIO_FADEIN_FRAMES ? static_cast<int>(k) : AUDIO_FADEIN_FRAMES;
    EXPECT_EQ(ring_left(k), kLevel * g / AUDIO_FADEIN_FRAMES) << k;
  }
  EXPECT_EQ(ring_left(734), kLevel * 734 / AUDIO_FADEIN_FRAMES);
  EXPECT_EQ(ring_left(735), kLevel * 735 / AUDIO_FADEIN_FRAMES);
  s_host_volume = 50;
  mix(10);
  sdl_audio_pump(false);
  EXPECT_EQ(ring_left(2205), kLevel / 2);
  s_host_volume = 33;
  mix(10);
  sdl_audio_pump(false);
  EXPECT_EQ(ring_left(2215), kLevel * 33 / 100);
}

TEST_F(AudioPump, GatesAndResync) {
  // Muted: the mid-frame pump does nothing and the SPU does not deliver.
  s_audio_gate = 1;
  mix(100);
  sdl_audio_pump_midframe();
  spu_catch_up();
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(spu_output_available(), 0);  // mixed, but the gate kept it from the ring
  // Turbo sink: frames are discarded and counted.
  s_audio_gate = 2;
  uint64_t sunk = g_turbo_audio_sink_frames;
  mix(3000);
  sdl_audio_pump_midframe();
  EXPECT_EQ(g_turbo_audio_sink_frames - sunk, 3000u);
  EXPECT_EQ(pushed(), 0u);
  // Resync: the next pump empties the SPU ring and re-bases the underruns.
  s_audio_gate = 0;
  mix(500);
  g_audio_cycle_resync = 1;
  sdl_audio_pump(false);
  EXPECT_EQ(g_audio_cycle_resync, 0);
  EXPECT_EQ(g_audio_unmute_resync, 1);
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(pushed(), 0u);
  mix(100);
  sdl_audio_pump(false);
  EXPECT_EQ(g_audio_unmute_resync, 0);
  EXPECT_EQ(pushed(), 100u);
}

TEST_F(AudioPump, PumpAndDeviceThreadShareTheBufferUnderTheLock) {
  psx_sdl_audio_set_paused(dev, 0);
  uint64_t delivered = 0;
  // Start with about 230 ms buffered so that a loaded machine, whose sleeps
  // overshoot, still primes the stream and keeps the device thread fed.
  for (int i = 0; i < 5; ++i) {
    mix(2048);
    sdl_audio_pump(false);
    delivered += 2048;
  }
  // Feed at the console's rate measured on the wall clock (not by counting
  // sleeps, which overshoot on a busy machine), keeping the head start.
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(1500);
  const uint64_t head_start = delivered;
  while (std::chrono::steady_clock::now() < until) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t due = head_start + static_cast<uint64_t>(elapsed * 44100.0);
    while (delivered < due) {
      const int n = static_cast<int>(std::min<uint64_t>(due - delivered, 2048));
      mix(n);
      sdl_audio_pump(false);
      delivered += static_cast<uint64_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  psx_sdl_audio_lock(dev);
  uint64_t pulled = s_drc.pulled, written = s_drc.write, pushed_now = s_drc.pushed;
  uint64_t tap2 = audio_trace_tap_total(2);
  int ready = s_drc.ready;
  psx_sdl_audio_unlock(dev);
  EXPECT_EQ(pushed_now, delivered);
  EXPECT_EQ(written, delivered);
  EXPECT_GT(pulled, 0u);      // the device thread ran the callback
  EXPECT_EQ(tap2, pulled);    // tap 2 records exactly what the callback produced
  EXPECT_EQ(ready, 1);        // primed once 180 ms had been buffered
  double fill = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_GT(fill, 0.0);
}

TEST(AudioStream, CallbackPlaysSilenceWithoutAResamplerAndStopIsClean) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  uint8_t buf[64];
  std::fill(buf, buf + sizeof(buf), 0x55);
  ASSERT_FALSE(s_drc_ready);
  sdl_drc_callback(nullptr, buf, sizeof(buf));
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
  // Without a stream every operation is harmless.
  EXPECT_EQ(psx_sdl_audio_resume(0), -1);
  EXPECT_EQ(psx_sdl_audio_queue(0, buf, 4), -1);
  EXPECT_EQ(psx_sdl_audio_queued_size(0), 0u);
  psx_sdl_audio_lock(0);
  psx_sdl_audio_unlock(0);
  psx_sdl_audio_clear(0);
  psx_sdl_audio_close();
  // Start and stop twice: the second start opens a fresh device.
  uint64_t closes = audio_host_closes;
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(audio_host_start(120), 0u);
    EXPECT_EQ(s_drc.cfg.target_ms, 120.0);
    audio_host_stop();
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_FALSE(s_drc_ready);
  }
  EXPECT_EQ(audio_host_closes - closes, 2u);
}

}  // namespace
