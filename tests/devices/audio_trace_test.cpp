// Audio trace: taps, the event ring, the confined WAV dump and the
// audio-sync settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/audio_trace.h"
#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

class AudioTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("tav_audio_trace_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    audio_trace_init();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};


TEST_F(AudioTrace, TapHeadersCountFramesAndPeaks) {
  std::vector<int16_t> pcm = {0, 0, 100, -5, -32768, 0, 300, 1};
  audio_trace_pcm(0, pcm.data(), 4);
  audio_trace_pcm(4, pcm.data(), 4);      // no such tap
  audio_trace_pcm(0, nullptr, 4);
  audio_trace_pcm(0, pcm.data(), 0);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.taps[0].total, 4u);
  EXPECT_EQ(st.taps[0].nonzero, 3u);
  EXPECT_EQ(st.taps[0].audible, 2u);
  EXPECT_EQ(st.taps[0].peak, 32768);
  EXPECT_EQ(st.queue_low_water, 0u);  // no pump batch yet
  // Silence counts as frames and nothing else.
  const std::vector<int16_t> quiet(2 * 300, 0);
  audio_trace_pcm(0, quiet.data(), 300);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.taps[0].total, 304u);
  EXPECT_EQ(st.taps[0].nonzero, 3u);
  EXPECT_EQ(st.taps[0].audible, 2u);
  EXPECT_EQ(st.taps[0].peak, 32768);
  EXPECT_EQ(audio_trace_tap_rate(7), 44100);
  audio_trace_set_tap_rate(2, 48000);
  audio_trace_set_tap_rate(2, 0);
  EXPECT_EQ(audio_trace_tap_rate(2), 48000);
}

TEST_F(AudioTrace, EventsComeBackOldestFirst) {
  audio_trace_note_frame(7);
  audio_trace_event(AUDIO_EV_RENDER, 735, 180);
  audio_trace_event(AUDIO_EV_RENDER, 700, 150);
  audio_trace_event(AUDIO_EV_SKIP, 40000, 0);
  std::vector<AudioTraceEvent> ev(10);
  ASSERT_EQ(audio_trace_events_get(ev.data(), 10), 3u);
  EXPECT_EQ(ev[0].seq, 0u);
  EXPECT_EQ(ev[0].a, 735u);
  EXPECT_EQ(ev[0].frame, 7u);
  EXPECT_EQ(ev[2].kind, AUDIO_EV_SKIP);
  ASSERT_EQ(audio_trace_events_get(ev.data(), 1), 1u);
  EXPECT_EQ(ev[0].kind, AUDIO_EV_SKIP);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.pump_calls, 2u);
  EXPECT_EQ(st.pump_skips, 1u);
  EXPECT_EQ(st.queue_high_water, 180u);
  EXPECT_EQ(st.queue_low_water, 150u);
  EXPECT_EQ(audio_trace_init(), 3u);
  EXPECT_EQ(audio_trace_events_total(), 0u);
}

TEST_F(AudioTrace, WavDumpWritesOnlyIntoItsFolder) {
  std::vector<int16_t> pcm(2 * 1000);
  for (int i = 0; i < 1000; ++i) pcm[i * 2] = static_cast<int16_t>(i);
  audio_trace_pcm(1, pcm.data(), 1000);
  for (const char* bad : {"../escape.wav", "/tmp/abs.wav", "sub/x.wav", "", ".hidden", "a b.wav"})
    EXPECT_EQ(audio_trace_dump_wav(1, bad, -1, 0), -1) << bad;
  EXPECT_EQ(audio_trace_dump_wav(1, nullptr, -1, 0), -1);
  EXPECT_EQ(audio_trace_dump_wav(0, "empty.wav", -1, 0), -1);  // empty tap
  EXPECT_EQ(audio_trace_dump_wav(1, "late.wav", 1000, 0), -1);  // start not below the total
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.wav"));
  ASSERT_EQ(audio_trace_dump_wav(1, "cd.wav", 10, 100), 100);
  std::vector<uint8_t> f = file_bytes(fs::path(AUDIO_DUMP_DIR) / "cd.wav");
  ASSERT_EQ(f.size(), 44u + 400u);
  EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(f.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(f[24] | (f[25] << 8) | (f[26] << 16), 44100);
  EXPECT_EQ(f[40] | (f[41] << 8), 400);
  EXPECT_EQ(f[44] | (f[45] << 8), 10);  // first frame is frame 10
  ASSERT_EQ(audio_trace_dump_wav(1, "all.wav", -1, 0), 1000);
  // Only the two finished files: no temporary is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(AUDIO_DUMP_DIR)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".wav");
  }
  EXPECT_EQ(files, 2);
}

TEST_F(AudioTrace, WavDumpStartsAtTheOldestHeldFrameAfterWrap) {
  std::vector<int16_t> pcm(2 * 0x10000);
  for (int i = 0; i < 0x41; ++i) audio_trace_pcm(3, pcm.data(), 0x10000);  // 0x410000 frames
  pcm[0] = 1234;
  audio_trace_pcm(3, pcm.data(), 1);
  ASSERT_EQ(audio_trace_dump_wav(3, "wrap.wav", 0, 4), 4);
  ASSERT_EQ(audio_trace_dump_wav(3, "neg.wav", -1, 0), static_cast<int64_t>(AUDIO_TRACE_TAP_FRAMES));
  std::vector<uint8_t> f = file_bytes(fs::path(AUDIO_DUMP_DIR) / "neg.wav");
  ASSERT_EQ(f.size(), 44u + 4u * AUDIO_TRACE_TAP_FRAMES);
  EXPECT_EQ(static_cast<int16_t>(f[f.size() - 4] | (f[f.size() - 3] << 8)), 1234);
}

}  // namespace
