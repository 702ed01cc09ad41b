/*
 * Turns 16-bit PCM into the PlayStation's two 4-bit ADPCM layouts, SPU blocks and XA sectors, and
 * interleaves XA channels. Both encoders pad the input with silence to a whole block or sector and
 * pass units of 28 samples through one search, which returns the coded unit and the decoder's
 * history after it. That history feeds the same stream's next unit, so units must be coded in
 * order.
 */
#include "adpcm.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavmedia {
namespace {

constexpr int kUnit = 28;
// Predictor weights in 64ths, indexed by filter. Filter 1 after a sample of 1000 predicts (1000 *
// 60 + 32) >> 6 = 938.
constexpr int32_t kK0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kK1[5] = {0, 0, -52, -55, -60};

int32_t clamp16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

struct Unit {
  uint8_t header = 0;  // filter << 4 | shift
  uint8_t nibbles[kUnit] = {};
  int32_t s1 = 0, s2 = 0;  // decoder history after the unit
};

// Codes one unit with every filter below `filters` and every shift, each
// run through the decoder's own arithmetic from the history (s1 newest),
// and keeps the one with the least squared error against the input.
Unit encode_unit(const int16_t* x, int stride, int32_t s1, int32_t s2, int filters) {
  Unit best;
  int64_t best_err = std::numeric_limits<int64_t>::max();
  for (int f = 0; f < filters; ++f)
    for (int shift = 0; shift <= 12; ++shift) {
      Unit u;
      u.header = static_cast<uint8_t>(f << 4 | shift);
      int32_t h1 = s1, h2 = s2;
      int64_t err = 0;
      // Stops once a candidate can no longer win; its history is then incomplete, but the strict
      // test below discards it. On a tie the earlier, lower filter and shift stay.
      for (int j = 0; j < kUnit && err < best_err; ++j) {
        const int32_t pred = (h1 * kK0[f] + h2 * kK1[f] + 32) >> 6;
        // Shift 0 gives steps of 4096, shift 12 steps of 1. With filter 0 and shift 4, a sample of
        // 1000 gets q = (1000 + 128) / 256 = 4 and decodes to 1024.
        const int32_t step = 1 << (12 - shift);
        const int32_t want = x[j * stride] - pred;
        // Round to the nearest step, then keep to the nibble's range.
        int32_t q = want >= 0 ? (want + step / 2) / step : -((-want + step / 2) / step);
        q = std::clamp(q, -8, 7);
        const int32_t out = clamp16(int64_t(q) * step + pred);
        const int64_t d = int64_t(out) - x[j * stride];
        err += d * d;
        u.nibbles[j] = static_cast<uint8_t>(q & 15);
        h2 = h1;
        h1 = out;
      }
      if (err < best_err) {
        best_err = err;
        u.s1 = h1;
        u.s2 = h2;
        best = u;
      }
    }
  return best;
}

}  // namespace

std::vector<uint8_t> spu_adpcm_encode(const int16_t* pcm, size_t n, long loop_start) {
  const size_t blocks = std::max<size_t>(1, (n + kUnit - 1) / kUnit);
  std::vector<int16_t> x(blocks * kUnit, 0);
  std::copy(pcm, pcm + n, x.begin());
  std::vector<uint8_t> out(blocks * 16, 0);
  int32_t s1 = 0, s2 = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const Unit u = encode_unit(&x[b * kUnit], 1, s1, s2, 5);
    s1 = u.s1;
    s2 = u.s2;
    uint8_t* blk = &out[b * 16];
    blk[0] = u.header;
    for (int j = 0; j < kUnit; j += 2) blk[2 + j / 2] = static_cast<uint8_t>(u.nibbles[j] | u.nibbles[j + 1] << 4);
  }
  if (loop_start >= 0) {
    // The loop point rounds down to a block: sample 100 falls in block 3, samples 84 to 111. A
    // start past the end takes the last block, which then holds all three flags, hence the ORs.
    const size_t first = std::min(blocks - 1, static_cast<size_t>(loop_start) / kUnit);
    out[first * 16 + 1] |= kSpuFlagLoopStart;
    out[(blocks - 1) * 16 + 1] |= kSpuFlagEnd | kSpuFlagRepeat;
  } else {
    out[(blocks - 1) * 16 + 1] |= kSpuFlagEnd;
  }
  return out;
}

uint8_t xa_coding_byte(const XaFormat& format) {
  return static_cast<uint8_t>((format.stereo ? 0x01 : 0x00) | (format.half_rate ? 0x04 : 0x00));
}

namespace {

Mode2Sector xa_sector_shell(const XaFormat& format, uint8_t channel) {
  Mode2Sector s;
  s.file = format.file;
  s.channel = channel;
  s.submode = kSubRealTime | kSubForm2 | kSubAudio;
  s.coding = xa_coding_byte(format);
  s.user.assign(kForm2User, 0);
  return s;
}

}  // namespace

std::vector<Mode2Sector> xa_adpcm_encode(const int16_t* pcm, size_t frames, const XaFormat& format) {
  const int ch = format.stereo ? 2 : 1;
  const size_t per_sector = format.stereo ? kXaStereoFramesPerSector : kXaMonoSamplesPerSector;
  const size_t sectors = std::max<size_t>(1, (frames + per_sector - 1) / per_sector);
  std::vector<int16_t> x(sectors * per_sector * ch, 0);
  std::copy(pcm, pcm + frames * ch, x.begin());
  std::vector<Mode2Sector> out;
  // One history per side, kept across groups and sectors; mono chains all eight units through the
  // first.
  int32_t hist[2][2] = {};
  for (size_t s = 0; s < sectors; ++s) {
    Mode2Sector sec = xa_sector_shell(format, format.channel);
    const int16_t* src = &x[s * per_sector * ch];
    for (int g = 0; g < 18; ++g) {
      uint8_t* group = &sec.user[g * 128];
      for (int u = 0; u < 8; ++u) {
        // Stereo: even units left, odd units right, four frames of 28 each;
        // mono: eight consecutive runs of 28 samples.
        const int side = format.stereo ? (u & 1) : 0;
        // In stereo, unit 5 of group 1 starts at frame 112 + 56 = 168 on the right side, so at
        // src[337].
        const size_t first = format.stereo ? size_t(g) * 112 + size_t(u >> 1) * kUnit : size_t(g) * 224 + size_t(u) * kUnit;
        const Unit unit = encode_unit(src + first * ch + side, ch, hist[side][0], hist[side][1], 4);
        hist[side][0] = unit.s1;
        hist[side][1] = unit.s2;
        group[4 + u] = unit.header;
        for (int j = 0; j < kUnit; ++j) {
          // Units share bytes in pairs, the odd one in the high half: sample 3 of unit 5 goes to
          // byte 16 + 2 + 12 = 30.
          uint8_t& b = group[16 + (u >> 1) + 4 * j];
          b = static_cast<uint8_t>((u & 1) ? (b & 0x0F) | unit.nibbles[j] << 4 : (b & 0xF0) | unit.nibbles[j]);
        }
      }
      // Bytes 0-3 repeat units 0-3's headers and bytes 12-15 units 4-7's.
      std::memcpy(group + 0, group + 4, 4);
      std::memcpy(group + 12, group + 8, 4);
    }
    out.push_back(std::move(sec));
  }
  out.back().submode |= kSubEndOfFile | kSubEndOfRecord;
  return out;
}

std::vector<Mode2Sector> xa_interleave(const std::vector<std::vector<Mode2Sector>>& channels, size_t stride,
                                       const XaFormat& format) {
  size_t rounds = 0;
  for (const auto& c : channels) rounds = std::max(rounds, c.size());
  std::vector<Mode2Sector> out;
  // Sector k of channel c lands at k * stride + c, with silent sectors holding the slots of absent
  // or finished channels. Channels of 3 and 5 sectors at stride 8 give 40 sectors. A channel
  // numbered stride or above gets no slot.
  for (size_t k = 0; k < rounds; ++k)
    for (size_t c = 0; c < stride; ++c) {
      if (c < channels.size() && k < channels[c].size()) {
        out.push_back(channels[c][k]);
      } else {
        out.push_back(xa_sector_shell(format, static_cast<uint8_t>(c)));
      }
    }
  return out;
}

}  // namespace tavmedia
