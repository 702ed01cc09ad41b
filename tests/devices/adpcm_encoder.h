// Host-side encoder for the SPU's 16-byte ADPCM blocks: for each block it
// tries every filter and shift, decoding exactly as the console does, and
// keeps the pair with the smallest error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace adpcm {

constexpr int kF0[5] = {0, 60, 115, 98, 122};
constexpr int kF1[5] = {0, 0, -52, -55, -60};

enum : uint8_t { kEnd = 1, kRepeat = 2, kLoopStart = 4 };

struct Encoder {
  int h1 = 0, h2 = 0;

  // Encodes 28 samples; the decoder's history is carried across blocks.
  void block(const int16_t* in, uint8_t flags, uint8_t* out) {
    int64_t best_err = -1;
    uint8_t best[16] = {};
    int best_h1 = 0, best_h2 = 0;
    for (int filter = 0; filter < 5; ++filter) {
      for (int shift = 0; shift <= 12; ++shift) {
        uint8_t b[16] = {};
        b[0] = static_cast<uint8_t>((filter << 4) | shift);
        b[1] = flags;
        int a1 = h1, a2 = h2;
        int64_t err = 0;
        for (int i = 0; i < 28; ++i) {
          int pred = (kF0[filter] * a1 + kF1[filter] * a2 + 32) >> 6;
          int nib = 0;
          int64_t e_best = -1;
          int s_best = 0;
          for (int n = -8; n <= 7; ++n) {
            int s = (static_cast<int16_t>(static_cast<uint16_t>(n << 12)) >> shift) + pred;
            s = std::clamp(s, -32768, 32767);
            int64_t e = std::abs(s - in[i]);
            if (e_best < 0 || e < e_best) {
              e_best = e;
              nib = n;
              s_best = s;
            }
          }
          err += e_best * e_best;
          b[2 + i / 2] |= static_cast<uint8_t>((nib & 0xF) << ((i & 1) * 4));
          a2 = a1;
          a1 = s_best;
        }
        if (best_err < 0 || err < best_err) {
          best_err = err;
          std::copy(b, b + 16, best);
          best_h1 = a1;
          best_h2 = a2;
        }
      }
    }
    std::copy(best, best + 16, out);
    h1 = best_h1;
    h2 = best_h2;
  }
};

// Encodes a whole sound: blocks of 28 samples, `flags[i]` on block i.
inline std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, const std::vector<uint8_t>& flags) {
  Encoder enc;
  size_t blocks = flags.size();
  std::vector<uint8_t> out(blocks * 16);
  for (size_t b = 0; b < blocks; ++b) {
    int16_t chunk[28] = {};
    for (int i = 0; i < 28; ++i) {
      size_t k = b * 28 + static_cast<size_t>(i);
      chunk[i] = k < pcm.size() ? pcm[k] : 0;
    }
    enc.block(chunk, flags[b], &out[b * 16]);
  }
  return out;
}

}  // namespace adpcm
