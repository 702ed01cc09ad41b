// Pictures of outside origin read into RGBA8: PNG through libpng and JPEG
// through libjpeg-turbo (texture packs, the bezel, movie frames, the
// launcher's pictures), and TGA, which only the launcher reads, by the
// bounded reader here. The size comes from the header alone, so that the
// caller can apply its limits before any pixel buffer exists; the pixels
// are then decoded into the caller's buffer of exactly that size, and
// nothing is read from memory the decoder did not write. Neither call
// prints or throws.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace psx {

enum class ImageKind { kPng, kJpeg, kTga };

// The kind the bytes announce: the PNG signature (8 bytes), or the JPEG
// start-of-image marker (255 216). False for anything else: a TGA has no
// signature, so a caller that takes TGA files reads other bytes as one.
bool image_kind_of(const uint8_t* data, size_t size, ImageKind* kind);

// Width and height from the header (for a PNG the chunks up to its image
// data, for a JPEG the markers up to its first scan, for a TGA its 18
// bytes). False when the header does not read or names no picture. A TGA
// is true colour (15, 16, 24 or 32 bits), grey (8, or 16 with alpha) or
// colour-mapped (8- or 16-bit indices into entries of 15 to 32 bits),
// each plain or run-length coded.
bool image_read_size(ImageKind kind, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);

enum ImageReadResult {
  kImageRead = 0,
  kImageDamaged = 1,    // the data does not decode, or ends before the picture does
  kImageOtherSize = 2,  // the header names another size than the caller's
};

// Decodes the whole picture into rgba: width x height pixels of 4 bytes,
// rows top to bottom, alpha 255 where the file has none. 16-bit samples
// keep their high byte; a palette, grey and transparency colours are
// expanded; CMYK JPEGs are brought to RGB by their black channel; a TGA's
// 15- and 16-bit colours are opaque (their top bit is not taken as alpha,
// which many writers leave clear). On kImageDamaged rgba may hold a part
// of the picture.
ImageReadResult image_read_rgba(ImageKind kind, const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                uint8_t* rgba);

}  // namespace psx
