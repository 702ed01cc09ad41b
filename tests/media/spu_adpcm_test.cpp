// The SPU ADPCM encoder against the SPU itself: the blocks go into sound
// RAM through the transfer port, a voice plays them at 44100 Hz, and the
// mixed output matches the input (after the voice's interpolation delay
// and volume) within a signal-to-noise bound; the loop flags do what the
// encoder promised.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/standin_core.h"
#include "adpcm.h"
#include "devices/spu.h"

namespace {

constexpr uint32_t kVoice0 = 0x1F801C00, kMainVolL = 0x1F801D80, kMainVolR = 0x1F801D82;
constexpr uint32_t kKonLo = 0x1F801D88, kEndxLo = 0x1F801D9C, kTransferAddr = 0x1F801DA6, kSpucnt = 0x1F801DAA;
constexpr uint32_t kSampleAddr = 0x1000;

class SpuAdpcm : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake_cycles = 1000;
    spu_init();
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
    spu_write(kSpucnt, 0xC000);
    spu_write(kMainVolL, 0x3FFF);
    spu_write(kMainVolR, 0x3FFF);
  }
  static void upload(const std::vector<uint8_t>& b) {
    spu_write(kTransferAddr, kSampleAddr / 8);
    for (size_t i = 0; i < b.size(); i += 4)
      spu_dma_write(uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24);
  }
  // Voice 0 at 44100 Hz, full envelope at once and held.
  static void play() {
    spu_write(kVoice0 + 0, 0x3FFF);
    spu_write(kVoice0 + 2, 0x3FFF);
    spu_write(kVoice0 + 4, 0x1000);
    spu_write(kVoice0 + 6, kSampleAddr / 8);
    spu_write(kVoice0 + 8, 0x00FF);
    spu_write(kVoice0 + 10, 0x1FC0);
    spu_write(kKonLo, 1);
  }
  static std::vector<int16_t> left(uint64_t n) {
    g_fake_cycles += n * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
    std::vector<int16_t> st(size_t(spu_output_available()) * 2);
    spu_output_pop(st.data(), uint32_t(st.size() / 2));
    std::vector<int16_t> l;
    for (size_t i = 0; i < st.size(); i += 2) l.push_back(st[i]);
    return l;
  }
};

// The best signal-to-noise over small delays, with the gain fitted.
double best_snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t n) {
  double best = -100;
  for (size_t lag = 0; lag < 8; ++lag) {
    double rg = 0, rr = 0;
    for (size_t i = 0; i < n; ++i) rg += double(ref[i]) * got[i + lag], rr += double(ref[i]) * ref[i];
    const double g = rg / rr;
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; ++i) {
      const double e = got[i + lag] - g * ref[i];
      sig += g * ref[i] * g * ref[i];
      err += e * e;
    }
    best = std::max(best, 10 * std::log10(sig / std::max(err, 1.0)));
  }
  return best;
}

TEST_F(SpuAdpcm, VoiceOutputFollowsTheEncodedSignal) {
  std::vector<int16_t> pcm(28 * 200);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = double(i) / 44100;
    pcm[i] = int16_t(9000 * std::sin(2 * M_PI * 330 * t) + 5000 * std::sin(2 * M_PI * 1250 * t) +
                     (i > 2000 && i < 2600 ? 12000 * std::sin(2 * M_PI * 90 * t) : 0));
  }
  const std::vector<uint8_t> blocks = tavmedia::spu_adpcm_encode(pcm.data(), pcm.size(), -1);
  ASSERT_EQ(blocks.size(), 200u * 16);
  for (size_t b = 0; b + 1 < 200; ++b) ASSERT_EQ(blocks[b * 16 + 1], 0) << b;
  EXPECT_EQ(blocks[199 * 16 + 1], tavmedia::kSpuFlagEnd);
  upload(blocks);
  play();
  const std::vector<int16_t> out = left(pcm.size() + 200);
  ASSERT_GE(out.size(), pcm.size() + 100);
  EXPECT_GT(best_snr_db(pcm, out, pcm.size() - 16), 24.0);
  // The end flag without repeat stops the voice: silence afterwards.
  const std::vector<int16_t> after = left(2000);
  for (size_t i = 200; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << i;
  EXPECT_EQ(spu_read(kEndxLo) & 1, 1u);
}

TEST_F(SpuAdpcm, LoopedSoundRepeatsFromItsLoopStart) {
  // 28 samples of attack, then a 56-sample cycle that loops.
  std::vector<int16_t> pcm(28 * 3);
  for (size_t i = 0; i < 28; ++i) pcm[i] = int16_t(300 * i);
  for (size_t i = 28; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(2 * M_PI * double(i - 28) / 56));
  const std::vector<uint8_t> blocks = tavmedia::spu_adpcm_encode(pcm.data(), pcm.size(), 28);
  ASSERT_EQ(blocks.size(), 48u);
  EXPECT_EQ(blocks[1], 0);
  EXPECT_EQ(blocks[16 + 1], tavmedia::kSpuFlagLoopStart);
  EXPECT_EQ(blocks[32 + 1], tavmedia::kSpuFlagEnd | tavmedia::kSpuFlagRepeat);
  upload(blocks);
  play();
  const std::vector<int16_t> out = left(28 + 56 * 20);
  // Long after the data ran out the voice still plays the cycle: it
  // repeats with period 56.
  ASSERT_GE(out.size(), 28u + 56 * 19);
  double energy = 0, diff = 0;
  for (size_t i = 28 + 56 * 10; i < 28 + 56 * 18; ++i) {
    energy += double(out[i]) * out[i];
    diff += (double(out[i]) - out[i + 56]) * (double(out[i]) - out[i + 56]);
  }
  EXPECT_GT(energy, 1e6 * 56);
  EXPECT_LT(diff, energy / 1000);
}

}  // namespace
