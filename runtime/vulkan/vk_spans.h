// The spans the Vulkan backend draws: each primitive scan-converted on the
// CPU with the software rasteriser's edge walk, clip and line steps, one
// record per covered row (a whole rectangle, one line run), carrying what
// the fragment program needs to compute every pixel with the software
// rasteriser's arithmetic. At 1x both write the same words. Above 1x every
// primitive is drawn on the finer grid of the internal scale:
// - a triangle is walked at the internal scale (its rows and ends in scaled
//   pixels, its attributes at each scaled pixel), drawn as strips of
//   several scaled rows, each carrying the triangle's edge walk: the
//   fragment program finds its row's ends and attributes with the CPU's
//   arithmetic, so a triangle costs no more draws than at 1x;
// - a textured rectangle takes its texel at each scaled pixel (a sprite's
//   texels stay whole blocks unless filtered; a scaled rectangle's texel
//   edges and a filtered sprite's blends fall between the 1x pixels), as
//   the software rasteriser's scaled copy and the OpenGL renderer draw it;
//   a flat rectangle covers the same blocks on either grid;
// - a line is a quad one pixel wide around the segment between its end
//   pixels' centres, reaching half a pixel past each end, so both end
//   pixels are drawn whole as the console draws them and a slanted line is
//   a smooth band instead of a stair of blocks; a scaled pixel belongs to
//   it when its centre lies inside. A shaded line's colour runs along its
//   major axis as the console's steps do, on the finer grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tav_vk {

// One instance of the span program (256 bytes; attribute locations 0-15 of
// shaders/span.vert in order). A scaled triangle's strip (kSpanScaled)
// holds its vertices' attributes in lv (top), dv (middle) and bv (bottom)
// and its edge walk in walk.
struct VkSpan {
  int32_t span[4];    // px0, px1 (exclusive), y0, y1 (exclusive), VRAM pixels
  int32_t info[4];    // flags, row left, flat colour word, texture window word
  float lv0[4], lv1[4], dv0[4], dv1[4];
  int32_t tex[4];     // page x, page y, depth (0 4-bit, 1 8-bit, 2 15-bit), clut x | clut y << 16
  int32_t mod[4];     // modulation r, g, b (5-bit, 16 neutral), row width
  int32_t rect[4];    // textured rectangle x, y, w, h
  int32_t rectuv[4];  // u0, v0, u1, v1
  int32_t lim[4];     // filtered texels' range: min u, min v, max u, max v
  // Scaled triangle: top y, middle y, bottom y, top x; middle x, then the
  // 32.32 steps of the long (top to bottom), upper (top to middle) and
  // lower (middle to bottom) edges, each as high word, low word.
  int32_t walk[12];
  float bv0[4], bv1[4];
};
static_assert(sizeof(VkSpan) == 256, "instance record");

// The span program's vertex attributes: each 16 bytes at 16 x its index,
// four floats or four ints. At 1x no span is a scaled strip: the device
// gets each record's first 176 bytes (up to walk), the 1x build of the
// program reads attributes 0-10 of them.
constexpr uint32_t kSpanAttributes = 16;
constexpr uint32_t kSpanAttributes1x = 11;
constexpr uint32_t kSpanRecord1x = 16 * kSpanAttributes1x;
static_assert(offsetof(VkSpan, walk) == kSpanRecord1x, "1x record");
constexpr bool span_attribute_is_float(uint32_t i) { return (i >= 2 && i <= 5) || i >= 14; }

enum : int32_t {
  kSpanFlat = 0,
  kSpanGouraud = 1,
  kSpanTextured = 2,
  kSpanShadedTextured = 3,
  kSpanRect = 4,
  kSpanLine = 5,  // a line's quad (scaled pixels): lv0 the first pixel's centre and the delta to the last's,
                  // lv1.x half the width, info[1] the steps, info[2] and tex[0] the end colours
  kSpanRaw = 16,
  kSpanPerspective = 32,
  kSpanSemi = 64,
  kSpanMaskSet = 128,
  kSpanBilinear = 1024,
  kSpanMaskCheck = 2048,
  kSpanScaled = 4096,  // a scaled triangle's strip (scaled pixels)
  kSpanTrunc = 8192,   // a scaled strip's edge attributes truncated toward zero (Gouraud)
  kSpanFine = 16384,   // the span and its rectangle in scaled pixels (rectangles and lines above 1x)
};

// What a span asks of the span program and its pipeline, given to the
// program as constants (it keeps only what its spans take): kind, whether
// it is a scaled triangle's strip, filtered, perspective-correct, and
// whether it is semi-transparent (an opaque run is drawn without blending),
// whether it keeps masked pixels. Below kSpanVariants.
constexpr int kSpanVariants = 256;
constexpr int kVariantSemi = 64;
constexpr int span_variant(int32_t flags) {
  const int kind = flags & 7;
  const bool textured = kind >= 2 && kind <= 4;
  return kind | ((flags & kSpanScaled) ? 8 : 0) | (textured && (flags & kSpanBilinear) ? 16 : 0) |
         ((kind == 2 || kind == 3) && (flags & kSpanPerspective) ? 32 : 0) | ((flags & kSpanSemi) ? kVariantSemi : 0) |
         ((flags & kSpanMaskCheck) ? 128 : 0);
}

// The drawing state a primitive is scan-converted with.
struct SpanState {
  int clip_x1 = 0, clip_y1 = 0, clip_x2 = 1023, clip_y2 = 511;  // inclusive
  int semi_en = 0, semi_mode = 0, mask_set = 0, mask_check = 0;
  uint32_t tex_window = 0;
  int mod_r = 16, mod_g = 16, mod_b = 16, raw = 0;  // flat textured modulation, 5-bit
  int filter = 0;
  int persp = 0;
  float q[3] = {1, 1, 1};
  int scale = 1;  // the internal scale triangles are walked at (1..4)
  // Sub-pixel positions of the next triangle's vertices (16.16 VRAM
  // pixels), used above 1x; at 1x triangles take the whole pixels.
  int precise = 0;
  int px16[3] = {}, py16[3] = {};
};

// The 1x pixels a primitive's spans cover (inclusive; valid 0 when none).
struct SpanBox {
  int valid = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  void add(int ax0, int ay0, int ax1, int ay1);
};

// Each appends the primitive's spans to out and grows box by them.
void spans_flat_triangle(const SpanState& st, const int* x, const int* y, uint16_t colour, std::vector<VkSpan>& out,
                         SpanBox& box);
void spans_gouraud_triangle(const SpanState& st, const int* x, const int* y, const uint16_t* c,
                            std::vector<VkSpan>& out, SpanBox& box);
// colours null: flat textured (the state's modulation); else 24-bit colours.
void spans_textured_triangle(const SpanState& st, const int* x, const int* y, const int* u, const int* v,
                             const uint32_t* colours, int clut_x, int clut_y, int texpage, int raw,
                             std::vector<VkSpan>& out, SpanBox& box);
void spans_flat_rect(const SpanState& st, int x, int y, int w, int h, uint16_t colour, std::vector<VkSpan>& out,
                     SpanBox& box);
// Scaled form; a sprite is u1 = u0 + w, v1 = v0 + h with its own limits.
void spans_textured_rect(const SpanState& st, int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                         int clut_y, int texpage, bool sprite, std::vector<VkSpan>& out, SpanBox& box);
void spans_line(const SpanState& st, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool shaded,
                std::vector<VkSpan>& out, SpanBox& box);

}  // namespace tav_vk
