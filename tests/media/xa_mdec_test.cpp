// The XA-ADPCM and MDEC movie encoders, decoded by the runtime's own XA
// decoder (the one the drive streams with) and its MDEC, and compared with
// the input: signal-to-noise and peak signal-to-noise bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adpcm.h"
#include "devices/mdec.h"
#include "disc/cdrom_xa.h"
#include "mdec_encode.h"

namespace {

// Both signals are compared sample for sample with no gain or delay fitted, so a wrong level
// counts as noise. An error a tenth as large as the signal gives 20 dB; the floor of 1.0 on the
// error keeps an exact match from dividing by zero.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t skip) {
  double sig = 0, err = 0;
  // Decoded sound is padded to whole sectors, so the comparison stops at the shorter of the two.
  for (size_t i = skip; i < ref.size() && i < got.size(); ++i) {
    sig += double(ref[i]) * ref[i];
    err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  return 10 * std::log10(sig / std::max(err, 1.0));
}

// Two tones and a sweep per channel at a fifth of full scale, plus a loud
// burst that makes the encoder pick large shifts.
std::vector<int16_t> test_signal(size_t frames, int rate) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    // Frames 4000 to 7999, and every third run of 4000 after them, are three times as loud. Each
    // channel then peaks at no more than 3 * 5000 = 15000, which still fits int16_t.
    const double loud = (i / 4000) % 3 == 1 ? 3.0 : 1.0;
    // The sweep's phase is (200 + 800t)t turns, so its frequency at time t is 200 + 1600t Hz.
    const double l = loud * (3000 * std::sin(2 * M_PI * 440 * t) + 2000 * std::sin(2 * M_PI * (200 + 800 * t) * t));
    const double r = loud * (3500 * std::sin(2 * M_PI * 660 * t) + 1500 * std::sin(2 * M_PI * 97 * t));
    pcm[2 * i] = int16_t(l);
    pcm[2 * i + 1] = int16_t(r);
  }
  return pcm;
}

std::vector<int16_t> decode_xa(const std::vector<tavmedia::Mode2Sector>& sectors, bool stereo) {
  std::vector<int16_t> out;
  // The decoder predicts from earlier samples, so this state must outlive the loop; clearing it
  // for each sector would disturb the sound at every sector boundary.
  int32_t hist[4] = {};
  for (const tavmedia::Mode2Sector& s : sectors) {
    uint8_t raw[2352];
    tavmedia::cd_encode_mode2(raw, 100, s);
    std::vector<int16_t> frames(CDROM_XA_MONO_FRAMES * 2);
    const int n = cdrom_xa_decode_sector(raw, stereo ? 1 : 0, hist, frames.data());
    for (int i = 0; i < n; ++i) {
      // The decoder's output is read as pairs in both modes. Mono keeps the first of each pair, so
      // the result lines up index for index with the mono input.
      out.push_back(frames[2 * i]);
      if (stereo) out.push_back(frames[2 * i + 1]);
    }
  }
  return out;
}

TEST(XaEncoder, StereoDecodesCloseToTheInputThroughTheDrivesDecoder) {
  // The extra 500 frames force a fourth sector that is mostly padding.
  const size_t frames = 3 * tavmedia::kXaStereoFramesPerSector + 500;
  const std::vector<int16_t> pcm = test_signal(frames, 37800);
  tavmedia::XaFormat f;
  f.channel = 3;
  const auto sectors = tavmedia::xa_adpcm_encode(pcm.data(), frames, f);
  ASSERT_EQ(sectors.size(), 4u);
  for (size_t i = 0; i < sectors.size(); ++i) {
    EXPECT_EQ(sectors[i].file, 1);
    EXPECT_EQ(sectors[i].channel, 3);
    EXPECT_EQ(sectors[i].coding, 0x01);
    // 0x64 marks a real-time Form 2 audio sector; the last one adds the end-of-record and
    // end-of-file bits, 0x64 + 0x81 = 0xE5.
    EXPECT_EQ(sectors[i].submode, i + 1 == sectors.size() ? 0xE5 : 0x64);
    EXPECT_EQ(sectors[i].user.size(), 2324u);
  }
  const std::vector<int16_t> got = decode_xa(sectors, true);
  ASSERT_EQ(got.size(), 4 * tavmedia::kXaStereoFramesPerSector * 2);
  EXPECT_GT(snr_db(pcm, got, 0), 25.0);
  // Left and right stay apart: the left channel alone is not the right.
  std::vector<int16_t> l, r, gl, gr;
  for (size_t i = 0; i < frames; ++i) {
    l.push_back(pcm[2 * i]);
    gl.push_back(got[2 * i]);
    r.push_back(pcm[2 * i + 1]);
    gr.push_back(got[2 * i + 1]);
  }
  // Each channel is measured alone because the combined figure could hide a poor channel behind a
  // good one.
  EXPECT_GT(snr_db(l, gl, 0), 25.0);
  EXPECT_GT(snr_db(r, gr, 0), 25.0);
  EXPECT_LT(snr_db(l, gr, 0), 3.0);
  // The padding after the input decodes to silence once the step at the
  // end has died away.
  for (size_t i = (frames + 100) * 2; i < got.size(); ++i) ASSERT_LT(std::abs(got[i]), 64) << i;
}

// The order of the units is not inspected directly: a wrong order would shuffle runs of samples in
// the decoded tone and pull the ratio below the bound.
TEST(XaEncoder, MonoAtHalfRateUsesEightConsecutiveUnitsPerGroup) {
  std::vector<int16_t> mono(tavmedia::kXaMonoSamplesPerSector * 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = int16_t(6000 * std::sin(2 * M_PI * 300 * double(i) / 18900));
  tavmedia::XaFormat f;
  f.stereo = false;
  f.half_rate = true;
  const auto sectors = tavmedia::xa_adpcm_encode(mono.data(), mono.size(), f);
  ASSERT_EQ(sectors.size(), 2u);
  EXPECT_EQ(sectors[0].coding, 0x04);
  EXPECT_GT(snr_db(mono, decode_xa(sectors, false), 0), 30.0);
}

TEST(XaEncoder, InterleaveKeepsEachChannelAtItsSlot) {
  tavmedia::XaFormat f;
  std::vector<int16_t> pcm(tavmedia::kXaStereoFramesPerSector * 2 * 3, 1000);
  f.channel = 0;
  const auto a = tavmedia::xa_adpcm_encode(pcm.data(), pcm.size() / 2, f);
  f.channel = 1;
  const auto b = tavmedia::xa_adpcm_encode(pcm.data(), tavmedia::kXaStereoFramesPerSector, f);
  // f still says channel 1 here, yet the sectors are expected to carry their slot's number. Round
  // r of channel c lands at 4r + c, and the longest input, three sectors, sets the length: 3 * 4 =
  // 12, with the unused slots 2 and 3 filled too.
  const auto all = tavmedia::xa_interleave({a, b}, 4, f);
  ASSERT_EQ(all.size(), 12u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].channel, i % 4) << i;
    EXPECT_EQ(all[i].submode & 0x64, 0x64) << i;
  }
  EXPECT_EQ(all[4].user, a[1].user);
  EXPECT_EQ(all[5].user, std::vector<uint8_t>(2324, 0));  // channel 1 ran out: silence
  EXPECT_EQ(all[8].submode, 0xE5);                        // channel 0's last sector
}

// ---- MDEC ----

tavmedia::RgbImage test_picture(int w, int h, int phase) {
  tavmedia::RgbImage img;
  img.width = w;
  img.height = h;
  img.rgb.resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.rgb[(size_t(y) * w + x) * 3];
      // The disc's hard edge gives the encoder high frequencies amid the smooth gradients; phase
      // moves it sideways.
      const double d = std::hypot(x - w / 2.0 - phase, y - h / 3.0);
      p[0] = uint8_t(128 + 100 * std::sin(x * 0.11 + phase * 0.3));
      p[1] = uint8_t(std::min(255.0, 40.0 + 3 * y + (d < 10 ? 120 : 0)));
      p[2] = uint8_t(128 + 90 * std::cos((x + y) * 0.07));
    }
  return img;
}

void mdec_words(const std::vector<uint32_t>& words) {
  for (uint32_t w : words) mdec_write(0x1F801820u, w);
}

// Uploads the tables the way a player does, decodes one frame at the given
// depth (2: 24-bit, 3: 15-bit) and reassembles the macroblocks, which come
// column by column, into an RGB picture.
tavmedia::RgbImage mdec_decode(const std::vector<uint16_t>& hw, int w, int h, int depth) {
  mdec_init();
  mdec_write(0x1F801824u, 0x80000000u);
  // Bit 0 asks for the luma and the chroma table, so the loop must send 64 bytes twice; the same
  // table serves both.
  std::vector<uint32_t> q = {0x40000001u};
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; i += 4)
      q.push_back(uint32_t(tavmedia::kMdecQuantTable[i]) | uint32_t(tavmedia::kMdecQuantTable[i + 1]) << 8 |
                  uint32_t(tavmedia::kMdecQuantTable[i + 2]) << 16 | uint32_t(tavmedia::kMdecQuantTable[i + 3]) << 24);
  mdec_words(q);
  std::vector<uint32_t> m = {0x60000000u};
  for (int i = 0; i < 64; i += 2)
    m.push_back(uint32_t(uint16_t(tavmedia::kMdecIdctMatrix[i])) | uint32_t(uint16_t(tavmedia::kMdecIdctMatrix[i + 1])) << 16);
  mdec_words(m);
  // The low bits count 32-bit words, two codes to each. Depth 3 gives 0x38000000 plus the count,
  // depth 2 gives 0x30000000.
  std::vector<uint32_t> d = {0x20000000u | uint32_t(depth) << 27 | uint32_t(hw.size() / 2)};
  for (size_t i = 0; i < hw.size(); i += 2) d.push_back(uint32_t(hw[i]) | uint32_t(hw[i + 1]) << 16);
  mdec_words(d);
  const int bpp = depth == 2 ? 3 : 2;
  std::vector<uint8_t> out(size_t(w) * h * bpp);
  // Each read yields four bytes, lowest first, so the picture's byte size must be a multiple of
  // four.
  for (size_t i = 0; i < out.size(); i += 4) {
    const uint32_t v = mdec_read(0x1F801820u);
    for (int k = 0; k < 4; ++k) out[i + k] = uint8_t(v >> (8 * k));
  }
  tavmedia::RgbImage img;
  img.width = w;
  img.height = h;
  img.rgb.resize(size_t(w) * h * 3);
  size_t pos = 0;
  for (int mx = 0; mx < w; mx += 16)
    for (int my = 0; my < h; my += 16)
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c, pos += bpp) {
          uint8_t* p = &img.rgb[(size_t(my + r) * w + mx + c) * 3];
          if (bpp == 3) {
            std::memcpy(p, &out[pos], 3);
          } else {
            const uint16_t v = uint16_t(out[pos] | out[pos + 1] << 8);
            // Red is in the low five bits. Widening by a shift tops out at 31 << 3 = 248, one
            // reason the 15-bit case has a lower bound.
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(((v >> (5 * k)) & 31) << 3);
          }
        }
  return img;
}

// The error is averaged over every colour byte, and b must be at least as large as a. Identical
// pictures hit the 1e-9 floor and give about 138 dB.
double psnr(const tavmedia::RgbImage& a, const tavmedia::RgbImage& b) {
  double e = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) e += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
  e /= double(a.rgb.size());
  return 10 * std::log10(255.0 * 255.0 / std::max(e, 1e-9));
}

TEST(MdecEncoder, FramesDecodeCloseToTheSourceThroughTheRuntimesMdec) {
  const tavmedia::RgbImage src = test_picture(64, 48, 0);
  struct Case {
    int qscale, depth;
    double min_psnr;
  };
  for (const Case c : {Case{1, 2, 32.0}, Case{4, 2, 30.0}, Case{4, 3, 29.0}, Case{16, 2, 24.0}}) {
    const std::vector<uint16_t> hw = tavmedia::mdec_encode_frame(src, c.qscale);
    // Whole blocks of 64 codes also keep the count even, which mdec_decode needs to pair them into
    // words.
    ASSERT_EQ(hw.size() % 64, 0u);
    EXPECT_EQ(hw[0] >> 10, c.qscale);
    const double p = psnr(src, mdec_decode(hw, 64, 48, c.depth));
    EXPECT_GT(p, c.min_psnr) << "qscale " << c.qscale << " depth " << c.depth;
    MdecDecodeInfo info;
    mdec_get_decode_info(&info);
    // 64 x 48 is 4 x 3 macroblocks; the next check shows that the padding was consumed as well.
    EXPECT_EQ(info.macroblocks, 12u);
    EXPECT_EQ(info.input_pos, info.input_end);
  }
  // A coarser scale gives a smaller frame.
  EXPECT_LT(tavmedia::mdec_encode_frame(src, 16).size(), tavmedia::mdec_encode_frame(src, 2).size());
}

TEST(MdecEncoder, FitPicksTheFinestScaleThatFitsAndSectorsCarryTheStreamHeader) {
  const tavmedia::RgbImage src = test_picture(48, 32, 5);
  const size_t cap = tavmedia::str_frame_capacity(2);
  EXPECT_EQ(cap, (2 * 2016 - 8) / 2u);
  int q = 0;
  // A third of the capacity, 2012 / 3 = 670 codes, is meant to push the scale above 1, so that q -
  // 1 below is still a scale to try.
  const std::vector<uint16_t> hw = tavmedia::mdec_encode_frame_fit(src, cap / 3, &q);
  ASSERT_LE(hw.size(), cap / 3);
  ASSERT_GT(q, 1);
  EXPECT_GT(tavmedia::mdec_encode_frame(src, q - 1).size(), cap / 3);

  const auto sectors = tavmedia::str_frame_sectors(hw, q, 48, 32, 7, 2);
  ASSERT_EQ(sectors.size(), 2u);
  std::vector<uint8_t> frame;
  for (uint32_t k = 0; k < 2; ++k) {
    const uint8_t* h = sectors[k].user.data();
    EXPECT_EQ(sectors[k].submode, 0x68);
    auto u16 = [&](int o) { return uint32_t(h[o] | h[o + 1] << 8); };
    auto u32 = [&](int o) { return u16(o) | u16(o + 2) << 16; };
    EXPECT_EQ(u16(0), 0x0160u);
    EXPECT_EQ(u16(2), 0x8001u);
    EXPECT_EQ(u16(4), k);
    EXPECT_EQ(u16(6), 2u);
    EXPECT_EQ(u32(8), 7u);
    EXPECT_EQ(u32(12), 8 + hw.size() * 2);
    EXPECT_EQ(u16(16), 48u);
    EXPECT_EQ(u16(18), 32u);
    EXPECT_EQ(u16(20), hw.size() / 2);
    // With the word count before it, this forms the decode command mdec_decode sends for depth 3:
    // 0x20000000 | 3 << 27 = 0x38000000.
    EXPECT_EQ(u16(22), 0x3800u);
    EXPECT_EQ(u16(24), uint32_t(q));
    // Each sector gives 2048 - 32 = 2016 bytes of frame data. At most 8 + 670 * 2 = 1348 are used
    // here, so the frame ends within the first sector, but both are still written.
    frame.insert(frame.end(), h + 32, h + 2048);
  }
  std::vector<uint16_t> back(hw.size());
  // The frame's own 8-byte header comes before the codes.
  std::memcpy(back.data(), frame.data() + 8, back.size() * 2);
  EXPECT_EQ(back, hw);
  EXPECT_GT(psnr(src, mdec_decode(back, 48, 32, 2)), 24.0);
  const tavmedia::RgbImage big = test_picture(64, 48, 0);
  // One sector holds (2016 - 8) / 2 = 1004 codes, too few for this picture at the finest scale.
  EXPECT_THROW(tavmedia::str_frame_sectors(tavmedia::mdec_encode_frame(big, 1), 1, 64, 48, 1, 1), std::invalid_argument);
}

TEST(MdecEncoder, RefusesSizesThatAreNotWholeMacroblocks) {
  tavmedia::RgbImage img = test_picture(32, 32, 0);
  // Only the width changes, to one and a half macroblocks; the pixel buffer keeps its 32 x 32
  // size, so it is not too short.
  img.width = 24;
  EXPECT_THROW(tavmedia::mdec_encode_frame(img, 2), std::invalid_argument);
}

}  // namespace
