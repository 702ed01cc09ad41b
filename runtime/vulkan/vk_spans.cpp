// Scan conversion of the Vulkan backend's primitives into spans (see
// vk_spans.h): the software rasteriser's edge walk and attribute table for
// triangles, its clip for rectangles and its line steps for lines.
#include "vk_spans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/sw_renderer.h"
#include "gpu/triangle_walk.h"

namespace tav_vk {

void SpanBox::add(int ax0, int ay0, int ax1, int ay1) {
  if (!valid) {
    valid = 1, x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
    return;
  }
  x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
}

namespace {

VkSpan blank(const SpanState& st, int32_t kind) {
  VkSpan s;
  std::memset(&s, 0, sizeof s);
  int32_t f = kind;
  if (st.semi_en) f |= kSpanSemi | (st.semi_mode & 3) << 8;
  if (st.mask_set) f |= kSpanMaskSet;
  if (st.mask_check) f |= kSpanMaskCheck;
  s.info[0] = f;
  s.info[3] = static_cast<int32_t>(st.tex_window);
  s.mod[0] = st.mod_r, s.mod[1] = st.mod_g, s.mod[2] = st.mod_b, s.mod[3] = 1;
  s.lim[2] = s.lim[3] = 255;
  return s;
}

void set_tex(VkSpan& s, int texpage, int clut_x, int clut_y) {
  s.tex[0] = (texpage & 15) * 64;
  s.tex[1] = (texpage & 16) ? 256 : 0;
  const int depth = (texpage >> 7) & 3;
  s.tex[2] = depth > 2 ? 2 : depth;
  s.tex[3] = (clut_x & 0xFFFF) | (clut_y & 511) << 16;
}

int floor_div(int a, int k) { return a >= 0 ? a / k : -((-a + k - 1) / k); }

void push(const VkSpan& s, std::vector<VkSpan>& out, SpanBox& box) {
  out.push_back(s);
  box.add(s.span[0], s.span[2], s.span[1] - 1, s.span[3] - 1);
}

// The rows of a 1x triangle, each a span carrying its row's attributes.
void triangle_rows(const SpanState& st, const int* x, const int* y, const float (*attr)[8], int na, bool trunc,
                   const VkSpan& tmpl, std::vector<VkSpan>& out, SpanBox& box) {
  tav_gpu::walk_triangle_rows(x, y, attr, na, trunc, st.clip_y1, st.clip_y2,
                              [&](int row, int left, int right, const float* lv, const float* rv) {
                                const int px0 = std::max(left, st.clip_x1), px1 = std::min(right, st.clip_x2 + 1);
                                if (px0 >= px1) return;
                                VkSpan s = tmpl;
                                s.span[0] = px0, s.span[1] = px1, s.span[2] = row, s.span[3] = row + 1;
                                s.info[1] = left;
                                s.mod[3] = std::max(right - left, 1);
                                float* l[8] = {&s.lv0[0], &s.lv0[1], &s.lv0[2], &s.lv0[3],
                                               &s.lv1[0], &s.lv1[1], &s.lv1[2], &s.lv1[3]};
                                float* d[8] = {&s.dv0[0], &s.dv0[1], &s.dv0[2], &s.dv0[3],
                                               &s.dv1[0], &s.dv1[1], &s.dv1[2], &s.dv1[3]};
                                for (int i = 0; i < na; ++i) *l[i] = lv[i], *d[i] = rv[i] - lv[i];
                                out.push_back(s);
                                box.add(px0, row, px1 - 1, row);
                              });
}

// The 1x rows a strip of a scaled triangle spans: a strip costs one draw
// however many rows it has, and its fragments outside their row's span
// (the rectangle around the slanted edges) are shaded only to be dropped.
constexpr int kStrip1xRows = 4;

void put_step(int64_t step, int32_t* w) {
  w[0] = static_cast<int32_t>(step >> 32);
  w[1] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(step)));
}

// Above 1x the vertices and the drawing area are scaled and the triangle
// walked on the scaled grid, its rows gathered into strips. Each strip
// carries the walk (the sorted vertices, their attributes and the edges'
// steps) from which the fragment program derives its row's ends and
// attributes exactly as the walk does (tav_gpu::walk_triangle_rows); the
// strip is the bounding rectangle of its rows' clipped spans.
void triangle_scaled(const SpanState& st, const int* x, const int* y, const float (*attr)[8], int na, bool trunc,
                     const VkSpan& tmpl, std::vector<VkSpan>& out, SpanBox& box) {
  const int k = st.scale;
  // Sub-pixel vertices land on the nearest scaled pixel corner.
  auto place = [&](int whole, int p16) {
    if (!st.precise) return whole * k;
    const int64_t p = static_cast<int64_t>(k) * p16;
    return p >= 0 ? static_cast<int>((p + 32768) >> 16) : -static_cast<int>((32768 - p) >> 16);
  };
  const int sx[3] = {place(x[0], st.px16[0]), place(x[1], st.px16[1]), place(x[2], st.px16[2])};
  const int sy[3] = {place(y[0], st.py16[0]), place(y[1], st.py16[1]), place(y[2], st.py16[2])};
  const int cx1 = st.clip_x1 * k, cx2 = (st.clip_x2 + 1) * k - 1;
  const int cy1 = st.clip_y1 * k, cy2 = (st.clip_y2 + 1) * k - 1;
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int a, int b) { return sy[a] < sy[b]; });
  const int top = order[0], mid = order[1], bot = order[2];
  if (sy[top] == sy[bot]) return;
  VkSpan w = tmpl;
  w.info[0] |= kSpanScaled | (trunc ? kSpanTrunc : 0);
  w.walk[0] = sy[top], w.walk[1] = sy[mid], w.walk[2] = sy[bot], w.walk[3] = sx[top];
  w.walk[4] = sx[mid];
  put_step(tav_gpu::walk_edge(sx, sy, top, bot).step, &w.walk[6]);
  put_step(tav_gpu::walk_edge(sx, sy, top, mid).step, &w.walk[8]);
  put_step(tav_gpu::walk_edge(sx, sy, mid, bot).step, &w.walk[10]);
  float* dst[3][2] = {{w.lv0, w.lv1}, {w.dv0, w.dv1}, {w.bv0, w.bv1}};
  for (int v = 0; v < 3 && na; ++v)
    for (int i = 0; i < na; ++i) dst[v][i >> 2][i & 3] = attr[order[v]][i];
  const int rows = kStrip1xRows * k;
  int strip = 0, x0 = 0, x1 = 0, r0 = 0, r1 = -1;  // the open strip; r1 < r0 when none
  auto emit = [&] {
    if (r1 < r0) return;
    VkSpan s = w;
    s.span[0] = x0, s.span[1] = x1, s.span[2] = r0, s.span[3] = r1 + 1;
    out.push_back(s);
    box.add(floor_div(x0, k), floor_div(r0, k), floor_div(x1 - 1, k), floor_div(r1, k));
    r1 = r0 - 1;
  };
  tav_gpu::walk_triangle_rows(sx, sy, nullptr, 0, false, cy1, cy2, [&](int row, int left, int right, const float*,
                                                                        const float*) {
    const int px0 = std::max(left, cx1), px1 = std::min(right, cx2 + 1);
    if (px0 >= px1) return;
    const int id = floor_div(row, rows);
    if (r1 >= r0 && id != strip) emit();
    if (r1 < r0) {
      strip = id, x0 = px0, x1 = px1, r0 = r1 = row;
      return;
    }
    x0 = std::min(x0, px0), x1 = std::max(x1, px1), r1 = row;
  });
  emit();
}

void triangle(const SpanState& st, const int* x, const int* y, const float (*attr)[8], int na, bool trunc,
              const VkSpan& tmpl, std::vector<VkSpan>& out, SpanBox& box) {
  if (st.scale > 1) triangle_scaled(st, x, y, attr, na, trunc, tmpl, out, box);
  else triangle_rows(st, x, y, attr, na, trunc, tmpl, out, box);
}

// A rectangle clipped to the drawing area; fine: the span in scaled pixels
// (the rectangle record too, when the span carries one).
void rect(const SpanState& st, int x, int y, int w, int h, VkSpan s, std::vector<VkSpan>& out, SpanBox& box,
          bool fine = false) {
  const int x0 = std::max(x, st.clip_x1), x1 = std::min(x + w - 1, st.clip_x2);
  const int y0 = std::max(y, st.clip_y1), y1 = std::min(y + h - 1, st.clip_y2);
  if (x0 > x1 || y0 > y1) return;
  const int k = fine ? st.scale : 1;
  s.span[0] = k * x0, s.span[1] = k * (x1 + 1), s.span[2] = k * y0, s.span[3] = k * (y1 + 1);
  if (fine) s.info[0] |= kSpanFine;
  out.push_back(s);
  box.add(x0, y0, x1, y1);
}

}  // namespace

void spans_flat_triangle(const SpanState& st, const int* x, const int* y, uint16_t colour, std::vector<VkSpan>& out,
                         SpanBox& box) {
  VkSpan s = blank(st, kSpanFlat);
  s.info[2] = colour;
  triangle(st, x, y, nullptr, 0, false, s, out, box);
}

void spans_gouraud_triangle(const SpanState& st, const int* x, const int* y, const uint16_t* c,
                            std::vector<VkSpan>& out, SpanBox& box) {
  float attr[3][8] = {};
  for (int i = 0; i < 3; ++i) {
    attr[i][0] = static_cast<float>(c[i] & 31);
    attr[i][1] = static_cast<float>((c[i] >> 5) & 31);
    attr[i][2] = static_cast<float>((c[i] >> 10) & 31);
  }
  triangle(st, x, y, attr, 3, true, blank(st, kSpanGouraud), out, box);
}

void spans_textured_triangle(const SpanState& st, const int* x, const int* y, const int* u, const int* v,
                             const uint32_t* colours, int clut_x, int clut_y, int texpage, int raw,
                             std::vector<VkSpan>& out, SpanBox& box) {
  const int64_t a2 = (static_cast<int64_t>(x[1]) - x[0]) * (static_cast<int64_t>(y[2]) - y[0]) -
                     (static_cast<int64_t>(x[2]) - x[0]) * (static_cast<int64_t>(y[1]) - y[0]);
  if (a2 == 0) return;
  VkSpan s = blank(st, colours ? kSpanShadedTextured : kSpanTextured);
  set_tex(s, texpage, clut_x, clut_y);
  if (raw) s.info[0] |= kSpanRaw;
  if (st.persp) s.info[0] |= kSpanPerspective;
  if (st.filter) {
    s.info[0] |= kSpanBilinear;
    sw_triangle_uv_limits(x, y, u, v, st.persp, s.lim);
  }
  // Per vertex: u, v (times q under perspective), q, r, g, b, plain u, v.
  float attr[3][8] = {};
  for (int i = 0; i < 3; ++i) {
    const float q = st.persp ? st.q[i] : 1.0f;
    const float fu = static_cast<float>(u[i]), fv = static_cast<float>(v[i]);
    attr[i][0] = st.persp ? fu * q : fu;
    attr[i][1] = st.persp ? fv * q : fv;
    attr[i][2] = q;
    if (colours) {
      attr[i][3] = static_cast<float>((colours[i] >> 3) & 31);
      attr[i][4] = static_cast<float>((colours[i] >> 11) & 31);
      attr[i][5] = static_cast<float>((colours[i] >> 19) & 31);
    }
    attr[i][6] = fu;
    attr[i][7] = fv;
  }
  triangle(st, x, y, attr, 8, false, s, out, box);
}

void spans_flat_rect(const SpanState& st, int x, int y, int w, int h, uint16_t colour, std::vector<VkSpan>& out,
                     SpanBox& box) {
  VkSpan s = blank(st, kSpanFlat);
  s.info[2] = colour;
  rect(st, x, y, w, h, s, out, box);
}

void spans_textured_rect(const SpanState& st, int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                         int clut_y, int texpage, bool sprite, std::vector<VkSpan>& out, SpanBox& box) {
  if (w < 1 || h < 1) return;
  VkSpan s = blank(st, kSpanRect);
  set_tex(s, texpage, clut_x, clut_y);
  if (st.raw) s.info[0] |= kSpanRaw;
  if (st.filter) {
    s.info[0] |= kSpanBilinear;
    if (sprite) sw_rect_uv_limits(u0, u0 + w, w, v0, v0 + h, h, s.lim);
    else sw_rect_uv_limits(u0, u1, u1 - u0, v0, v1, v1 - v0, s.lim);
  }
  // Above 1x the texel is taken at each scaled pixel of the scaled
  // rectangle.
  const int k = st.scale;
  s.rect[0] = k * x, s.rect[1] = k * y, s.rect[2] = k * w, s.rect[3] = k * h;
  s.rectuv[0] = u0, s.rectuv[1] = v0, s.rectuv[2] = u1, s.rectuv[3] = v1;
  rect(st, x, y, w, h, s, out, box, k > 1);
}

namespace {

// The 1x pixels of a line along its major axis that one span of its quad
// covers above 1x: a span is the bounding rectangle of the quad over that
// stretch, and the fragments in it outside the quad are dropped.
constexpr int kLinePiece1x = 4;

// A line above 1x: its quad cut along the major axis into pieces of
// kLinePiece1x pixels, each span the quad's extent over its piece (so that
// a scaled pixel lies in at most one of the line's spans), clipped to the
// drawing area.
void line_quad(const SpanState& st, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, std::vector<VkSpan>& out,
               SpanBox& box) {
  const int k = st.scale;
  const double half = k / 2.0;
  const double cx = k * x0 + half, cy = k * y0 + half;
  const double dx = static_cast<double>(k) * (x1 - x0), dy = static_cast<double>(k) * (y1 - y0);
  const double len = std::sqrt(dx * dx + dy * dy);
  // Along the segment (e) and across it (n); a dot is a square.
  const double ex = len > 0 ? dx / len : 1.0, ey = len > 0 ? dy / len : 0.0;
  const double nx = -ey, ny = ex;
  const double px[4] = {cx - (ex + nx) * half, cx - (ex - nx) * half, cx + dx + (ex - nx) * half,
                        cx + dx + (ex + nx) * half};
  const double py[4] = {cy - (ey + ny) * half, cy - (ey - ny) * half, cy + dy + (ey - ny) * half,
                        cy + dy + (ey + ny) * half};
  VkSpan tmpl = blank(st, kSpanLine);
  tmpl.info[0] |= kSpanFine;
  tmpl.info[1] = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
  tmpl.info[2] = c0;
  tmpl.tex[0] = c1;
  tmpl.lv0[0] = static_cast<float>(cx), tmpl.lv0[1] = static_cast<float>(cy);
  tmpl.lv0[2] = static_cast<float>(dx), tmpl.lv0[3] = static_cast<float>(dy);
  tmpl.lv1[0] = static_cast<float>(half);
  // Major axis a (0 x, 1 y), minor b.
  const bool xmajor = std::abs(dx) >= std::abs(dy);
  const double* A = xmajor ? px : py;
  const double* B = xmajor ? py : px;
  const double amin = std::min({A[0], A[1], A[2], A[3]}), amax = std::max({A[0], A[1], A[2], A[3]});
  // The drawing area in scaled pixels, inclusive.
  const int clip_a0 = k * (xmajor ? st.clip_x1 : st.clip_y1), clip_a1 = k * ((xmajor ? st.clip_x2 : st.clip_y2) + 1) - 1;
  const int clip_b0 = k * (xmajor ? st.clip_y1 : st.clip_x1), clip_b1 = k * ((xmajor ? st.clip_y2 : st.clip_x2) + 1) - 1;
  // Scaled pixels whose centre lies in [amin, amax].
  const int first = std::max(static_cast<int>(std::ceil(amin - 0.5)), clip_a0);
  const int last = std::min(static_cast<int>(std::floor(amax - 0.5)), clip_a1);
  const int step = kLinePiece1x * k;
  for (int a0 = first; a0 <= last; a0 += step) {
    const int a1 = std::min(a0 + step - 1, last);
    // The quad's minor extent over the centres a0 + 0.5 .. a1 + 0.5: its
    // corners in the slab and where its edges cross the slab's sides.
    const double lo_a = a0 + 0.5, hi_a = a1 + 0.5;
    double bmin = 1e30, bmax = -1e30;
    auto take = [&](double b) { bmin = std::min(bmin, b), bmax = std::max(bmax, b); };
    static const int kEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (int i = 0; i < 4; ++i)
      if (A[i] >= lo_a && A[i] <= hi_a) take(B[i]);
    for (const auto& e : kEdges) {
      const double a_p = A[e[0]], a_q = A[e[1]];
      if (a_p == a_q) continue;
      for (const double side : {lo_a, hi_a}) {
        const double t = (side - a_p) / (a_q - a_p);
        if (t >= 0 && t <= 1) take(B[e[0]] + t * (B[e[1]] - B[e[0]]));
      }
    }
    if (bmin > bmax) continue;
    const int b0 = std::max(static_cast<int>(std::ceil(bmin - 0.5)), clip_b0);
    const int b1 = std::min(static_cast<int>(std::floor(bmax - 0.5)), clip_b1);
    if (b0 > b1) continue;
    VkSpan s = tmpl;
    const int sx0 = xmajor ? a0 : b0, sx1 = xmajor ? a1 : b1, sy0 = xmajor ? b0 : a0, sy1 = xmajor ? b1 : a1;
    s.span[0] = sx0, s.span[1] = sx1 + 1, s.span[2] = sy0, s.span[3] = sy1 + 1;
    out.push_back(s);
    box.add(floor_div(sx0, k), floor_div(sy0, k), floor_div(sx1, k), floor_div(sy1, k));
  }
}

}  // namespace

void spans_line(const SpanState& st, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool shaded,
                std::vector<VkSpan>& out, SpanBox& box) {
  if (st.scale > 1) return line_quad(st, x0, y0, c0, x1, y1, shaded ? c1 : c0, out, box);
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const int L = std::max({dx, dy, 1});
  int e = dx - dy, x = x0, y = y0;
  const VkSpan tmpl = blank(st, kSpanFlat);
  const size_t first = out.size();
  for (int k = 0;; ++k) {
    uint16_t c = c0;
    if (shaded) {
      int ch[3];
      for (int i = 0; i < 3; ++i) {
        const int a = (c0 >> (5 * i)) & 31, b = (c1 >> (5 * i)) & 31;
        ch[i] = a + (k * (b - a)) / L;
      }
      c = static_cast<uint16_t>(ch[0] | ch[1] << 5 | ch[2] << 10);
    }
    if (x >= st.clip_x1 && x <= st.clip_x2 && y >= st.clip_y1 && y <= st.clip_y2 && x >= 0 && x < 1024 && y >= 0 &&
        y < 512) {
      // Runs of one colour along a row become one span.
      VkSpan* last = out.size() > first ? &out.back() : nullptr;
      if (last && last->span[2] == y && last->info[2] == c && last->span[1] == x) {
        last->span[1] = x + 1;
        box.add(x, y, x, y);
      } else if (last && last->span[2] == y && last->info[2] == c && last->span[0] == x + 1) {
        last->span[0] = x;
        box.add(x, y, x, y);
      } else {
        VkSpan s = tmpl;
        s.info[2] = c;
        s.span[0] = x, s.span[1] = x + 1, s.span[2] = y, s.span[3] = y + 1;
        push(s, out, box);
      }
    }
    if (x == x1 && y == y1) break;
    const int d = 2 * e;
    if (d >= -dy) e -= dy, x += sx;
    if (d <= dx) e += dx, y += sy;
  }
}

}  // namespace tav_vk
