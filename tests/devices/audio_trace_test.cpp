// Audio trace: taps, the event ring, the confined WAV dump and the
// audio-sync settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The left channel of a dumped WAV file's frames.
std::vector<int> wav_left(const fs::path& path) {
  const std::vector<uint8_t> f = file_bytes(path);
  std::vector<int> left;
  for (size_t i = 44; i + 4 <= f.size(); i += 4) left.push_back(static_cast<int16_t>(f[i] | (f[i + 1] << 8)));
  return left;
}

// Silent blocks are counted at once and written into the ring only when
// sounding frames follow or the ring is dumped: the dump still shows zeros
// where an older lap of the ring held sound, also across the ring's end.
TEST_F(AudioTrace, SilentFramesReadBackAsZerosOverAnOlderLap) {
  constexpr uint32_t R = AUDIO_TRACE_TAP_FRAMES;
  struct Case {
    const char* name;
    uint32_t lap;        // frames of 7 written first (every slot of the ring holds 7)
    bool by_scan;        // silence as zero frames to audio_trace_pcm, else audio_trace_silence
    uint32_t silent;     // then silent frames
    bool sound_after;    // then one frame of 300
    uint32_t dump;       // the newest frames dumped
    std::vector<int> want;
  };
  const Case cases[] = {
      {"at the ring's start", R, false, 5, false, 6, {7, 0, 0, 0, 0, 0}},
      {"by scan", R, true, 5, false, 6, {7, 0, 0, 0, 0, 0}},
      // 2R - 3 frames of 7: the silence takes slots R-3 .. R-1, 0 and 1.
      {"across the end, then sound", 2 * R - 3, false, 5, true, 7, {7, 0, 0, 0, 0, 0, 300}},
      {"across the end by scan", 2 * R - 3, true, 5, true, 7, {7, 0, 0, 0, 0, 0, 300}},
  };
  std::vector<int16_t> sevens(2 * static_cast<size_t>(R), 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio_trace_init();
    for (uint32_t left = c.lap; left > 0;) {
      const uint32_t n = std::min(left, R);
      audio_trace_pcm(2, sevens.data(), static_cast<int>(n));
      left -= n;
    }
    const std::vector<int16_t> quiet(2 * c.silent, 0);
    if (c.by_scan) audio_trace_pcm(2, quiet.data(), static_cast<int>(c.silent));
    else audio_trace_silence(2, static_cast<int>(c.silent));
    const int16_t loud[2] = {300, 300};
    if (c.sound_after) audio_trace_pcm(2, loud, 1);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.taps[2].total, uint64_t{c.lap} + c.silent + (c.sound_after ? 1 : 0));
    EXPECT_EQ(st.taps[2].nonzero, uint64_t{c.lap} + (c.sound_after ? 1 : 0));
    EXPECT_EQ(st.taps[2].audible, c.sound_after ? 1u : 0u);
    EXPECT_EQ(st.taps[2].peak, c.sound_after ? 300 : 7);
    const int64_t from = static_cast<int64_t>(st.taps[2].total - c.dump);
    ASSERT_EQ(audio_trace_dump_wav(2, "tail.wav", from, 0), static_cast<int64_t>(c.dump));
    EXPECT_EQ(wav_left(fs::path(AUDIO_DUMP_DIR) / "tail.wav"), c.want);
  }
}

// More silence than the ring holds leaves a ring of zeros behind.
TEST_F(AudioTrace, SilenceLongerThanTheRingDumpsAWholeRingOfZeros) {
  constexpr uint32_t R = AUDIO_TRACE_TAP_FRAMES;
  std::vector<int16_t> pcm(2 * static_cast<size_t>(R), -9);
  audio_trace_pcm(0, pcm.data(), static_cast<int>(R));
  audio_trace_silence(0, static_cast<int>(R / 2));
  audio_trace_silence(0, static_cast<int>(R / 2 + 10));
  audio_trace_silence(0, 0);
  audio_trace_silence(4, 10);  // no such tap
  EXPECT_EQ(audio_trace_tap_total(0), 2ull * R + 10);
  ASSERT_EQ(audio_trace_dump_wav(0, "quiet.wav", -1, 0), static_cast<int64_t>(R));
  const std::vector<int> left = wav_left(fs::path(AUDIO_DUMP_DIR) / "quiet.wav");
  ASSERT_EQ(left.size(), R);
  EXPECT_EQ(std::count(left.begin(), left.end(), 0), static_cast<std::ptrdiff_t>(R));
}

}  // namespace
