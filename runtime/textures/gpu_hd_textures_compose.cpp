// Compositions: a textured draw that several DuckStation-layout
// replacements cover together (or one covers only in part) gets one image,
// the draw's native texels with every decoded part drawn over them. The
// session keeps the composed images, at most 256 of them and 64 MiB, and
// finds them again by a key made of the page, the texel box, hashes of the
// native texels and palette, and the parts.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "gpu_hd_textures_internal.h"
#include "textures/duck_texture_hash.h"
#include "textures/duck_texture_match.h"

namespace hd_session {

namespace {

constexpr size_t kCompositionsMax = 256;
constexpr uint64_t kCompositionBytesMax = 64ull << 20;
// The side limit alone is not enough: 8192 x 8192 would take 256 MiB. The byte limit also applies,
// and 8192 x 2048 just fits it at 64 MiB.
constexpr uint32_t kSideMax = 8192;
constexpr size_t kKeyHead = 5;
constexpr size_t kKeyPerPart = 10;
// Room for the largest key. A draw with two parts uses 5 + 2 x 10 = 25 words.
constexpr size_t kKeyMax = kKeyHead + kKeyPerPart * kDuckMatchPartsMax;

// A fixed array, so a lookup needs no allocation. Words from size onward are not initialised and
// must not be read.
struct Key {
  std::array<uint64_t, kKeyMax> words;
  size_t size = 0;
};

bool same_key(const Composition& c, const Key& k) {
  return c.key.size() == k.size && std::equal(k.words.begin(), k.words.begin() + k.size, c.key.begin());
}

std::shared_ptr<const Composition> find_composition(HdTextureSession& s, const Key& key, uint64_t mask) {
  for (const std::shared_ptr<Composition>& c : s.compositions) {
    // The mask must match exactly: an image made while only part 0 was decoded (mask 1) is not the
    // one for parts 0 and 1 (mask 3), though both share a key.
    if (c->part_mask != mask || !same_key(*c, key)) continue;
    ++s.composition_hits;
    // The clock only counts up, so the smallest last_use marks the entry make_room removes first.
    c->last_use = ++s.composition_clock;
    return c;
  }
  return nullptr;
}

uint64_t byte_size(const Composition& c) { return static_cast<uint64_t>(c.width) * c.height * 4; }

// Removes the least recently used compositions (the front one of equals)
// until one of `bytes` more fits. Holders keep removed ones alive.
void make_room(HdTextureSession& s, uint64_t bytes) {
  // Ends even when nothing else fits, because an empty list stops it. compose_draw has refused
  // images above the byte limit, so the new one then fits.
  while (!s.compositions.empty() &&
         (s.compositions.size() >= kCompositionsMax || s.composition_bytes + bytes > kCompositionBytesMax)) {
    auto oldest = s.compositions.begin();
    for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it) {
      if ((*it)->last_use < (*oldest)->last_use) oldest = it;
    }
    s.composition_bytes -= byte_size(**oldest);
    s.compositions.erase(oldest);
  }
}

// Scales 0..31 to 0..255 with rounding: 16 gives 4095 / 31 = 132 and 31 gives 255. The mask lets
// callers pass a shifted word with higher bits still in it.
uint8_t expand5(unsigned c) { return static_cast<uint8_t>(((c & 31) * 255 + 15) / 31); }

// Alpha class of a replacement pixel: 0 a hole, 128 semi-transparent, 255
// opaque.
unsigned alpha_class(const uint8_t* p, bool semi) {
  if (!semi) return p[3] >= 128 ? 255 : 0;
  // For a semi-transparent draw only all four bytes zero, or black with alpha 243 and up, make a
  // hole. So (0, 0, 0, 100) is semi-transparent black while (0, 0, 0, 255) is a hole.
  if ((p[0] | p[1] | p[2] | p[3]) == 0) return 0;
  if (p[3] < 243) return 128;
  return (p[0] | p[1] | p[2]) ? 255 : 0;
}

// The draw's texel box within its page, with sizes in texels instead of inclusive ends.
struct Box {
  int u_min, v_min, w_src, h_src;
};

// The native texels of the draw, nearest texel centre per output pixel.
// The native texels of the draw, nearest texel centre per output pixel
// (the column of each output x worked out once).
void base_layer(const HdTextureDrawQuery& q, const uint16_t* palette, Composition& c) {
  const unsigned t = hd_texels_per_word(q.mode);
  const unsigned w_src = q.u_max - q.u_min + 1u, h_src = q.v_max - q.v_min + 1u;
  // Column x samples at (2x + 1) / 2 output pixels, kept in integers. For 4 texels over 8 pixels,
  // x = 1 gives 12 / 16 = 0 and x = 2 gives 20 / 16 = 1, so each texel covers two pixels.
  std::vector<uint16_t> us(c.width);
  for (uint32_t x = 0; x < c.width; ++x)
    us[x] = static_cast<uint16_t>(q.u_min + (2ull * x + 1) * w_src / (2ull * c.width));
  for (uint32_t y = 0; y < c.height; ++y) {
    const unsigned v = q.v_min + static_cast<unsigned>((2ull * y + 1) * h_src / (2ull * c.height));
    // No wrapping here: compose_draw has already refused boxes that leave VRAM.
    const uint16_t* row = q.vram + static_cast<size_t>(q.page_y + v) * 1024 + q.page_x;
    uint8_t* out = &c.rgba[static_cast<size_t>(y) * c.width * 4];
    for (uint32_t x = 0; x < c.width; ++x, out += 4) {
      const unsigned u = us[x];
      const unsigned word = row[u / t];
      unsigned colour = word;
      // Indexed modes pack several texels into a word, lowest bits first: u & 3 picks one of four
      // 4-bit indexes, u & 1 one of two bytes.
      if (q.mode == 0) colour = palette[(word >> ((u & 3) * 4)) & 15];
      else if (q.mode == 1) colour = palette[(word >> ((u & 1) * 8)) & 255];
      out[0] = expand5(colour), out[1] = expand5(colour >> 5), out[2] = expand5(colour >> 10);
      // A zero word is transparent, bit 15 marks semi-transparency, and the rest is opaque. These
      // are the same three values that alpha_class gives.
      out[3] = colour == 0 ? 0 : (colour & 0x8000) ? 128 : 255;
    }
  }
}

// The colour at (fx, fy) from the 2 x 2 neighbours of the same alpha class
// as the nearest pixel, bilinearly weighted; false when none has weight.
bool filtered(const DuckTexturePixels& img, double fx, double fy, bool semi, unsigned cls, uint8_t* out) {
  // Pixel centres lie at halves. For fx = 2.25, gx is 1.75, so pixel 1 weighs 0.25 and pixel 2
  // weighs 0.75.
  const double gx = fx - 0.5, gy = fy - 0.5;
  const double x0 = std::floor(gx), y0 = std::floor(gy);
  const double ax = gx - x0, ay = gy - y0;
  const int mx = static_cast<int>(img.width) - 1, my = static_cast<int>(img.height) - 1;
  double sum[3] = {0, 0, 0}, weight = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      // At the image's border the missing neighbour is the edge pixel again.
      const int px = std::clamp(static_cast<int>(x0) + i, 0, mx), py = std::clamp(static_cast<int>(y0) + j, 0, my);
      const uint8_t* p = img.rgba + static_cast<size_t>(py) * img.stride + static_cast<size_t>(px) * 4;
      // Mixing in other classes would bleed a hole's colour into the edge of an opaque shape. The
      // skipped weight is made up for by dividing by what remains.
      if (alpha_class(p, semi) != cls) continue;
      const double w = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
      for (int k = 0; k < 3; ++k) sum[k] += w * p[k];
      weight += w;
    }
  }
  // Also keeps the division below from dividing by zero; the caller then uses the nearest pixel.
  if (!(weight > 0)) return false;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::clamp(sum[k] / weight + 0.5, 0.0, 255.0));
  return true;
}

// Draws one decoded part over the composition.
void draw_part(const Box& b, const DuckTextureMatch& p, const DuckTexturePixels& img, bool linear, Composition& c) {
  const double W = c.width, H = c.height;
  auto clampi = [](double v, uint32_t hi) { return static_cast<uint32_t>(std::clamp(v, 0.0, double(hi))); };
  // The range is rounded outward and clamped to the image, so parts that stick out of the box are
  // cut. A part at texel 16, 32 wide, in a 64-texel box drawn 128 wide covers columns 32 to 95.
  const uint32_t x0 = clampi(std::floor((p.part_u - b.u_min) * W / b.w_src), c.width);
  const uint32_t y0 = clampi(std::floor((p.part_v - b.v_min) * H / b.h_src), c.height);
  const uint32_t x1 = clampi(std::ceil((p.part_u + p.part_width - b.u_min) * W / b.w_src), c.width);
  const uint32_t y1 = clampi(std::ceil((p.part_v + p.part_height - b.v_min) * H / b.h_src), c.height);
  const bool semi = p.key.semi_transparent;
  const int mx = static_cast<int>(img.width) - 1, my = static_cast<int>(img.height) - 1;
  // Each output column's replacement position, worked out once: -1 where
  // the column samples outside the part.
  struct Column {
    int px;
    double fx;
  };
  std::vector<Column> cols(x1 > x0 ? x1 - x0 : 0);
  for (uint32_t x = x0; x < x1; ++x) {
    // The output pixel's centre in page texels: column 32 of 128 over 64 texels gives 32.5 x 64 /
    // 128 = 16.25.
    const double su = (x + 0.5) * b.w_src / W + b.u_min;
    Column& col = cols[x - x0];
    col.px = -1;
    if (su < p.part_u || su >= p.part_u + p.part_width) continue;
    // The part is only the area to cover; the position in the image counts from the origin of the
    // whole image. With origin 0 and a 256-pixel image for 64 texels, 16.25 becomes 65.
    col.fx = (su - p.origin_u) * img.width / p.image_width;
    col.px = std::clamp(static_cast<int>(std::floor(col.fx)), 0, mx);
  }
  for (uint32_t y = y0; y < y1; ++y) {
    const double sv = (y + 0.5) * b.h_src / H + b.v_min;
    if (sv < p.part_v || sv >= p.part_v + p.part_height) continue;
    const double fy = (sv - p.origin_v) * img.height / p.image_height;
    const int py = std::clamp(static_cast<int>(std::floor(fy)), 0, my);
    const uint8_t* src_row = img.rgba + static_cast<size_t>(py) * img.stride;
    uint8_t* out = &c.rgba[(static_cast<size_t>(y) * c.width + x0) * 4];
    for (const Column& col : cols) {
      uint8_t* o = out;
      out += 4;
      if (col.px < 0) continue;
      const uint8_t* src = src_row + static_cast<size_t>(col.px) * 4;
      const unsigned cls = alpha_class(src, semi);
      // A hole clears the native texel beneath instead of letting it show through. Parts are drawn
      // in order, so a later one also overrides an earlier one.
      if (cls == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      if (!linear || !filtered(img, col.fx, fy, semi, cls, o)) o[0] = src[0], o[1] = src[1], o[2] = src[2];
      // The stored alpha is the class, not the image's own alpha, so it stays one of the values
      // base_layer uses.
      o[3] = static_cast<uint8_t>(cls);
    }
  }
}

void use(const std::shared_ptr<const Composition>& c, const Box& b, ImageHolder& holder, GpuHdTextureImage* image) {
  // The holder shares ownership, which keeps the rgba pointer below valid even after the session
  // evicts the composition.
  holder.composition = c;
  image->rgba = c->rgba.data();
  image->width = c->width;
  image->height = c->height;
  image->stride = static_cast<int32_t>(c->width * 4);
  image->source_u = b.u_min;
  image->source_v = b.v_min;
  image->source_width = b.w_src;
  image->source_height = b.h_src;
  image->key = c->image_key;
  image->mode = kHdImageComposition;
}

// Releases the acquired pixels on every way out of compose_draw, early returns included.
struct Views {
  std::array<DuckTexturePixels, kDuckMatchPartsMax> px{};
  ~Views() {
    for (DuckTexturePixels& p : px) duck_texture_pixels_release(&p);
  }
};

}  // namespace

// Returns true with holder and image filled in, from the cache or newly built. On false both are
// left untouched.
bool compose_draw(HdTextureSession& s, const HdTextureDrawQuery& q, const DuckTextureMatch* parts, size_t count,
                  ImageHolder& holder, GpuHdTextureImage* image) {
  if (count == 0 || count > kDuckMatchPartsMax) return false;
  const unsigned t = hd_texels_per_word(q.mode);
  const Box b{q.u_min, q.v_min, q.u_max - q.u_min + 1, q.v_max - q.v_min + 1};
  // A page that runs off the edge of VRAM has no native texels to compose.
  if (q.page_x + q.u_max / t > 1023u || q.page_y + q.v_max > 511u) return false;

  // The draw's palette, columns wrapping within its row.
  std::array<uint16_t, 256> palette{};
  // Modes 0 and 1 have 16 and 256 palette entries; other modes read colours straight from VRAM and
  // use none.
  const size_t entries = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
  const uint16_t* clut_row = q.vram + static_cast<size_t>(q.clut_y & 511) * 1024;
  // With clut_x = 1016 in mode 0, entries 0 to 7 come from columns 1016 to 1023 and entries 8 to
  // 15 from columns 0 to 7.
  for (size_t i = 0; i < entries; ++i) palette[i] = clut_row[(q.clut_x + i) & 1023];

  Key key;
  key.words[0] = q.page_x | (uint64_t{q.page_y} << 16) | (uint64_t{q.mode} << 32);
  key.words[1] = q.u_min | (uint64_t{q.v_min} << 8) | (uint64_t{q.u_max} << 16) | (uint64_t{q.v_max} << 24);
  // Hashing the current texels and palette means a change in VRAM leads to another key, so old
  // images need no explicit invalidation. The rectangle is in words: u 5 to 12 at four texels a
  // word starts at word 1 and spans 3.
  key.words[2] = duck_texture_hash_rect(q.vram, q.vram_words, static_cast<uint16_t>(q.page_x + q.u_min / t),
                                        static_cast<uint16_t>(q.page_y + q.v_min),
                                        static_cast<uint16_t>(q.u_max / t + 1 - q.u_min / t),
                                        static_cast<uint16_t>(q.v_max - q.v_min + 1));
  key.words[3] = duck_texture_hash_words_le(palette.data(), entries);
  // Part of the key so that switching the filter does not bring back images drawn the other way.
  key.words[4] = duck_texture_pack_linear_filter(s.duck_pack) ? 1 : 0;
  key.size = kKeyHead;
  for (size_t i = 0; i < count; ++i) {
    const DuckTextureMatch& p = parts[i];
    // Positions may be negative, so they are sign-extended to a whole word each and cannot run
    // into another field.
    const uint64_t w[kKeyPerPart] = {p.entry,
                                     static_cast<uint64_t>(static_cast<int64_t>(p.origin_u)),
                                     static_cast<uint64_t>(static_cast<int64_t>(p.origin_v)),
                                     p.image_width,
                                     p.image_height,
                                     static_cast<uint64_t>(static_cast<int64_t>(p.part_u)),
                                     static_cast<uint64_t>(static_cast<int64_t>(p.part_v)),
                                     p.part_width,
                                     p.part_height,
                                     p.key.semi_transparent ? 1u : 0u};
    std::copy(w, w + kKeyPerPart, key.words.begin() + key.size);
    key.size += kKeyPerPart;
  }

  // Three parts give 7. Shifting by 64 is undefined, hence the separate case.
  const uint64_t all = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  // The complete image is looked for first; a hit needs no decode requests.
  if (auto hit = find_composition(s, key, all)) {
    use(hit, b, holder, image);
    return true;
  }

  Views views;
  uint64_t ready = 0;
  double scale_x = 1, scale_y = 1;
  for (size_t i = 0; i < count; ++i) {
    duck_texture_pack_request_decode(s.duck_pack, parts[i].entry);
    // A part that is not decoded yet is left out and its bit stays clear, so native texels show
    // there. Once it is ready the mask differs, and a later draw builds a fuller image.
    if (duck_texture_pack_acquire_decoded(s.duck_pack, parts[i].entry, &views.px[i]) != 1) continue;
    // These sizes are divisors below and in draw_part.
    if (parts[i].image_width == 0 || parts[i].image_height == 0) {
      duck_texture_pixels_release(&views.px[i]);
      continue;
    }
    ready |= uint64_t{1} << i;
    // The most detailed part sets the scale for all, never below native. Parts of 256 and 128
    // pixels for 64 texels each give 4.
    scale_x = std::max(scale_x, double(views.px[i].width) / parts[i].image_width);
    scale_y = std::max(scale_y, double(views.px[i].height) / parts[i].image_height);
  }
  if (!ready) return false;
  // Second look, now for an image made from exactly the parts that are ready.
  if (auto hit = find_composition(s, key, ready)) {
    use(hit, b, holder, image);
    return true;
  }
  const double wd = std::ceil(scale_x * b.w_src), hd = std::ceil(scale_y * b.h_src);
  // Checked as doubles, before the casts, so a huge size cannot overflow the integers.
  if (wd > kSideMax || hd > kSideMax || wd * hd * 4 > double(kCompositionBytesMax)) return false;
  const uint32_t width = static_cast<uint32_t>(wd), height = static_cast<uint32_t>(hd);
  const uint64_t bytes = uint64_t{width} * height * 4;

  std::shared_ptr<Composition> c;
  try {
    c = std::make_shared<Composition>();
    c->key.assign(key.words.begin(), key.words.begin() + key.size);
    c->rgba.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  c->width = width, c->height = height, c->part_mask = ready;
  try {
    base_layer(q, palette.data(), *c);
    const bool linear = key.words[4] != 0;
    for (size_t i = 0; i < count; ++i) {
      if (ready >> i & 1) draw_part(b, parts[i], views.px[i], linear, *c);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Room is made only after drawing has succeeded, so a failed build evicts nothing.
  make_room(s, bytes);
  ++s.composition_builds;
  s.composition_pixels += uint64_t{width} * height;
  // The serial grows with each build, so a rebuilt image gets a new key even for the same draw.
  // The top bit is set on every composition's key.
  c->image_key = ++s.composition_serial | (uint64_t{1} << 63);
  c->last_use = ++s.composition_clock;
  try {
    s.compositions.push_back(c);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Added only once the entry is in the list, so the total matches what the list holds.
  s.composition_bytes += bytes;
  use(c, b, holder, image);
  return true;
}

// The byte total must go to zero with the list. The serial is not reset, so later images do not
// reuse earlier keys.
void clear_compositions(HdTextureSession& s) {
  s.compositions.clear();
  s.composition_bytes = 0;
}

}  // namespace hd_session
