// The picture reader: PNGs of every colour type, bit depth, interlacing
// and transparency, and JPEGs of grey, YCbCr, progressive and CMYK files,
// each written by its library's own encoder, and TGAs of every kind
// written here, compared with what stb_image (the decoder the runtime and
// the launcher used before) makes of the same bytes; damaged files
// refused; the header read alone for the size.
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

struct TgaCase {
  const char* what;
  int type;       // 1 mapped, 2 true colour, 3 grey; 8 more when run-length coded
  int bits;       // a stored pixel
  int map_bits;   // a map entry (mapped only)
  bool top_down;  // descriptor bit 5
  int id_length;
};

void put16(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// A w x h TGA of the case's kind. Its pixels are drawn from a few values
// only, so that run-length data holds runs as well as literal packets,
// and packets run on across rows.
Bytes write_tga(const TgaCase& c, uint32_t w, uint32_t h, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  const bool mapped = (c.type & 7) == 1, rle = c.type & 8;
  const size_t step = size_t(c.bits + 7) / 8, entry = size_t(c.map_bits + 7) / 8;
  const uint32_t entries = 40;
  Bytes out = {static_cast<uint8_t>(c.id_length), uint8_t(mapped ? 1 : 0), static_cast<uint8_t>(c.type)};
  put16(&out, 0);
  put16(&out, mapped ? entries : 0);
  out.push_back(static_cast<uint8_t>(mapped ? c.map_bits : 0));
  put16(&out, 0), put16(&out, 0), put16(&out, w), put16(&out, h);
  out.push_back(static_cast<uint8_t>(c.bits));
  out.push_back(static_cast<uint8_t>((c.top_down ? 0x20 : 0) | (c.bits == 32 ? 8 : 0)));
  for (int i = 0; i < c.id_length; ++i) out.push_back(static_cast<uint8_t>('a' + i));
  if (mapped)
    for (size_t i = 0; i < entries * entry; ++i) out.push_back(static_cast<uint8_t>(rng()));
  // Six stored values, then the picture as a choice among them.
  std::vector<Bytes> values(6, Bytes(step));
  for (size_t v = 0; v < values.size(); ++v)
    for (size_t k = 0; k < step; ++k)
      values[v][k] = static_cast<uint8_t>(mapped && k == 0 ? rng() % entries : mapped ? 0 : rng());
  std::vector<size_t> picture(size_t(w) * h);
  for (size_t& p : picture) p = rng() % 4 == 0 ? rng() % values.size() : 0;
  for (size_t i = 0; i < picture.size();) {
    size_t n = 1;
    if (!rle) {
      out.insert(out.end(), values[picture[i]].begin(), values[picture[i]].end());
    } else {
      while (i + n < picture.size() && n < 128 && picture[i + n] == picture[i]) ++n;
      if (n > 1) {
        out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        out.insert(out.end(), values[picture[i]].begin(), values[picture[i]].end());
      } else {
        while (i + n < picture.size() && n < 128 && picture[i + n] != picture[i + n - 1]) ++n;
        out.push_back(static_cast<uint8_t>(n - 1));
        for (size_t k = i; k < i + n; ++k) out.insert(out.end(), values[picture[k]].begin(), values[picture[k]].end());
      }
    }
    i += n;
  }
  return out;
}

// ---- readers ----

struct Picture {
  uint32_t w = 0, h = 0;
  Bytes rgba;
};

// A PNG or JPEG by its signature, any other bytes as a TGA (as the
// launcher reads its pictures).
psx::ImageReadResult read(const Bytes& file, Picture* p) {
  psx::ImageKind kind;
  if (!psx::image_kind_of(file.data(), file.size(), &kind)) kind = psx::ImageKind::kTga;
  if (!psx::image_read_size(kind, file.data(), file.size(), &p->w, &p->h))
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

// The same, pixel for pixel.
void read_as_stb(const Bytes& file, uint32_t w, uint32_t h, Picture* p) {
  Bytes ref;
  ASSERT_NO_FATAL_FAILURE(read_both(file, w, h, p, &ref));
  EXPECT_EQ(p->rgba, ref);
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
    ASSERT_NO_FATAL_FAILURE(read_as_stb(write_png(c, 37, 11), 37, 11, &p));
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

TEST(ImageReader, EveryTgaKindReadsAsTheEarlierDecoderReadIt) {
  const TgaCase cases[] = {
      {"true colour 32 top down", 2, 32, 0, true, 0},
      {"true colour 32 bottom up", 2, 32, 0, false, 0},
      {"true colour 24 with an id", 2, 24, 0, false, 7},
      {"true colour 16", 2, 16, 0, true, 0},
      {"true colour 15", 2, 15, 0, false, 0},
      {"grey 8", 3, 8, 0, false, 0},
      {"grey 16 with alpha", 3, 16, 0, true, 0},
      {"mapped 8 into 24", 1, 8, 24, false, 0},
      {"mapped 16 into 32", 1, 16, 32, true, 3},
      {"mapped 8 into 16", 1, 8, 16, false, 0},
      {"run-length 32", 10, 32, 0, true, 0},
      {"run-length 24 bottom up", 10, 24, 0, false, 0},
      {"run-length 15", 10, 15, 0, false, 0},
      {"run-length grey 8", 11, 8, 0, false, 0},
      {"run-length grey 16", 11, 16, 0, true, 0},
      {"run-length mapped 8 into 32", 9, 8, 32, false, 0},
  };
  for (const TgaCase& c : cases) {
    SCOPED_TRACE(c.what);
    // 37 x 11: runs and packets that cross the ends of rows.
    Picture p;
    ASSERT_NO_FATAL_FAILURE(read_as_stb(write_tga(c, 37, 11), 37, 11, &p));
  }
}

TEST(ImageReader, TgaRowsRunAsTheDescriptorSays) {
  // 2 x 2, 24 bits (blue, green, red stored), pixels A B C D in file
  // order. Bit 5 clear: the first row stored is the bottom one; bit 4 set:
  // each row runs right to left.
  const uint8_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3] = {7, 8, 9}, d[3] = {10, 11, 12};
  const struct {
    uint8_t descriptor;
    const uint8_t* rows[4];  // the picture's pixels, top left first
  } orders[] = {
      {0x20, {a, b, c, d}},
      {0x00, {c, d, a, b}},
      {0x30, {b, a, d, c}},
      {0x10, {d, c, b, a}},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(int(o.descriptor));
    Bytes file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, o.descriptor};
    for (const uint8_t* px : {a, b, c, d}) file.insert(file.end(), px, px + 3);
    Picture p;
    ASSERT_EQ(read(file, &p), psx::kImageRead);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.rgba[i * 4 + 0], o.rows[i][2]);
      EXPECT_EQ(p.rgba[i * 4 + 1], o.rows[i][1]);
      EXPECT_EQ(p.rgba[i * 4 + 2], o.rows[i][0]);
      EXPECT_EQ(p.rgba[i * 4 + 3], 255);
    }
  }
  // 5 bits a channel, red highest: 0x7C00 is pure red, 0x03E0 green, 0x8010
  // a blue of 16/31 with the top bit set and still opaque.
  const Bytes rgb15 = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 16, 0x20, 0x00, 0x7C, 0xE0, 0x03, 0x10, 0x80};
  Picture p;
  ASSERT_EQ(read(rgb15, &p), psx::kImageRead);
  EXPECT_EQ(p.rgba, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 131, 255}));
}

TEST(ImageReader, DamagedTgasAreRefused) {
  const Bytes plain = write_tga({"32", 2, 32, 0, true, 0}, 8, 8);
  const Bytes coded = write_tga({"rle 24", 10, 24, 0, true, 0}, 8, 8);
  const Bytes mapped = write_tga({"mapped", 1, 8, 24, true, 0}, 8, 8);
  Bytes high_index = mapped, short_id = plain;
  high_index[18 + 40 * 3 + 5] = 40;  // one past the 40 entries
  short_id[0] = 255;                 // an ID field longer than the file's rest
  const struct {
    const char* what;
    Bytes file;
  } damaged[] = {
      {"plain data one byte short", Bytes(plain.begin(), plain.end() - 1)},
      {"run-length data cut inside a packet", Bytes(coded.begin(), coded.end() - 2)},
      {"run-length data without its last packet", Bytes(coded.begin(), coded.begin() + 18)},
      {"colour map cut short", Bytes(mapped.begin(), mapped.begin() + 18 + 40 * 3 - 1)},
      {"index outside the map", high_index},
      {"ID field past the end", Bytes(short_id.begin(), short_id.begin() + 18 + 100)},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    Picture p;
    EXPECT_EQ(read(c.file, &p), psx::kImageDamaged);
  }
  // Headers that name no picture (image type at 2, colour-map type at 1,
  // map length at 5, entry bits at 7, width at 12, pixel bits at 16).
  const struct {
    const char* what;
    const Bytes& file;
    std::vector<std::pair<size_t, uint8_t>> edits;
  } bad[] = {
      {"no image data (type 0)", plain, {{2, 0}}},
      {"type 4", plain, {{2, 4}}},
      {"type 32 (Huffman coded)", plain, {{2, 32}}},
      {"true colour with a map", plain, {{1, 1}}},
      {"mapped without a map", mapped, {{1, 0}}},
      {"map of no entries", mapped, {{5, 0}}},
      {"map entries of 8 bits", mapped, {{7, 8}}},
      {"indices of 24 bits", mapped, {{16, 24}}},
      {"true colour of 8 bits", plain, {{16, 8}}},
      {"grey of 24 bits", plain, {{2, 3}, {16, 24}}},
      {"zero wide", plain, {{12, 0}}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    Bytes b = c.file;
    for (const auto& [at, value] : c.edits) b[at] = value;
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(psx::image_read_size(psx::ImageKind::kTga, b.data(), b.size(), &w, &h));
    Picture p;
    EXPECT_EQ(read(b, &p), psx::kImageDamaged);
  }
  // The header alone gives the size; a TGA announces no kind of its own,
  // so a texture pack, which takes PNG and JPEG by their signatures, never
  // reads one.
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(psx::image_read_size(psx::ImageKind::kTga, plain.data(), 18, &w, &h));
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 8u);
  psx::ImageKind kind;
  EXPECT_FALSE(psx::image_kind_of(plain.data(), plain.size(), &kind));
  Bytes rgba(8 * 8 * 4);
  EXPECT_EQ(psx::image_read_rgba(psx::ImageKind::kTga, plain.data(), plain.size(), 8, 7, rgba.data()),
            psx::kImageOtherSize);
}

}  // namespace
