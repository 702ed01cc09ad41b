// PNG and JPEG pictures of outside origin (texture packs, the bezel, movie
// frames) read into RGBA8: PNG through libpng, JPEG through libjpeg-turbo.
// The size comes from the header alone, so that the caller can apply its
// limits before any pixel buffer exists; the pixels are then decoded into
// the caller's buffer of exactly that size, and nothing is read from memory
// the decoder did not write. Neither call prints or throws.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace psx {

enum class ImageKind { kPng, kJpeg };

// The kind the bytes announce: the PNG signature (8 bytes), or the JPEG
// start-of-image marker (255 216). False for anything else.
bool image_kind_of(const uint8_t* data, size_t size, ImageKind* kind);

// Width and height from the header (for a PNG the chunks up to its image
// data, for a JPEG the markers up to its first scan). False when the header
// does not read or names no picture.
bool image_read_size(ImageKind kind, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);

enum ImageReadResult {
  kImageRead = 0,
  kImageDamaged = 1,    // the data does not decode, or ends before the picture does
  kImageOtherSize = 2,  // the header names another size than the caller's
};

// Decodes the whole picture into rgba: width x height pixels of 4 bytes,
// rows top to bottom, alpha 255 where the file has none. 16-bit samples
// keep their high byte; a palette, grey and transparency colours are
// expanded; CMYK JPEGs are brought to RGB by their black channel. On
// kImageDamaged rgba may hold a part of the picture.
ImageReadResult image_read_rgba(ImageKind kind, const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                uint8_t* rgba);

}  // namespace psx
