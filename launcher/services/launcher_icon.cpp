// Squaring, the icon file and PNG encoders, the save icon of a card.
#include "launcher/services/launcher_icon.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/services/kelvaneui_hash.h"
#include "platform/file.h"

namespace {

// Turns RGBA pictures into icon files. launcher_icon_square fits a source of any shape into a
// transparent square, either averaging through Sum or picking nearest pixels. The two writers call
// it, lay the result out as ICO or PNG bytes in memory and pass the finished buffer to icon_save,
// so the target path is not touched until everything is built. launcher_icon_from_memcard supplies
// pixels instead: it finds a save by serial and decodes its 16-colour picture into the same RGBA
// layout. No state is kept between calls.
struct Sum {
  double r = 0, g = 0, b = 0, a = 0, cover = 0;
  // Colour is weighted by alpha as well as by area, so the hidden colour of a transparent pixel
  // cannot bleed into the edges.
  void add(const uint8_t* p, double w) {
    const double wa = w * p[3];
    r += wa * p[0], g += wa * p[1], b += wa * p[2], a += wa, cover += w;
  }
};

uint8_t channel(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v + 0.5); }

// Colour is divided by the alpha sum and alpha by the area. Half opaque red and half transparent
// green gives red 255, green 0, alpha 127.5 rounded to 128. With no alpha at all the division is
// skipped and the pixel is cleared.
void icon_sum_store(const Sum& s, uint8_t* out) {
  if (s.a <= 0 || s.cover <= 0) {
    std::memset(out, 0, 4);
    return;
  }
  out[0] = channel(s.r / s.a), out[1] = channel(s.g / s.a), out[2] = channel(s.b / s.a);
  out[3] = channel(s.a / s.cover);
}

bool icon_save(const char* path, const std::vector<uint8_t>& bytes) {
  return plat_file_replace_atomic(path, bytes.data(), bytes.size(), nullptr, nullptr) == 1;
}

void le16(std::vector<uint8_t>& v, size_t at, unsigned x) { v[at] = x & 0xFF, v[at + 1] = (x >> 8) & 0xFF; }
void le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}
void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back((x >> (8 * i)) & 0xFF);
}

// The length counts the data alone, while the CRC covers type and data, so start is taken after
// the length is written.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  be32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be32(png, kelvaneui_crc32_compute(png.data() + start, png.size() - start));
}

// Keeps only letters and digits, in upper case, so differently punctuated serials compare equal:
// "slus_012.34" and "SLUS-01234" both become "SLUS01234".
std::string code_of(const char* text, size_t max) {
  std::string s;
  for (size_t i = 0; text[i] && i < max; ++i)
    if (std::isalnum(static_cast<unsigned char>(text[i]))) s += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return s;
}

}  // namespace

// out must hold size * size * 4 bytes and must not overlap src, because it is cleared before src
// is read. The clearing also supplies the transparent margins and the result for an unusable
// source.
void launcher_icon_square(const uint8_t* src, int w, int h, int size, int nearest, uint8_t* out) {
  if (!out || size < 1) return;
  std::memset(out, 0, static_cast<size_t>(size) * size * 4);
  if (!src || w < 1 || h < 1) return;
  int fw, fh;
  if (w < h) {
    // The longer side fills the square and the other is rounded to nearest. A 300 x 200 picture at
    // size 64 becomes 64 x 43, with 10 empty rows above and 11 below.
    fw = static_cast<int>((static_cast<long long>(w) * size + h / 2) / h), fh = size;
  } else {
    fw = size, fh = static_cast<int>((static_cast<long long>(h) * size + w / 2) / w);
  }
  // A very thin picture can round to 0, as 1000 x 1 at size 16 does; one row or column is kept.
  if (fw < 1) fw = 1;
  if (fh < 1) fh = 1;
  const int ox = (size - fw) / 2, oy = (size - fh) / 2;
  const bool shrink = fw < w || fh < h;
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      uint8_t* o = out + (static_cast<size_t>(oy + y) * size + ox + x) * 4;
      if (nearest) {
        // Samples at the pixel's centre in whole numbers. From 16 to 48 rows, output rows 0 to 2
        // read source row 0 and row 3 reads row 1.
        const long long sy = ((2LL * y + 1) * h) / (2LL * fh), sx = ((2LL * x + 1) * w) / (2LL * fw);
        std::memcpy(o, src + (static_cast<size_t>(sy) * w + static_cast<size_t>(sx)) * 4, 4);
        continue;
      }
      Sum s;
      if (shrink) {
        // Each output pixel averages the source area it covers, with partly covered pixels counted
        // by their share. From 3 columns to 2, the first output takes column 0 whole and half of
        // column 1.
        const double x0 = static_cast<double>(x) * w / fw, x1 = static_cast<double>(x + 1) * w / fw;
        const double y0 = static_cast<double>(y) * h / fh, y1 = static_cast<double>(y + 1) * h / fh;
        for (int sy = static_cast<int>(y0); sy < h && sy < y1; ++sy) {
          const double wy = std::fmin(y1, sy + 1.0) - std::fmax(y0, static_cast<double>(sy));
          if (wy <= 0) continue;
          for (int sx = static_cast<int>(x0); sx < w && sx < x1; ++sx) {
            const double wx = std::fmin(x1, sx + 1.0) - std::fmax(x0, static_cast<double>(sx));
            if (wx > 0) s.add(src + (static_cast<size_t>(sy) * w + sx) * 4, wx * wy);
          }
        }
      } else {
        // Enlarging blends the four nearest source pixels. The half-pixel shifts align the
        // centres: from 16 to 32 columns, output column 1 lands at 0.25, three quarters of column
        // 0 and one quarter of column 1. Clamping repeats the border pixels instead of reading
        // outside the source.
        double sx = (x + 0.5) * w / fw - 0.5, sy = (y + 0.5) * h / fh - 0.5;
        sx = std::fmin(std::fmax(sx, 0.0), w - 1.0), sy = std::fmin(std::fmax(sy, 0.0), h - 1.0);
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        const int x1 = x0 + 1 < w ? x0 + 1 : w - 1, y1 = y0 + 1 < h ? y0 + 1 : h - 1;
        const double fx = sx - x0, fy = sy - y0;
        s.add(src + (static_cast<size_t>(y0) * w + x0) * 4, (1 - fx) * (1 - fy));
        s.add(src + (static_cast<size_t>(y0) * w + x1) * 4, fx * (1 - fy));
        s.add(src + (static_cast<size_t>(y1) * w + x0) * 4, (1 - fx) * fy);
        s.add(src + (static_cast<size_t>(y1) * w + x1) * 4, fx * fy);
      }
      icon_sum_store(s, o);
    }
}

int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int w, int h, int nearest) {
  if (!path || !*path || std::strlen(path) >= 1100 || !rgba || w < 1 || h < 1) return 0;
  static const int kSides[4] = {16, 32, 48, 256};
  // The buffer gets its full size up front because le16 and le32 write in place and never extend
  // it. Mask rows are padded to 4 bytes, so 48 pixels take 8 bytes, not 6.
  size_t total = 6 + 4 * 16;
  for (int s : kSides) total += 40 + static_cast<size_t>(s) * s * 4 + static_cast<size_t>(s) * ((s + 31) / 32) * 4;
  std::vector<uint8_t> f(total, 0);  // 285,478 bytes
  le16(f, 2, 1), le16(f, 4, 4);
  std::vector<uint8_t> sq(256 * 256 * 4);
  // The first image follows the 6-byte header and four 16-byte directory entries.
  size_t offset = 70;
  for (int i = 0; i < 4; ++i) {
    const int s = kSides[i];
    const size_t mask_row = static_cast<size_t>((s + 31) / 32) * 4;
    const size_t image = static_cast<size_t>(s) * s * 4 + static_cast<size_t>(s) * mask_row;
    const size_t e = 6 + 16 * static_cast<size_t>(i);
    // A side of 256 does not fit in one byte; the ICO format writes it as 0.
    f[e] = s == 256 ? 0 : static_cast<uint8_t>(s), f[e + 1] = s == 256 ? 0 : static_cast<uint8_t>(s);
    le16(f, e + 4, 1), le16(f, e + 6, 32);
    le32(f, e + 8, static_cast<uint32_t>(40 + image)), le32(f, e + 12, static_cast<uint32_t>(offset));
    // The height field counts colour and mask rows together, so the 48-pixel image states 96.
    le32(f, offset, 40), le32(f, offset + 4, static_cast<uint32_t>(s)), le32(f, offset + 8, static_cast<uint32_t>(2 * s));
    le16(f, offset + 12, 1), le16(f, offset + 14, 32), le32(f, offset + 20, static_cast<uint32_t>(image));
    launcher_icon_square(rgba, w, h, s, nearest, sq.data());
    uint8_t* colour = &f[offset + 40];
    uint8_t* mask = colour + static_cast<size_t>(s) * s * 4;
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        // Rows are stored bottom-up, so the source row is mirrored; the bytes then go out as blue,
        // green, red, alpha.
        const uint8_t* p = &sq[(static_cast<size_t>(s - 1 - y) * s + x) * 4];
        uint8_t* q = colour + (static_cast<size_t>(y) * s + x) * 4;
        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        // A set mask bit means transparent, with the leftmost pixel in the highest bit: x = 10
        // sets 0x20 in byte 1 of the row.
        if (p[3] == 0) mask[static_cast<size_t>(y) * mask_row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    offset += 40 + image;
  }
  return icon_save(path, f) ? 1 : 0;
}

int launcher_icon_write_png(const char* path, const uint8_t* rgba, int w, int h, int size, int nearest) {
  if (!path || !*path || std::strlen(path) >= 1100 || !rgba || w < 1 || h < 1 || size < 1 || size > 1024) return 0;
  std::vector<uint8_t> sq(static_cast<size_t>(size) * size * 4);
  launcher_icon_square(rgba, w, h, size, nearest, sq.data());
  const size_t row = static_cast<size_t>(size) * 4 + 1;
  std::vector<uint8_t> raw(row * size);
  for (int y = 0; y < size; ++y) {
    // Every PNG row starts with a filter byte; 0 means the pixels follow unchanged.
    raw[row * y] = 0;
    std::memcpy(&raw[row * y + 1], &sq[static_cast<size_t>(y) * size * 4], static_cast<size_t>(size) * 4);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  // The data goes into stored, uncompressed deflate blocks, whose 16-bit length allows 65535
  // bytes. Size 256 gives 262,400 raw bytes: four full blocks and a last one of 260, the only one
  // flagged final.
  for (size_t at = 0; at < raw.size() || raw.empty(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(n & 0xFF), z.push_back((n >> 8) & 0xFF);
    // A stored block repeats its length with all bits inverted.
    z.push_back(~n & 0xFF), z.push_back((~n >> 8) & 0xFF);
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;
  // Adler-32 of the uncompressed bytes, which closes the zlib stream in big-endian order.
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  be32(z, b << 16 | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  be32(ihdr, static_cast<uint32_t>(size)), be32(ihdr, static_cast<uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return icon_save(path, png) ? 1 : 0;
}

// Returns 1 at the first matching save in directory order. out and slot are written only then, so
// a failed call leaves both as they were.
int launcher_icon_from_memcard(const char* card, const char* const* serials, int count, uint8_t out[16 * 16 * 4],
                               int* slot) {
  if (!card || !*card || !serials || count < 1 || !out) return 0;
  FILE* f = std::fopen(card, "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  if (size != 131072 && size != 131136 && size != 134976) {
    std::fclose(f);
    return 0;
  }
  std::vector<uint8_t> c(131072);
  // The card image is the last 131,072 bytes of each accepted size, so a longer file's leading
  // bytes are skipped.
  std::fseek(f, size - 131072, SEEK_SET);
  const size_t got = std::fread(c.data(), 1, c.size(), f);
  std::fclose(f);
  if (got != c.size() || c[0] != 'M' || c[1] != 'C') return 0;
  for (int n = 1; n <= 15; ++n) {
    const uint8_t* d = &c[static_cast<size_t>(n) * 128];
    const uint32_t state = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    // Only entries with state 0x51 and twelve non-zero name bytes are considered.
    if (state != 0x51 || std::memchr(d + 10, 0, 12)) continue;
    char name[11] = {};
    std::memcpy(name, d + 10 + 2, 10);  // name bytes 3 to 12
    const std::string code = code_of(name, 10);
    if (code.empty()) continue;
    for (int i = 0; i < count; ++i) {
      if (!serials[i]) continue;
      const std::string want = code_of(serials[i], 64);
      if (want.empty() || want.size() > 15 || want != code) continue;
      const uint8_t* block = &c[static_cast<size_t>(n) * 8192];
      // This break leaves the serial loop only; the search goes on with the next directory entry.
      if (block[0] != 'S' || block[1] != 'C' || block[2] < 0x11 || block[2] > 0x13) break;
      for (int p = 0; p < 256; ++p) {
        const uint8_t pair = block[128 + p / 2];
        // Two pixels share a byte, the left one in the low four bits.
        const int index = p % 2 ? pair >> 4 : pair & 15;
        const unsigned colour = block[96 + 2 * index] | block[96 + 2 * index + 1] << 8;
        uint8_t* o = out + p * 4;
        // Only the full value 0 is transparent. 0x8000 has the same zero colour bits but comes out
        // as opaque black.
        if (colour == 0) {
          std::memset(o, 0, 4);
          continue;
        }
        const unsigned r = colour & 31, g = (colour >> 5) & 31, bl = (colour >> 10) & 31;
        // Repeating the top bits stretches 5 bits over the whole 8-bit range: 31 becomes 255 and
        // 16 becomes 132.
        o[0] = static_cast<uint8_t>(r << 3 | r >> 2), o[1] = static_cast<uint8_t>(g << 3 | g >> 2);
        o[2] = static_cast<uint8_t>(bl << 3 | bl >> 2), o[3] = 255;
      }
      if (slot) *slot = n;
      return 1;
    }
  }
  return 0;
}
