// Software rasteriser: SW_BACKEND and the CPU-exact raster that the GPU
// backends run beside their own drawing. Every drawing operation goes to
// up to three targets: VRAM at 1x, the n-times copy (internal resolution
// 2-4), and the current wide surface. Texels always come from 1x VRAM.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "gpu/sw_renderer.h"
#include "gpu/triangle_walk.h"

extern "C" {
int g_ws_bd_stretch_on = 0;
int g_ws_bd_stretch_pct = 0;
}

namespace {

struct SwState {
  uint16_t* vram = nullptr;
  int clip_x1 = 0, clip_y1 = 0, clip_x2 = 1023, clip_y2 = 511;
  int semi_enabled = 0, semi_mode = 0;
  int mask_set = 0, mask_check = 0;
  int tw_mx = 0, tw_my = 0, tw_ox = 0, tw_oy = 0;
  int mod_r = 16, mod_g = 16, mod_b = 16;
  int raw = 0;
  int filter_req = 0, filter = 0;
  int faithful = 0;
  int precise_valid = 0;
  int precise_x16[3] = {}, precise_y16[3] = {};
  int persp_valid = 0;
  float persp_q[3] = {};
  uint32_t persp_count = 0;
  int uv_lim[4] = {0, 0, 255, 255};
  int scale = 1;
  std::vector<uint16_t> hr;
  int hr_w = 1024, hr_h = 512;
  // Wide surfaces.
  int wide_w = 0, wide_off = 0;
  std::vector<uint16_t> surf[4];
  int base[4] = {-1, -1, -1, -1};
  int cur = -1;
  int cur_base = -1;
  int view_enabled = 0, view_shift = 0, view_pad_l = 0, view_pad_r = 0;
  // Surfaces whose 4:3 centre is stale: primitives wholly inside it are not
  // drawn into them (the centre equals VRAM there), and the centre is
  // copied from VRAM before the surface is read.
  bool centre_stale[4] = {false, false, false, false};
};

SwState g;

struct SwSurface {
  uint16_t* pixels;
  int width, height, scale;
  int clip_x1, clip_y1, clip_x2, clip_y2;
  bool is_vram;
};

// Which mapping a target uses for primitive coordinates.
enum class Map { Vram, Hires, Wide };

struct Target {
  SwSurface s;
  Map map;
};

// The fast wide path: at 1x, without a view shift or a backdrop stretch, the
// current surface's 4:3 centre is VRAM's: a primitive whose columns lie
// wholly inside it is not drawn into the surface.
bool centre_from_vram() {
  if (g.scale != 1 || g_ws_bd_stretch_on || g.view_shift || g.view_pad_l || g.view_pad_r) return false;
  return g.wide_w - 2 * g.wide_off > 0;
}

// The VRAM centre of surface i into its rows [y0, y1).
void refresh_centre(int i, int y0, int y1) {
  if (!g.centre_stale[i] || g.scale != 1) return;
  const int inner = g.wide_w - 2 * g.wide_off, base = g.base[i];
  if (inner <= 0 || base < 0) return;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, 512);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < inner; ++x)
      g.surf[i][static_cast<size_t>(y) * g.wide_w + g.wide_off + x] = g.vram[y * 1024 + ((base + x) & 1023)];
  if (y0 == 0 && y1 == 512) g.centre_stale[i] = false;
}

bool has_hires() { return g.scale > 1 && !g.hr.empty(); }
bool has_wide() { return g.cur >= 0 && g.wide_w > 0 && !g.surf[g.cur].empty(); }

SwSurface vram_surface() { return {g.vram, 1024, 512, 1, g.clip_x1, g.clip_y1, g.clip_x2, g.clip_y2, true}; }

int collect_targets(Target* t, int xmin = INT_MIN, int xmax = INT_MAX) {
  int n = 0;
  t[n++] = {vram_surface(), Map::Vram};
  const int k = g.scale;
  if (has_hires())
    t[n++] = {{g.hr.data(), g.hr_w, g.hr_h, k, k * g.clip_x1, k * g.clip_y1, k * (g.clip_x2 + 1) - 1,
               k * (g.clip_y2 + 1) - 1, false},
              Map::Hires};
  if (!has_wide()) return n;
  if (centre_from_vram()) {
    // Where the centre is VRAM's (1x, no view, no stretch), a primitive
    // reaching the margins is drawn into the margins only: the centre is
    // copied from VRAM when the surface is read, so a full-screen backdrop
    // is not rasterised twice over the 4:3 picture. A margin the
    // primitive's columns do not reach gets nothing from it and is left
    // out: a primitive wholly inside the centre goes to VRAM alone, a tile
    // beside the centre to its own side.
    g.centre_stale[g.cur] = true;
    const int E = g.wide_off, inner = g.wide_w - 2 * g.wide_off;
    if (E > 0 && xmin < g.cur_base)
      t[n++] = {{g.surf[g.cur].data(), g.wide_w, 512, 1, 0, g.clip_y1, E - 1, g.clip_y2, false}, Map::Wide};
    if (E > 0 && E + inner < g.wide_w && xmax >= g.cur_base + inner)
      t[n++] = {{g.surf[g.cur].data(), g.wide_w, 512, 1, E + inner, g.clip_y1, g.wide_w - 1, g.clip_y2, false},
                Map::Wide};
  } else {
    // Drawn whole from here on: a centre left to VRAM becomes the
    // surface's own again first, or the next read would replace what is
    // drawn over it with VRAM's picture.
    refresh_centre(g.cur, 0, 512);
    t[n++] = {{g.surf[g.cur].data(), g.wide_w * k, 512 * k, k, k * g.view_pad_l, k * g.clip_y1,
               k * (g.wide_w - g.view_pad_r) - 1, k * (g.clip_y2 + 1) - 1, false},
              Map::Wide};
  }
  return n;
}

inline void mark_dirty(const SwSurface& s, int y) {
  if (s.is_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row(static_cast<uint32_t>(y));
}

// Pixels x0 .. x1 of rows y0 .. y1 (x0 <= x1, y0 <= y1) at once, for a
// primitive that draws there.
inline void mark_dirty_area(const SwSurface& s, int x0, int x1, int y0, int y1) {
  if (s.is_vram && g_psx_vram_dirty_tracking)
    gpu_vram_dirty_mark_area(x0, x1 - x0 + 1, static_cast<uint32_t>(y0), static_cast<uint32_t>(y1 - y0 + 1));
}

inline uint16_t blend(uint16_t b, uint16_t f, int mode) {
  int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, gg, bl;
  switch (mode) {
    case 0: r = (br + fr) >> 1, gg = (bg + fg) >> 1, bl = (bb + fb) >> 1; break;
    case 1: r = std::min(br + fr, 31), gg = std::min(bg + fg, 31), bl = std::min(bb + fb, 31); break;
    case 2: r = std::max(br - fr, 0), gg = std::max(bg - fg, 0), bl = std::max(bb - fb, 0); break;
    default:
      r = std::min(br + (fr >> 2), 31), gg = std::min(bg + (fg >> 2), 31), bl = std::min(bb + (fb >> 2), 31);
      break;
  }
  return static_cast<uint16_t>(r | gg << 5 | bl << 10);
}

// Pixel write rule of an untextured primitive (semi-transparency whenever
// enabled; the colour's own bit 15 is kept).
inline void put_plain(uint16_t* p, uint16_t c) {
  uint16_t dst = *p;
  if (g.mask_check && (dst & 0x8000)) return;
  uint16_t out = g.semi_enabled ? blend(dst, c, g.semi_mode) : c;
  if (g.mask_set) out |= 0x8000;
  *p = out;
}

// Pixel write rule of a textured primitive: the texel's bit 15 selects
// blending and is carried into the written pixel.
inline void put_textured(uint16_t* p, uint16_t c, uint16_t texel_bit15) {
  uint16_t dst = *p;
  if (g.mask_check && (dst & 0x8000)) return;
  uint16_t out = (g.semi_enabled && texel_bit15) ? blend(dst, c, g.semi_mode) : (c & 0x7FFF);
  out |= texel_bit15;
  if (g.mask_set) out |= 0x8000;
  *p = out;
}

// --- texel fetch ------------------------------------------------------------

struct Tex {
  const uint16_t* vram;
  int page_x, page_y, depth;
  const uint16_t* clut_row;
  int clut_x;
  int and_u, or_u, and_v, or_v;
  // Where neither the page's columns nor the CLUT's entries wrap round
  // VRAM's rows (every 4-bit page; 8-bit and 15-bit pages short of the
  // right edge): the page's first texel and the CLUT's first entry.
  bool inside;
  const uint16_t* page;
  const uint16_t* clut;
};

Tex make_tex(int texpage, int clut_x, int clut_y) {
  Tex t;
  t.vram = g.vram;
  t.page_x = (texpage & 15) * 64;
  t.page_y = (texpage & 16) ? 256 : 0;
  t.depth = (texpage >> 7) & 3;
  t.clut_row = g.vram + (clut_y & 511) * 1024;
  t.clut_x = clut_x;
  t.and_u = ~(g.tw_mx * 8) & 0xFF;
  t.or_u = (g.tw_ox & g.tw_mx) * 8;
  t.and_v = ~(g.tw_my * 8) & 0xFF;
  t.or_v = (g.tw_oy & g.tw_my) * 8;
  const int clut_col = clut_x & 1023;
  if (t.depth == 0) t.inside = clut_col <= 1024 - 16;
  else if (t.depth == 1) t.inside = t.page_x <= 1024 - 128 && clut_col <= 1024 - 256;
  else t.inside = t.page_x <= 1024 - 256;
  t.page = g.vram + t.page_y * 1024 + t.page_x;
  t.clut = t.clut_row + clut_col;
  return t;
}

// The texel at (u, v) of a page of depth D: 0 4-bit and 1 8-bit indices
// into the CLUT, otherwise direct colour.
template <int D>
inline uint16_t fetch_depth(const Tex& t, int u, int v) {
  u = ((u & 255) & t.and_u) | t.or_u;
  v = ((v & 255) & t.and_v) | t.or_v;
  const uint16_t* row = t.vram + ((v + t.page_y) & 511) * 1024;
  if (D == 0) {
    uint16_t w = row[(t.page_x + (u >> 2)) & 1023];
    int idx = (w >> ((u & 3) * 4)) & 15;
    return t.clut_row[(t.clut_x + idx) & 1023];
  }
  if (D == 1) {
    uint16_t w = row[(t.page_x + (u >> 1)) & 1023];
    int idx = (w >> ((u & 1) * 8)) & 0xFF;
    return t.clut_row[(t.clut_x + idx) & 1023];
  }
  return row[(t.page_x + u) & 1023];
}

inline uint16_t fetch(const Tex& t, int u, int v) {
  switch (t.depth) {
    case 0: return fetch_depth<0>(t, u, v);
    case 1: return fetch_depth<1>(t, u, v);
    default: return fetch_depth<2>(t, u, v);
  }
}

// A texel reader for a page of depth D. Inside VRAM's rows the page row
// (v is below 256 and the page starts at row 0 or 256) and the texel are
// read from the pointers set up once, with nothing to wrap.
// Inside, a texel is also offered in two steps: split gives the offset of
// its word from the page's first texel and the shift of its index in the
// word, read the texel there.
template <int D, bool kInside>
struct TexelReader {
  static constexpr bool kSplit = kInside;
  const Tex& t;
  uint16_t operator()(int u, int v) const {
    if constexpr (!kInside) {
      return fetch_depth<D>(t, u, v);
    } else {
      int word, shift;
      split(u, v, word, shift);
      return read(word, shift);
    }
  }
  void split(int u, int v, int& word, int& shift) const {
    u = (u & t.and_u) | t.or_u;
    v = (v & t.and_v) | t.or_v;
    word = v * 1024 + (u >> (D == 0 ? 2 : D == 1 ? 1 : 0));
    shift = D == 0 ? (u & 3) * 4 : D == 1 ? (u & 1) * 8 : 0;
  }
  uint16_t read(int word, int shift) const {
    if constexpr (D == 0) return t.clut[(t.page[word] >> shift) & 15];
    else if constexpr (D == 1) return t.clut[(t.page[word] >> shift) & 0xFF];
    else return t.page[word];
  }
};

// Calls f with the texel reader of t's page as a compile-time choice.
template <typename F>
inline void with_texels(const Tex& t, F&& f) {
  switch (t.depth) {
    case 0: t.inside ? f(TexelReader<0, true>{t}) : f(TexelReader<0, false>{t}); break;
    case 1: t.inside ? f(TexelReader<1, true>{t}) : f(TexelReader<1, false>{t}); break;
    default: t.inside ? f(TexelReader<2, true>{t}) : f(TexelReader<2, false>{t}); break;
  }
}

inline int clamp_lim(int c, int lo, int hi) {
  int base = c & ~255;
  if (c < base + lo) return lo;
  if (c >= base + hi) return hi;
  return c & 255;
}

// Bilinear sample at real texture coordinates (sampling offset included).
uint16_t fetch_bilinear(const Tex& t, float U, float V) {
  int iu = static_cast<int>(std::floor(U)), iv = static_cast<int>(std::floor(V));
  int fu = static_cast<int>((U - iu) * 256), fv = static_cast<int>((V - iv) * 256);
  int nu, wu, nv, wv;
  if (fu < 128) nu = iu - 1, wu = 128 - fu;
  else nu = iu + 1, wu = fu - 128;
  if (fv < 128) nv = iv - 1, wv = 128 - fv;
  else nv = iv + 1, wv = fv - 128;
  wu = std::min(wu, 128);
  wv = std::min(wv, 128);
  const bool window = g.tw_mx || g.tw_my;
  auto cu = [&](int c) { return window ? (c & 255) : clamp_lim(c, g.uv_lim[0], g.uv_lim[2]); };
  auto cv = [&](int c) { return window ? (c & 255) : clamp_lim(c, g.uv_lim[1], g.uv_lim[3]); };
  uint16_t t00 = fetch(t, cu(iu), cv(iv));
  if (t00 == 0) return 0;
  uint16_t t10 = fetch(t, cu(nu), cv(iv)), t01 = fetch(t, cu(iu), cv(nv)), t11 = fetch(t, cu(nu), cv(nv));
  int w00 = (256 - wu) * (256 - wv), w10 = t10 ? wu * (256 - wv) : 0;
  int w01 = t01 ? (256 - wu) * wv : 0, w11 = t11 ? wu * wv : 0;
  int total = w00 + w10 + w01 + w11;
  const uint16_t tx[4] = {t00, t10, t01, t11};
  const int wt[4] = {w00, w10, w01, w11};
  int ch[3] = {0, 0, 0}, b15 = 0;
  for (int i = 0; i < 4; ++i) {
    ch[0] += (tx[i] & 31) * wt[i];
    ch[1] += ((tx[i] >> 5) & 31) * wt[i];
    ch[2] += ((tx[i] >> 10) & 31) * wt[i];
    if (tx[i] & 0x8000) b15 += wt[i];
  }
  uint16_t out = static_cast<uint16_t>(ch[0] / total | (ch[1] / total) << 5 | (ch[2] / total) << 10);
  if (2 * b15 >= total) out |= 0x8000;
  return out;
}

inline float sample_offset(int n) { return 0.5f / static_cast<float>(std::max(n, 1)) - 1.0f / 64.0f; }

inline uint16_t modulate(uint16_t t, int mr, int mg, int mb) {
  int r = std::min(((t & 31) * mr) >> 4, 31);
  int gg = std::min((((t >> 5) & 31) * mg) >> 4, 31);
  int b = std::min((((t >> 10) & 31) * mb) >> 4, 31);
  return static_cast<uint16_t>(r | gg << 5 | b << 10);
}

// --- coordinate mapping -------------------------------------------------------

inline int round16(int64_t p) { return p >= 0 ? static_cast<int>((p + 32768) >> 16) : -static_cast<int>((32768 - p) >> 16); }

inline int half_round(float t) { return t >= 0 ? static_cast<int>(t + 0.5f) : static_cast<int>(t - 0.5f); }

struct Stretch {
  bool on;
  float f, c;
};

// The engine's stretch rule for the primitive being drawn (vertex x
// values xs[n]) into the current wide surface: the engine's verdict, a
// plain spread about the centre.
Stretch backdrop_stretch(const int* xs, int n) {
  const GpuWsBackdropAsk a = gpu_ws_backdrop_ask_raster();
  const GpuWsStretch s = gpu_ws_backdrop_stretch_by(&a, xs, n, g.cur + 1, g.cur_base, g.wide_w, g.wide_off);
  return {s.on != 0, s.f, s.c};
}
Stretch backdrop_stretch(int x, int w) {
  const int xs[2] = {x, x + w};
  return backdrop_stretch(xs, 2);
}

inline int wide_s() { return g.view_shift + g.wide_off - g.cur_base; }

void map_vertices(const Target& t, const int* x, const int* y, int* ox, int* oy, int count,
                  const Stretch& st) {
  const int n = t.s.scale;
  for (int i = 0; i < count; ++i) {
    switch (t.map) {
      case Map::Vram:
        ox[i] = x[i], oy[i] = y[i];
        break;
      case Map::Hires:
        if (g.precise_valid && count == 3)
          ox[i] = round16(static_cast<int64_t>(n) * g.precise_x16[i]),
          oy[i] = round16(static_cast<int64_t>(n) * g.precise_y16[i]);
        else
          ox[i] = n * x[i], oy[i] = n * y[i];
        break;
      case Map::Wide: {
        const int s = wide_s();
        if (g.precise_valid && count == 3)
          ox[i] = n * s + round16(static_cast<int64_t>(n) * g.precise_x16[i]),
          oy[i] = round16(static_cast<int64_t>(n) * g.precise_y16[i]);
        else if (st.on)
          ox[i] = n * (s + half_round(st.c + (static_cast<float>(x[i]) - st.c) * st.f)), oy[i] = n * y[i];
        else
          ox[i] = n * (s + x[i]), oy[i] = n * y[i];
        break;
      }
    }
  }
}

// --- triangle scan conversion ---------------------------------------------------

// Per-vertex attributes interpolated as reals (textured kinds) or
// truncated integers (Gouraud colours).
enum Kind { kFlat, kGouraud, kTextured, kShadedTextured };

struct TriSetup {
  uint16_t flat_colour;
  float c[3][3];  // per vertex r, g, b (5-bit)
  float u[3], v[3], q[3];
  bool persp;
  Tex tex;
  bool raw;
  bool filter;
};

// Rows are worked a piece at a time: first every pixel's colour or texel
// coordinates in a loop the compiler can vectorise, with the same
// arithmetic per pixel as one at a time, then the writes (a plain copy when
// no mask or blending applies).
constexpr int kPiece = 64;
constexpr int kLanes = 8;
static_assert(kPiece % kLanes == 0);

bool plain_writes() { return !g.mask_check && !g.semi_enabled && !g.mask_set; }

// One Gouraud channel along a row, by runs: with whole-number ends, the
// truncated float share d * fx / width of the span is the integer quotient
// of d * fx by the width (the product is exact, and the quotient rounds up
// to the next whole number only when |d| * width reaches 2^24), so the
// channel keeps its value between the columns where |d| * fx crosses a
// multiple of the width.
struct Ramp {
  int base, sign, ad, w, k, next;
  void start(int b, int d, int fx, int width) {
    base = b, sign = d < 0 ? -1 : 1, ad = std::abs(d), w = width;
    at(fx);
  }
  void at(int fx) {
    k = ad * fx / w;
    next = ad ? ((k + 1) * w + ad - 1) / ad : INT_MAX;
  }
  int value() const { return std::clamp(base + sign * k, 0, 31); }
};

// Longest row whose channels are taken by runs (far beyond any primitive).
constexpr int kRampMaxWidth = 1 << 16;

// The row at fx px0 - left .. px1 - left one run of a colour at a time;
// worth it while runs average a few pixels.
void gouraud_runs(uint16_t* line, int px0, int px1, int left, int w, const float* lv, const float* dv, bool plain) {
  int fx = px0 - left;
  const int end = px1 - left;
  Ramp ch[3];
  for (int k = 0; k < 3; ++k) ch[k].start(static_cast<int>(lv[k]), static_cast<int>(dv[k]), fx, w);
  uint16_t* row = line + left;
  while (fx < end) {
    const uint16_t c = static_cast<uint16_t>(ch[0].value() | ch[1].value() << 5 | ch[2].value() << 10);
    const int stop = std::min({ch[0].next, ch[1].next, ch[2].next, end});
    if (plain) std::fill(row + fx, row + stop, c);
    else
      for (int x = fx; x < stop; ++x) put_plain(row + x, c);
    fx = stop;
    for (Ramp& r : ch)
      if (r.next == fx) r.at(fx);
  }
}

// Gouraud row: each channel is its left value (a whole number) plus the
// truncated share of the span, clamped to 0-31.
void gouraud_span(uint16_t* line, int px0, int px1, int left, float width, const float* lv, const float* dv) {
  const int r0 = static_cast<int>(lv[0]), g0 = static_cast<int>(lv[1]), b0 = static_cast<int>(lv[2]);
  const float dr = dv[0], dg = dv[1], db = dv[2];
  const bool plain = plain_writes();
  const int w = static_cast<int>(width);
  if (w <= kRampMaxWidth && 4 * static_cast<int>(std::fabs(dr) + std::fabs(dg) + std::fabs(db)) <= w) {
    gouraud_runs(line, px0, px1, left, w, lv, dv, plain);
    return;
  }
  alignas(16) uint16_t col[kPiece];
  for (int a = px0; a < px1; a += kPiece) {
    const int n = std::min(kPiece, px1 - a);
    const int base = a - left;
    for (int i = 0; i < n; ++i) {
      const float fx = static_cast<float>(base + i);
      int r = r0 + static_cast<int>(dr * fx / width);
      int gg = g0 + static_cast<int>(dg * fx / width);
      int b = b0 + static_cast<int>(db * fx / width);
      r = std::clamp(r, 0, 31), gg = std::clamp(gg, 0, 31), b = std::clamp(b, 0, 31);
      col[i] = static_cast<uint16_t>(r | gg << 5 | b << 10);
    }
    if (plain) {
      std::memcpy(line + a, col, static_cast<size_t>(n) * sizeof(uint16_t));
    } else {
      for (int i = 0; i < n; ++i) put_plain(line + a + i, col[i]);
    }
  }
}

// The texel write of a textured pixel: transparent black is skipped.
template <bool kShaded>
inline void textured_write(uint16_t* p, uint16_t t, bool raw, int r, int gg, int b, bool plain) {
  if (t == 0) return;
  uint16_t c;
  if (raw) c = t & 0x7FFF;
  else if (kShaded) c = modulate(t, r, gg, b);
  else c = modulate(t, g.mod_r, g.mod_g, g.mod_b);
  if (plain) *p = static_cast<uint16_t>((c & 0x7FFF) | (t & 0x8000));
  else put_textured(p, c, t & 0x8000);
}

// Gouraud channels of a piece of a textured row, clamped to 0-31.
inline void shade_piece(int n, int base, float width, const float* lv, const float* dv, int* rs, int* gs, int* bs) {
  for (int i = 0; i < n; ++i) {
    const float fx = static_cast<float>(base + i);
    rs[i] = std::clamp(static_cast<int>(lv[2] + dv[2] * fx / width), 0, 31);
    gs[i] = std::clamp(static_cast<int>(lv[3] + dv[3] * fx / width), 0, 31);
    bs[i] = std::clamp(static_cast<int>(lv[4] + dv[4] * fx / width), 0, 31);
  }
}

// Shaded texels of the piece at line + a written plainly: every texel
// modulated, then written unless it is transparent black, carrying its bit
// 15 (what textured_write gives each pixel, in loops the compiler can
// vectorise; always in line: a call costs the affine rows more than the
// loops).
[[gnu::always_inline]] inline void shaded_piece_plain(uint16_t* line, int a, const uint16_t* tex, const int* rs,
                                                      const int* gs, const int* bs, int n) {
  alignas(16) uint16_t col[kPiece];
  for (int i = 0; i < n; ++i) {
    const int t = tex[i];
    const int r = std::min(((t & 31) * rs[i]) >> 4, 31);
    const int gg = std::min((((t >> 5) & 31) * gs[i]) >> 4, 31);
    const int b = std::min((((t >> 10) & 31) * bs[i]) >> 4, 31);
    col[i] = static_cast<uint16_t>(r | gg << 5 | b << 10 | (t & 0x8000));
  }
  uint16_t* out = line + a;
  for (int i = 0; i < n; ++i) out[i] = tex[i] == 0 ? out[i] : col[i];
}

// Whether writing the n pixels at out can change a texel or CLUT entry that
// t reads: only where out lies in VRAM itself, on one of the page's 256 rows
// within its columns, or on the CLUT's row within its entries.
bool piece_may_feed_itself(const Tex& t, const uint16_t* out, int n) {
  constexpr uintptr_t kVramBytes = 1024 * 512 * sizeof(uint16_t);
  const uintptr_t o = reinterpret_cast<uintptr_t>(out), v = reinterpret_cast<uintptr_t>(t.vram);
  if (o < v || o - v >= kVramBytes) return false;
  const uintptr_t off = (o - v) / sizeof(uint16_t);
  const int row = static_cast<int>(off >> 10), col = static_cast<int>(off & 1023);
  if (col + n > 1024) return true;
  // Columns [lo, lo + len) and [col, col + n), both taken round the row.
  auto meets = [&](int lo, int len) { return ((col - lo) & 1023) < len || ((lo - col) & 1023) < n; };
  const int page_cols = t.depth == 0 ? 64 : t.depth == 1 ? 128 : 256;
  if (((row - t.page_y) & 511) < 256 && meets(t.page_x, page_cols)) return true;
  return t.depth < 2 && t.clut_row == t.vram + static_cast<ptrdiff_t>(row) * 1024 &&
         meets(t.clut_x & 1023, t.depth == 0 ? 16 : 256);
}

// Affine textured row (no perspective, no filter).
template <bool kShaded>
[[gnu::always_inline]] inline void affine_row(uint16_t* line, int px0, int px1, int left, float width,
                                              const float* lv, const float* dv, const TriSetup& ts) {
  const bool plain = plain_writes();
  alignas(32) int us[kPiece], vs[kPiece], rs[kPiece], gs[kPiece], bs[kPiece];
  for (int a = px0; a < px1; a += kPiece) {
    const int n = std::min(kPiece, px1 - a);
    const int base = a - left;
    // Whole groups of lanes, the last one past the row's end (its values
    // are never read), so that no pixel takes a scalar tail. A colour is
    // clamped before it is truncated, the same for the values a row can
    // reach (the interpolated colour stays within its ends).
    for (int b = 0; b < n; b += kLanes) {
      for (int j = 0; j < kLanes; ++j) {
        const int i = b + j;
        const float fx = static_cast<float>(base + i);
        us[i] = static_cast<int>(lv[0] + dv[0] * fx / width);
        vs[i] = static_cast<int>(lv[1] + dv[1] * fx / width);
        if (kShaded) {
          rs[i] = static_cast<int>(std::min(std::max(lv[2] + dv[2] * fx / width, 0.0f), 31.0f));
          gs[i] = static_cast<int>(std::min(std::max(lv[3] + dv[3] * fx / width, 0.0f), 31.0f));
          bs[i] = static_cast<int>(std::min(std::max(lv[4] + dv[4] * fx / width, 0.0f), 31.0f));
        }
      }
    }
    alignas(16) uint16_t tex[kPiece];
    with_texels(ts.tex, [&](auto texel) {
      if constexpr (decltype(texel)::kSplit) {
        // Each texel's word and shift in a loop of its own (whole groups
        // of lanes again), then only the reads pixel by pixel.
        for (int i = 0; i < (n + kLanes - 1) / kLanes * kLanes; ++i) texel.split(us[i], vs[i], us[i], vs[i]);
        for (int i = 0; i < n; ++i) tex[i] = texel.read(us[i], vs[i]);
      } else {
        for (int i = 0; i < n; ++i) tex[i] = texel(us[i], vs[i]);
      }
    });
    if (!kShaded || ts.raw || !plain) {
      for (int i = 0; i < n; ++i) {
        if (kShaded) textured_write<true>(line + a + i, tex[i], ts.raw, rs[i], gs[i], bs[i], plain);
        else textured_write<false>(line + a + i, tex[i], ts.raw, 0, 0, 0, plain);
      }
      continue;
    }
    shaded_piece_plain(line, a, tex, rs, gs, bs, n);
  }
}

using AffineRow = void (*)(uint16_t*, int, int, int, float, const float*, const float*, const TriSetup&);

template <bool kShaded>
void affine_span(uint16_t* line, int px0, int px1, int left, float width, const float* lv, const float* dv,
                 const TriSetup& ts) {
  affine_row<kShaded>(line, px0, px1, left, width, lv, dv, ts);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same rows with 256-bit lanes where the host has them: the divides
// that dominate a row take half the instructions. Every step is the same
// rounded single-precision operation in either width (no fused
// multiply-add is enabled), so the pixels are the same.
template <bool kShaded>
[[gnu::target("avx2")]] void affine_span_avx2(uint16_t* line, int px0, int px1, int left, float width,
                                             const float* lv, const float* dv, const TriSetup& ts) {
  affine_row<kShaded>(line, px0, px1, left, width, lv, dv, ts);
}
#endif

// The affine row of the host, chosen once; sw_set_wide_lanes() may hold
// back to 128-bit lanes (the tests compare the two).
template <bool kShaded>
AffineRow pick_affine_row(bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // may run among the static constructors
  if (wide && __builtin_cpu_supports("avx2")) return affine_span_avx2<kShaded>;
#endif
  (void)wide;
  return affine_span<kShaded>;
}

struct AffineRows {
  AffineRow plain, shaded;
};
AffineRows g_affine_rows = {pick_affine_row<false>(true), pick_affine_row<true>(true)};

// Textured row with perspective or filtered sampling, a piece at a time:
// first the texel coordinates of every pixel in loops the compiler can
// vectorise, each pixel's u, v (times q under perspective) and q with the
// same arithmetic as one pixel at a time, the divide by q made by every
// pixel (by 1 where q is not positive, and those pixels take the plain u, v
// afterwards); then the fetches and writes in pixel order.
template <Kind K>
void textured_pixels(uint16_t* line, int px0, int px1, int left, float width, const float* lv, const float* dv,
                     const TriSetup& ts, float aoff) {
  constexpr bool kShaded = K == kShadedTextured;
  const bool plain = plain_writes();
  alignas(16) float fu[kPiece], fv[kPiece];
  alignas(16) int us[kPiece], vs[kPiece], rs[kPiece], gs[kPiece], bs[kPiece];
  for (int a = px0; a < px1; a += kPiece) {
    const int n = std::min(kPiece, px1 - a);
    const int base = a - left;
    if (ts.persp) {
      int flat = 0;
      for (int i = 0; i < n; ++i) {
        const float fx = static_cast<float>(base + i);
        const float q = lv[5] + dv[5] * fx / width;
        const bool ok = q > 1e-12f;
        const float d = ok ? q : 1.0f;
        fu[i] = (lv[0] + dv[0] * fx / width) / d;
        fv[i] = (lv[1] + dv[1] * fx / width) / d;
        flat |= !ok;
      }
      if (flat) {
        for (int i = 0; i < n; ++i) {
          const float fx = static_cast<float>(base + i);
          if (lv[5] + dv[5] * fx / width > 1e-12f) continue;
          fu[i] = lv[6] + dv[6] * fx / width;
          fv[i] = lv[7] + dv[7] * fx / width;
        }
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const float fx = static_cast<float>(base + i);
        fu[i] = lv[0] + dv[0] * fx / width;
        fv[i] = lv[1] + dv[1] * fx / width;
      }
    }
    if (kShaded) shade_piece(n, base, width, lv, dv, rs, gs, bs);
    // Each texel is read after the writes of the pixels before it, as when
    // the page being sampled is the one being drawn.
    // The usual case, modulated texels written plainly, gets a loop of its own.
    uint16_t* out = line + a;
    auto put = [&](int i, uint16_t t, bool raw, bool plain_write) {
      textured_write<kShaded>(out + i, t, raw, kShaded ? rs[i] : 0, kShaded ? gs[i] : 0, kShaded ? bs[i] : 0,
                              plain_write);
    };
    if (ts.filter) {
      for (int i = 0; i < n; ++i) put(i, fetch_bilinear(ts.tex, fu[i] + aoff, fv[i] + aoff), ts.raw, plain);
      continue;
    }
    for (int i = 0; i < n; ++i) us[i] = static_cast<int>(fu[i]), vs[i] = static_cast<int>(fv[i]);
    // Shaded texels written plainly, where no write of the piece can feed
    // a later fetch of it: the fetches first, then the piece at once.
    if (kShaded && plain && !ts.raw && !piece_may_feed_itself(ts.tex, out, n)) {
      alignas(16) uint16_t tex[kPiece];
      with_texels(ts.tex, [&](auto texel) {
        for (int i = 0; i < n; ++i) tex[i] = texel(us[i], vs[i]);
      });
      shaded_piece_plain(line, a, tex, rs, gs, bs, n);
      continue;
    }
    with_texels(ts.tex, [&](auto texel) {
      if (plain && !ts.raw)
        for (int i = 0; i < n; ++i) put(i, texel(us[i], vs[i]), false, true);
      else
        for (int i = 0; i < n; ++i) put(i, texel(us[i], vs[i]), ts.raw, plain);
    });
  }
}

template <Kind K>
void raster_triangle(const SwSurface& s, const int* x, const int* y, const TriSetup& ts) {
  const float aoff = sample_offset(s.scale);
  // Attribute table per vertex: Gouraud r,g,b; textured kinds u,v (times q
  // under perspective), r,g,b, then q and the plain u,v, which only rows
  // with perspective or filtering read (the others walk the first five).
  const bool all_attrs = (K == kTextured || K == kShadedTextured) && (ts.persp || ts.filter);
  const int na = K == kFlat ? 0 : K == kGouraud ? 3 : all_attrs ? 8 : K == kShadedTextured ? 5 : 2;
  float attr[3][8] = {};
  for (int i = 0; i < 3; ++i) {
    if (K == kGouraud) {
      attr[i][0] = ts.c[i][0], attr[i][1] = ts.c[i][1], attr[i][2] = ts.c[i][2];
    } else if (K == kTextured || K == kShadedTextured) {
      float q = ts.persp ? ts.q[i] : 1.0f;
      attr[i][0] = ts.persp ? ts.u[i] * q : ts.u[i];
      attr[i][1] = ts.persp ? ts.v[i] * q : ts.v[i];
      if (K == kShadedTextured) attr[i][2] = ts.c[i][0], attr[i][3] = ts.c[i][1], attr[i][4] = ts.c[i][2];
      attr[i][5] = q;
      attr[i][6] = ts.u[i];
      attr[i][7] = ts.v[i];
    }
  }
  // The rows the walk visits, between the vertices' columns (a pixel to
  // each side spare) inside the clip, marked at once (a row whose span the
  // clip leaves empty is marked too: a mark says only that a row may have
  // changed).
  const int walk_lo = std::max(std::min({y[0], y[1], y[2]}), s.clip_y1);
  const int walk_hi = std::min(std::max({y[0], y[1], y[2]}), s.clip_y2 + 1) - 1;
  const int col_lo = std::max(std::min({x[0], x[1], x[2]}) - 1, s.clip_x1);
  const int col_hi = std::min(std::max({x[0], x[1], x[2]}) + 1, s.clip_x2);
  if (walk_lo <= walk_hi && col_lo <= col_hi) mark_dirty_area(s, col_lo, col_hi, walk_lo, walk_hi);
  tav_gpu::walk_triangle_rows(x, y, attr, na, K == kGouraud, s.clip_y1, s.clip_y2,
                              [&](int row, int left, int right, const float* lv, const float* rv) {
    const int px0 = std::max(left, s.clip_x1), px1 = std::min(right, s.clip_x2 + 1);
    if (px0 >= px1) return;
    const float width = static_cast<float>(std::max(right - left, 1));
    float dv[8];
    for (int k = 0; k < na; ++k) dv[k] = rv[k] - lv[k];
    uint16_t* line = s.pixels + static_cast<int64_t>(row) * s.width;
    if constexpr (K == kGouraud) {
      gouraud_span(line, px0, px1, left, width, lv, dv);
    } else if constexpr (K == kTextured || K == kShadedTextured) {
      if (!ts.persp && !ts.filter)
        (K == kShadedTextured ? g_affine_rows.shaded : g_affine_rows.plain)(line, px0, px1, left, width, lv, dv, ts);
      else textured_pixels<K>(line, px0, px1, left, width, lv, dv, ts, aoff);
    } else {
      for (int px = px0; px < px1; ++px) put_plain(line + px, ts.flat_colour);
    }
  });
}

void disarm_triangle() {
  g.precise_valid = 0;
  g.persp_valid = 0;
}

int64_t area2(int x0, int y0, int x1, int y1, int x2, int y2) {
  return (static_cast<int64_t>(x1) - x0) * (static_cast<int64_t>(y2) - y0) -
         (static_cast<int64_t>(x2) - x0) * (static_cast<int64_t>(y1) - y0);
}

// Clamp range of one texture axis for filtering: the covered texels when
// they stay within one 256-texel span, else the whole page.
void set_uv_limit(int* lim, int axis, int lo, int hi) {
  if ((lo >> 8) == (hi >> 8)) lim[axis] = lo & 255, lim[axis + 2] = hi & 255;
  else lim[axis] = 0, lim[axis + 2] = 255;
}

void tri_uv_limits(const int* x, const int* y, const int* u, const int* v, bool persp, int* lim) {
  const int* cs[2] = {u, v};
  int64_t a2 = area2(x[0], y[0], x[1], y[1], x[2], y[2]);
  for (int axis = 0; axis < 2; ++axis) {
    const int* c = cs[axis];
    int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    if (!persp && a2 != 0) {
      int64_t gx = static_cast<int64_t>(c[0]) * (y[1] - y[2]) + static_cast<int64_t>(c[1]) * (y[2] - y[0]) +
                   static_cast<int64_t>(c[2]) * (y[0] - y[1]);
      int64_t gy = static_cast<int64_t>(c[0]) * (x[2] - x[1]) + static_cast<int64_t>(c[1]) * (x[0] - x[2]) +
                   static_cast<int64_t>(c[2]) * (x[1] - x[0]);
      if ((gx != 0) != (gy != 0)) {
        int64_t gval = (gx != 0 ? gx : gy) * (a2 > 0 ? 1 : -1);
        if (lo < hi) {
          if (gval > 0) --hi;
          else if (gval < 0) ++lo;
        }
      }
    }
    set_uv_limit(lim, axis, lo, hi);
  }
}

void rect_uv_limits(int a0, int a1, int extent, int axis, int* lim) {
  int lo = std::min(a0, a1), hi = std::max(a0, a1);
  if (lo < hi) {
    if (extent > 0) --hi;
    else if (extent < 0) ++lo;
  }
  set_uv_limit(lim, axis, lo, hi);
}

template <Kind K>
void draw_triangle(const int* x, const int* y, TriSetup& ts) {
  Target tg[3];
  const int n = collect_targets(tg, std::min({x[0], x[1], x[2]}), std::max({x[0], x[1], x[2]}));
  const Stretch st = (n > 0 && tg[n - 1].map == Map::Wide) ? backdrop_stretch(x, 3) : Stretch{false, 1, 0};
  for (int i = 0; i < n; ++i) {
    int mx[3], my[3];
    map_vertices(tg[i], x, y, mx, my, 3, st);
    raster_triangle<K>(tg[i].s, mx, my, ts);
  }
}

void fill_colours(TriSetup& ts, const uint32_t* c, bool five_bit_15) {
  for (int i = 0; i < 3; ++i) {
    if (five_bit_15) {
      ts.c[i][0] = static_cast<float>(c[i] & 31);
      ts.c[i][1] = static_cast<float>((c[i] >> 5) & 31);
      ts.c[i][2] = static_cast<float>((c[i] >> 10) & 31);
    } else {
      ts.c[i][0] = static_cast<float>((c[i] >> 3) & 31);
      ts.c[i][1] = static_cast<float>((c[i] >> 11) & 31);
      ts.c[i][2] = static_cast<float>((c[i] >> 19) & 31);
    }
  }
}

// --- rectangles ------------------------------------------------------------

// Rows of G whole groups of eight pixels, one 16-byte store a group.
template <int G>
void fill_rows_of_groups(uint16_t* p, int64_t stride, int rows, const uint16_t* eight) {
  for (; rows > 0; --rows, p += stride)
    for (int i = 0; i < G; ++i) std::memcpy(p + 8 * i, eight, 16);
}

// Rows of n pixels of one colour, written plainly: whole groups of eight,
// then the columns left over one at a time. Tiles (8 and 16 wide, 32 at
// twice the resolution) take rows of a fixed number of groups.
void fill_rows_plain(uint16_t* first, int64_t stride, int n, int rows, uint16_t colour) {
  uint16_t eight[8];
  std::fill_n(eight, 8, colour);
  const int groups = n / 8, rest = n % 8;
  if (rest == 0) {
    switch (groups) {
      case 1: return fill_rows_of_groups<1>(first, stride, rows, eight);
      case 2: return fill_rows_of_groups<2>(first, stride, rows, eight);
      case 4: return fill_rows_of_groups<4>(first, stride, rows, eight);
      default: break;
    }
  }
  for (int r = 0; r < rows; ++r, first += stride) {
    uint16_t* p = first;
    for (int i = 0; i < groups; ++i, p += 8) std::memcpy(p, eight, sizeof eight);
    for (int i = 0; i < rest; ++i) p[i] = colour;
  }
}

void raster_flat_rect(const SwSurface& s, int x, int y, int w, int h, uint16_t colour) {
  const int x0 = std::max(x, s.clip_x1), x1 = std::min(x + w - 1, s.clip_x2);
  const int y0 = std::max(y, s.clip_y1), y1 = std::min(y + h - 1, s.clip_y2);
  if (x0 > x1 || y0 > y1) return;
  const int64_t stride = s.width;
  uint16_t* const first = s.pixels + static_cast<int64_t>(y0) * stride + x0;
  if (plain_writes()) {
    fill_rows_plain(first, stride, x1 - x0 + 1, y1 - y0 + 1, colour);
  } else {
    uint16_t* line = first;
    for (int r = y0; r <= y1; ++r, line += stride)
      for (int c = 0; c <= x1 - x0; ++c) put_plain(line + c, colour);
  }
  mark_dirty_area(s, x0, x1, y0, y1);
}

inline void textured_pixel(uint16_t* p, uint16_t t) {
  if (t == 0) return;
  uint16_t c = g.raw ? static_cast<uint16_t>(t & 0x7FFF) : modulate(t, g.mod_r, g.mod_g, g.mod_b);
  put_textured(p, c, t & 0x8000);
}

// Texels of a piece written plainly, transparent black skipped: as they
// are (raw, or modulated by 16 in every channel, which changes nothing),
// or modulated by the primitive's colour.
void copied_piece_plain(uint16_t* out, const uint16_t* tex, int n) {
  for (int i = 0; i < n; ++i) out[i] = tex[i] == 0 ? out[i] : tex[i];
}
void modulated_piece_plain(uint16_t* out, const uint16_t* tex, int n) {
  alignas(16) uint16_t col[kPiece];
  for (int i = 0; i < n; ++i) col[i] = modulate(tex[i], g.mod_r, g.mod_g, g.mod_b) | (tex[i] & 0x8000);
  for (int i = 0; i < n; ++i) out[i] = tex[i] == 0 ? out[i] : col[i];
}

void raster_textured_rect(const SwSurface& s, int x, int y, int w, int h, int u, int v, const Tex& tex) {
  const int n = s.scale;
  const int x0 = std::max(x, s.clip_x1), x1 = std::min(x + w - 1, s.clip_x2);
  const int y0 = std::max(y, s.clip_y1), y1 = std::min(y + h - 1, s.clip_y2);
  const float a = sample_offset(n);
  if (!g.filter && n == 1) {
    // One texel a pixel, texel columns in step with the pixels; written
    // plainly a piece at a time where no write of the piece can feed a
    // later fetch of it.
    const bool plain = plain_writes();
    const bool copy = g.raw || (g.mod_r == 16 && g.mod_g == 16 && g.mod_b == 16);
    with_texels(tex, [&](auto texel) {
      for (int r = y0; r <= y1; ++r) {
        uint16_t* line = s.pixels + static_cast<int64_t>(r) * s.width;
        const int tv = (v + r - y) & 255;
        for (int a = x0; a <= x1; a += kPiece) {
          const int cnt = std::min(kPiece, x1 + 1 - a);
          if (plain && !piece_may_feed_itself(tex, line + a, cnt)) {
            alignas(16) uint16_t t[kPiece];
            for (int i = 0; i < cnt; ++i) t[i] = texel((u + a + i - x) & 255, tv);
            if (copy) copied_piece_plain(line + a, t, cnt);
            else modulated_piece_plain(line + a, t, cnt);
            continue;
          }
          for (int c = a; c < a + cnt; ++c) textured_pixel(line + c, texel((u + c - x) & 255, tv));
        }
      }
    });
    if (x0 <= x1 && y0 <= y1) mark_dirty_area(s, x0, x1, y0, y1);
    return;
  }
  for (int r = y0; r <= y1; ++r) {
    const int i = r - y;
    uint16_t* line = s.pixels + static_cast<int64_t>(r) * s.width;
    for (int c = x0; c <= x1; ++c) {
      const int k = c - x;
      uint16_t t = g.filter ? fetch_bilinear(tex, u + static_cast<float>(k) / n + a, v + static_cast<float>(i) / n + a)
                            : fetch(tex, (u + k / n) & 255, (v + i / n) & 255);
      textured_pixel(line + c, t);
    }
  }
  if (x0 <= x1 && y0 <= y1) mark_dirty_area(s, x0, x1, y0, y1);
}

void raster_textured_rect_scaled(const SwSurface& s, int x, int y, int w, int h, int u0, int v0,
                                 int u1, int v1, const Tex& tex) {
  if (w < 1 || h < 1) return;
  const int x0 = std::max(x, s.clip_x1), x1 = std::min(x + w - 1, s.clip_x2);
  const int y0 = std::max(y, s.clip_y1), y1 = std::min(y + h - 1, s.clip_y2);
  const float a = sample_offset(s.scale);
  for (int r = y0; r <= y1; ++r) {
    const int64_t i = r - y;
    const int tv = static_cast<int>((v0 + (i * (v1 - v0)) / h) & 255);
    uint16_t* line = s.pixels + static_cast<int64_t>(r) * s.width;
    for (int c = x0; c <= x1; ++c) {
      const int64_t j = c - x;
      uint16_t t;
      if (g.filter)
        t = fetch_bilinear(tex, u0 + static_cast<float>(u1 - u0) * j / w + a,
                           v0 + static_cast<float>(v1 - v0) * i / h + a);
      else
        t = fetch(tex, static_cast<int>((u0 + (j * (u1 - u0)) / w) & 255), tv);
      textured_pixel(line + c, t);
    }
  }
  if (x0 <= x1 && y0 <= y1) mark_dirty_area(s, x0, x1, y0, y1);
}

// --- lines ------------------------------------------------------------------

void plot_line_point(const Target* tg, int n, int x, int y, uint16_t c) {
  for (int i = 0; i < n; ++i) {
    const SwSurface& s = tg[i].s;
    const int k = s.scale;
    int bx = x, by = y;
    if (tg[i].map == Map::Hires) bx = k * x, by = k * y;
    else if (tg[i].map == Map::Wide) bx = k * (wide_s() + x), by = k * y;
    for (int dy = 0; dy < k; ++dy) {
      int py = by + dy;
      if (py < s.clip_y1 || py > s.clip_y2 || py < 0 || py >= s.height) continue;
      bool any = false;
      for (int dx = 0; dx < k; ++dx) {
        int px = bx + dx;
        if (px < s.clip_x1 || px > s.clip_x2 || px < 0 || px >= s.width) continue;
        put_plain(s.pixels + static_cast<int64_t>(py) * s.width + px, c);
        any = true;
      }
      if (any) mark_dirty(s, py);
    }
  }
}

template <bool Shaded>
void draw_line_impl(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  Target tg[3];
  const int n = collect_targets(tg, std::min(x0, x1), std::max(x0, x1));
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const int L = std::max({dx, dy, 1});
  int e = dx - dy, x = x0, y = y0;
  for (int k = 0;; ++k) {
    uint16_t c = c0;
    if (Shaded) {
      int ch[3];
      for (int i = 0; i < 3; ++i) {
        int a = (c0 >> (5 * i)) & 31, b = (c1 >> (5 * i)) & 31;
        ch[i] = a + (k * (b - a)) / L;
      }
      c = static_cast<uint16_t>(ch[0] | ch[1] << 5 | ch[2] << 10);
    }
    plot_line_point(tg, n, x, y, c);
    if (x == x1 && y == y1) break;
    int d = 2 * e;
    if (d >= -dy) e -= dy, x += sx;
    if (d <= dx) e += dx, y += sy;
  }
}

// --- wide surface lookup -----------------------------------------------------

void free_wide_surfaces() {
  for (int i = 0; i < 4; ++i) {
    std::vector<uint16_t>().swap(g.surf[i]);
    g.base[i] = -1;
  }
  g.cur = -1;
}

int wide_lookup(int display_x, bool create) {
  if (g.wide_w <= 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (!g.surf[i].empty() && g.base[i] == display_x) return i;
  if (!create) return -1;
  for (int i = 0; i < 4; ++i) {
    if (g.surf[i].empty()) {
      try {
        g.surf[i].assign(static_cast<size_t>(g.wide_w) * g.scale * 512 * g.scale, 0);
      } catch (const std::bad_alloc&) {
        return -1;
      }
      g.base[i] = display_x;
      g.centre_stale[i] = false;  // a new surface: nothing of it is left to VRAM
      return i;
    }
  }
  return -1;
}

inline uint32_t to_argb(uint16_t c) {
  uint32_t r = c & 31, gg = (c >> 5) & 31, b = (c >> 10) & 31;
  r = r << 3 | r >> 2;
  gg = gg << 3 | gg >> 2;
  b = b << 3 | b >> 2;
  return 0xFF000000u | r << 16 | gg << 8 | b;
}

// Whole rows, sixteen pixels per step so the compiler vectorises the body;
// the tail takes the same per-pixel rule.
void convert_row(uint32_t* __restrict out, const uint16_t* __restrict in, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16)
    for (int k = 0; k < 16; ++k) out[i + k] = to_argb(in[i + k]);
  for (; i < n; ++i) out[i] = to_argb(in[i]);
}

}  // namespace

extern "C" {

// --- state ---------------------------------------------------------------------

void sw_renderer_init(uint16_t* vram) {
  g.vram = vram;
  g.clip_x1 = g.clip_y1 = 0;
  g.clip_x2 = 1023;
  g.clip_y2 = 511;
  g.semi_enabled = g.semi_mode = 0;
  g.mask_set = g.mask_check = 0;
  g.tw_mx = g.tw_my = g.tw_ox = g.tw_oy = 0;
  g.mod_r = g.mod_g = g.mod_b = 16;
  g.raw = 0;
  g.filter_req = g.filter = 0;
}

void sw_renderer_rebind_vram(uint16_t* vram) { g.vram = vram; }

int sw_renderer_set_scale(int n) {
  std::vector<uint16_t>().swap(g.hr);
  free_wide_surfaces();
  n = std::clamp(n, 1, 4);
  g.scale = n;
  g.hr_w = 1024 * n;
  g.hr_h = 512 * n;
  if (n == 1) return 1;
  try {
    g.hr.assign(static_cast<size_t>(g.hr_w) * g.hr_h, 0);
  } catch (const std::bad_alloc&) {
    g.scale = 1;
    g.hr_w = 1024;
    g.hr_h = 512;
    return 0;
  }
  return 1;
}

int sw_renderer_scale(void) { return g.scale; }

int sw_set_wide_lanes(int on) {
  g_affine_rows = {pick_affine_row<false>(on != 0), pick_affine_row<true>(on != 0)};
  return g_affine_rows.shaded != affine_span<true>;
}

int sw_set_texture_filter(int on) {
  g.filter_req = on != 0;
  g.filter = g.faithful ? 0 : g.filter_req;
  return g.filter;
}
int sw_texture_filter(void) { return g.filter; }

int sw_set_faithful_authority(int on) {
  g.faithful = on != 0;
  if (g.faithful) {
    g.precise_valid = g.persp_valid = 0;
    g.filter = 0;
  } else {
    g.filter = g.filter_req;
  }
  return g.filter;
}
int sw_faithful_authority(void) { return g.faithful; }
uint32_t sw_perspective_triangle_count(void) { return g.persp_count; }

void sw_set_semi_transparency(int enabled, int mode) {
  g.semi_enabled = enabled != 0;
  g.semi_mode = mode & 3;
}
void sw_set_mask_bits(int set_bit, int check_bit) {
  g.mask_set = set_bit != 0;
  g.mask_check = check_bit != 0;
}
void sw_set_texture_window(uint32_t word) {
  g.tw_mx = word & 31;
  g.tw_my = (word >> 5) & 31;
  g.tw_ox = (word >> 10) & 31;
  g.tw_oy = (word >> 15) & 31;
}
void sw_set_color_modulation(int r, int gg, int b, int raw) {
  g.raw = raw != 0;
  g.mod_r = (r >> 3) & 31;
  g.mod_g = (gg >> 3) & 31;
  g.mod_b = (b >> 3) & 31;
}
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  g.precise_x16[0] = x0, g.precise_y16[0] = y0;
  g.precise_x16[1] = x1, g.precise_y16[1] = y1;
  g.precise_x16[2] = x2, g.precise_y16[2] = y2;
  g.precise_valid = valid && !g.faithful;
}
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  g.persp_q[0] = q0, g.persp_q[1] = q1, g.persp_q[2] = q2;
  if (valid && q0 > 0 && q1 > 0 && q2 > 0) {
    ++g.persp_count;
    g.persp_valid = !g.faithful;
  } else {
    g.persp_valid = 0;
  }
}
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  g.clip_x1 = std::clamp(x1, 0, 1023);
  g.clip_y1 = std::clamp(y1, 0, 511);
  g.clip_x2 = std::clamp(x2, 0, 1023);
  g.clip_y2 = std::clamp(y2, 0, 511);
}
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = g.clip_x1;
  if (y1) *y1 = g.clip_y1;
  if (x2) *x2 = g.clip_x2;
  if (y2) *y2 = g.clip_y2;
}
void sw_set_draw_offset(int x, int y) { (void)x, (void)y; }

// --- triangles -------------------------------------------------------------------

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  TriSetup ts{};
  ts.flat_colour = colour;
  draw_triangle<kFlat>(x, y, ts);
  disarm_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const uint32_t c[3] = {c0, c1, c2};
  TriSetup ts{};
  fill_colours(ts, c, true);
  draw_triangle<kGouraud>(x, y, ts);
  disarm_triangle();
}

static void textured_common(const int* x, const int* y, const int* u, const int* v, int clut_x,
                            int clut_y, int texpage, TriSetup& ts) {
  ts.tex = make_tex(texpage, clut_x, clut_y);
  ts.filter = g.filter != 0;
  ts.persp = g.persp_valid != 0;
  for (int i = 0; i < 3; ++i) {
    ts.u[i] = static_cast<float>(u[i]);
    ts.v[i] = static_cast<float>(v[i]);
    ts.q[i] = g.persp_q[i];
  }
  if (ts.filter) tri_uv_limits(x, y, u, v, g.persp_valid != 0, g.uv_lim);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage) {
  if (area2(x0, y0, x1, y1, x2, y2) != 0) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    TriSetup ts{};
    textured_common(x, y, u, v, clut_x, clut_y, texpage, ts);
    ts.raw = g.raw != 0;
    draw_triangle<kTextured>(x, y, ts);
  }
  disarm_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw) {
  if (area2(x0, y0, x1, y1, x2, y2) != 0) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    TriSetup ts{};
    textured_common(x, y, u, v, clut_x, clut_y, texpage, ts);
    fill_colours(ts, c, false);
    ts.raw = raw != 0;
    draw_triangle<kShadedTextured>(x, y, ts);
  }
  disarm_triangle();
}

// --- rectangles --------------------------------------------------------------------

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  // VRAM alone (native resolution, no wide picture): a tile layer's
  // rectangles go straight to it.
  if (!has_hires() && !has_wide()) return raster_flat_rect(vram_surface(), x, y, w, h, colour);
  Target tg[3];
  // One column more each way: a rectangle covering the whole centre fills
  // the whole wide width below, so it is never centre-only.
  const int n = collect_targets(tg, x - 1, x + w);
  for (int i = 0; i < n; ++i) {
    const int k = tg[i].s.scale;
    if (tg[i].map == Map::Vram) {
      raster_flat_rect(tg[i].s, x, y, w, h, colour);
    } else if (tg[i].map == Map::Hires) {
      raster_flat_rect(tg[i].s, k * x, k * y, k * w, k * h, colour);
    } else {
      const int inner = g.wide_w - 2 * g.wide_off;
      const Stretch st = backdrop_stretch(x, w);
      if (x <= g.cur_base && inner > 0 && x + w - g.cur_base >= inner) {
        raster_flat_rect(tg[i].s, 0, k * y, k * g.wide_w, k * h, colour);
      } else if (st.on) {
        int L = half_round(st.c + (x - st.c) * st.f), R = half_round(st.c + (x + w - st.c) * st.f);
        raster_flat_rect(tg[i].s, k * (wide_s() + L), k * y, k * (R - L), k * h, colour);
      } else {
        raster_flat_rect(tg[i].s, k * (wide_s() + x), k * y, k * w, k * h, colour);
      }
    }
  }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage) {
  if (g.filter) {
    rect_uv_limits(u, u + w, w, 0, g.uv_lim);
    rect_uv_limits(v, v + h, h, 1, g.uv_lim);
  }
  const Tex tex = make_tex(texpage, clut_x, clut_y);
  Target tg[3];
  const int n = collect_targets(tg, x, x + w - 1);
  for (int i = 0; i < n; ++i) {
    const int k = tg[i].s.scale;
    if (tg[i].map == Map::Vram) {
      raster_textured_rect(tg[i].s, x, y, w, h, u, v, tex);
    } else if (tg[i].map == Map::Hires) {
      raster_textured_rect(tg[i].s, k * x, k * y, k * w, k * h, u, v, tex);
    } else {
      const Stretch st = backdrop_stretch(x, w);
      if (st.on) {
        int L = half_round(st.c + (x - st.c) * st.f), R = half_round(st.c + (x + w - st.c) * st.f);
        if (k * (R - L) >= 1 && k * h >= 1)
          raster_textured_rect_scaled(tg[i].s, k * (wide_s() + L), k * y, k * (R - L), k * h, u, v,
                                      u + w, v + h, tex);
      } else {
        raster_textured_rect(tg[i].s, k * (wide_s() + x), k * y, k * w, k * h, u, v, tex);
      }
    }
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int texpage) {
  if (w < 1 || h < 1) return;
  if (g.filter) {
    rect_uv_limits(u0, u1, u1 - u0, 0, g.uv_lim);
    rect_uv_limits(v0, v1, v1 - v0, 1, g.uv_lim);
  }
  const Tex tex = make_tex(texpage, clut_x, clut_y);
  Target tg[3];
  const int n = collect_targets(tg, x, x + w - 1);
  for (int i = 0; i < n; ++i) {
    const int k = tg[i].s.scale;
    if (tg[i].map == Map::Vram) {
      raster_textured_rect_scaled(tg[i].s, x, y, w, h, u0, v0, u1, v1, tex);
    } else if (tg[i].map == Map::Hires) {
      raster_textured_rect_scaled(tg[i].s, k * x, k * y, k * w, k * h, u0, v0, u1, v1, tex);
    } else {
      const Stretch st = backdrop_stretch(x, w);
      int left = x, width = w;
      if (st.on) {
        left = half_round(st.c + (x - st.c) * st.f);
        width = half_round(st.c + (x + w - st.c) * st.f) - left;
      }
      if (width >= 1)
        raster_textured_rect_scaled(tg[i].s, k * (left + wide_s()), k * y, k * width, k * h, u0, v0,
                                    u1, v1, tex);
    }
  }
}

// --- lines ---------------------------------------------------------------------------

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  draw_line_impl<false>(x0, y0, colour, x1, y1, colour);
}
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  draw_line_impl<true>(x0, y0, c0, x1, y1, c1);
}

// --- fills, copies, single pixels, transfers -------------------------------------------

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!g.vram || w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  for (int r = 0; r < h; ++r) {
    uint16_t* line = g.vram + ((y + r) & 511) * 1024;
    for (int c = 0; c < w; ++c) line[(x + c) & 1023] = colour;
  }
  gpu_vram_dirty_mark_rect(x, y, w, h);
  const int k = g.scale;
  if (k > 1 && !g.hr.empty()) {
    for (int r = k * y; r < k * (y + h); ++r) {
      uint16_t* line = g.hr.data() + static_cast<int64_t>(r % g.hr_h) * g.hr_w;
      for (int c = k * x; c < k * (x + w); ++c) line[c % g.hr_w] = colour;
    }
  }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!g.vram || w <= 0 || h <= 0) return;
  w = std::min(w, 1024);
  uint16_t rowbuf[1024];
  const int k = g.scale;
  const bool hires = k > 1 && !g.hr.empty();
  std::vector<uint16_t> block;
  if (hires) {
    try {
      block.resize(static_cast<size_t>(k) * k * w);
    } catch (const std::bad_alloc&) {
      block.clear();
    }
  }
  for (int r = 0; r < h; ++r) {
    const uint16_t* src = g.vram + ((sy + r) & 511) * 1024;
    for (int c = 0; c < w; ++c) rowbuf[c] = src[(sx + c) & 1023];
    if (!block.empty()) {
      for (int br = 0; br < k; ++br) {
        const uint16_t* hs = g.hr.data() + static_cast<int64_t>((k * ((sy + r) & 511) + br) % g.hr_h) * g.hr_w;
        for (int bc = 0; bc < k * w; ++bc) block[br * k * w + bc] = hs[(k * (sx & 1023) + bc) % g.hr_w];
      }
    }
    const int drow = (dy + r) & 511;
    uint16_t* dst = g.vram + drow * 1024;
    for (int c = 0; c < w; ++c) {
      const int dcol = (dx + c) & 1023;
      if (g.mask_check && (dst[dcol] & 0x8000)) continue;
      dst[dcol] = g.mask_set ? static_cast<uint16_t>(rowbuf[c] | 0x8000) : rowbuf[c];
      if (!block.empty()) {
        for (int br = 0; br < k; ++br) {
          uint16_t* hd = g.hr.data() + static_cast<int64_t>((k * drow + br) % g.hr_h) * g.hr_w;
          for (int bc = 0; bc < k; ++bc) {
            uint16_t v = block[br * k * w + c * k + bc];
            hd[(k * dcol + bc) % g.hr_w] = g.mask_set ? static_cast<uint16_t>(v | 0x8000) : v;
          }
        }
      }
    }
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row(static_cast<uint32_t>(drow));
  }
}

static void replicate_block(int x, int y, uint16_t value) {
  const int k = g.scale;
  if (k <= 1 || g.hr.empty()) return;
  for (int br = 0; br < k; ++br) {
    uint16_t* line = g.hr.data() + static_cast<int64_t>((k * y + br) % g.hr_h) * g.hr_w;
    for (int bc = 0; bc < k; ++bc) line[(k * x + bc) % g.hr_w] = value;
  }
}

void sw_vram_write(int x, int y, uint16_t value) {
  if (!g.vram) return;
  x &= 1023;
  y &= 511;
  g.vram[y * 1024 + x] = value;
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row(static_cast<uint32_t>(y));
  replicate_block(x, y, value);
}

uint16_t sw_vram_read(int x, int y) { return g.vram ? g.vram[(y & 511) * 1024 + (x & 1023)] : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!src || !g.vram || w <= 0 || h <= 0) return;
  const bool hires = g.scale > 1 && !g.hr.empty();
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    if (src != g.vram) std::memmove(g.vram, src, 1024 * 512 * sizeof(uint16_t));
    gpu_vram_dirty_mark_all();
    if (hires)
      for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 1024; ++c) replicate_block(c, r, g.vram[r * 1024 + c]);
    return;
  }
  for (int r = 0; r < h; ++r) {
    const int row = (y + r) & 511;
    const uint16_t* s = src + static_cast<int64_t>(r) * w;
    uint16_t* d = g.vram + row * 1024;
    if (!hires && (x & 1023) + w <= 1024) {
      std::memmove(d + (x & 1023), s, static_cast<size_t>(w) * sizeof(uint16_t));
    } else {
      for (int c = 0; c < w; ++c) {
        const int col = (x + c) & 1023;
        d[col] = s[c];
        replicate_block(col, row, s[c]);
      }
    }
  }
  gpu_vram_dirty_mark_area(x, w, static_cast<uint32_t>(y), static_cast<uint32_t>(h));
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!dst || !g.vram || w <= 0 || h <= 0) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(dst, g.vram, 1024 * 512 * sizeof(uint16_t));
    return;
  }
  for (int r = 0; r < h; ++r) {
    const uint16_t* s = g.vram + ((y + r) & 511) * 1024;
    for (int c = 0; c < w; ++c) dst[static_cast<int64_t>(r) * w + c] = s[(x + c) & 1023];
  }
}

// --- display output ------------------------------------------------------------------

int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  if (!out || !g.vram || w <= 0 || h <= 0) return 0;
  for (int r = 0; r < h; ++r) {
    uint32_t* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<int64_t>(r) * pitch);
    const uint16_t* s = g.vram + ((y + r) & 511) * 1024;
    const int x0 = x & 1023;
    if (x0 + w <= 1024) {
      convert_row(o, s + x0, w);
    } else {
      for (int c = 0; c < w; ++c) o[c] = to_argb(s[(x + c) & 1023]);
    }
  }
  return w * h;
}

int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  const int k = g.scale;
  if (k <= 1 || g.hr.empty()) return sw_render_display(out, pitch, x, y, w, h);
  if (!out || w <= 0 || h <= 0) return 0;
  for (int r = 0; r < k * h; ++r) {
    uint32_t* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<int64_t>(r) * pitch);
    const uint16_t* s = g.hr.data() + static_cast<int64_t>((k * y + r) % g.hr_h) * g.hr_w;
    for (int c = 0; c < k * w; ++c) o[c] = to_argb(s[(k * x + c) % g.hr_w]);
  }
  return (k * w) * (k * h);
}

// --- wide surfaces ---------------------------------------------------------------------

void sw_wide_configure(int width, int margin) {
  if (width <= 0) {
    free_wide_surfaces();
    g.wide_w = 0;
    g.wide_off = 0;
    return;
  }
  if (width != g.wide_w) free_wide_surfaces();
  g.wide_w = width;
  g.wide_off = margin;
}

int sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  g.view_enabled = enabled != 0;
  if (!enabled) shift = pad_left = pad_right = 0;
  g.view_shift = shift;
  g.view_pad_l = pad_left;
  g.view_pad_r = pad_right;
  return g.view_shift;
}

void* sw_wide_set_target(int display_x) {
  g.cur_base = display_x;
  g.cur = wide_lookup(display_x, true);
  return g.cur >= 0 ? g.surf[g.cur].data() : nullptr;
}

void sw_wide_disable_target(void) { g.cur = -1; }

void sw_wide_clear(int display_x, int y, int h, uint16_t colour) {
  const int i = wide_lookup(display_x, true);
  if (i < 0) return;
  const int k = g.scale, W = g.wide_w * k;
  const int r0 = std::max(0, k * y), r1 = std::min(512 * k, k * (y + h));
  if (centre_from_vram()) {
    // The centre is VRAM's, which the game's own fill has just cleared: only
    // the margins are cleared here, and the centre is copied when read.
    const int E = g.wide_off, inner = g.wide_w - 2 * g.wide_off;
    g.centre_stale[i] = true;
    for (int r = r0; r < r1; ++r) {
      uint16_t* line = g.surf[i].data() + static_cast<int64_t>(r) * W;
      std::fill_n(line, E, colour);
      std::fill_n(line + E + inner, W - E - inner, colour);
    }
    return;
  }
  for (int r = r0; r < r1; ++r) std::fill_n(g.surf[i].data() + static_cast<int64_t>(r) * W, W, colour);
}

void sw_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
  const int k = g.scale, E = k * g.wide_off, G = k * g.wide_w;
  if (!(E > 0 && 2 * E < G)) return;
  const int i = wide_lookup(display_x, true);
  if (i < 0) return;
  for (int r = std::max(0, k * y); r < std::min(512 * k, k * (y + h)); ++r) {
    uint16_t* line = g.surf[i].data() + static_cast<int64_t>(r) * G;
    if (sides & 1) std::fill_n(line, E, colour);
    if (sides & 2) std::fill_n(line + G - E, E, colour);
  }
}

void sw_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w,
                           int h, int r, int gg, int b, int raw, int semi_mode) {
  if (g.wide_w < 1 || w <= 0 || h <= 0 || g.cur < 0) return;
  const int si = wide_lookup(src_display_x, false);
  if (si < 0 || si == g.cur) return;
  refresh_centre(si, 0, 512);
  const int k = g.scale;
  const SwWideFeedback f{k,
                         g.wide_w * k,
                         512 * k,
                         k * (src_x + g.wide_off + g.view_shift - src_display_x),
                         k * src_y,
                         k * (dst_x + g.wide_off + g.view_shift - g.cur_base),
                         k * dst_y,
                         k * w,
                         k * h,
                         k * g.view_pad_l,
                         k * (g.wide_w - g.view_pad_r) - 1,
                         k * g.clip_y1,
                         k * (g.clip_y2 + 1) - 1,
                         raw ? -1 : (r >> 3) & 31,
                         (gg >> 3) & 31,
                         (b >> 3) & 31,
                         semi_mode >= 0 ? (semi_mode & 3) : -1,
                         g.mask_check};
  sw_wide_feedback_pixels(g.surf[si].data(), g.surf[g.cur].data(), &f);
}

int sw_wide_feedback_pixels(const uint16_t* src, uint16_t* dst, const SwWideFeedback* f) {
  int n = 0;
  for (int rr = 0; rr < f->h; ++rr) {
    const int sy = f->src_y + rr, dy = f->dst_y + rr;
    if (sy < 0 || sy >= f->surf_h || dy < 0 || dy >= f->surf_h || dy < f->clip_y1 || dy > f->clip_y2) continue;
    for (int cc = 0; cc < f->w; ++cc) {
      const int sx = f->src_x + cc, dx = f->dst_x + cc;
      if (sx < 0 || sx >= f->surf_w || dx < 0 || dx >= f->surf_w || dx < f->clip_x1 || dx > f->clip_x2) continue;
      const uint16_t v = src[static_cast<int64_t>(sy) * f->surf_w + sx];
      if (v == 0) continue;
      uint16_t* p = dst + static_cast<int64_t>(dy) * f->surf_w + dx;
      if (f->mask_check && (*p & 0x8000)) continue;
      uint16_t c = f->mod_r < 0 ? static_cast<uint16_t>(v & 0x7FFF) : modulate(v, f->mod_r, f->mod_g, f->mod_b);
      if (f->semi_mode >= 0) c = blend(*p, c, f->semi_mode);
      *p = static_cast<uint16_t>(c | 0x8000);
      ++n;
    }
  }
  return n;
}

int sw_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h) {
  const int i = wide_lookup(display_x, false);
  const int k = g.scale;
  if (!out || i < 0 || g.wide_w <= 0 || k * h <= 0) return 0;
  refresh_centre(i, y, y + h);
  const int W = g.wide_w * k;
  for (int r = 0; r < k * h; ++r) {
    const int sr = std::clamp(k * y + r, 0, 512 * k - 1);
    convert_row(reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<int64_t>(r) * pitch),
                g.surf[i].data() + static_cast<int64_t>(sr) * W, W);
  }
  return W * k * h;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x) {
  const int i = wide_lookup(display_x, false);
  const int k = g.scale;
  if (!out || i < 0 || g.wide_w <= 0) return 0;
  const int W = g.wide_w * k, H = 512 * k;
  if (capacity < W * H) return 0;
  refresh_centre(i, 0, 512);
  convert_row(out, g.surf[i].data(), W * H);
  if (out_w) *out_w = W;
  if (out_h) *out_h = H;
  return W * H;
}

int sw_wide_width(void) { return g.wide_w; }

void sw_triangle_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3], int perspective,
                           int out[4]) {
  tri_uv_limits(x, y, u, v, perspective != 0, out);
}

void sw_rect_uv_limits(int u0, int u1, int extent_u, int v0, int v1, int extent_v, int out[4]) {
  rect_uv_limits(u0, u1, extent_u, 0, out);
  rect_uv_limits(v0, v1, extent_v, 1, out);
}

float sw_filter_sample_offset(int scale) { return sample_offset(scale); }

void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, int clut_x, int clut_y, int texpage,
                       uint32_t colour, int semi, int semi_mode, int raw) {
  g.mod_r = static_cast<int>(colour & 0xFF) >> 3;
  g.mod_g = static_cast<int>((colour >> 8) & 0xFF) >> 3;
  g.mod_b = static_cast<int>((colour >> 16) & 0xFF) >> 3;
  g.raw = raw != 0;
  g.semi_enabled = semi != 0;
  g.semi_mode = semi_mode & 3;
  if (g.cur < 0 || g.wide_w <= 0 || g.surf[g.cur].empty()) return;
  const int k = g.scale;
  SwSurface s{g.surf[g.cur].data(), g.wide_w * k, 512 * k, k, 0, k * band_y, g.wide_w * k - 1,
              k * (band_y + 240) - 1, false};
  s.clip_y1 = std::max(s.clip_y1, 0);
  s.clip_y2 = std::min(s.clip_y2, s.height - 1);
  raster_textured_rect(s, k * (x + g.view_shift + g.wide_off - g.cur_base), k * y, 16 * k, 16 * k, u,
                       v, make_tex(texpage, clut_x, clut_y));
}

}  // extern "C"

extern "C" const GpuBackendOps SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither: this backend never dithers
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
};
