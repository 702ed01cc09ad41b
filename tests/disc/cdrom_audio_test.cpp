// XA-ADPCM streaming and CD-DA playback into the SPU's CD audio ring. The XA
// sectors come from a small encoder here; the expected PCM comes from a
// decoder written here from the format's formula, not from the drive's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cdrom_rig.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "psx_cpu.h"
#include "devices/spu.h"

using namespace cdrig;
using Resp = std::vector<uint8_t>;


namespace {

using Frames = std::vector<int16_t>;  // interleaved stereo

// Predictor weights in 64ths, indexed by filter: kK0 for the newest sample, kK1 for the one before
// it. Filter 0 predicts nothing, so its nibbles carry the samples themselves.
constexpr int kK0[4] = {0, 60, 115, 98};
constexpr int kK1[4] = {0, 0, -52, -55};

int16_t sat(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// ---- Encoder: picks filter and range per sound unit by trial ----

struct Hist {
  // Past decoded samples of one channel, s1 the newest. It has to persist from unit to unit and
  // sector to sector, because the decoder's history does.
  int32_t s1 = 0, s2 = 0;
};

// Adding 32 before the shift rounds to the nearest 64th: s1 = 1000, s2 = 0 with filter 1 gives
// (60000 + 32) >> 6 = 938.
int predict(const Hist& h, int f) { return (h.s1 * kK0[f] + h.s2 * kK1[f] + 32) >> 6; }

// Encodes 28 samples; returns the header byte and fills the nibbles.
uint8_t encode_unit(const int16_t* x, int stride, Hist& h, uint8_t nib[28]) {
  // Tries all 4 x 13 filter and range pairs and keeps the smallest squared error. The -1 marks
  // that no trial has finished; on a tie the earlier pair stays, since only a strictly smaller
  // error replaces it.
  int64_t best_err = -1;
  int best_f = 0, best_r = 0;
  for (int f = 0; f < 4; ++f) {
    for (int r = 0; r <= 12; ++r) {
      // Each trial runs on a copy of the history, so losing candidates leave no trace in h.
      Hist t = h;
      int64_t err = 0;
      for (int j = 0; j < 28; ++j) {
        const int p = predict(t, f);
        // Value of one nibble unit. Range 0 gives steps of 4096 and reaches from -32768 to 28672
        // around the prediction; range 12 gives steps of 1 and reaches from -8 to 7.
        const int step = 1 << (12 - r);
        const int e = x[j * stride] - p;
        int q = static_cast<int>(std::lround(static_cast<double>(e) / step));
        q = std::clamp(q, -8, 7);
        const int16_t d = sat(static_cast<int64_t>(q) * step + p);
        err += static_cast<int64_t>(x[j * stride] - d) * (x[j * stride] - d);
        // The history takes the decoded value d, not the input sample. Feeding back the input
        // would let the encoder's predictions drift away from those the decoder can make.
        t.s2 = t.s1;
        t.s1 = d;
      }
      if (best_err < 0 || err < best_err) {
        best_err = err;
        best_f = f;
        best_r = r;
      }
    }
  }
  // Repeats the winning pair on the real history, which therefore advances by exactly 28 samples
  // per call. Nibbles are stored in two's complement: q = -3 becomes 13.
  for (int j = 0; j < 28; ++j) {
    const int p = predict(h, best_f);
    const int step = 1 << (12 - best_r);
    int q = std::clamp(static_cast<int>(std::lround(static_cast<double>(x[j * stride] - p) / step)), -8, 7);
    const int16_t d = sat(static_cast<int64_t>(q) * step + p);
    nib[j] = static_cast<uint8_t>(q & 15);
    h.s2 = h.s1;
    h.s1 = d;
  }
  return static_cast<uint8_t>((best_f << 4) | best_r);
}

// Writes one unit into a 128-byte group: 16 header bytes, then 28 rows of 4 bytes, each row
// holding one sample of all eight units.
void put_unit(uint8_t* group, int unit, uint8_t header, const uint8_t nib[28]) {
  // Headers 0-3 and 4-7 repeat units 0-3, 8-11 and 12-15 units 4-7.
  if (unit < 4) {
    group[unit] = header;
    group[4 + unit] = header;
  } else {
    group[4 + unit] = header;
    group[8 + unit] = header;
  }
  for (int j = 0; j < 28; ++j) {
    // Two units share a byte, the even one in the low nibble. Unit 5, sample 3 lands in the high
    // nibble of byte 16 + 2 + 12 = 30. The masks keep the neighbour's half, so units may be
    // written in any order.
    uint8_t& b = group[16 + (unit >> 1) + 4 * j];
    b = (unit & 1) ? static_cast<uint8_t>((b & 0x0F) | (nib[j] << 4)) : static_cast<uint8_t>((b & 0xF0) | nib[j]);
  }
}

// One sector's 18 groups from pcm (stereo: 2016 frames interleaved; mono:
// 4032 samples).
Bytes encode_sector(const int16_t* pcm, bool stereo, Hist h[2]) {
  // The 18 groups fill 2304 bytes; the last 20 stay zero.
  Bytes payload(2324, 0);
  for (int g = 0; g < 18; ++g) {
    uint8_t* group = &payload[static_cast<size_t>(g) * 128];
    uint8_t nib[28];
    if (stereo) {
      const int16_t* base = pcm + static_cast<size_t>(g) * 112 * 2;
      for (int u = 0; u < 4; ++u) {
        // encode_unit is an argument, so it has filled nib before put_unit's body reads it. Even
        // units carry the left channel and odd ones the right, each with its own history.
        put_unit(group, 2 * u, encode_unit(base + u * 28 * 2, 2, h[0], nib), nib);
        put_unit(group, 2 * u + 1, encode_unit(base + u * 28 * 2 + 1, 2, h[1], nib), nib);
      }
    } else {
      const int16_t* base = pcm + static_cast<size_t>(g) * 224;
      for (int u = 0; u < 8; ++u) put_unit(group, u, encode_unit(base + u * 28, 1, h[0], nib), nib);
    }
  }
  return payload;
}

// ---- Reference decoder and resampler ----

struct RefDecoder {
  // Index 0 is the newest sample, index 1 the one before it. Mono sectors use only l.
  int32_t l[2] = {0, 0}, r[2] = {0, 0};

  static int16_t sample(uint8_t nibble, uint8_t header, int32_t* h) {
    const int range = header & 15;
    const int filter = (header >> 4) & 3;
    // The nibble is the top four bits of a 16-bit value shifted down by the
    // range; ranges 13-15 take the nibble unshifted.
    const int32_t t = range <= 12 ? static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> range
                                  : static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(nibble << 4)) >> 4);
    // The sum is saturated before it enters the history, so a clipped sample also shapes the
    // predictions after it.
    const int16_t v = sat(t + ((h[0] * kK0[filter] + h[1] * kK1[filter] + 32) >> 6));
    h[1] = h[0];
    h[0] = v;
    return v;
  }

  Frames decode(const Bytes& raw, bool stereo) {
    Frames out;
    for (int g = 0; g < 18; ++g) {
      // Skips the 24 bytes of sync, header and subheader that precede the groups in a raw sector.
      const uint8_t* grp = &raw[24 + static_cast<size_t>(g) * 128];
      if (stereo) {
        for (int u = 0; u < 4; ++u)
          for (int j = 0; j < 28; ++j) {
            const uint8_t b = grp[16 + u + 4 * j];
            // Bytes 4 to 11 hold one header for each of units 0 to 7 in order, so 4 + unit finds
            // it without a branch.
            const int16_t a = sample(b & 15, grp[4 + 2 * u], l);
            const int16_t c = sample(b >> 4, grp[5 + 2 * u], r);
            out.push_back(a);
            out.push_back(c);
          }
      } else {
        for (int unit = 0; unit < 8; ++unit)
          for (int j = 0; j < 28; ++j) {
            const uint8_t b = grp[16 + (unit >> 1) + 4 * j];
            const int16_t a = sample((unit & 1) ? b >> 4 : b & 15, grp[4 + unit], l);
            // A mono sample goes to both sides, so 4032 samples come out as 4032 stereo frames.
            out.push_back(a);
            out.push_back(a);
          }
      }
    }
    return out;
  }
};

// Linear interpolation at input position k x rate / 44100, in integers. 2016 frames at 37800 Hz
// give 2352, and 4032 at 18900 Hz give 9408, which is also the loop's limit. Each call stands
// alone: past the last input frame it holds that frame instead of reaching into the next sector.
Frames ref_resample(const Frames& in, int rate) {
  const int64_t n = static_cast<int64_t>(in.size() / 2);
  Frames out;
  for (int64_t k = 0; k < 9408; ++k) {
    const int64_t pos = k * rate;
    const int64_t i = pos / 44100, f = pos % 44100;
    if (i > n - 1) break;
    const int64_t j = std::min(i + 1, n - 1);
    for (int c = 0; c < 2; ++c) {
      const int64_t a = in[static_cast<size_t>(2 * i + c)], b = in[static_cast<size_t>(2 * j + c)];
      out.push_back(static_cast<int16_t>(a + (b - a) * f / 44100));
    }
  }
  return out;
}

// ---- The CD audio ring ----

Frames ring_frames() {
  std::vector<uint8_t> blob(static_cast<size_t>(spu_cd_snapshot_bytes()));
  spu_cd_snapshot_write(blob.data());
  // Samples start four bytes into the snapshot and take two bytes each, so a four-byte blob is an
  // empty ring.
  Frames f((blob.size() - 4) / 2);
  if (!f.empty()) std::memcpy(f.data(), blob.data() + 4, f.size() * 2);
  return f;
}

// With fewer frames in the ring than asked for, it returns what there is, and the caller's
// comparison fails on size.
Frames ring_tail(size_t frames) {
  const Frames all = ring_frames();
  if (all.size() < frames * 2) return all;
  return Frames(all.end() - static_cast<std::ptrdiff_t>(frames * 2), all.end());
}

// The same seed gives the same samples on each run. The left or mono peak is at most 9000 + 4000 +
// 512 = 13512, so the source itself does not clip.
Frames test_pcm(int frames, int seed, bool stereo) {
  Frames pcm;
  uint32_t lcg = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (int i = 0; i < frames; ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    const double t = i + seed * 1000;
    const int noise = static_cast<int>((lcg >> 20) & 0x3FF) - 512;
    pcm.push_back(sat(static_cast<int64_t>(9000 * std::sin(t * 0.031) + 4000 * std::sin(t * 0.17) + noise)));
    if (stereo) pcm.push_back(sat(static_cast<int64_t>(-7000 * std::sin(t * 0.023) + 2500 * std::cos(t * 0.41))));
  }
  return pcm;
}

// Members are destroyed after TearDown, so the drive is re-initialised without a disc while dir_
// still exists.
class CdromXa : public ::testing::Test {
 protected:
  void SetUp() override { reset_clock(777'000'000ull); }
  void TearDown() override { cdrom_init(nullptr); }
  discfix::TempDir dir_;
};

TEST_F(CdromXa, StereoAndMonoSectorsReachTheRingAsDecodedAndResampled) {
  // LBA 0-1 data, 2-4 stereo 37800 Hz on channel 0, 5-6 mono 18900 Hz on
  // channel 1.
  std::vector<Bytes> sectors;
  for (uint32_t lba = 0; lba < 2; ++lba) {
    Bytes raw(kRaw);
    discfix::encode_mode2_form1(raw.data(), lba, pattern_user(lba).data(), 0x08);
    sectors.push_back(raw);
  }
  // One pair of histories per XA channel. Sharing them would encode the mono sectors against
  // stereo history, while the reference decoder restarts from zero there.
  Hist hs[2], hm[2];
  for (uint32_t k = 0; k < 3; ++k) {
    const Frames pcm = test_pcm(2016, static_cast<int>(k) + 1, true);
    sectors.push_back(raw_form2(2 + k, 1, 0, 0x64, 0x01, encode_sector(pcm.data(), true, hs)));
  }
  for (uint32_t k = 0; k < 2; ++k) {
    const Frames pcm = test_pcm(4032, static_cast<int>(k) + 7, false);
    sectors.push_back(raw_form2(5 + k, 1, 1, 0x64, 0x04, encode_sector(pcm.data(), false, hm)));
  }
  for (uint32_t lba = 7; lba < 10; ++lba) {
    Bytes raw(kRaw);
    discfix::encode_mode2_form1(raw.data(), lba, pattern_user(lba).data(), 0x08);
    sectors.push_back(raw);
  }
  const auto cue = write_disc(dir_, sectors);
  cdrom_init(cue.c_str());
  ASSERT_EQ(cdrom_has_disc(), 1);

  exec(0x0E, {0xC0});  // double speed, XA-ADPCM
  // Minute, second, frame in BCD. LBA 0 lies at 00:02:00, so this is LBA 2, the first audio
  // sector.
  exec(0x02, {0x00, 0x02, 0x02});
  const uint64_t t = now();
  exec(0x06);

  RefDecoder ref;
  for (uint32_t k = 0; k < 5; ++k) {
    const bool stereo = k < 3;
    if (k == 3) ref = RefDecoder{};  // a new channel starts from silence
    // The first sector is due 451584 cycles after the read command, the later ones 225792 apart at
    // double speed. Stopping one cycle early and then on the cycle itself pins the ring's growth
    // to this sector.
    const uint64_t due = t + 451584 + 225792ull * k;
    run_until(due - 1);
    const size_t before = ring_frames().size();
    run_until(due);
    EXPECT_EQ(irq_flag(), 0) << "an XA sector is not data";
    const Frames decoded = ref.decode(sectors[2 + k], stereo);
    ASSERT_EQ(decoded.size() / 2, stereo ? 2016u : 4032u);
    const Frames want = ref_resample(decoded, stereo ? 37800 : 18900);
    ASSERT_EQ(want.size() / 2, stereo ? 2352u : 9408u);
    EXPECT_GT(ring_frames().size(), before);
    EXPECT_EQ(ring_tail(want.size() / 2), want) << "sector " << k;
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
  }
  EXPECT_EQ(cdrom_load_in_progress(), 0);  // streaming, not loading

  // Data sectors after the audio are delivered as usual.
  const Bytes after = next_irq(500000);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 7);
}

TEST_F(CdromXa, FilterPlaysOneChannelAndEndOfFileGivesInt4) {
  std::vector<Bytes> sectors;
  Hist h0[2], h1[2];
  for (uint32_t k = 0; k < 4; ++k) {
    const uint8_t ch = k & 1;
    const Frames pcm = test_pcm(2016, static_cast<int>(k) + 20, true);
    const uint8_t submode = k == 3 ? 0xE4 : 0x64;  // the last one ends the file
    // Channels alternate 0, 1, 0, 1 and each keeps its own history, as a player that filters out
    // one channel sees only that channel's sectors.
    sectors.push_back(raw_form2(k, 1, ch, submode, 0x01, encode_sector(pcm.data(), true, ch ? h1 : h0)));
  }
  const auto cue = write_disc(dir_, sectors);
  cdrom_init(cue.c_str());
  exec(0x0D, {0x01, 0x01});
  exec(0x0E, {0xCA});  // double speed, XA-ADPCM, filter, auto-pause
  exec(0x02, {0x00, 0x02, 0x00});
  const uint64_t t = now();
  exec(0x06);
  RefDecoder ref;
  Frames want;
  run_until(t + 451584 + 225792 * 3 - 1);
  EXPECT_EQ(irq_flag(), 0);
  // The output is dropped, but the call is needed: sector 3 was encoded on top of sector 1's last
  // samples and would decode differently from silence.
  ref.decode(sectors[1], true);  // channel 1's first sector sets the history
  want = ref_resample(ref.decode(sectors[3], true), 37800);
  run_until(t + 451584 + 225792 * 3);
  EXPECT_EQ(ring_tail(2352), want);
  // End of file with auto-pause: INT4 and the stream is over.
  const Bytes end = next_irq(10000);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end[0], 4);
  EXPECT_EQ(cdrom_data_read_active(), 0);
}

TEST(CdromXaDecoder, RangeAboveTwelveUsesNoShift) {
  Bytes raw(kRaw, 0);
  uint8_t* grp = &raw[24];
  for (int u = 0; u < 8; ++u) grp[4 + u] = static_cast<uint8_t>(13 + (u % 3));  // filter 0
  // Fills units 0 and 1 only. Treating 13 as a real shift would turn 7 and -7 into 28672 >> 13 = 3
  // and -28672 >> 13 = -4.
  for (int j = 0; j < 28; ++j) grp[16 + 4 * j] = 0x97;  // low 7, high -7
  int32_t hist[4] = {};
  std::vector<int16_t> out(CDROM_XA_MONO_FRAMES * 2);
  ASSERT_EQ(cdrom_xa_decode_sector(raw.data(), 0, hist, out.data()), CDROM_XA_MONO_FRAMES);
  EXPECT_EQ(out[0], 7);
  // Units follow one another in mono, so unit 1 starts at frame 28, which is index 56 in the
  // interleaved output.
  EXPECT_EQ(out[2 * 28], -7);
  EXPECT_EQ(out[1], out[0]);
}

// Between the loudest samples the step times the phase passes 32 bits
// (found by the XA fuzzer): -32768 to 32767 at 37800 Hz gives, as its
// second frame, -32768 + 65535 x 37800 / 44100 = 23404.
TEST(CdromXaResampler, TheLoudestStepInterpolatesWithoutOverflow) {
  // Two stereo frames. The product 65535 x 37800 = 2477223000 does not fit a signed 32-bit
  // integer.
  const int16_t in[4] = {-32768, -32768, 32767, 32767};
  int16_t out[8] = {};
  ASSERT_GE(cdrom_xa_resample(in, 2, 37800, out, 4), 2);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[2], 23404);
  EXPECT_EQ(out[3], 23404);
}

// A gain of 0x80 is unity, and products are shifted down by 7 with rounding toward minus infinity:
// -3001 x 255 / 128 = -5978.6 gives -5979. Rounding each half first matters: 500 + -1501 = -1001,
// whereas halving the sum of 1001 and -3001 would give -1000.
TEST(CdromVolume, MatrixArithmetic) {
  const int16_t in[] = {1001, -3001, 32767, 32767, -32768, 5};
  struct Case {
    uint8_t vol[4];
    int16_t want[6];
  };
  const Case cases[] = {
      {{0x80, 0x00, 0x00, 0x80}, {1001, -3001, 32767, 32767, -32768, 5}},
      // Half-sums, each half rounded down before adding.
      {{0x40, 0x40, 0x40, 0x40}, {500 + -1501, -1501 + 500, 16383 + 16383, 16383 + 16383, -16384 + 2, 2 + -16384}},
      // Swap, and a gain above unity that saturates.
      {{0x00, 0x80, 0x80, 0x00}, {-3001, 1001, 32767, 32767, 5, -32768}},
      {{0xFF, 0x00, 0x00, 0xFF}, {1994, -5979, 32767, 32767, -32768, 9}},
  };
  for (const Case& c : cases) {
    // The volume is applied in place, so each case works on a fresh copy of the input.
    int16_t f[6];
    std::memcpy(f, in, sizeof f);
    cdrom_apply_volume(f, 3, c.vol);
    EXPECT_EQ(std::vector<int16_t>(f, f + 6), std::vector<int16_t>(c.want, c.want + 6))
        << int(c.vol[0]) << "," << int(c.vol[1]);
  }
}

// Four data sectors followed by six audio sectors, so track 2 starts at LBA 4. audio_ keeps the
// raw track as the expected PCM.
class CdromCdda : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_clock(123'456'789ull);
    std::vector<Bytes> data;
    for (uint32_t lba = 0; lba < 4; ++lba) {
      Bytes raw(kRaw);
      discfix::encode_mode2_form1(raw.data(), lba, pattern_user(lba).data(), 0x08);
      data.push_back(raw);
    }
    audio_ = discfix::audio_track(6, 99);
    cue_ = write_disc(dir_, data, audio_);
    cdrom_init(cue_.c_str());
  }
  void TearDown() override { cdrom_init(nullptr); }
  // A sector is 588 stereo frames of 16-bit samples, 2352 bytes, copied without conversion. k
  // counts from the start of the audio track.
  Frames audio_sector(int k) const {
    Frames f(588 * 2);
    std::memcpy(f.data(), &audio_[static_cast<size_t>(k) * kRaw], kRaw);
    return f;
  }
  discfix::TempDir dir_;
  std::filesystem::path cue_;
  Bytes audio_;
};

TEST_F(CdromCdda, PlayTrackPushesItsSamplesAndEndsWithInt4) {
  ASSERT_EQ(exec(0x13), (std::vector<uint8_t>{3, 0x02, 0x01, 0x02}));
  const uint64_t t = now();
  EXPECT_EQ(exec(0x03, {0x02}), (std::vector<uint8_t>{3, 0x82}));
  for (int k = 0; k < 6; ++k) {
    // One cycle before a sector is due the ring must still end with the previous one, which
    // catches a push that comes early as well as one that comes late.
    run_until(t + 451584ull * (k + 1) - 1);
    if (k > 0) {
      EXPECT_EQ(ring_tail(588), audio_sector(k - 1)) << "before sector " << k;
    }
    run_until(t + 451584ull * (k + 1));
    EXPECT_EQ(ring_tail(588), audio_sector(k)) << "sector " << k;
    // The last sector is left out because the end-of-disc INT4 rises on the same cycle as its
    // samples.
    if (k < 5) {
      EXPECT_EQ(irq_flag(), 0);
    }
  }
  // The last track ends at the disc's end: INT4 and the play bit clears.
  EXPECT_EQ(irq_flag(), 4);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
  CdromCounters c{};
  cdrom_get_counters(&c);
  EXPECT_EQ(c.cdda_sectors_played, 6u);
}

TEST_F(CdromCdda, StagedVolumesApplyOnlyWithTheApplyBit) {
  // The value written to kStatus selects what the other registers mean, so each volume needs its
  // bank chosen first. Bank 0 is selected again at the end.
  auto stage = [](uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
    cdrom_write(kStatus, 2);
    cdrom_write(kReg2, ll);
    cdrom_write(kReg3, lr);
    cdrom_write(kStatus, 3);
    cdrom_write(kReg1, rr);
    cdrom_write(kReg2, rl);
    cdrom_write(kStatus, 0);
  };
  stage(0x40, 0x40, 0x40, 0x40);
  const uint64_t t = now();
  exec(0x03, {0x02});
  run_until(t + 451584);
  EXPECT_EQ(ring_tail(588), audio_sector(0));  // staged, not applied
  cdrom_write(kStatus, 3);
  // Bit 0x20 makes the staged volumes take effect. It is written between two sectors, so sector 0
  // plays unchanged and sector 1 is the first one mixed.
  cdrom_write(kReg3, 0x20);
  cdrom_write(kStatus, 0);
  run_until(t + 2 * 451584);
  Frames want = audio_sector(1);
  const uint8_t half[4] = {0x40, 0x40, 0x40, 0x40};
  cdrom_apply_volume(want.data(), 588, half);
  EXPECT_EQ(ring_tail(588), want);
  // Works out the first sample by hand, since want itself came from cdrom_apply_volume and would
  // share an error made there.
  EXPECT_EQ(want[0], static_cast<int16_t>((audio_sector(1)[0] >> 1) + (audio_sector(1)[1] >> 1)));
}

TEST_F(CdromCdda, ReportModeGivesPositionsAndMuteSilences) {
  // A longer audio track, starting at LBA 4 (absolute sector 154, frame 4).
  discfix::TempDir dir;
  std::vector<Bytes> data;
  for (uint32_t lba = 0; lba < 4; ++lba) {
    Bytes raw(kRaw);
    discfix::encode_mode2_form1(raw.data(), lba, pattern_user(lba).data(), 0x08);
    data.push_back(raw);
  }
  const auto cue = write_disc(dir, data, discfix::audio_track(40, 5), "long");
  cdrom_init(cue.c_str());
  exec(0x0E, {0x04});  // report
  exec(0x0B);          // mute
  exec(0x02, {0x00, 0x02, 0x04});
  const uint64_t t = now();
  exec(0x03);
  EXPECT_EQ(cdrom_debug_stat() & 0x80, 0x80);
  run_until(t + 451584);
  EXPECT_EQ(irq_flag(), 0);  // frame 4: no report
  // Mute does not stop the feed: zero frames still arrive in the ring.
  EXPECT_EQ(ring_tail(588), Frames(588 * 2, 0));  // muted: silence
  // LBA 10 is frame 10: relative time, 6 sectors into the track.
  run_until(t + 451584ull * 7);
  ASSERT_EQ(irq_flag(), 1);
  Resp r = response();
  ASSERT_EQ(r.size(), 8u);
  // Status, track, index, then minute, second and frame in BCD. Bit 0x80 in the second marks the
  // time as relative to the track.
  EXPECT_EQ(Resp(r.begin(), r.begin() + 6), (Resp{0x82, 0x02, 0x01, 0x00, 0x80, 0x06}));
  // Acknowledged here so that the INT1 seen at LBA 20 is a new report and not this one still
  // pending.
  ack();
  // LBA 20 is frame 20: absolute time 00:02:20.
  run_until(t + 451584ull * 17);
  ASSERT_EQ(irq_flag(), 1);
  r = response();
  EXPECT_EQ(Resp(r.begin(), r.begin() + 6), (Resp{0x82, 0x02, 0x01, 0x00, 0x02, 0x20}));
  ack();
}

}  // namespace
