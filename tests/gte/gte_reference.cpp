/*
 * Computes one geometry-engine command on a register image in wide integers, so that overflow,
 * wrapping and saturation are explicit steps, not side effects of the arithmetic. execute unpacks
 * the packed words into an M, run decodes the command word and calls the arithmetic steps, and
 * store packs the result again. The steps pass data on through the IR, MAC and FIFO fields, so
 * their order matters. They also share flag, which run clears first, the limiters add bits to, and
 * run summarises last.
 */
#include "gte_reference.h"

#include <initializer_list>

namespace gte_ref {

namespace {

using i128 = __int128;
using i64 = int64_t;

// The accumulator holds -2^43 to 2^43 - 1. The cast comes before the shift because 1 << 43 does
// not fit an int.
constexpr i128 kTwo43 = static_cast<i128>(1) << 43;

i64 s16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
i64 s16hi(uint32_t w) { return static_cast<int16_t>(w >> 16); }
i64 u16(uint32_t w) { return w & 0xFFFF; }
i64 s32(uint32_t w) { return static_cast<int32_t>(w); }
// Sign-extends into the whole word: -1 is stored as 0xFFFFFFFF, not 0x0000FFFF.
uint32_t w16(i64 v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
// Both halves are masked so that a negative low half cannot spill into the high one: (-1, 2) gives
// 0x0002FFFF.
uint32_t wpair(i64 lo, i64 hi) {
  return (static_cast<uint32_t>(lo) & 0xFFFF) | ((static_cast<uint32_t>(hi) & 0xFFFF) << 16);
}

// The register file as the console holds it: every register as a plain
// number of its own width.
struct M {
  i64 v[3][3];       // V0-V2: x, y, z
  uint32_t rgbc;
  i64 otz;
  i64 ir[4];         // IR0-IR3
  uint32_t sxy[3];
  i64 sz[4];
  uint32_t rgb[3];
  uint32_t res1;
  i64 mac[4];
  uint32_t lzcs;
  i64 rt[3][3], tr[3], ll[3][3], bk[3], lc[3][3], fc[3];
  i64 ofx, ofy, h, dqa, dqb, zsf3, zsf4;
  uint32_t flag;
  int sf;    // 0 or 12
  // When set, IR1-IR3 saturate at 0 from below instead of -0x8000. Some steps pass false to B and
  // ignore it.
  bool lm;

  // Data registers 15, 28, 29 and 31 are not read, since store derives them from SXY2, IR1-IR3 and
  // register 30.
  void load(const Regs& r) {
    for (int n = 0; n < 3; ++n) {
      v[n][0] = s16(r.d[2 * n]);
      v[n][1] = s16hi(r.d[2 * n]);
      v[n][2] = s16(r.d[2 * n + 1]);
    }
    rgbc = r.d[6];
    otz = u16(r.d[7]);
    for (int i = 0; i < 4; ++i) ir[i] = s16(r.d[8 + i]);
    for (int i = 0; i < 3; ++i) sxy[i] = r.d[12 + i];
    for (int i = 0; i < 4; ++i) sz[i] = u16(r.d[16 + i]);
    for (int i = 0; i < 3; ++i) rgb[i] = r.d[20 + i];
    res1 = r.d[23];
    for (int i = 0; i < 4; ++i) mac[i] = s32(r.d[24 + i]);
    lzcs = r.d[30];
    // Nine elements lie row by row, two to a word with the low half first. Element k = 3 is the
    // high half of word base + 1 and lands in m[1][0]; k = 8 uses only the low half of word base +
    // 4.
    auto mat = [&](i64 m[3][3], int base) {
      for (int k = 0; k < 9; ++k) {
        uint32_t w = r.c[base + k / 2];
        m[k / 3][k % 3] = (k % 2) ? s16hi(w) : s16(w);
      }
    };
    mat(rt, 0);
    mat(ll, 8);
    mat(lc, 16);
    for (int i = 0; i < 3; ++i) {
      tr[i] = s32(r.c[5 + i]);
      bk[i] = s32(r.c[13 + i]);
      fc[i] = s32(r.c[21 + i]);
    }
    ofx = s32(r.c[24]);
    ofy = s32(r.c[25]);
    h = u16(r.c[26]);
    dqa = s16(r.c[27]);
    dqb = s32(r.c[28]);
    zsf3 = s16(r.c[29]);
    zsf4 = s16(r.c[30]);
    flag = r.c[31] & 0x7FFFF000u;
  }

  // Counts the leading bits equal to the sign bit, that bit included, so the result runs from 1 to
  // 32: 0x00FFFFFF gives 8, and both 0 and 0xFFFFFFFF give 32.
  static uint32_t lzcr_of(uint32_t x) {
    uint32_t sign = x >> 31;
    uint32_t n = 0;
    for (int b = 31; b >= 0 && ((x >> b) & 1) == sign; --b) ++n;
    return n;
  }

  // Packs IR1-IR3 into five bits each, IR1 lowest. An IR of 0x1000 gives 32 and is held at 31.
  // This clamp sets no flag.
  uint32_t orgb() const {
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
      i64 c = ir[i + 1] / 128;
      if (c < 0) c = 0;
      if (c > 31) c = 31;
      out |= static_cast<uint32_t>(c) << (5 * i);
    }
    return out;
  }

  Regs store() const {
    Regs r{};
    for (int n = 0; n < 3; ++n) {
      r.d[2 * n] = wpair(v[n][0], v[n][1]);
      r.d[2 * n + 1] = w16(v[n][2]);
    }
    r.d[6] = rgbc;
    r.d[7] = static_cast<uint32_t>(otz);
    for (int i = 0; i < 4; ++i) r.d[8 + i] = w16(ir[i]);
    for (int i = 0; i < 3; ++i) r.d[12 + i] = sxy[i];
    r.d[15] = sxy[2];
    for (int i = 0; i < 4; ++i) r.d[16 + i] = static_cast<uint32_t>(sz[i]);
    for (int i = 0; i < 3; ++i) r.d[20 + i] = rgb[i];
    r.d[23] = res1;
    for (int i = 0; i < 4; ++i) r.d[24 + i] = static_cast<uint32_t>(mac[i]);
    r.d[28] = r.d[29] = orgb();
    r.d[30] = lzcs;
    r.d[31] = lzcr_of(lzcs);
    auto mat = [&](const i64 m[3][3], int base) {
      r.c[base] = wpair(m[0][0], m[0][1]);
      r.c[base + 1] = wpair(m[0][2], m[1][0]);
      r.c[base + 2] = wpair(m[1][1], m[1][2]);
      r.c[base + 3] = wpair(m[2][0], m[2][1]);
      r.c[base + 4] = w16(m[2][2]);
    };
    mat(rt, 0);
    mat(ll, 8);
    mat(lc, 16);
    for (int i = 0; i < 3; ++i) {
      r.c[5 + i] = static_cast<uint32_t>(tr[i]);
      r.c[13 + i] = static_cast<uint32_t>(bk[i]);
      r.c[21 + i] = static_cast<uint32_t>(fc[i]);
    }
    r.c[24] = static_cast<uint32_t>(ofx);
    r.c[25] = static_cast<uint32_t>(ofy);
    // H is loaded unsigned but written sign-extended, so 0x8000 comes out as 0xFFFF8000. Loading
    // that word again still gives 0x8000.
    r.c[26] = w16(h);
    r.c[27] = w16(dqa);
    r.c[28] = static_cast<uint32_t>(dqb);
    r.c[29] = w16(zsf3);
    r.c[30] = w16(zsf4);
    r.c[31] = flag;
    return r;
  }

  // ---- Flag-setting limiters, named as in the console's documentation ----
  // A1-A3: a sum in the 44-bit accumulator; flags and wrap.
  i128 A(int i, i128 x) {
    // For i = 1 to 3, overflow sets bit 30, 29 or 28 and underflow bit 27, 26 or 25.
    if (x >= kTwo43) flag |= 1u << (31 - i);
    if (x < -kTwo43) flag |= 1u << (28 - i);
    // The remainder keeps the sign of x, so it is first moved into 0 to 2^44 - 1 and its upper
    // half then mapped to negatives: 2^43 wraps to -2^43.
    i128 m = x % (2 * kTwo43);
    if (m < 0) m += 2 * kTwo43;
    return m >= kTwo43 ? m - 2 * kTwo43 : m;
  }
  // Sum of terms, each addition through A.
  i128 sum(int i, std::initializer_list<i128> terms) {
    // Wrapping after each addition lets a partial sum set a flag even when the full total would
    // fit, so the order of the terms is part of the result.
    i128 acc = 0;
    for (i128 t : terms) acc = A(i, acc + t);
    return acc;
  }
  // Keeps the low 32 bits after the shift and sets no flag; only A reports overflow for MAC1-MAC3.
  i64 mac_value(i128 x) const { return static_cast<int32_t>(static_cast<i64>(x >> sf)); }
  // B1-B3: IR saturation.
  i64 B(int i, i64 x, bool lm_) {
    i64 lo = lm_ ? 0 : -0x8000;
    if (x < lo) { flag |= 1u << (25 - i); return lo; }
    if (x > 0x7FFF) { flag |= 1u << (25 - i); return 0x7FFF; }
    return x;
  }
  // C1-C3: colour FIFO.
  uint32_t C(int k, i64 x) {
    if (x < 0) { flag |= 1u << (22 - k); return 0; }
    if (x > 255) { flag |= 1u << (22 - k); return 255; }
    return static_cast<uint32_t>(x);
  }
  // D: SZ3 / OTZ.
  i64 D(i64 x) {
    if (x < 0) { flag |= 1u << 18; return 0; }
    if (x > 0xFFFF) { flag |= 1u << 18; return 0xFFFF; }
    return x;
  }
  // F: MAC0.
  void F(i128 x) {
    // Only sets flags. The callers cut the value to 32 bits themselves and go on using the full
    // one where they need it.
    if (x > 0x7FFFFFFF) flag |= 1u << 16;
    if (x < -static_cast<i128>(0x80000000LL)) flag |= 1u << 15;
  }
  // G1/G2: screen coordinates.
  i64 G(int k, i64 x) {
    if (x < -0x400) { flag |= 1u << (15 - k); return -0x400; }
    if (x > 0x3FF) { flag |= 1u << (15 - k); return 0x3FF; }
    return x;
  }
  // H: IR0.
  i64 Hlim(i64 x) {
    if (x < 0) { flag |= 1u << 12; return 0; }
    if (x > 0x1000) { flag |= 1u << 12; return 0x1000; }
    return x;
  }

  uint32_t byte(uint32_t w, int k) const { return (w >> (8 * k)) & 0xFF; }

  // IR is saturated from the MAC already cut to 32 bits, so a value that wrapped there saturates
  // towards its wrapped sign. All of s must be ready beforehand, as callers compute it from the
  // old IR and MAC.
  void set_mac_ir(const i128 s[3]) {
    for (int i = 0; i < 3; ++i) mac[i + 1] = mac_value(s[i]);
    for (int i = 0; i < 3; ++i) ir[i + 1] = B(i + 1, mac[i + 1], lm);
  }

  // The oldest entry drops out, and the new one takes its top byte from RGBC. The shift keeps the
  // sign, so a negative MAC becomes 0 with its flag set.
  void push_color() {
    uint32_t r = C(1, mac[1] >> 4), g = C(2, mac[2] >> 4), b = C(3, mac[3] >> 4);
    rgb[0] = rgb[1];
    rgb[1] = rgb[2];
    rgb[2] = r | (g << 8) | (b << 16) | (rgbc & 0xFF000000u);
  }

  // The translation is scaled by 4096 to line up with matrix products that carry 12 fraction bits.
  void mat_vec(const i64 m[3][3], const i64 t[3], const i64 vec[3]) {
    i128 s[3];
    for (int i = 0; i < 3; ++i)
      s[i] = sum(i + 1, {static_cast<i128>(t[i]) * 4096, static_cast<i128>(m[i][0]) * vec[0],
                         static_cast<i128>(m[i][1]) * vec[1], static_cast<i128>(m[i][2]) * vec[2]});
    set_mac_ir(s);
  }

  // Leaves its result in IR1-IR3, where light_color expects its input, so it must run first.
  void light(int n) {
    const i64 zero[3] = {0, 0, 0};
    mat_vec(ll, zero, v[n]);
  }
  void light_color() {
    const i64 vec[3] = {ir[1], ir[2], ir[3]};
    mat_vec(lc, bk, vec);
  }
  // With sf = 12, colour 0x80 and IR 0x1000 give 128 * 4096 * 16 >> 12 = 2048, which push_color
  // shifts to 128: full light keeps the colour.
  void color_mul() {
    i128 s[3];
    for (int i = 0; i < 3; ++i) s[i] = A(i + 1, static_cast<i128>(byte(rgbc, i)) * ir[i + 1] * 16);
    set_mac_ir(s);
  }
  // MAC + (FC - MAC) * IR0, from the unshifted MAC values p.
  void interpolate(const i128 p[3]) {
    // The difference saturates to signed 16 bits whatever lm says, because it may rightly be
    // negative. IR0 = 0 gives p back; with sf = 12 and no saturation, IR0 = 0x1000 gives the far
    // colour to within the bits lost in the shift.
    i128 s[3];
    for (int i = 0; i < 3; ++i) {
      i128 t = A(i + 1, static_cast<i128>(fc[i]) * 4096 - p[i]);
      i64 irt = B(i + 1, mac_value(t), false);
      s[i] = A(i + 1, static_cast<i128>(irt) * ir[0] + p[i]);
    }
    set_mac_ir(s);
  }
  void interpolate_color_ir(uint32_t col) {
    i128 p[3];
    for (int i = 0; i < 3; ++i) p[i] = static_cast<i128>(byte(col, i)) * ir[i + 1] * 16;
    interpolate(p);
  }
  // Gives p the scale interpolate_color_ir has at IR = 0x1000: 0x80 * 65536 >> 12 = 2048, which is
  // 128 after push_color.
  void interpolate_color(uint32_t col) {
    i128 p[3];
    for (int i = 0; i < 3; ++i) p[i] = static_cast<i128>(byte(col, i)) * 65536;
    interpolate(p);
  }

  // Projects vertex n and pushes its depth and screen position. Only the last vertex of a command
  // updates MAC0 and IR0.
  void rtp(int n, bool last) {
    i128 s[3];
    for (int i = 0; i < 3; ++i)
      s[i] = sum(i + 1, {static_cast<i128>(tr[i]) * 4096, static_cast<i128>(rt[i][0]) * v[n][0],
                         static_cast<i128>(rt[i][1]) * v[n][1], static_cast<i128>(rt[i][2]) * v[n][2]});
    for (int i = 0; i < 3; ++i) mac[i + 1] = mac_value(s[i]);
    ir[1] = B(1, mac[1], lm);
    ir[2] = B(2, mac[2], lm);
    // IR3: the saturation follows lm, its flag follows the depth.
    const i64 z = static_cast<i64>(s[2] >> 12);
    {
      // With sf = 0 a depth of 100 makes MAC3 409600, so IR3 saturates to 0x7FFF, yet bit 22 must
      // stay clear because the depth itself fits. Restoring flag removes only what B added.
      uint32_t keep = flag;
      ir[3] = B(3, mac[3], lm);
      flag = keep;
      if (z < -0x8000 || z > 0x7FFF) flag |= 1u << 22;
    }
    sz[0] = sz[1];
    sz[1] = sz[2];
    sz[2] = sz[3];
    sz[3] = D(z);
    i64 q;
    // Holds only for a quotient below 2 and, as H is not negative, only for a nonzero SZ3, which
    // divide requires.
    if (h < sz[3] * 2) {
      q = divide(static_cast<uint32_t>(h), static_cast<uint32_t>(sz[3]));
    } else {
      q = 0x1FFFF;
      flag |= 1u << 17;
    }
    // q has 16 fraction bits, and so do the offsets; the shift by 16 below leaves whole pixels. G
    // sees the full sum, so a value beyond 32 bits still clamps to the correct side.
    i128 x = static_cast<i128>(ir[1]) * q + ofx;
    i128 y = static_cast<i128>(ir[2]) * q + ofy;
    F(x);
    F(y);
    i64 sx = G(1, static_cast<i64>(x >> 16));
    i64 sy = G(2, static_cast<i64>(y >> 16));
    sxy[0] = sxy[1];
    sxy[1] = sxy[2];
    sxy[2] = wpair(sx, sy);
    if (last) {
      i128 m = static_cast<i128>(dqa) * q + dqb;
      F(m);
      mac[0] = static_cast<int32_t>(static_cast<i64>(m));
      ir[0] = Hlim(static_cast<i64>(m >> 12));
    }
  }

  // The factor has 12 fraction bits: 1365 with depths totalling 300 gives 409500, and >> 12 leaves
  // 99.
  void avsz(i64 zsf, i64 total) {
    i128 m = static_cast<i128>(zsf) * total;
    F(m);
    mac[0] = static_cast<int32_t>(static_cast<i64>(m));
    otz = D(static_cast<i64>(m >> 12));
  }

  void mvmva(uint32_t word) {
    int mx = (word >> 17) & 3, vsel = (word >> 15) & 3, cv = (word >> 13) & 3;
    i64 m[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        if (mx == 0) m[r][c] = rt[r][c];
        else if (mx == 1) m[r][c] = ll[r][c];
        else if (mx == 2) m[r][c] = lc[r][c];
      }
    // Selector 3 names no stored matrix; the rows are built from the low colour byte, IR0 and two
    // rotation elements. A byte of 0x10 makes the first row -256, 256, IR0.
    if (mx == 3) {
      i64 r16 = static_cast<i64>(byte(rgbc, 0)) * 16;
      i64 g[3][3] = {{-r16, r16, ir[0]}, {rt[0][2], rt[0][2], rt[0][2]}, {rt[1][1], rt[1][1], rt[1][1]}};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = g[r][c];
    }
    i64 vec[3];
    if (vsel == 3) {
      vec[0] = ir[1]; vec[1] = ir[2]; vec[2] = ir[3];
    } else {
      for (int k = 0; k < 3; ++k) vec[k] = v[vsel][k];
    }
    // Selector 3 matches none of the cases below and keeps the zero vector.
    i64 t[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      if (cv == 0) t[i] = tr[i];
      if (cv == 1) t[i] = bk[i];
      if (cv == 2) t[i] = fc[i];
    }
    if (cv != 2) {
      mat_vec(m, t, vec);
      return;
    }
    // With the far colour as translation, the first sum counts only for its flags. The result is
    // made of the last two products alone.
    i128 s[3];
    for (int i = 0; i < 3; ++i) {
      i128 first = A(i + 1, static_cast<i128>(t[i]) * 4096 + static_cast<i128>(m[i][0]) * vec[0]);
      B(i + 1, mac_value(first), false);
      s[i] = sum(i + 1, {static_cast<i128>(m[i][1]) * vec[1], static_cast<i128>(m[i][2]) * vec[2]});
    }
    set_mac_ir(s);
  }

  bool run(uint32_t word) {
    sf = (word >> 19) & 1 ? 12 : 0;
    lm = (word >> 10) & 1;
    flag = 0;
    switch (word & 0x3F) {
      case 0x01: rtp(0, true); break;
      case 0x30: rtp(0, false); rtp(1, false); rtp(2, true); break;
      case 0x06: {
        i128 x0 = s16(sxy[0]), y0 = s16hi(sxy[0]), x1 = s16(sxy[1]), y1 = s16hi(sxy[1]);
        i128 x2 = s16(sxy[2]), y2 = s16hi(sxy[2]);
        // Twice the signed area: (0, 0), (10, 0), (0, 10) gives 10 * 10 = 100, and swapping two
        // corners gives -100.
        i128 a = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
        F(a);
        mac[0] = static_cast<int32_t>(static_cast<i64>(a));
        break;
      }
      case 0x0C: {
        i128 d1 = rt[0][0], d2 = rt[1][1], d3 = rt[2][2];
        i128 s[3] = {sum(1, {ir[3] * d2, -(ir[2] * d3)}), sum(2, {ir[1] * d3, -(ir[3] * d1)}),
                     sum(3, {ir[2] * d1, -(ir[1] * d2)})};
        set_mac_ir(s);
        break;
      }
      case 0x10: interpolate_color(rgbc); push_color(); break;
      case 0x11: {
        i128 p[3] = {static_cast<i128>(ir[1]) * 4096, static_cast<i128>(ir[2]) * 4096,
                     static_cast<i128>(ir[3]) * 4096};
        interpolate(p);
        push_color();
        break;
      }
      case 0x12: mvmva(word); break;
      case 0x13: light(0); light_color(); interpolate_color_ir(rgbc); push_color(); break;
      case 0x14: light_color(); interpolate_color_ir(rgbc); push_color(); break;
      case 0x16:
        // Each round starts from its own vector, and the three pushes leave the FIFO in vertex
        // order.
        for (int n = 0; n < 3; ++n) { light(n); light_color(); interpolate_color_ir(rgbc); push_color(); }
        break;
      case 0x1B: light(0); light_color(); color_mul(); push_color(); break;
      case 0x1C: light_color(); color_mul(); push_color(); break;
      case 0x1E: light(0); light_color(); push_color(); break;
      case 0x20:
        for (int n = 0; n < 3; ++n) { light(n); light_color(); push_color(); }
        break;
      case 0x28: {
        i128 s[3];
        for (int i = 0; i < 3; ++i) s[i] = A(i + 1, static_cast<i128>(ir[i + 1]) * ir[i + 1]);
        set_mac_ir(s);
        break;
      }
      case 0x29: interpolate_color_ir(rgbc); push_color(); break;
      case 0x2A:
        // push_color shifts the FIFO, so rgb[0] is the next of the three original entries in each
        // round.
        for (int n = 0; n < 3; ++n) { interpolate_color(rgb[0]); push_color(); }
        break;
      case 0x2D: avsz(zsf3, sz[1] + sz[2] + sz[3]); break;
      case 0x2E: avsz(zsf4, sz[0] + sz[1] + sz[2] + sz[3]); break;
      case 0x3D: {
        i128 s[3];
        for (int i = 0; i < 3; ++i) s[i] = A(i + 1, static_cast<i128>(ir[i + 1]) * ir[0]);
        set_mac_ir(s);
        push_color();
        break;
      }
      case 0x3E: {
        i128 s[3];
        for (int i = 0; i < 3; ++i)
          s[i] = A(i + 1, static_cast<i128>(mac[i + 1]) * (sf ? 4096 : 1) + static_cast<i128>(ir[i + 1]) * ir[0]);
        set_mac_ir(s);
        push_color();
        break;
      }
      case 0x3F:
        for (int n = 0; n < 3; ++n) { light(n); light_color(); color_mul(); push_color(); }
        break;
      default: return false;
    }
    // Bit 31 sums up bits 30-23 and 18-13. Saturation of IR3 (22), the colours (21-19) and IR0
    // (12) does not raise it.
    if (flag & 0x7F87E000u) flag |= 0x80000000u;
    return true;
  }
};

}  // namespace

// Entry 0 is 255. Entry 256 works out as 256 - 257 = -1, hence the clamp to 0.
uint32_t div_table(uint32_t i) {
  i64 v = (0x40000 / (static_cast<i64>(i) + 0x100) + 1) / 2 - 0x101;
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

// sz3 must lie in 1 to 0xFFFF, or the shift loop finds no top bit. Once normalised, d is 0x8000 to
// 0xFFFF and the table index 0 to 256. Two refinement steps turn the table value into a
// reciprocal. For h = sz3 = 1, u is 0x200, d becomes 0x10000 and then 0x20000, and q is 0x10000,
// that is 1.0.
uint32_t divide(uint32_t h, uint32_t sz3) {
  int shift = 0;
  while (((sz3 << shift) & 0x8000u) == 0) ++shift;
  uint64_t n = static_cast<uint64_t>(h) << shift;
  uint64_t d = static_cast<uint64_t>(sz3) << shift;
  uint64_t u = div_table(static_cast<uint32_t>((d - 0x7FC0) >> 7)) + 0x101;
  d = (0x2000080 - d * u) >> 8;
  d = (0x80 + d * u) >> 8;
  uint64_t q = (n * d + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(q);
}

// Returns false for an unknown command and leaves out untouched. in and out may be the same
// object, since out is written only after everything is computed.
bool execute(const Regs& in, uint32_t word, Regs& out) {
  M m{};
  m.load(in);
  if (!m.run(word)) return false;
  out = m.store();
  return true;
}

// Brings an image to the form store produces, with sign extension and derived registers, without
// running a command. FLAG is put back as given because load drops some of its bits.
Regs canonical(const Regs& in) {
  M m{};
  m.load(in);
  Regs r = m.store();
  r.c[31] = in.c[31];
  return r;
}

}  // namespace gte_ref
