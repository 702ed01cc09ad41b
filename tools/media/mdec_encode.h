// Movie frames for the console's motion decoder (MDEC).
//
// A frame is coded the way the MDEC reads it: macroblocks of 16x16 pixels,
// column by column (top to bottom, then left to right), each as six 8x8
// blocks Cr, Cb (4:2:0) and Y0-Y3 (top left, top right, bottom left, bottom
// right). A block is its DCT coefficients, quantised and zig-zag ordered,
// in the MDEC's run-length halfwords: first quant scale << 10 | DC (10-bit
// two's complement), then run << 10 | level for each non-zero coefficient,
// then 0xFE00.
//
// Movie files use 2048-byte stream sectors: a 32-byte header (0x0160,
// 0x8001, sector number in the frame, sectors of the frame, frame number
// from 1, frame bytes, width, height, then a copy of the frame's first 8
// bytes and 4 zero bytes) and 2016 bytes of the frame. A frame starts with
// 8 bytes: the number of 32-bit words of run-length data, 0x3800, the quant
// scale and the format version 0 (plain run-length halfwords, which DMA
// channel 0 feeds to the MDEC as they are), then the words themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "cd_image.h"

namespace tavmedia {

constexpr uint32_t kStrHeaderBytes = 32;
constexpr uint32_t kStrPayloadBytes = 2016;
constexpr uint32_t kFrameHeaderBytes = 8;
constexpr uint16_t kMdecEndOfBlock = 0xFE00;

// The quantisation table the movie encoder assumes (zig-zag order), which
// a player uploads with MDEC command 2 for both luma and chroma.
extern const uint8_t kMdecQuantTable[64];
// The inverse transform matrix a player uploads with MDEC command 3:
// row k holds round(32768 * c(k) * cos((2n + 1) k pi / 16)), c(0) = 1/sqrt 2.
extern const int16_t kMdecIdctMatrix[64];
// Zig-zag position k -> row * 8 + column.
extern const uint8_t kZigzag[64];

struct RgbImage {
  int width = 0, height = 0;  // multiples of 16
  std::vector<uint8_t> rgb;   // row-major, 3 bytes a pixel
};

// The run-length halfwords of a frame at one quant scale (1-63), padded
// with end-of-block codes to a whole number of 32-word DMA blocks.
std::vector<uint16_t> mdec_encode_frame(const RgbImage& image, int qscale);

// The smallest quant scale whose frame fits max_halfwords; the frame and
// scale it chose. Scale 63 is used when nothing fits.
std::vector<uint16_t> mdec_encode_frame_fit(const RgbImage& image, size_t max_halfwords, int* qscale);

// Stream sectors of one frame, each a Form 2 real-time data sector of the
// given file/channel; always sectors_per_frame of them (the rest zero).
// Throws std::invalid_argument when the frame does not fit.
std::vector<Mode2Sector> str_frame_sectors(const std::vector<uint16_t>& halfwords, int qscale, int width, int height,
                                           uint32_t frame_number, uint32_t sectors_per_frame);

// The largest frame (in halfwords) that sectors_per_frame sectors hold.
size_t str_frame_capacity(uint32_t sectors_per_frame);

}  // namespace tavmedia
