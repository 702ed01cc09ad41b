// PNG, JPEG and TGA pictures into RGBA8 (see the header).
//
// Both libraries report errors by a long jump out of their own frames. Each
// reading function therefore keeps everything that has a destructor outside
// the stretch between its setjmp and the library calls, and releases the
// library's state on both ways out.
#include "base/image_reader.h"

#include <png.h>
#include <setjmp.h>
// jpeglib.h expects size_t and FILE declared before it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <cstring>
#include <vector>

namespace psx {

namespace {

const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// ---- PNG ----

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
  PngSource* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > s->size - s->at) png_error(png, "data ends inside a chunk");
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// The read structures of one file, released on every way out.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource source;
  PngReader(const uint8_t* data, size_t size) : source{data, size, 0} {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (png) info = png_create_info_struct(png);
  }
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

// The reading rules, set inside the caller's setjmp. Chunk checksums are not
// checked (the decoder this replaced never did, and a file it read must
// still read); any other damage is an error, the image size is limited only
// by the caller. Ancillary chunks other than
// tRNS are skipped unread: nothing here uses them, and a compressed text or
// colour profile would otherwise be inflated for nothing.
void png_setup(PngReader& r) {
  png_set_read_fn(r.png, &r.source, png_read_bytes);
  png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(r.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_set_benign_errors(r.png, 0);
  png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The size from the header chunk, which must come first, checked as libpng
// checks it: sides of 1 to 2^31 - 1, a bit depth the colour type allows,
// the one compression and filter method, no or Adam7 interlacing. Nothing
// after it is read.
bool png_size(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  if (size < 8 + 8 + 13 || be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  const uint8_t* h = data + 16;
  const uint32_t w = be32(h), ht = be32(h + 4);
  const unsigned depth = h[8], type = h[9];
  bool depth_ok = false;
  switch (type) {
    case 0: depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2:
    case 4:
    case 6: depth_ok = depth == 8 || depth == 16; break;
    default: break;
  }
  if (w == 0 || w > 0x7fffffffu || ht == 0 || ht > 0x7fffffffu || !depth_ok || h[10] != 0 || h[11] != 0 || h[12] > 1)
    return false;
  *width = w;
  *height = ht;
  return true;
}

// Reads the picture into rows. Only the library's state lives across the
// long jump.
ImageReadResult png_read_rows(PngReader& r, uint32_t width, uint32_t height, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r.png))) return kImageDamaged;
  png_setup(r);
  png_read_info(r.png, r.info);
  if (png_get_image_width(r.png, r.info) != width || png_get_image_height(r.png, r.info) != height)
    return kImageOtherSize;
  const int type = png_get_color_type(r.png, r.info);
  png_set_expand(r.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
    png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  if (png_get_rowbytes(r.png, r.info) != size_t(width) * 4) return kImageDamaged;
  png_read_image(r.png, rows);
  // Through IEND: a file cut short after its image data is refused too.
  png_read_end(r.png, nullptr);
  return kImageRead;
}

ImageReadResult png_pixels(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba) {
  PngReader r(data, size);
  if (!r.info) return kImageDamaged;
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgba + size_t(y) * width * 4;
  return png_read_rows(r, width, height, rows.data());
}

// ---- JPEG ----

// A progressive file may hold any number of scans, each a pass over the
// whole picture; real files have about ten.
constexpr int kJpegMaxScans = 500;

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Warnings are not printed. The end of the data before the picture's end
// is an error: the rest would be made up.
void jpeg_note(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(c);
}
void jpeg_quiet(j_common_ptr) {}

void jpeg_scan_limit(j_common_ptr c) {
  if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kJpegMaxScans) jpeg_fail(c);
}

// The decompressor of one file. Zeroed first, so that it can be destroyed
// whatever step failed.
struct JpegReader {
  jpeg_decompress_struct cinfo{};
  JpegError error{};
  jpeg_progress_mgr progress{};
  void init() {
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_fail;
    error.mgr.emit_message = jpeg_note;
    error.mgr.output_message = jpeg_quiet;
    progress.progress_monitor = jpeg_scan_limit;
  }
};

bool jpeg_read_size(JpegReader& r, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  if (setjmp(r.error.jump)) return false;
  jpeg_create_decompress(&r.cinfo);
  r.cinfo.progress = &r.progress;
  jpeg_mem_src(&r.cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&r.cinfo, TRUE) != JPEG_HEADER_OK) return false;
  *width = r.cinfo.image_width;
  *height = r.cinfo.image_height;
  return true;
}

// The size from the markers up to the first scan (the tables included).
bool jpeg_size(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  JpegReader r;
  r.init();
  const bool ok = jpeg_read_size(r, data, size, width, height);
  jpeg_destroy_decompress(&r.cinfo);
  return ok;
}

// x * y / 255, rounded as the decoder this replaced did for CMYK files.
uint8_t scale_by(uint32_t x, uint32_t y) {
  const uint32_t t = x * y + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Reads the picture into rgba, through cmyk_row (width x 4 bytes) for a
// CMYK file. Only the library's state lives across the long jump.
ImageReadResult jpeg_read_rows(JpegReader& r, const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                               uint8_t* rgba, uint8_t* cmyk_row) {
  if (setjmp(r.error.jump)) return kImageDamaged;
  jpeg_create_decompress(&r.cinfo);
  r.cinfo.progress = &r.progress;
  jpeg_mem_src(&r.cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&r.cinfo, TRUE) != JPEG_HEADER_OK) return kImageDamaged;
  if (r.cinfo.image_width != width || r.cinfo.image_height != height) return kImageOtherSize;
  // Inverted CMYK (as Adobe writes it) and YCCK come out as CMYK; every
  // other colour space straight as RGBA.
  const bool cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
  r.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The coefficients of a progressive file are held whole: 2 bytes a
  // sample, four components at most.
  r.cinfo.mem->max_memory_to_use = static_cast<long>(uint64_t(width) * height * 8 + (16u << 20));
  jpeg_start_decompress(&r.cinfo);
  if (r.cinfo.output_width != width || r.cinfo.output_height != height || r.cinfo.output_components != 4)
    return kImageDamaged;
  while (r.cinfo.output_scanline < height) {
    uint8_t* out = rgba + size_t(r.cinfo.output_scanline) * width * 4;
    JSAMPROW row = cmyk ? cmyk_row : out;
    if (jpeg_read_scanlines(&r.cinfo, &row, 1) != 1) return kImageDamaged;
    if (!cmyk) continue;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = cmyk_row + size_t(x) * 4;
      uint8_t* q = out + size_t(x) * 4;
      q[0] = scale_by(p[0], p[3]), q[1] = scale_by(p[1], p[3]), q[2] = scale_by(p[2], p[3]), q[3] = 255;
    }
  }
  // What follows the last scan line (the end marker) is not needed.
  return kImageRead;
}

ImageReadResult jpeg_pixels(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba) {
  std::vector<uint8_t> cmyk_row(size_t(width) * 4);
  JpegReader r;
  r.init();
  const ImageReadResult result = jpeg_read_rows(r, data, size, width, height, rgba, cmyk_row.data());
  jpeg_destroy_decompress(&r.cinfo);
  return result;
}

// ---- TGA ----

// The 18-byte header: ID length, colour-map type, image type (1 mapped,
// 2 true colour, 3 grey; 8 more when run-length coded), the colour map's
// first index, length and entry bits, the origin (unused), width, height,
// pixel bits and the descriptor (bit 4: rows run right to left, bit 5: the
// top row comes first). The ID field, then the colour map follow it.
struct TgaHeader {
  uint32_t width, height, bits;
  bool mapped, grey, rle, right_to_left, top_down;
  uint32_t map_first, map_length, map_bits;
  size_t id_length;
};

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

bool tga_header(const uint8_t* d, size_t size, TgaHeader* t) {
  if (size < 18) return false;
  const unsigned type = d[2] & 7u;
  if ((d[2] & ~8u) != type || type < 1 || type > 3 || d[1] != (type == 1 ? 1 : 0)) return false;
  t->id_length = d[0];
  t->mapped = type == 1, t->grey = type == 3, t->rle = d[2] & 8u;
  t->map_first = le16(d + 3), t->map_length = le16(d + 5), t->map_bits = d[7];
  t->width = le16(d + 12), t->height = le16(d + 14), t->bits = d[16];
  t->right_to_left = d[17] & 0x10u, t->top_down = d[17] & 0x20u;
  const unsigned b = t->bits, m = t->map_bits;
  const bool colour_bits = b == 15 || b == 16 || b == 24 || b == 32;
  const bool bits_ok = t->mapped ? (b == 8 || b == 16) && (m == 15 || m == 16 || m == 24 || m == 32) && t->map_length
                       : t->grey ? b == 8 || b == 16
                                 : colour_bits;
  return bits_ok && t->width && t->height;
}

// One stored colour as RGBA: grey with its alpha byte at 16 bits; 5 bits a
// channel (red highest) at 15 and 16; blue, green, red and alpha at 24
// and 32.
void tga_colour(const uint8_t* p, unsigned bits, bool grey, uint8_t* out) {
  if (grey) {
    out[0] = out[1] = out[2] = p[0];
    out[3] = bits == 16 ? p[1] : 255;
  } else if (bits <= 16) {
    const uint32_t v = le16(p);
    out[0] = static_cast<uint8_t>((v >> 10 & 31) * 255 / 31);
    out[1] = static_cast<uint8_t>((v >> 5 & 31) * 255 / 31);
    out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
    out[3] = 255;
  } else {
    out[0] = p[2], out[1] = p[1], out[2] = p[0];
    out[3] = bits == 32 ? p[3] : 255;
  }
}

// The pixels in file order, each as RGBA. A packet of run-length data (a
// count byte, top bit set for one value repeated) may run on into the next
// row; what a last packet holds beyond the picture is not read.
struct TgaStream {
  const TgaHeader& t;
  const uint8_t* at;
  const uint8_t* end;
  const uint8_t* map;  // RGBA entries
  size_t step;         // bytes a stored pixel
  uint32_t left = 0;   // of the current packet
  bool repeat = false;
  uint8_t run[4] = {};

  // False past the end of the data and for an index outside the map.
  bool stored(uint8_t* out) {
    if (static_cast<size_t>(end - at) < step) return false;
    if (t.mapped) {
      const uint32_t index = step == 1 ? at[0] : le16(at);
      if (index < t.map_first || index - t.map_first >= t.map_length) return false;
      std::memcpy(out, map + size_t(index - t.map_first) * 4, 4);
    } else {
      tga_colour(at, t.bits, t.grey, out);
    }
    at += step;
    return true;
  }

  bool next(uint8_t* out) {
    if (!t.rle) return stored(out);
    if (left == 0) {
      if (at == end) return false;
      const uint8_t packet = *at++;
      left = (packet & 127u) + 1;
      repeat = packet & 128u;
      if (repeat && !stored(run)) return false;
    }
    --left;
    if (!repeat) return stored(out);
    std::memcpy(out, run, 4);
    return true;
  }
};

ImageReadResult tga_pixels(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba) {
  TgaHeader t;
  if (!tga_header(data, size, &t)) return kImageDamaged;
  if (t.width != width || t.height != height) return kImageOtherSize;
  if (size - 18 < t.id_length) return kImageDamaged;
  size_t at = 18 + t.id_length;
  std::vector<uint8_t> map;
  if (t.mapped) {
    const size_t entry = (t.map_bits + 7) / 8;
    if ((size - at) / entry < t.map_length) return kImageDamaged;
    map.resize(size_t(t.map_length) * 4);
    for (uint32_t i = 0; i < t.map_length; ++i) tga_colour(data + at + i * entry, t.map_bits, false, &map[i * 4]);
    at += t.map_length * entry;
  }
  TgaStream s{t, data + at, data + size, map.data(), (t.bits + 7) / 8};
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rgba + size_t(t.top_down ? y : height - 1 - y) * width * 4;
    for (uint32_t x = 0; x < width; ++x)
      if (!s.next(row + size_t(t.right_to_left ? width - 1 - x : x) * 4)) return kImageDamaged;
  }
  // What follows the pixels (an extension area, a footer) is not needed.
  return kImageRead;
}

}  // namespace

bool image_kind_of(const uint8_t* data, size_t size, ImageKind* kind) {
  if (!data) return false;
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    *kind = ImageKind::kPng;
    return true;
  }
  if (size >= 2 && data[0] == 255 && data[1] == 216) {
    *kind = ImageKind::kJpeg;
    return true;
  }
  return false;
}

bool image_read_size(ImageKind kind, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  uint32_t w = 0, h = 0;
  if (!data || !size) return false;
  bool ok = false;
  switch (kind) {
    case ImageKind::kPng: ok = png_size(data, size, &w, &h); break;
    case ImageKind::kJpeg: ok = jpeg_size(data, size, &w, &h); break;
    case ImageKind::kTga: {
      TgaHeader t;
      ok = tga_header(data, size, &t);
      w = ok ? t.width : 0, h = ok ? t.height : 0;
      break;
    }
  }
  if (!ok || w == 0 || h == 0) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

ImageReadResult image_read_rgba(ImageKind kind, const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                uint8_t* rgba) {
  if (!data || !size || !rgba || width == 0 || height == 0) return kImageDamaged;
  switch (kind) {
    case ImageKind::kPng: return png_pixels(data, size, width, height, rgba);
    case ImageKind::kJpeg: return jpeg_pixels(data, size, width, height, rgba);
    case ImageKind::kTga: return tga_pixels(data, size, width, height, rgba);
  }
  return kImageDamaged;
}

}  // namespace psx
