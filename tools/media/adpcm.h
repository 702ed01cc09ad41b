// ADPCM encoders of the console's two 4-bit sample formats.
//
// Both code 28 samples per unit with one header byte (shift in the low
// nibble, prediction filter in the high one) and decode each sample as
//   s = (nibble << 12 >> shift) + ((s1 * K0[f] + s2 * K1[f] + 32) >> 6)
// clamped to 16 bits. The SPU has filters 0-4 and 16-byte blocks (header,
// loop flags, 14 bytes of samples); XA-ADPCM has filters 0-3 and packs 8
// units into each 128-byte sound group of a Mode 2 Form 2 sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cd_image.h"

namespace tavmedia {

// SPU block flags (byte 1 of a block).
constexpr uint8_t kSpuFlagEnd = 0x01;
constexpr uint8_t kSpuFlagRepeat = 0x02;
constexpr uint8_t kSpuFlagLoopStart = 0x04;

// Encodes mono 16-bit samples into SPU blocks, padded with silence to a
// whole block. loop_start < 0: the last block ends the sound (end flag only,
// the voice stops). Otherwise the block holding sample loop_start (rounded
// down to a block) is the loop start and the last block jumps back to it.
std::vector<uint8_t> spu_adpcm_encode(const int16_t* pcm, size_t n, long loop_start);

struct XaFormat {
  bool stereo = true;
  bool half_rate = false;  // 18900 Hz instead of 37800 Hz
  uint8_t file = 1;
  uint8_t channel = 0;
};

// Stereo frames (or mono samples) of one sector.
constexpr size_t kXaStereoFramesPerSector = 18 * 112;
constexpr size_t kXaMonoSamplesPerSector = 18 * 224;

// Encodes interleaved stereo (or mono) samples into real-time audio
// sectors of one channel, the last one marked end of file; the input is
// padded with silence to a whole sector.
std::vector<Mode2Sector> xa_adpcm_encode(const int16_t* pcm, size_t frames, const XaFormat& format);

// The coding-information byte of the subheader for a format.
uint8_t xa_coding_byte(const XaFormat& format);

// Channels interleaved the way a drive reading at a constant rate plays
// them: sector k * stride + c holds sector k of channels[c]. A channel that
// has run out (or a slot past the channels given) gets a silent audio
// sector of channel c, so each stream keeps its spacing.
std::vector<Mode2Sector> xa_interleave(const std::vector<std::vector<Mode2Sector>>& channels, size_t stride,
                                       const XaFormat& format);

}  // namespace tavmedia
