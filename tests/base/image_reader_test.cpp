// The picture reader: PNGs of every colour type, bit depth, interlacing
// and transparency, and JPEGs of grey, YCbCr, progressive and CMYK files,
// each written by its library's own encoder and compared with what
// stb_image (the decoder the runtime used before) makes of the same bytes;
// damaged files refused; the header read alone for the size.
#include <gtest/gtest.h>
#include <png.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/image_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- encoders ----

void png_append(png_structp png, png_bytep data, size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

struct PngCase {
  const char* what;
  int type;   // PNG_COLOR_TYPE_*
  int depth;  // bits a sample
  bool interlace;
  bool trns;
};

// A w x h picture of noise in the case's format, written by libpng.
Bytes write_png(const PngCase& c, uint32_t w, uint32_t h, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write " << c.what;
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, w, h, c.depth, c.type, c.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int channels = c.type == PNG_COLOR_TYPE_RGB ? 3 : c.type == PNG_COLOR_TYPE_RGBA ? 4
                       : c.type == PNG_COLOR_TYPE_GRAY_ALPHA                            ? 2
                                                                                        : 1;
  const size_t row_bytes = (size_t(w) * channels * c.depth + 7) / 8;
  std::vector<Bytes> rows(h, Bytes(row_bytes));
  for (Bytes& r : rows)
    for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
  png_color palette[256];
  png_byte alpha[256];
  if (c.type == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i) {
      palette[i] = {static_cast<png_byte>(rng()), static_cast<png_byte>(rng()), static_cast<png_byte>(rng())};
      alpha[i] = static_cast<png_byte>(rng());
    }
    png_set_PLTE(png, info, palette, 1 << c.depth);
    if (c.trns) png_set_tRNS(png, info, alpha, 1 << (c.depth - 1), nullptr);
  } else if (c.trns) {
    // The colour of the first pixel, so that the key is met.
    png_color_16 key{};
    const uint8_t* p = rows[0].data();
    if (c.depth == 16) key.gray = key.red = uint16_t(p[0] << 8 | p[1]), key.green = uint16_t(p[2] << 8 | p[3]),
                       key.blue = uint16_t(p[4] << 8 | p[5]);
    else if (c.depth == 8) key.gray = key.red = p[0], key.green = p[1], key.blue = p[2];
    else key.gray = uint16_t(p[0] >> (8 - c.depth));
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (Bytes& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegCase {
  const char* what;
  J_COLOR_SPACE space;  // JCS_GRAYSCALE, JCS_RGB (stored as YCbCr) or JCS_CMYK
  int h_sampling;       // of the first component: 1 for 4:4:4, 2 for 4:2:0
  bool progressive;
};

// A w x h picture of smooth gradients written by libjpeg-turbo at quality 90.
Bytes write_jpeg(const JpegCase& c, uint32_t w, uint32_t h) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = c.space == JCS_GRAYSCALE ? 1 : c.space == JCS_CMYK ? 4 : 3;
  cinfo.in_color_space = c.space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (c.space != JCS_GRAYSCALE) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = c.h_sampling;
  if (c.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(size_t(w) * cinfo.input_components);
  while (cinfo.next_scanline < h) {
    const uint32_t y = cinfo.next_scanline;
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < cinfo.input_components; ++k)
        row[x * cinfo.input_components + k] = static_cast<uint8_t>((x * 5 + y * 3 + k * 70) & 0xFF);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&cinfo);
  free(buf);
  return out;
}

// ---- readers ----

struct Picture {
  uint32_t w = 0, h = 0;
  Bytes rgba;
};

psx::ImageReadResult read(const Bytes& file, Picture* p) {
  psx::ImageKind kind;
  if (!psx::image_kind_of(file.data(), file.size(), &kind) ||
      !psx::image_read_size(kind, file.data(), file.size(), &p->w, &p->h))
    return psx::kImageDamaged;
  p->rgba.assign(size_t(p->w) * p->h * 4, 0);
  return psx::image_read_rgba(kind, file.data(), file.size(), p->w, p->h, p->rgba.data());
}

Bytes stb_rgba(const Bytes& file, uint32_t w, uint32_t h) {
  int sw = 0, sh = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &sw, &sh, &n, 4);
  if (!px || uint32_t(sw) != w || uint32_t(sh) != h) {
    if (px) stbi_image_free(px);
    return {};
  }
  Bytes out(px, px + size_t(w) * h * 4);
  stbi_image_free(px);
  return out;
}

// The picture the file holds, which must be w x h and read, and what
// stb_image makes of the same bytes.
void read_both(const Bytes& file, uint32_t w, uint32_t h, Picture* p, Bytes* ref) {
  ASSERT_EQ(read(file, p), psx::kImageRead);
  EXPECT_EQ(p->w, w);
  EXPECT_EQ(p->h, h);
  *ref = stb_rgba(file, w, h);
  ASSERT_FALSE(ref->empty());
}

int max_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Offset of the first chunk of the type, or 0.
size_t png_chunk(const Bytes& png, const char* type) {
  for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(&png[at]))
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
  return 0;
}

// ---- tests ----

TEST(ImageReader, EveryPngFormatReadsAsTheEarlierDecoderReadIt) {
  const PngCase cases[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey 2 keyed", PNG_COLOR_TYPE_GRAY, 2, false, true},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, false},
      {"grey 8 keyed", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"grey 16 keyed", PNG_COLOR_TYPE_GRAY, 16, false, true},
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"rgb 8 keyed", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"rgb 16 keyed", PNG_COLOR_TYPE_RGB, 16, false, true},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette 2 alpha", PNG_COLOR_TYPE_PALETTE, 2, false, true},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
      {"palette 8 alpha", PNG_COLOR_TYPE_PALETTE, 8, false, true},
      {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"rgba 8", PNG_COLOR_TYPE_RGBA, 8, false, false},
      {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, false, false},
      {"rgba 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, true, false},
      {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
      {"grey 1 interlaced", PNG_COLOR_TYPE_GRAY, 1, true, false},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.what);
    // 37 x 11: rows that end inside a byte, and interlace passes of
    // uneven sizes.
    Picture p;
    Bytes ref;
    ASSERT_NO_FATAL_FAILURE(read_both(write_png(c, 37, 11), 37, 11, &p, &ref));
    EXPECT_EQ(p.rgba, ref);
    if (c.trns || c.type & PNG_COLOR_MASK_ALPHA) {
      int transparent = 0;
      for (size_t i = 3; i < p.rgba.size(); i += 4) transparent += p.rgba[i] != 255;
      EXPECT_GT(transparent, 0);  // the key or alpha came through
    }
  }
}

TEST(ImageReader, ChunkChecksumsAreNotChecked) {
  // As before: a file whose CRCs are wrong still reads, to the same pixels.
  Bytes file = write_png({"rgb", PNG_COLOR_TYPE_RGB, 8, false, false}, 9, 9);
  const Bytes ref = stb_rgba(file, 9, 9);
  for (size_t at = 8; at + 12 <= file.size(); at += 12 + be32(&file[at]))
    std::memset(&file[at + 8 + be32(&file[at])], 0, 4);
  Picture p;
  ASSERT_EQ(read(file, &p), psx::kImageRead);
  EXPECT_EQ(p.rgba, ref);
}

TEST(ImageReader, JpegsReadAsTheEarlierDecoderReadThemWithinRounding) {
  // The two decoders round the inverse transform's output and the chroma
  // upsampling apart: the same picture within a step or two.
  const JpegCase cases[] = {
      {"grey", JCS_GRAYSCALE, 1, false},
      {"ycbcr 4:4:4", JCS_RGB, 1, false},
      {"ycbcr 4:2:0", JCS_RGB, 2, false},
      {"progressive 4:2:0", JCS_RGB, 2, true},
      {"cmyk", JCS_CMYK, 1, false},
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p;
    Bytes ref;
    ASSERT_NO_FATAL_FAILURE(read_both(write_jpeg(c, 53, 29), 53, 29, &p, &ref));
    EXPECT_LE(max_difference(p.rgba, ref), 2);
    for (size_t i = 3; i < p.rgba.size(); i += 4) ASSERT_EQ(p.rgba[i], 255);
  }
}

// A progressive JPEG whose first scan is repeated: every repeat is another
// pass over the picture.
Bytes repeat_first_scan(const Bytes& jpeg, int times) {
  size_t sos = 0;
  for (size_t i = 2; i + 1 < jpeg.size() && !sos; ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  size_t end = sos + 2;
  while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(end));
  for (int i = 1; i < times; ++i)
    out.insert(out.end(), jpeg.begin() + static_cast<long>(sos), jpeg.begin() + static_cast<long>(end));
  out.insert(out.end(), jpeg.begin() + static_cast<long>(end), jpeg.end());
  return out;
}

TEST(ImageReader, DamagedFilesAreRefused) {
  const Bytes png = write_png({"rgba", PNG_COLOR_TYPE_RGBA, 8, false, false}, 16, 16);
  const size_t idat = png_chunk(png, "IDAT"), iend = png_chunk(png, "IEND");
  ASSERT_TRUE(idat && iend);
  Bytes taller = png, shorter = png, critical = png;
  taller[16 + 7] = 17;   // IHDR height 17 over 16 rows of data
  shorter[16 + 7] = 15;  // 15 rows over 16 rows of data
  const uint8_t unknown[12] = {0, 0, 0, 0, 'C', 'R', 'I', 'T', 0, 0, 0, 0};
  critical.insert(critical.begin() + static_cast<long>(idat), unknown, unknown + 12);
  const Bytes jpeg = write_jpeg({"ycbcr", JCS_RGB, 2, false}, 64, 64);
  const Bytes progressive = write_jpeg({"progressive", JCS_RGB, 2, true}, 64, 64);
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"png cut inside its image data", Bytes(png.begin(), png.begin() + static_cast<long>(idat + 30))},
      {"png cut before IEND", Bytes(png.begin(), png.begin() + static_cast<long>(iend))},
      {"png with rows missing", taller},
      {"png with rows to spare", shorter},
      {"png with an unknown critical chunk", critical},
      {"jpeg cut inside its scan", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
      {"jpeg of 600 scans", repeat_first_scan(progressive, 600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p;
    EXPECT_EQ(read(c.file, &p), psx::kImageDamaged);
  }
  // Repeated scans below the limit are only a warning to the decoder.
  Picture p;
  EXPECT_EQ(read(repeat_first_scan(progressive, 20), &p), psx::kImageRead);
  // A size other than the header's is told apart from damage.
  Bytes rgba(16 * 16 * 4);
  EXPECT_EQ(psx::image_read_rgba(psx::ImageKind::kPng, png.data(), png.size(), 16, 15, rgba.data()),
            psx::kImageOtherSize);
  EXPECT_EQ(psx::image_read_rgba(psx::ImageKind::kJpeg, jpeg.data(), jpeg.size(), 15, 16, rgba.data()),
            psx::kImageOtherSize);
}

TEST(ImageReader, TheSizeComesFromTheHeaderAlone) {
  // Signature and IHDR only: the size, with no image data behind it.
  const Bytes png = write_png({"rgba", PNG_COLOR_TYPE_RGBA, 8, false, false}, 300, 200);
  const Bytes head(png.begin(), png.begin() + 33);
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(psx::image_read_size(psx::ImageKind::kPng, head.data(), head.size(), &w, &h));
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 200u);
  // Edits of the IHDR fields (width at 16, height at 20, then depth,
  // colour type, compression, filter, interlace).
  const struct {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> edits;
  } bad[] = {
      {"zero wide", {{16, 0}, {17, 0}, {18, 0}, {19, 0}}},
      {"over 2^31 - 1 tall", {{20, 0x80}}},
      {"depth 3", {{24, 3}}},
      {"colour type 5", {{25, 5}}},
      {"palette of 16 bits", {{24, 16}, {25, 3}}},
      {"compression 1", {{26, 1}}},
      {"filter 1", {{27, 1}}},
      {"interlace 2", {{28, 2}}},
      {"first chunk not IHDR", {{12, 'I'}, {13, 'D'}, {14, 'A'}, {15, 'T'}}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    Bytes b = head;
    for (const auto& [at, value] : c.edits) b[at] = value;
    EXPECT_FALSE(psx::image_read_size(psx::ImageKind::kPng, b.data(), b.size(), &w, &h));
  }
  const Bytes jpeg = write_jpeg({"grey", JCS_GRAYSCALE, 1, false}, 70, 9);
  ASSERT_TRUE(psx::image_read_size(psx::ImageKind::kJpeg, jpeg.data(), jpeg.size(), &w, &h));
  EXPECT_EQ(w, 70u);
  EXPECT_EQ(h, 9u);
  const uint8_t soi_only[] = {0xFF, 0xD8};
  EXPECT_FALSE(psx::image_read_size(psx::ImageKind::kJpeg, soi_only, sizeof soi_only, &w, &h));
  psx::ImageKind kind;
  EXPECT_FALSE(psx::image_kind_of(head.data(), 7, &kind));
  EXPECT_TRUE(psx::image_kind_of(soi_only, 2, &kind));
  EXPECT_EQ(kind, psx::ImageKind::kJpeg);
}

}  // namespace
