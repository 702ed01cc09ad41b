// The GLSL programs of the OpenGL renderer.
//
// Drawing works on spans: the CPU scan-converts a primitive with the same
// integer edge walk as the software rasteriser and keeps each row (or a
// whole rectangle, or one line point) as a record of the row table; the GPU
// draws the primitive as one quad over the rows' bounding box, and each
// fragment finds its row's record, leaves the pixels outside its span and
// computes colour, texel and blending with the software rasteriser's
// arithmetic, so that at 1x both write the same words and at higher scales
// the GPU fills the larger surface the same way.
#pragma once

namespace tav_gl {

// Vertex record of the draw program (one primitive, six vertices of its
// quad, 144 bytes):
//   location 0 ivec4 box    x0, x1, y0, y1 (exclusive), target pixels
//   location 1 ivec4 info   flags, first row record, row step (1 a record
//                           per row, 0 one record for the whole box), flat colour word
//   location 2 ivec4 tex    page x, page y, depth (0 4-bit, 1 8-bit, 2 15-bit), clut x | clut y << 16
//   location 3 ivec4 rect   rectangle origin X, Y and extents W, H (target pixels)
//   location 4 ivec4 rectuv u0, v0, du, dv
//   location 5 ivec4 mod    modulation r, g, b (5-bit, 16 neutral), texture window word
//   location 6 ivec4 lim    filtered texels' range: min u, min v, max u, max v
//   location 7 vec4 dep     precise 3D triangles: the plane of 1/SZ, d/dx,
//                           d/dy, its value at the reference point, and the depth scale
//   location 8 ivec4 ref    the plane's reference point x, y
// Row record (the buffer texture u_rows, six RGBA32I texels a row, floats
// by their bits): px0, px1 (exclusive), row left, row width; lv0, lv1
// (row-start attributes); dv0, dv1 (row deltas); the plane of 1/SZ at
// (row left, row).
// flags: bits 0-2 kind (0 flat, 1 Gouraud, 2 textured, 3 shaded textured,
// 4 textured rectangle), bit 4 raw texture, bit 5 perspective, bit 6 semi-
// transparency on, bit 7 mask set, bits 8-9 semi mode, bit 10 bilinear,
// bit 11 perspective colour (the colours come multiplied by 1/SZ), bit 12
// depth-buffered (the corners carry depth 1 - scale / SZ, nearer by
// u_zbias in the colour pass).
// bits 13-14 the filter drawn over bilinear's limits (1 stable, 2 edge-directed).
// bit 15 dithered: the colour comes at full precision (Gouraud attributes
// exact along the edges, shaded textured attributes in 8-bit units) and
// the dither stage brings it to 5 bits.
// bit 16 texture level of detail: a minified texture is averaged over the
// pixel's footprint, up to u_aniso samples along its long axis.
// The modulation colour (location 5) is in 8-bit units, 128 neutral.
constexpr int kRowTexels = 6;
constexpr const char* kDrawVs = R"(#version 330 core
layout(location = 0) in ivec4 a_box;
layout(location = 1) in ivec4 a_info;
layout(location = 2) in ivec4 a_tex;
layout(location = 3) in ivec4 a_rect;
layout(location = 4) in ivec4 a_rectuv;
layout(location = 5) in ivec4 a_mod;
layout(location = 6) in ivec4 a_lim;
layout(location = 7) in vec4 a_dep;
layout(location = 8) in ivec4 a_ref;
uniform vec2 u_size;
uniform ivec2 u_origin;  // the target's first pixel on the whole surface (tiles)
uniform float u_zbias;
flat out ivec4 v_info;
flat out int v_row0;  // the record of row 0 (when the step is 1)
flat out ivec4 v_tex, v_rect, v_rectuv, v_mod, v_lim;
flat out vec4 v_dep;
flat out ivec2 v_ybox;  // the box's rows y0, y1 (exclusive)
void main() {
  // The quad's two triangles: corners 0 1 2 and 1 3 2 of the box.
  const int kCorner[6] = int[6](0, 1, 2, 1, 3, 2);
  int c = kCorner[gl_VertexID % 6];
  int sx = (c & 1) != 0 ? a_box.y : a_box.x;
  int sy = (c & 2) != 0 ? a_box.w : a_box.z;
  float x = float(sx - u_origin.x);
  float y = float(sy - u_origin.y);
  float z = 0.0;
  if ((a_info.x & 4096) != 0) {
    // 1/SZ is affine on the screen, so the corners' depths interpolate to
    // the exact value at every pixel centre.
    float w = a_dep.z + a_dep.x * float(sx - a_ref.x) + a_dep.y * float(sy - a_ref.y);
    z = (1.0 - a_dep.w * w / (1.0 - u_zbias)) * 2.0 - 1.0;
  }
  gl_Position = vec4(x / u_size.x * 2.0 - 1.0, y / u_size.y * 2.0 - 1.0, z, 1.0);
  v_dep = a_dep;
  v_info = a_info;
  v_row0 = a_info.y - a_info.z * a_box.z;
  v_tex = a_tex; v_rect = a_rect; v_rectuv = a_rectuv; v_mod = a_mod; v_lim = a_lim;
  v_ybox = a_box.zw;
}
)";

// The draw program is built once per set of features a batch uses (the
// F_ names below, each defined 0 or 1 ahead of kDrawFs): a software
// rasteriser such as llvmpipe runs every path a fragment program holds for
// every fragment, so a batch of flat spans must not pay for the filters.
// Within a program the span's flags still choose, so any program whose
// features cover a batch's spans draws the same words.
enum DrawFeature : int {
  kFeatFlat = 1 << 0,
  kFeatGouraud = 1 << 1,
  kFeatTexTri = 1 << 2,    // kinds 2 and 3
  kFeatShadedTex = 1 << 3,  // kind 3
  kFeatTexRect = 1 << 4,
  kFeatBilinear = 1 << 5,
  kFeatStable = 1 << 6,
  kFeatEdge = 1 << 7,
  kFeatPersp = 1 << 8,
  kFeatDither = 1 << 9,
  kFeatColPersp = 1 << 10,
  kFeatLod = 1 << 11,
  kDrawFeatureCount = 12
};
constexpr const char* kDrawFeatureNames[kDrawFeatureCount] = {
    "F_FLAT", "F_GOURAUD", "F_TEXTRI", "F_SHADEDTEX", "F_TEXRECT", "F_BILINEAR",
    "F_STABLE", "F_EDGE", "F_PERSP", "F_DITHER", "F_COLPERSP", "F_LOD"};

// Follows "#version 330 core", the feature defines and kRowTexels.
constexpr const char* kDrawFs = R"(
flat in ivec4 v_info;
flat in int v_row0;
flat in ivec4 v_tex, v_rect, v_rectuv, v_mod, v_lim;
flat in vec4 v_dep;
flat in ivec2 v_ybox;
uniform usampler2D u_vram;
uniform isamplerBuffer u_rows;  // the row records (six texels a row)
uniform float u_aoff;  // the filter's sampling offset at this scale
// 0 every fragment (dual-source blending), 1 only fragments that do not
// blend, 2 only fragments that blend.
uniform int u_pass;
// Light-source marks (stencil only): 1 keeps the fragments that blend
// additively (modes 1 and 3), 2 the ones that do not blend.
uniform int u_mark;
uniform ivec2 u_origin;
// Dithering: 0 off, 1 on the native pixel grid, 2 on the target's pixels;
// u_dscale is the target's scale.
uniform int u_dither;
uniform int u_dscale;
uniform int u_aniso;  // level of detail: samples along the footprint's long axis, 1..16
layout(location = 0, index = 0) out vec4 o_col;
layout(location = 0, index = 1) out vec4 o_fac;

int tdiv(int a, int b) {
  int q = abs(a) / abs(b);
  return ((a < 0) != (b < 0)) ? -q : q;
}
int word(int x, int y) { return int(texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r); }
int native_fetch(int u, int v);
// A replacement texture (texture replacement) covers the texels from
// u_hd_src.xy, u_hd_src.zw of them, with u_hd_size pixels. Mode 1: its
// colour, alpha 0 a hole, the native texel's semi-transparency bit; mode 2
// (a DuckStation-layout image): alpha below 128 a hole, never
// semi-transparent; mode 3 (its semi-transparent file): alpha 0 a hole,
// alpha up to 242 semi-transparent; mode 5: its red channel indexes the
// draw's palette.
uniform int u_hd_mode;
uniform vec4 u_hd_src;
uniform vec2 u_hd_size;
uniform sampler2D u_hd;
int hd_fetch(int u, int v) {
  vec2 at = (vec2(float(u), float(v)) + 0.5 - u_hd_src.xy) / u_hd_src.zw * u_hd_size;
  ivec2 px = clamp(ivec2(floor(at)), ivec2(0), ivec2(u_hd_size) - 1);
  vec4 c = texelFetch(u_hd, px, 0);
  int cx = v_tex.w & 0xFFFF, cy = v_tex.w >> 16;
  if (u_hd_mode == 5) {
    if (c.a < 0.5) return 0;
    return word(cx + int(c.r * 255.0 + 0.5), cy);
  }
  int a8 = int(c.a * 255.0 + 0.5);
  if (a8 == 0 || (u_hd_mode == 2 && a8 < 128)) return 0;
  ivec3 c8 = ivec3(c.rgb * 255.0 + 0.5);
  int t = (c8.r >> 3) | ((c8.g >> 3) << 5) | ((c8.b >> 3) << 10);
  if (u_hd_mode == 1) t |= native_fetch(u, v) & 0x8000;
  if (u_hd_mode == 3 && a8 <= 242) t |= 0x8000;
  if (u_hd_mode == 4 && a8 < 255) t |= 0x8000;
  return t == 0 ? 1 : t;  // opaque black stays drawn (0 would be a hole)
}
int fetch(int u, int v) {
  int tw = v_mod.w;
  int mx = tw & 31, my = (tw >> 5) & 31, ox = (tw >> 10) & 31, oy = (tw >> 15) & 31;
  u = ((u & 255) & (~(mx * 8) & 255)) | ((ox & mx) * 8);
  v = ((v & 255) & (~(my * 8) & 255)) | ((oy & my) * 8);
  if (u_hd_mode != 0) return hd_fetch(u, v);
  return native_fetch(u, v);
}
// A texture bank stands in for VRAM: its words sit where VRAM's would
// (rows as VRAM rows), clamped to its size. Mode 0 no bank, 1 the bank
// holds the palette too, 2 the palette is read from VRAM.
uniform usampler2D u_bank;
uniform int u_bank_mode;
uniform ivec2 u_bank_size;
int bank_word(int x, int y) {
  ivec2 at = clamp(ivec2(x & 1023, y & 511), ivec2(0), u_bank_size - 1);
  return int(texelFetch(u_bank, at, 0).r);
}
// One word fetch and, for 4- and 8-bit texels, one CLUT fetch, the same
// for every depth (a program runs every branch a fragment holds).
int native_fetch(int u, int v) {
  int d = v_tex.z, sh = 2 - d, bits = 4 << d;
  int wx = v_tex.x + (u >> sh), wy = v + v_tex.y;
  int w = u_bank_mode != 0 ? bank_word(wx, wy) : word(wx, wy);
  int index = (w >> ((u & ((1 << sh) - 1)) * bits)) & ((1 << bits) - 1);
  int cx = (v_tex.w & 0xFFFF) + index, cy = v_tex.w >> 16;
  int c = u_bank_mode == 1 ? bank_word(cx, cy) : word(cx, cy);
  return d == 2 ? w : c;
}
// a / b truncated, for |a / b| < 32 and 0 < b < 2^17 (a Gouraud
// channel's step across its row): the float quotient errs by less than
// 2^-17, less than the 1 / b by which the exact one misses any whole number
// it is not.
int qdiv(int a, int b) { return int(float(a) / float(b)); }
int clamp_lim(int c, int lo, int hi) {
  int base = c & ~255;
  if (c < base + lo) return lo;
  if (c >= base + hi) return hi;
  return c & 255;
}
int cu(int c, bool window) { return window ? (c & 255) : clamp_lim(c, v_lim.x, v_lim.z); }
int cv(int c, bool window) { return window ? (c & 255) : clamp_lim(c, v_lim.y, v_lim.w); }
// Bilinear texel at real coordinates: four texels weighted in 1/256 steps,
// transparent ones left out, the mask bit by weighted majority.
int fetch_bilinear(float U, float V) {
  float fU = floor(U), fV = floor(V);
  int iu = int(fU), iv = int(fV);
  int fu = int((U - fU) * 256.0), fv = int((V - fV) * 256.0);
  int nu, wu, nv, wv;
  if (fu < 128) { nu = iu - 1; wu = 128 - fu; } else { nu = iu + 1; wu = fu - 128; }
  if (fv < 128) { nv = iv - 1; wv = 128 - fv; } else { nv = iv + 1; wv = fv - 128; }
  wu = min(wu, 128);
  wv = min(wv, 128);
  bool window = (v_mod.w & 1023) != 0;
  int t00 = fetch(cu(iu, window), cv(iv, window));
  if (t00 == 0) return 0;
  int t10 = fetch(cu(nu, window), cv(iv, window)), t01 = fetch(cu(iu, window), cv(nv, window));
  int t11 = fetch(cu(nu, window), cv(nv, window));
  int w00 = (256 - wu) * (256 - wv), w10 = t10 != 0 ? wu * (256 - wv) : 0;
  int w01 = t01 != 0 ? (256 - wu) * wv : 0, w11 = t11 != 0 ? wu * wv : 0;
  int total = w00 + w10 + w01 + w11;
  int tx[4] = int[4](t00, t10, t01, t11);
  int wt[4] = int[4](w00, w10, w01, w11);
  int r = 0, g = 0, b = 0, b15 = 0;
  for (int i = 0; i < 4; ++i) {
    r += (tx[i] & 31) * wt[i];
    g += ((tx[i] >> 5) & 31) * wt[i];
    b += ((tx[i] >> 10) & 31) * wt[i];
    if ((tx[i] & 0x8000) != 0) b15 += wt[i];
  }
  int o = (r / total) | ((g / total) << 5) | ((b / total) << 10);
  if (2 * b15 >= total) o |= 0x8000;
  return o;
}
// Texels of the stable and edge-directed filters: the clamped or windowed
// fetch, 5-bit components as floats, and the nearest 15-bit colour back.
int fetch_at(ivec2 c) {
  bool window = (v_mod.w & 1023) != 0;
  return fetch(cu(c.x, window), cv(c.y, window));
}
vec3 rgb5(int t) { return vec3(float(t & 31), float((t >> 5) & 31), float((t >> 10) & 31)); }
int pack5(vec3 c) {
  ivec3 i = clamp(ivec3(floor(c + 0.5)), ivec3(0), ivec3(31));
  return i.x | (i.y << 5) | (i.z << 10);
}
// Stable filter: the nearest texel decides transparency and STP; up to
// 4 x 4 bilinear sub-samples spread over the pixel's footprint (dx, dy in
// texels per pixel), each over the texels that are opaque and share the
// nearest one's STP bit.
int fetch_stable(vec2 uv, vec2 dx, vec2 dy) {
  int e = fetch_at(ivec2(floor(uv)));
  if (e == 0) return 0;
  int stp = e & 0x8000;
  float lx = length(dx), ly = length(dy);
  int nx = clamp(int(ceil(lx)), 1, 4), ny = clamp(int(ceil(ly)), 1, 4);
  if (lx > 8.0) dx *= 8.0 / lx;
  if (ly > 8.0) dy *= 8.0 / ly;
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5) - 0.5;
      vec2 f = floor(p), fr = p - f;
      ivec2 b = ivec2(f);
      for (int k = 0; k < 4; ++k) {
        int t = fetch_at(b + ivec2(k & 1, k >> 1));
        float w = ((k & 1) != 0 ? fr.x : 1.0 - fr.x) * ((k >> 1) != 0 ? fr.y : 1.0 - fr.y);
        if (t != 0 && (t & 0x8000) == stp) {
          sum += rgb5(t) * w;
          wsum += w;
        }
      }
    }
  if (wsum <= 0.00001) return e;
  return pack5(sum / wsum) | stp;
}
// Colour distance of the edge-directed filter: luma weighs most, and a
// transparent texel against an opaque one counts as a strong edge.
float edge_d(int a, int b) {
  vec3 c = (rgb5(a) - rgb5(b)) / 31.0;
  float y = dot(c, vec3(0.299, 0.587, 0.114)), u = dot(c, vec3(-0.169, -0.331, 0.5));
  float v = dot(c, vec3(0.5, -0.419, -0.081));
  return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + (((a == 0) != (b == 0)) ? 64.0 : 0.0);
}
// Edge-directed filter for magnified texels: the nearest texel E unless an
// edge runs across the quadrant the sample lies in, which then blends E
// toward the neighbour across it near the corner.
int fetch_edge(vec2 uv, vec2 dx, vec2 dy) {
  ivec2 e0 = ivec2(floor(uv));
  int E = fetch_at(e0);
  if (E == 0) return 0;
  float fpx = abs(dx.x) + abs(dx.y), fpy = abs(dy.x) + abs(dy.y);
  if (max(fpx, fpy) >= 0.5) return E;
  vec2 fr = uv - floor(uv);
  int sx = fr.x >= 0.5 ? 1 : -1, sy = fr.y >= 0.5 ? 1 : -1;
  float lx = sx > 0 ? fr.x : 1.0 - fr.x, ly = sy > 0 ? fr.y : 1.0 - fr.y;
  int F = fetch_at(e0 + ivec2(sx, 0)), H = fetch_at(e0 + ivec2(0, sy));
  if (E == F || E == H) return E;
  int I = fetch_at(e0 + ivec2(sx, sy)), B = fetch_at(e0 + ivec2(0, -sy)), C = fetch_at(e0 + ivec2(sx, -sy));
  int D = fetch_at(e0 + ivec2(-sx, 0)), G = fetch_at(e0 + ivec2(-sx, sy)), F4 = fetch_at(e0 + ivec2(2 * sx, 0));
  int I4 = fetch_at(e0 + ivec2(2 * sx, sy)), H5 = fetch_at(e0 + ivec2(0, 2 * sy));
  int I5 = fetch_at(e0 + ivec2(sx, 2 * sy));
  float we = edge_d(E, C) + edge_d(E, G) + edge_d(I, H5) + edge_d(I, F4) + 4.0 * edge_d(H, F);
  float wi = edge_d(H, D) + edge_d(H, I5) + edge_d(F, I4) + edge_d(F, B) + 4.0 * edge_d(E, I);
  if (!(we < wi)) return E;
  int P = edge_d(E, F) <= edge_d(E, H) ? F : H;
  if (P == 0) return E;
  float t = clamp((lx + ly - 1.5) / max(fpx + fpy, 0.001) + 0.5, 0.0, 1.0);
  return pack5(mix(rgb5(E), rgb5(P), t)) | (E & 0x8000);
}
// Texture level of detail. A triangle's texel coordinates at pixel x of
// the row whose record starts at rec (the row's own attributes, so that
// the footprint across rows is exact without derivatives, which pixels
// outside the primitive's rows would spoil).
vec2 row_uv(int rec, int px, int flags) {
  ivec4 rs = texelFetch(u_rows, rec);
  vec4 L0 = intBitsToFloat(texelFetch(u_rows, rec + 1)), D0 = intBitsToFloat(texelFetch(u_rows, rec + 3));
  float f = float(px - rs.z) / float(max(rs.w, 1));
  vec2 uv = L0.xy + D0.xy * f;
#if F_PERSP
  if ((flags & 32) != 0) {
    float q = L0.z + D0.z * f;
    if (q > 1e-12) {
      uv /= q;
    } else {
      vec4 L1 = intBitsToFloat(texelFetch(u_rows, rec + 2)), D1 = intBitsToFloat(texelFetch(u_rows, rec + 4));
      uv = L1.zw + D1.zw * f;
    }
  }
#endif
  return uv;
}
// The nearest texel t replaced by the mean of the footprint (dx, dy texels
// per pixel): n samples along the major axis, each a k x k grid over a
// square box, counting only opaque texels with t's STP bit.
int lod_texel(int t, vec2 uv, vec2 dx, vec2 dy) {
  float lx = length(dx), ly = length(dy);
  float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
  if (major <= 1.0) return t;
  vec2 axis = lx >= ly ? dx : dy;
  int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
  float box = max(minor, major / float(n));
  int k = clamp(int(ceil(box)), 1, 8);
  while (k > 1 && n * k * k > 64) --k;
  int stp = t & 0x8000;
  vec3 sum = vec3(0.0);
  int count = 0;
  for (int s = 0; s < n; ++s) {
    vec2 c = uv + axis * ((float(s) + 0.5) / float(n) - 0.5);
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) {
        vec2 q = c + box * ((vec2(float(i), float(j)) + 0.5) / float(k) - 0.5);
        int e = fetch_at(ivec2(floor(q)));
        if (e != 0 && (e & 0x8000) == stp) {
          sum += rgb5(e);
          ++count;
        }
      }
  }
  if (count == 0) return t;
  return pack5(sum / float(count)) | stp;
}
// The console's 4 x 4 dither offsets, row by y, column by x, added to an
// 8-bit component before it is cut to 5 bits. The 1/256 guards values
// meant to be exact against a rounding step below them.
int dither_offset(ivec2 p) {
  const int m[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);
  ivec2 cell = (u_dither == 1 ? p / u_dscale : p) & 3;
  return m[cell.y * 4 + cell.x];
}
int dither(vec3 c8, ivec2 p) {
  float d = float(dither_offset(p)) + 1.0 / 256.0;
  ivec3 k = clamp(ivec3(floor((clamp(c8, 0.0, 255.0) + d) / 8.0)), ivec3(0), ivec3(31));
  return k.x | (k.y << 5) | (k.z << 10);
}
int modulate(int t, int mr, int mg, int mb) {
  int r = min(((t & 31) * mr) >> 4, 31);
  int g = min((((t >> 5) & 31) * mg) >> 4, 31);
  int b = min((((t >> 10) & 31) * mb) >> 4, 31);
  return r | (g << 5) | (b << 10);
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) + u_origin;
  // The pixel's row record: outside its span the pixel is left (the
  // filters that take derivatives leave it at the end, so that their
  // neighbours in the pixel quad still compute).
  int rec = (v_row0 + v_info.z * p.y) * kRowTexels;
  ivec4 rs = texelFetch(u_rows, rec);
  bool outside = p.x < rs.x || p.x >= rs.y;
#if !(F_STABLE || F_EDGE)
  if (outside) discard;
#endif
  int flags = v_info.x;
  int kind = flags & 7;
#if F_GOURAUD || F_TEXTRI
  vec4 L0 = intBitsToFloat(texelFetch(u_rows, rec + 1)), D0 = intBitsToFloat(texelFetch(u_rows, rec + 3));
#endif
#if F_PERSP || F_SHADEDTEX
  vec4 L1 = intBitsToFloat(texelFetch(u_rows, rec + 2)), D1 = intBitsToFloat(texelFetch(u_rows, rec + 4));
#endif
#if F_COLPERSP
  float depz = intBitsToFloat(texelFetch(u_rows, rec + 5).x);
#endif
  int fx = p.x - rs.z;
  float ffx = float(fx);
  float width = float(rs.w);
  int c = 0;
  bool stp = false;
  bool textured = kind >= 2;
#if F_DITHER
  bool dithered = (flags & 32768) != 0 && u_dither != 0;
#else
  const bool dithered = false;
#endif
#if F_FLAT
  if (kind == 0) c = v_info.w;
#endif
#if F_GOURAUD
  if (kind == 1) {
    if (dithered) {
#if F_COLPERSP
      float w = (flags & 2048) != 0 ? depz + v_dep.x * ffx : 1.0;
#else
      const float w = 1.0;
#endif
      c = dither((L0.xyz + D0.xyz * ffx / width) * 8.0 / w, p);
#if F_COLPERSP
    } else if ((flags & 2048) != 0) {
      float w = depz + v_dep.x * ffx;
      int r = clamp(int((L0.x + D0.x * ffx / width) / w), 0, 31);
      int g = clamp(int((L0.y + D0.y * ffx / width) / w), 0, 31);
      int b = clamp(int((L0.z + D0.z * ffx / width) / w), 0, 31);
      c = r | (g << 5) | (b << 10);
#endif
    } else {
      int r = clamp(int(L0.x) + qdiv(int(D0.x) * fx, rs.w), 0, 31);
      int g = clamp(int(L0.y) + qdiv(int(D0.y) * fx, rs.w), 0, 31);
      int b = clamp(int(L0.z) + qdiv(int(D0.z) * fx, rs.w), 0, 31);
      c = r | (g << 5) | (b << 10);
    }
  }
#endif
#if F_TEXRECT || F_TEXTRI
  if (textured) {
    int t = 0;
#if F_BILINEAR
    bool bilinear = (flags & 1024) != 0;
#endif
#if F_STABLE || F_EDGE
    int fmode = (flags >> 13) & 3;  // 1 stable, 2 edge-directed (over bilinear's limits)
#endif
#if F_TEXRECT
    if (kind == 4) {
      int j = p.x - v_rect.x, i = p.y - v_rect.y;
#if F_BILINEAR || F_STABLE || F_EDGE
      vec2 ruv = vec2(float(v_rectuv.x) + float(v_rectuv.z) * float(j) / float(v_rect.z) + u_aoff,
                      float(v_rectuv.y) + float(v_rectuv.w) * float(i) / float(v_rect.w) + u_aoff);
      vec2 rdx = vec2(float(v_rectuv.z) / float(v_rect.z), 0.0), rdy = vec2(0.0, float(v_rectuv.w) / float(v_rect.w));
#endif
#if F_STABLE
      if (fmode == 1)
        t = fetch_stable(ruv, rdx, rdy);
      else
#endif
#if F_EDGE
      if (fmode == 2)
        t = fetch_edge(ruv, rdx, rdy);
      else
#endif
#if F_BILINEAR
      if (bilinear)
        t = fetch_bilinear(ruv.x, ruv.y);
      else
#endif
        t = fetch((v_rectuv.x + tdiv(j * v_rectuv.z, v_rect.z)) & 255,
                  (v_rectuv.y + tdiv(i * v_rectuv.w, v_rect.w)) & 255);
#if F_LOD
      if ((flags & 65536) != 0 && t != 0) {
        vec2 d = vec2(float(v_rectuv.z) / float(v_rect.z), float(v_rectuv.w) / float(v_rect.w));
        vec2 c = vec2(float(v_rectuv.x), float(v_rectuv.y)) + d * (vec2(float(j), float(i)) + 0.5);
        t = lod_texel(t, c, vec2(d.x, 0.0), vec2(0.0, d.y));
      }
#endif
    }
#endif
#if F_TEXTRI
    if (kind != 4) {
      float U = L0.x + D0.x * ffx / width;
      float V = L0.y + D0.y * ffx / width;
#if F_PERSP
      if ((flags & 32) != 0) {
        float q = L0.z + D0.z * ffx / width;
        if (q > 1e-12) {
          U /= q;
          V /= q;
        } else {
          U = L1.z + D1.z * ffx / width;
          V = L1.w + D1.w * ffx / width;
        }
      }
#endif
#if F_STABLE || F_EDGE
      // The footprint along the row; across rows the span holds no
      // gradient, so the texels are taken as square on screen.
      vec2 tdx = vec2(dFdx(U), dFdx(V)), tdy = vec2(-tdx.y, tdx.x);
#endif
#if F_STABLE
      if (fmode == 1) t = fetch_stable(vec2(U, V) + u_aoff, tdx, tdy);
      else
#endif
#if F_EDGE
      if (fmode == 2) t = fetch_edge(vec2(U, V) + u_aoff, tdx, tdy);
      else
#endif
#if F_BILINEAR
      if (bilinear) t = fetch_bilinear(U + u_aoff, V + u_aoff);
      else
#endif
      t = fetch(int(U), int(V));
#if F_LOD
      if ((flags & 65536) != 0 && t != 0) {
        int below = p.y + 1 < v_ybox.y ? 1 : -1;
        int nrec = (v_row0 + v_info.z * (p.y + below)) * kRowTexels;
        vec2 here = vec2(U, V);
        vec2 tx = row_uv(rec, p.x + 1, flags) - here;
        vec2 ty = (row_uv(nrec, p.x, flags) - here) * float(below);
        t = lod_texel(t, here, tx, ty);
      }
#endif
    }
#endif
    if (t == 0) discard;
    stp = (t & 0x8000) != 0;
    ivec3 t5 = ivec3(t & 31, (t >> 5) & 31, (t >> 10) & 31);
    if ((flags & 16) != 0) {
      c = t & 0x7FFF;
#if F_SHADEDTEX
    } else if (dithered && kind == 3) {
#if F_COLPERSP
      float cw = (flags & 2048) != 0 ? depz + v_dep.x * ffx : 1.0;
#else
      const float cw = 1.0;
#endif
      vec3 m8 = vec3(L0.w + D0.w * ffx / width, L1.x + D1.x * ffx / width,
                     L1.y + D1.y * ffx / width) / cw;
      c = dither(vec3(t5) * clamp(m8, 0.0, 255.0) / 16.0, p);
#endif
    } else if (dithered) {
      c = dither(vec3(t5 * v_mod.xyz) / 16.0, p);
#if F_SHADEDTEX
    } else if (kind == 3) {
#if F_COLPERSP
      float cw = (flags & 2048) != 0 ? depz + v_dep.x * ffx : 1.0;
#else
      const float cw = 1.0;
#endif
      int r = clamp(int((L0.w + D0.w * ffx / width) / cw), 0, 31);
      int g = clamp(int((L1.x + D1.x * ffx / width) / cw), 0, 31);
      int b = clamp(int((L1.y + D1.y * ffx / width) / cw), 0, 31);
      c = modulate(t, r, g, b);
#endif
    } else {
      c = modulate(t, v_mod.x >> 3, v_mod.y >> 3, v_mod.z >> 3);
    }
  }
#endif
  bool semi = (flags & 64) != 0;
  bool blends = semi && (!textured || stp);
  if (u_pass == 1 && blends) discard;
  if (u_pass == 2 && !blends) discard;
  int mode = (flags >> 8) & 3;
  if (u_mark == 1 && !(blends && (mode == 1 || mode == 3))) discard;
  if (u_mark == 2 && blends) discard;
  vec3 rgb = vec3(float(c & 31), float((c >> 5) & 31), float((c >> 10) & 31)) * (8.0 / 255.0);
  bool mask;
  if (textured) mask = stp;
  else mask = !semi && (c & 0x8000) != 0;
  if ((flags & 128) != 0) mask = true;
  float fac = 0.0;
  if (blends && u_pass == 0) {
    if (mode == 0) { rgb *= 0.5; fac = 0.5; }
    else if (mode == 3) { rgb *= 0.25; fac = 1.0; }
    else fac = 1.0;
  }
#if F_STABLE || F_EDGE
  if (outside) discard;
#endif
  o_col = vec4(rgb, mask ? 1.0 : 0.0);
  o_fac = vec4(fac, fac, fac, 0.0);
}
)";

// Copies and uploads: a rectangle of target pixels fetched exactly from a
// source texture at (target - u_dst) / u_div + u_src.
constexpr const char* kBlitVs = R"(#version 330 core
uniform vec2 u_size;
uniform vec4 u_rect;  // x0, y0, x1, y1 target pixels
uniform ivec2 u_origin;
void main() {
  int c = gl_VertexID & 3;
  float x = ((c & 1) != 0 ? u_rect.z : u_rect.x) - float(u_origin.x);
  float y = ((c & 2) != 0 ? u_rect.w : u_rect.y) - float(u_origin.y);
  gl_Position = vec4(x / u_size.x * 2.0 - 1.0, y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr const char* kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_dst;
uniform ivec2 u_srcxy;
uniform int u_div;
uniform int u_stp_pass;  // 1 drops mask texels, 2 keeps only them
uniform int u_maskset;
uniform ivec2 u_origin;
out vec4 o_col;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) + u_origin;
  vec4 s = texelFetch(u_src, (p - u_dst) / u_div + u_srcxy, 0);
  bool stp = s.a >= 0.5;
  if (u_stp_pass == 1 && stp) discard;
  if (u_stp_pass == 2 && !stp) discard;
  o_col = vec4(s.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// CPU writes: the 16-bit words (already in the word texture) widened into
// the colour surface, k * 8 per component, alpha for the mask bit; the
// passes split by the mask bit as for copies.
constexpr const char* kUploadFs = R"(#version 330 core
uniform usampler2D u_words;
uniform int u_div;
uniform int u_stp_pass;
uniform ivec2 u_origin;
out vec4 o_col;
void main() {
  ivec2 p = (ivec2(gl_FragCoord.xy) + u_origin) / u_div;
  uint w = texelFetch(u_words, p, 0).r;
  bool stp = (w & 0x8000u) != 0u;
  if (u_stp_pass == 1 && stp) discard;
  if (u_stp_pass == 2 && !stp) discard;
  o_col = vec4(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u), 0.0) * (8.0 / 255.0);
  o_col.a = stp ? 1.0 : 0.0;
}
)";

// CPU writes into the word surface: the queued rectangles' words, row
// after row from u_at.w on in a buffer texture, drawn at their places (a
// texture upload into the surface would wait for every queued draw that
// samples it).
constexpr const char* kWordsFs = R"(#version 330 core
uniform usamplerBuffer u_src;
uniform ivec4 u_at;  // the rectangle's x0, y0 and width, its first word
out uvec4 o_word;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  o_word = uvec4(texelFetch(u_src, u_at.w + (p.y - u_at.y) * u_at.z + (p.x - u_at.x)).r, 0u, 0u, 0u);
}
)";

// The colour surface packed into 16-bit words (first sub-pixel of a block).
constexpr const char* kFullVs = R"(#version 330 core
out vec2 v_t;
void main() {
  vec2 c = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  v_t = (c + 1.0) * 0.5;
  gl_Position = vec4(c, 0.0, 1.0);
}
)";

constexpr const char* kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 o_word;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(u_hr, p * u_scale, 0);
  uint r = uint(floor(c.r * 255.0 + 0.5)) >> 3, g = uint(floor(c.g * 255.0 + 0.5)) >> 3;
  uint b = uint(floor(c.b * 255.0 + 0.5)) >> 3;
  o_word = uvec4(r | (g << 5) | (b << 10) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

// Mask marks: texels with the mask bit survive and the stencil operation
// marks them.
constexpr const char* kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
out vec4 o_col;
void main() {
  if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5) discard;
  o_col = vec4(0.0);
}
)";

// Presentation: the source rectangle (normalised) drawn over the viewport,
// the first source row at the top, sampled only within the rectangle. u_expand widens 5-bit components the
// way the software display conversion does (k << 3 | k >> 2). u_sharp picks the filter of CPU pictures:
// 0 one sample with the texture's own filtering, 1 sharp bilinear (texel centres held flat, only a band
// 1 / u_sharp_scale texels wide blended at each texel edge), 2 bicubic Catmull-Rom (a = -0.5) from nine
// bilinear taps; u_tex_size is the picture's size in texels, u_sharp_scale window pixels per texel.
// u_scanline darkens the gap between source lines like a CRT's beam: u_scanline_lines source lines span
// the texture's height, the band is 1 - sin(pi x phase) deep at strength u_scanline_strength, and it fades
// in as the picture's magnification u_scanline_scale (window rows per source line) goes from 1 to 2.
// Follows "#version 330 core" and P_CHROMA defined 0 or 1: the chroma smoothing of movie pictures is a
// program of its own, since llvmpipe would run its nine fetches for every pixel of every present.
constexpr const char* kPresentFs = R"(
in vec2 v_t;
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;  // x0, y0, x1, y1
uniform int u_expand;
uniform int u_keep_alpha;  // overlays: the image's own alpha, blended
uniform int u_sharp;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_chroma;  // 24-bit movie frames: chroma averaged over the 3 x 3 texels around the sample
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 o_col;
vec2 g_lo, g_hi;
vec4 tap(vec2 texel) { return texture(u_tex, clamp(texel / u_tex_size, g_lo, g_hi)); }
void main() {
  vec2 t = clamp(v_t, 0.0, 1.0);
  vec2 uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, t.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - t.y));
  float line_v = uv.y;  // the beam's position before the edge clamp below
  // Samples stay half a texel inside the rectangle: a smoothed edge
  // repeats the picture's edge pixels and never blends in the VRAM beside
  // it (where a movie's frames leave their colours).
  vec2 half_texel = 0.5 / vec2(textureSize(u_tex, 0));
  g_lo = min(u_uv_rect.xy, u_uv_rect.zw) + half_texel;
  g_hi = max(max(u_uv_rect.xy, u_uv_rect.zw) - half_texel, g_lo);
  uv = clamp(uv, g_lo, g_hi);
  vec4 c;
  if (u_sharp == 1) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 p = uv * u_tex_size;
    vec2 f = floor(p);
    vec2 d = p - f - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    c = tap(f + (d - clamp(d, -band, band)) * scale + 0.5);
  } else if (u_sharp == 2) {
    vec2 p = uv * u_tex_size;
    vec2 c1 = floor(p - 0.5) + 0.5;
    vec2 f = p - c1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    // The two middle texels in one bilinear tap at their weights' ratio.
    vec2 p0 = c1 - 1.0, p12 = c1 + w2 / w12, p3 = c1 + 2.0;
    c = (tap(vec2(p0.x, p0.y)) * w0.x + tap(vec2(p12.x, p0.y)) * w12.x + tap(vec2(p3.x, p0.y)) * w3.x) * w0.y +
        (tap(vec2(p0.x, p12.y)) * w0.x + tap(vec2(p12.x, p12.y)) * w12.x + tap(vec2(p3.x, p12.y)) * w3.x) * w12.y +
        (tap(vec2(p0.x, p3.y)) * w0.x + tap(vec2(p12.x, p3.y)) * w12.x + tap(vec2(p3.x, p3.y)) * w3.x) * w3.y;
    c = clamp(c, 0.0, 1.0);
  } else {
    c = texture(u_tex, uv);
  }
#if P_CHROMA
  if (u_chroma != 0) {
    // Movie frames carry their colour at half resolution; the luma of the
    // sample stays, the colour difference is the 3 x 3 tent around it.
    ivec2 size = textureSize(u_tex, 0);
    ivec2 lo = ivec2(floor(g_lo * vec2(size))), hi = ivec2(floor(g_hi * vec2(size)));
    ivec2 at = clamp(ivec2(floor(uv * vec2(size))), lo, hi);
    float cb = 0.0, cr = 0.0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        vec3 n = texelFetch(u_tex, clamp(at + ivec2(i, j), lo, hi), 0).rgb;
        float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;
        cb += w * dot(n, vec3(-0.168736, -0.331264, 0.5));
        cr += w * dot(n, vec3(0.5, -0.418688, -0.081312));
      }
    float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    c.rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
  }
#endif
  if (u_expand != 0) {
    vec3 k8 = floor(c.rgb * 255.0 + 0.5);
    c.rgb = (k8 + floor(k8 / 32.0)) / 255.0;
  }
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0) {
      float phase = fract(line_v * u_scanline_lines);
      c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * phase));
    }
  }
  o_col = vec4(c.rgb, u_keep_alpha != 0 ? c.a : 1.0);
}
)";

// A scale step's re-sample of a kept rectangle: every new sub-pixel r of
// native pixel b takes the old sub-pixel floor(r x old / new).
constexpr const char* kResampleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 o_col;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
  ivec2 b = d / u_new;
  ivec2 r = d - b * u_new;
  o_col = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

}  // namespace tav_gl
