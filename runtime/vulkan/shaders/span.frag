#version 450
// Colour, texel and blend factor of one pixel with the software
// rasteriser's arithmetic (the same float expressions in the same order,
// kept from contraction), so that at 1x both write the same words.
//
// flags: bits 0-2 kind (0 flat, 1 Gouraud, 2 textured, 3 shaded textured,
// 4 textured rectangle, 5 a line's quad above 1x), bit 4 raw texture, bit 5 perspective, bit 6 semi-
// transparency on, bit 7 mask set, bits 8-9 semi mode, bit 10 bilinear,
// bit 11 mask check (pixels whose bit 15 is set are kept; the raw mirror
// holds the pixels as they were before the primitive), bit 12 a span in
// pixels of the scaled image: a strip of a scaled triangle, whose rows the
// fragment finds by the triangle's edge walk (bit 13: attributes along
// the edges truncated toward zero; only in the build with STRIPS, drawn
// above 1x), bit 14 a rectangle's or a line's span in pixels of the scaled
// image (above 1x: the texel, or the line's coverage and colour, at each
// scaled pixel).
// Triangle attributes (lv0, lv1 at the row's left end, dv0, dv1 the change
// to its right end): Gouraud r, g, b in lv0.xyz; textured u, v (times q
// under perspective), q, r, g, b, then the plain u, v.
layout(location = 0) flat in ivec4 v_info;
layout(location = 1) flat in vec4 v_lv0;
layout(location = 2) flat in vec4 v_lv1;
layout(location = 3) flat in vec4 v_dv0;
layout(location = 4) flat in vec4 v_dv1;
layout(location = 5) flat in ivec4 v_tex;
layout(location = 6) flat in ivec4 v_mod;
layout(location = 7) flat in ivec4 v_rect;
layout(location = 8) flat in ivec4 v_rectuv;
layout(location = 9) flat in ivec4 v_lim;
#ifdef STRIPS
layout(location = 10) flat in ivec4 v_walk0;
layout(location = 11) flat in ivec4 v_walk1;
layout(location = 12) flat in ivec4 v_walk2;
layout(location = 13) flat in vec4 v_bv0;
layout(location = 14) flat in vec4 v_bv1;
#endif

// A draw whose spans all share the kind, the strip flag, the filter, the
// perspective flag and the mask check gets them as constants (so the
// program keeps only the paths they take); -1 reads them from each span's
// flags.
layout(constant_id = 0) const int KIND = -1;
layout(constant_id = 1) const int STRIP = -1;
layout(constant_id = 2) const int BILINEAR = -1;
layout(constant_id = 3) const int PERSP = -1;
// The internal scale (1 to 4), fixed when the device starts.
layout(constant_id = 4) const int SCALE = 1;
layout(constant_id = 5) const int MASKCHECK = -1;

layout(set = 0, binding = 0) uniform usampler2D u_raw;
layout(push_constant) uniform Push {
  int pad0;
  int pass;    // 0 every fragment, 1 only those that do not blend, 2 only those that blend
  float aoff;  // the filter's sampling offset
  int pad;
} pc;

layout(location = 0, index = 0) out vec4 o_col;
layout(location = 0, index = 1) out vec4 o_fac;

// a / b rounded toward zero. In single precision, for |a| and |b| below
// 2^24 and |a / b| times |b| below 2^24 (every use here), the rounded
// quotient never reaches the next whole number, so truncating it is exact;
// and unlike an integer divide it stays in the vector lanes.
int tdiv(int a, int b) { return int(float(a) / float(b)); }
int word(int x, int y) { return int(texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r); }
int fetch(int u, int v) {
  int tw = v_info.w;
  int mx = tw & 31, my = (tw >> 5) & 31, ox = (tw >> 10) & 31, oy = (tw >> 15) & 31;
  u = ((u & 255) & (~(mx * 8) & 255)) | ((ox & mx) * 8);
  v = ((v & 255) & (~(my * 8) & 255)) | ((oy & my) * 8);
  int row = v + v_tex.y;
  int cx = v_tex.w & 0xFFFF, cy = v_tex.w >> 16;
  if (v_tex.z == 0) {
    int w = word(v_tex.x + (u >> 2), row);
    return word(cx + ((w >> ((u & 3) * 4)) & 15), cy);
  }
  if (v_tex.z == 1) {
    int w = word(v_tex.x + (u >> 1), row);
    return word(cx + ((w >> ((u & 1) * 8)) & 255), cy);
  }
  return word(v_tex.x + u, row);
}
int clamp_lim(int c, int lo, int hi) {
  int base = c & ~255;
  if (c < base + lo) return lo;
  if (c >= base + hi) return hi;
  return c & 255;
}
int cu(int c, bool window) { return window ? (c & 255) : clamp_lim(c, v_lim.x, v_lim.z); }
int cv(int c, bool window) { return window ? (c & 255) : clamp_lim(c, v_lim.y, v_lim.w); }
int fetch_bilinear(float U, float V) {
  precise float fU = floor(U), fV = floor(V);
  int iu = int(fU), iv = int(fV);
  precise float su = (U - fU) * 256.0, sv = (V - fV) * 256.0;
  int fu = int(su), fv = int(sv);
  int nu, wu, nv, wv;
  if (fu < 128) { nu = iu - 1; wu = 128 - fu; } else { nu = iu + 1; wu = fu - 128; }
  if (fv < 128) { nv = iv - 1; wv = 128 - fv; } else { nv = iv + 1; wv = fv - 128; }
  wu = min(wu, 128);
  wv = min(wv, 128);
  bool window = (v_info.w & 1023) != 0;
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
  int o = tdiv(r, total) | (tdiv(g, total) << 5) | (tdiv(b, total) << 10);
  if (2 * b15 >= total) o |= 0x8000;
  return o;
}
int modulate(int t, int mr, int mg, int mb) {
  int r = min(((t & 31) * mr) >> 4, 31);
  int g = min((((t >> 5) & 31) * mg) >> 4, 31);
  int b = min((((t >> 10) & 31) * mb) >> 4, 31);
  return r | (g << 5) | (b << 10);
}
// lv + dv * fx / width, rounded as the CPU rounds it.
float at(float lv, float dv, float fx, float width) {
  precise float p = dv * fx;
  precise float q = p / width;
  precise float r = lv + q;
  return r;
}

#ifdef STRIPS
// The x of an edge n rows below its start x0: the integer part of
// (x0 << 32) + 2^32 - 2048 + step * n, step a signed 32.32 value given as
// high and low words (n >= 0).
int edge_x(int x0, int hi, int lo, int n) {
  uint mh, ml;
  umulExtended(uint(lo), uint(n), mh, ml);
  uint carry;
  uaddCarry(ml, 0xFFFFF800u, carry);
  return x0 + hi * n + int(mh) + int(carry);
}
// An attribute along an edge from a to b at t, as the walk computes it.
vec4 edge_at(vec4 a, vec4 b, float t, bool trunc_) {
  precise vec4 d = (b - a) * t;
  if (trunc_) d = trunc(d);
  precise vec4 r = a + d;
  return r;
}
#endif

void main() {
  ivec2 q = ivec2(gl_FragCoord.xy);
  ivec2 p = q / SCALE;
  int flags = v_info.x;
  int kind = KIND >= 0 ? KIND : flags & 7;
  if ((MASKCHECK >= 0 ? MASKCHECK != 0 : (flags & 2048) != 0) && (word(p.x, p.y) & 0x8000) != 0) discard;
  vec4 lv0 = v_lv0, lv1 = v_lv1, dv0 = v_dv0, dv1 = v_dv1;
  float fx, width;
#ifdef STRIPS
  if (STRIP >= 0 ? STRIP != 0 : (flags & 4096) != 0) {
    // A scaled triangle's row: its ends on the long and the short edge
    // (upper above the middle vertex, else lower), the attributes at
    // both, the span from the smaller; the attributes run along the
    // scaled row. The mask bit stays that of the 1x pixel.
    int r = q.y;
    int ytop = v_walk0.x, ymid = v_walk0.y, ybot = v_walk0.z;
    bool upper = r < ymid;
    int xl = edge_x(v_walk0.w, v_walk1.z, v_walk1.w, r - ytop);
    int xs = upper ? edge_x(v_walk0.w, v_walk2.x, v_walk2.y, r - ytop)
                   : edge_x(v_walk1.x, v_walk2.z, v_walk2.w, r - ymid);
    bool tr = (flags & 8192) != 0;
    precise float tl = float(r - ytop) / float(ybot - ytop);
    int say = upper ? ytop : ymid, sby = upper ? ymid : ybot;
    precise float ts = sby == say ? 0.0 : float(r - say) / float(sby - say);
    vec4 l0 = edge_at(v_lv0, v_bv0, tl, tr), l1 = edge_at(v_lv1, v_bv1, tl, tr);
    vec4 s0 = upper ? edge_at(v_lv0, v_dv0, ts, tr) : edge_at(v_dv0, v_bv0, ts, tr);
    vec4 s1 = upper ? edge_at(v_lv1, v_dv1, ts, tr) : edge_at(v_dv1, v_bv1, ts, tr);
    int left = xl, right = xs;
    vec4 r0 = s0, r1 = s1;
    if (xs < xl) {
      left = xs, right = xl;
      r0 = l0, r1 = l1, l0 = s0, l1 = s1;
    }
    if (q.x < left || q.x >= right) discard;
    lv0 = l0, lv1 = l1;
    precise vec4 e0 = r0 - l0, e1 = r1 - l1;
    dv0 = e0, dv1 = e1;
    fx = float(q.x - left);
    width = float(max(right - left, 1));
  } else
#endif
  {
    fx = float(p.x - v_info.y);
    width = float(v_mod.w);
  }
  int c;
  bool stp = false;
  bool textured = kind >= 2 && kind <= 4;
  if (kind == 0) {
    c = v_info.z;
#ifdef STRIPS
  } else if (kind == 5) {
    // A line's quad: the pixel's centre within half a pixel of the segment
    // between the end pixels' centres, across it and past either end.
    vec2 d = v_lv0.zw, P = vec2(q) + 0.5 - v_lv0.xy;
    float h = v_lv1.x, len = length(d);
    float along = P.x, across = P.y;
    if (len > 0.0) {
      along = dot(P, d) / len;
      across = (d.x * P.y - d.y * P.x) / len;
    }
    if (across < -h || across >= h || along < -h || along >= len + h) discard;
    // The colour steps along the major axis, n of the line's steps in.
    bool xmajor = abs(d.x) >= abs(d.y);
    float major = xmajor ? d.x : d.y, pm = xmajor ? P.x : P.y;
    float steps = float(v_info.y);
    float n = clamp((major < 0.0 ? -pm : pm) / float(SCALE), 0.0, steps);
    int c0 = v_info.z, c1 = v_tex.x;
    c = c0 & 0x8000;
    for (int i = 0; i < 3; ++i) {
      int a = (c0 >> (5 * i)) & 31, b = (c1 >> (5 * i)) & 31;
      c |= (a + int(float(b - a) * n / steps)) << (5 * i);
    }
#endif
  } else if (kind == 1) {
    int r = clamp(int(lv0.x) + int(at(0.0, dv0.x, fx, width)), 0, 31);
    int g = clamp(int(lv0.y) + int(at(0.0, dv0.y, fx, width)), 0, 31);
    int b = clamp(int(lv0.z) + int(at(0.0, dv0.z, fx, width)), 0, 31);
    c = r | (g << 5) | (b << 10);
  } else {
    int t;
    bool bilinear = BILINEAR >= 0 ? BILINEAR != 0 : (flags & 1024) != 0;
    if (kind == 4) {
      // In scaled pixels above 1x (the rectangle is scaled too).
      ivec2 at = (flags & 16384) != 0 ? q : p;
      int j = at.x - v_rect.x, i = at.y - v_rect.y;
      int du = v_rectuv.z - v_rectuv.x, dv = v_rectuv.w - v_rectuv.y;
      if (bilinear) {
        precise float U = float(v_rectuv.x) + float(du) * float(j) / float(v_rect.z) + pc.aoff;
        precise float V = float(v_rectuv.y) + float(dv) * float(i) / float(v_rect.w) + pc.aoff;
        t = fetch_bilinear(U, V);
      } else {
        t = fetch((v_rectuv.x + tdiv(j * du, v_rect.z)) & 255, (v_rectuv.y + tdiv(i * dv, v_rect.w)) & 255);
      }
    } else {
      float U = at(lv0.x, dv0.x, fx, width);
      float V = at(lv0.y, dv0.y, fx, width);
      if (PERSP >= 0 ? PERSP != 0 : (flags & 32) != 0) {
        float q = at(lv0.z, dv0.z, fx, width);
        if (q > 1e-12) {
          precise float du = U / q, dv = V / q;
          U = du;
          V = dv;
        } else {
          U = at(lv1.z, dv1.z, fx, width);
          V = at(lv1.w, dv1.w, fx, width);
        }
      }
      if (bilinear) {
        precise float bu = U + pc.aoff, bv = V + pc.aoff;
        t = fetch_bilinear(bu, bv);
      } else {
        t = fetch(int(U), int(V));
      }
    }
    if (t == 0) discard;
    stp = (t & 0x8000) != 0;
    if ((flags & 16) != 0) {
      c = t & 0x7FFF;
    } else if (kind == 3) {
      int r = clamp(int(at(lv0.w, dv0.w, fx, width)), 0, 31);
      int g = clamp(int(at(lv1.x, dv1.x, fx, width)), 0, 31);
      int b = clamp(int(at(lv1.y, dv1.y, fx, width)), 0, 31);
      c = modulate(t, r, g, b);
    } else {
      c = modulate(t, v_mod.x, v_mod.y, v_mod.z);
    }
  }
  bool semi = (flags & 64) != 0;
  bool blends = semi && (!textured || stp);
  if (pc.pass == 1 && blends) discard;
  if (pc.pass == 2 && !blends) discard;
  int mode = (flags >> 8) & 3;
  vec3 rgb = vec3(float(c & 31), float((c >> 5) & 31), float((c >> 10) & 31)) * (8.0 / 255.0);
  bool mask = textured ? stp : (!semi && (c & 0x8000) != 0);
  if ((flags & 128) != 0) mask = true;
  float fac = 0.0;
  if (blends) {
    if (mode == 0) { rgb *= 0.5; fac = 0.5; }
    else if (mode == 3) { rgb *= 0.25; fac = 1.0; }
    else fac = 1.0;
  }
  o_col = vec4(rgb, mask ? 1.0 : 0.0);
  o_fac = vec4(fac, fac, fac, 0.0);
}
