// XA-ADPCM decoding, resampling to the SPU's 44100 Hz and the CD volume
// matrix, shared by XA streaming and CD-DA playback.
//
// XA sound group (128 bytes): 16 header bytes, then 28 words of 4 bytes. In
// 4-bit mode sound unit u (0-7) takes its header from byte 4 + u and its
// samples from nibble (u & 1) of byte 16 + (u >> 1) + 4 j, j = 0-27. Stereo
// sectors put the even units on the left and the odd units on the right.
#include "disc/cdrom_xa.h"

#include <algorithm>

namespace {

constexpr int kGroupBytes = 128;
constexpr int kSamplesPerUnit = 28;
constexpr int kDataOffset = 24;  // sync, header, subheader

constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// One sound unit of 28 samples through the history (h[0] newest, h[1] older).
void decode_unit(const uint8_t* group, int unit, int32_t* h, int16_t* out, int stride) {
  const uint8_t header = group[4 + unit];
  const int range = header & 15;
  const int shift = range < 13 ? 12 - range : 0;
  const int filter = (header >> 4) & 3;
  const int byte = unit >> 1;
  const int hi = unit & 1;
  for (int j = 0; j < kSamplesPerUnit; ++j) {
    const uint8_t b = group[16 + byte + 4 * j];
    const int nibble = hi ? (b >> 4) : (b & 15);
    const int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(nibble) << 28) >> 28;  // sign-extend
    const int32_t s = raw * (1 << shift) + ((h[0] * kK0[filter] + h[1] * kK1[filter] + 32) >> 6);
    const int16_t v = clamp16(s);
    h[1] = h[0];
    h[0] = v;
    out[j * stride] = v;
  }
}

}  // namespace

extern "C" {

int cdrom_xa_decode_sector(const uint8_t* raw, int stereo, int32_t hist[4], int16_t* out) {
  const uint8_t* data = raw + kDataOffset;
  int frames = 0;
  if (stereo) {
    int32_t hl[2] = {hist[0], hist[1]};
    int32_t hr[2] = {hist[2], hist[3]};
    for (int g = 0; g < CDROM_XA_GROUPS; ++g) {
      const uint8_t* group = data + g * kGroupBytes;
      for (int u = 0; u < 4; ++u) {
        int16_t* dst = out + 2 * (frames + u * kSamplesPerUnit);
        decode_unit(group, 2 * u, hl, dst, 2);
        decode_unit(group, 2 * u + 1, hr, dst + 1, 2);
      }
      frames += 4 * kSamplesPerUnit;
    }
    hist[0] = hl[0];
    hist[1] = hl[1];
    hist[2] = hr[0];
    hist[3] = hr[1];
    return frames;
  }
  int32_t h[2] = {hist[0], hist[1]};
  int16_t mono[kSamplesPerUnit];
  for (int g = 0; g < CDROM_XA_GROUPS; ++g) {
    const uint8_t* group = data + g * kGroupBytes;
    for (int unit = 0; unit < 8; ++unit) {
      decode_unit(group, unit, h, mono, 1);
      for (int j = 0; j < kSamplesPerUnit; ++j) {
        out[2 * frames] = mono[j];
        out[2 * frames + 1] = mono[j];
        ++frames;
      }
    }
  }
  hist[0] = hist[2] = h[0];
  hist[1] = hist[3] = h[1];
  return frames;
}

int cdrom_xa_resample(const int16_t* in, int n, int src_rate, int16_t* out, int max_out) {
  int produced = 0;
  int i = 0;
  int32_t phase = 0;
  while (i < n && produced < max_out) {
    const int next = i + 1 < n ? i + 1 : i;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[2 * i + c];
      const int32_t b = in[2 * next + c];
      // The step times the phase reaches 65535 x 44099: past 32 bits.
      out[2 * produced + c] =
          static_cast<int16_t>(a + static_cast<int32_t>(int64_t(b - a) * phase / CDROM_OUT_RATE));
    }
    ++produced;
    phase += src_rate;
    if (phase >= CDROM_OUT_RATE) {
      ++i;
      phase -= CDROM_OUT_RATE;
    }
  }
  return produced;
}

void cdrom_apply_volume(int16_t* frames, int n, const uint8_t vol[4]) {
  if (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80) return;
  const int32_t m0 = vol[0], m1 = vol[1], m2 = vol[2], m3 = vol[3];
  for (int i = 0; i < n; ++i) {
    const int32_t l = frames[2 * i];
    const int32_t r = frames[2 * i + 1];
    frames[2 * i] = clamp16(((l * m0) >> 7) + ((r * m2) >> 7));
    frames[2 * i + 1] = clamp16(((r * m3) >> 7) + ((l * m1) >> 7));
  }
}

}  // extern "C"
