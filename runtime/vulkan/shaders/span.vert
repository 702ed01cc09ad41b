#version 450
// One span of a primitive per instance: a rectangle of VRAM pixels
// [px0, px1) x [y0, y1) (of the scaled image for a scaled triangle's strip
// and, above 1x, a rectangle's or a line's span) drawn as a four-vertex
// strip. The viewport covers
// the whole VRAM image at its scale, so VRAM coordinates map to NDC alike
// at every scale; pixel edges fall on whole coordinates, so the pixels a
// span covers are exactly the ones the CPU's edge walk gave it.
layout(location = 0) in ivec4 a_span;    // px0, px1 (exclusive), y0, y1 (exclusive)
layout(location = 1) in ivec4 a_info;    // flags, row left, flat colour, texture window word
layout(location = 2) in vec4 a_lv0;
layout(location = 3) in vec4 a_lv1;
layout(location = 4) in vec4 a_dv0;
layout(location = 5) in vec4 a_dv1;
layout(location = 6) in ivec4 a_tex;     // page x, page y, depth, clut x | clut y << 16
layout(location = 7) in ivec4 a_mod;     // modulation r, g, b (5-bit, 16 neutral), row width
layout(location = 8) in ivec4 a_rect;    // rectangle x, y, w, h
layout(location = 9) in ivec4 a_rectuv;  // rectangle u0, v0, u1, v1
layout(location = 10) in ivec4 a_lim;    // filtered texels' range: min u, min v, max u, max v
// Above 1x (built with STRIPS) a scaled triangle's strip also carries its
// edge walk; the 1x build reads only the first eleven.
#ifdef STRIPS
layout(location = 11) in ivec4 a_walk0;  // scaled triangle: top y, middle y, bottom y, top x
layout(location = 12) in ivec4 a_walk1;  // middle x, -, long edge step (high, low)
layout(location = 13) in ivec4 a_walk2;  // upper edge step, lower edge step (high, low each)
layout(location = 14) in vec4 a_bv0;     // scaled triangle: the bottom vertex's attributes
layout(location = 15) in vec4 a_bv1;
#endif

// The internal scale (1 to 4), fixed when the device starts.
layout(constant_id = 4) const int SCALE = 1;

layout(location = 0) flat out ivec4 v_info;
layout(location = 1) flat out vec4 v_lv0;
layout(location = 2) flat out vec4 v_lv1;
layout(location = 3) flat out vec4 v_dv0;
layout(location = 4) flat out vec4 v_dv1;
layout(location = 5) flat out ivec4 v_tex;
layout(location = 6) flat out ivec4 v_mod;
layout(location = 7) flat out ivec4 v_rect;
layout(location = 8) flat out ivec4 v_rectuv;
layout(location = 9) flat out ivec4 v_lim;
#ifdef STRIPS
layout(location = 10) flat out ivec4 v_walk0;
layout(location = 11) flat out ivec4 v_walk1;
layout(location = 12) flat out ivec4 v_walk2;
layout(location = 13) flat out vec4 v_bv0;
layout(location = 14) flat out vec4 v_bv1;
#endif

void main() {
  int c = gl_VertexIndex & 3;
  int sx = (c & 1) != 0 ? a_span.y : a_span.x;
  int sy = (c & 2) != 0 ? a_span.w : a_span.z;
#ifdef STRIPS
  // A scaled triangle's strip (flag 4096) and a fine rectangle or line
  // (16384) are given in pixels of the scaled image.
  float k = (a_info.x & (4096 | 16384)) != 0 ? float(SCALE) : 1.0;
#else
  const float k = 1.0;
#endif
  gl_Position = vec4(float(sx) / (512.0 * k) - 1.0, float(sy) / (256.0 * k) - 1.0, 0.0, 1.0);
  v_info = a_info;
  v_lv0 = a_lv0;
  v_lv1 = a_lv1;
  v_dv0 = a_dv0;
  v_dv1 = a_dv1;
  v_tex = a_tex;
  v_mod = a_mod;
  v_rect = a_rect;
  v_rectuv = a_rectuv;
  v_lim = a_lim;
#ifdef STRIPS
  v_walk0 = a_walk0;
  v_walk1 = a_walk1;
  v_walk2 = a_walk2;
  v_bv0 = a_bv0;
  v_bv1 = a_bv1;
#endif
}
