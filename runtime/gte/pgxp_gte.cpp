// Precision geometry: where precise positions are born and where they are
// consumed. The perspective transform pushes each vertex's precise screen
// position with its depth into the shadow of the screen FIFO (data
// registers 12-15); the CPU hooks carry it into drawing packets; the GPU
// core asks for it again by the packet word's guest address. Also here:
// precise scalars through MVMVA, the precise NCLIP area, the projection
// records of projective drawing, source tags, and projective scopes.
#include <cmath>
#include <cstring>

#include "pgxp_internal.h"
#include "psx_gte.h"

namespace Tavrun::PGXP {

namespace {

// The middle FIFO entry has no name of its own and is reached as kSxy0 + 1.
constexpr uint32_t kSxy0 = 12, kSxy2 = 14, kSxyp = 15;

// Only the low 16 bits count, so a caller takes the upper half of a word by shifting it down
// first. 0xFFFF gives -1.
inline int32_t sext16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// SXYP mirrors SXY2, tag included.
void mirror_sxyp() {
  // Run this after every change to SXY2, flags and projection record included, or a read through
  // register 15 sees the previous state.
  e.gte[kSxyp] = e.gte[kSxy2];
  tag_copy(&e.gte[kSxy2], &e.gte[kSxyp]);
}

// Moves the oldest entry out first, so the copy order matters: A, B, C becomes B, C, C. The last
// slot still holds the old C, and the caller must overwrite it and then mirror it.
void fifo_advance() {
  e.gte[kSxy0] = e.gte[kSxy0 + 1];
  tag_copy(&e.gte[kSxy0 + 1], &e.gte[kSxy0]);
  e.gte[kSxy0 + 1] = e.gte[kSxy2];
  tag_copy(&e.gte[kSxy2], &e.gte[kSxy0 + 1]);
}

// Clamps a precise coordinate to the range a packet word can carry and
// takes its floor.
int32_t fix_of(double v) {
  // The limits are in 16.16 pixels: just under 4096 at the top, -4096 at the bottom.
  if (v > 268435455.0) v = 268435455.0;
  // The negated comparison also catches NaN, which fails every ordered test and would otherwise
  // reach the integer cast.
  if (!(v >= -268435456.0)) return static_cast<int32_t>(0xF0000000u);
  return static_cast<int32_t>(std::floor(v));
}

// The window in which a precise half may sit around the native integer
// half h of a packet word (w is the word's 16 bits).
bool window_ok(int64_t d, int32_t p, int32_t n, uint32_t half_bits, bool loose) {
  // d is the precise value minus the native one in 16.16. A loose half may lie less than one pixel
  // below n or less than two above it: for n = 10, anything between 9 and 12.
  if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
  if (e.preserve_projection && n >= -1023 && n <= 1022) {
    const uint32_t neg = n < 0 ? 1u : 0u;
    // Bits 11 and 12 must both agree with the sign of n before the wide window applies, which runs
    // from just over n - 4 to just under n + 5. Halves at or beyond the ends of the range take the
    // floor test below.
    if (((half_bits >> 11) & 1u) == neg && ((half_bits >> 12) & 1u) == neg) return d >= -0x3FFFF && d <= 0x4FFFF;
  }
  // The shift floors, so -0.25 pixel (-16384) belongs to native -1, not 0.
  return (p >> 16) == n;
}

// Distance in pixels for the tolerance test. A strict half is measured from the native integer
// itself; a loose one costs nothing inside the native pixel and counts only what sticks out, so d
// = 98304 (1.5 pixels) gives 0.5.
float axis_distance(int64_t d, bool loose) {
  if (!loose) return static_cast<float>(static_cast<double>(d < 0 ? -d : d) / 65536.0);
  if (d < 0) return static_cast<float>(static_cast<double>(-d) / 65536.0);
  if (d > 65536) return static_cast<float>(static_cast<double>(d) / 65536.0 - 1.0);
  return 0.0f;
}

// The 11-bit wrap: a packet word whose half carries bits above the 11 the
// GPU reads is drawn at the 11-bit value; the precise value moves with it.
int32_t wrap11(int32_t p, int32_t n, uint32_t half) {
  // Sign-extends the low 11 bits. For half 0x0805 this is 5, while the full 16 bits read 2053.
  const int32_t s11 = static_cast<int32_t>(half << 21) >> 21;
  const uint32_t top = (half >> 11) & 0x1Fu;
  // Moves p only when the caller's n is the 11-bit reading and differs from the 16-bit one. With
  // half 0x0805 and n = 5, p drops by 2048 pixels, so 2053.5 becomes 5.5. Bits 11 to 15 all equal
  // mean no wrap. The unsigned sum keeps the arithmetic defined if it overflows.
  if (n == s11 && top != 0 && top != 0x1Fu && n != sext16(half))
    return static_cast<int32_t>(static_cast<uint32_t>(p) + ((static_cast<uint32_t>(n - sext16(half)) & 0xFFFFu) << 16));
  return p;
}

// Coordinates are 16.16 pixels, and z is 0 when no depth is known. result is 2 for a position from
// the memory shadow, 1 for one from the fallback lookup, and negated when the tolerance refused
// it.
struct Candidate {
  int32_t x, y;
  uint16_t flags, z;
  int result;
};

// Steps 1-8 of the vertex lookup; count selects the counted variant.
int precise_vertex(uint32_t address, uint32_t word, int32_t nx, int32_t ny, bool counted, Candidate* out) {
  if (counted) count(PGXP_STAT_LOOKUPS);
  Candidate c{};
  bool have = false;
  // An address of 0xFFFFFFFF means the word has no guest address, so only the fallback can answer.
  if (e.enabled && address != 0xFFFFFFFFu) {
    const Value* m = memory_shadow(address);
    if (m && live(*m) && (m->flags & (kX | kY))) {
      // The shadow must describe exactly this word and hold both halves. A shadow with one valid
      // half is counted as a mismatch too, and the search goes on to the fallback.
      if (m->value != word || (m->flags & (kX | kY)) != (kX | kY)) {
        if (counted) count(PGXP_STAT_VALUE_MISMATCH);
      } else {
        c = Candidate{m->x, m->y, m->flags, static_cast<uint16_t>((m->flags & kZ) ? m->z : 0), 2};
        have = true;
      }
    }
  }
  if (!have) {
    int32_t x = 0, y = 0;
    // This lookup is keyed by the packed word alone, with no address. The uncounted variant goes
    // through the probe entry point instead.
    const int ok = e.position_fallback
                       ? (counted ? gte_geometry_correction_lookup(word, &x, &y)
                                  : gte_geometry_correction_lookup_probe(word, &x, &y))
                       : 0;
    if (!ok) {
      if (counted) count(PGXP_STAT_NATIVE);
      return 0;
    }
    // No flags and no depth: a fallback position is never loose or unclamped, so it always has to
    // pass the window test.
    c = Candidate{x, y, 0, 0, 1};
  }
  // The wrap must come before the differences below. nx and ny may be 11-bit readings, and an
  // unwrapped position would look 2048 pixels or more away and be refused.
  c.x = wrap11(c.x, nx, word & 0xFFFFu);
  c.y = wrap11(c.y, ny, word >> 16);
  const int64_t j = int64_t{c.x} - int64_t{nx} * 65536, k = int64_t{c.y} - int64_t{ny} * 65536;
  const bool xl = (c.flags & kXLoose) != 0, yl = (c.flags & kYLoose) != 0;
  // Unclamped positions may lie far from the clamped native word, so with projection preserved
  // they skip the window. The tolerance below still applies to them.
  if (!(e.preserve_projection && (c.flags & kUnclamped))) {
    if (!window_ok(j, c.x, nx, word & 0xFFFFu, xl) || !window_ok(k, c.y, ny, word >> 16, yl)) {
      if (counted) count(PGXP_STAT_TRUNC_REJECT), count(PGXP_STAT_NATIVE);
      return 0;
    }
  }
  const float t = e.tolerance;
  // A negative tolerance turns this test off. Otherwise both axes must pass: at 0.5, a strict
  // vertex 0.75 pixel off on one axis is refused.
  if (t >= 0.0f && !(axis_distance(j, xl) <= t && axis_distance(k, yl) <= t)) {
    if (counted) {
      count(PGXP_STAT_TOLERANCE_REJECT);
      count(PGXP_STAT_NATIVE);
      if (c.result == 2 && c.z) count(PGXP_STAT_DEPTH_ONLY);
    }
    // Fills in only the depth and the negated source, so pgxp_get_precise_vertex can keep the
    // depth while drawing at the native position.
    if (out) out->z = c.z, out->result = -c.result;
    return 0;
  }
  if (out) *out = c;
  return c.result;
}

}  // namespace

}  // namespace Tavrun::PGXP

using namespace Tavrun::PGXP;

extern "C" {

// ---- Precise word query of the geometry engine's loads ----

int32_t pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* depth) {
  if (!e.enabled) return 0;
  count(PGXP_STAT_WORD_LOOKUPS);
  // The reason passed to miss_note follows the order of the tests: 1 no live shadow, 2 another
  // word, 3 a half missing, 4 no depth.
  const Value* m = memory_shadow(address);
  if (!m || !live(*m)) {
    count(PGXP_STAT_WORD_UNTRACKED);
    miss_note(address, word, m, 1);
    return 0;
  }
  if (m->value != word) {
    count(PGXP_STAT_WORD_MISMATCH);
    miss_note(address, word, m, 2);
    return 0;
  }
  if ((m->flags & (kX | kY)) != (kX | kY)) {
    count(PGXP_STAT_WORD_PARTIAL);
    miss_note(address, word, m, 3);
    return 0;
  }
  // The position is written before the depth test, so a caller can receive valid coordinates
  // together with a return of 0 when only the depth is missing.
  if (x16) *x16 = m->x;
  if (y16) *y16 = m->y;
  const bool zv = (m->flags & kZ) != 0;
  if (depth) *depth = zv ? m->z : 0;
  if (zv && m->z != 0) {
    count(PGXP_STAT_WORD_HIT);
    return 1;
  }
  count(PGXP_STAT_WORD_NO_Z);
  miss_note(address, word, m, 4);
  return 0;
}

// ---- Geometry-engine side ----

int32_t pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                             int32_t sz, uint32_t h, int32_t ofx, int32_t ofy, int64_t scale_num, int64_t scale_den,
                             int32_t* sx, int32_t* sy) {
  // mac3 carries 12 fraction bits, so 4096 is a depth of 1. Refusing anything smaller also keeps
  // the division below away from zero.
  if (shift != 12 || scale_den <= 0 || mac3 < 4096) return 0;
  int32_t result;
  int64_t zq;
  // The plain case: neither IR value was saturated and the depth fits 16 bits, as 0x10000000 >> 12
  // is 65536.
  if (ir1 == (mac1 >> 12) && ir2 == (mac2 >> 12) && mac3 < 0x10000000) {
    zq = mac3 >> 12;
    result = 1;
  } else {
    constexpr int64_t kLimit = int64_t{1} << 43;
    auto clamp16 = [](int64_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); };
    // The clamped case is accepted only when projection is preserved and each IR value is exactly
    // the 16-bit clamp of its MAC value: a mac1 >> 12 of 40000 needs ir1 = 32767.
    if (!e.preserve_projection || mac1 < -kLimit || mac1 > kLimit || mac2 < -kLimit || mac2 > kLimit ||
        mac3 > kLimit || ir1 != clamp16(mac1 >> 12) || ir2 != clamp16(mac2 >> 12))
      return 0;
    zq = std::min<int64_t>(mac3 >> 12, 0xFFFF);
    result = 2;
  }
  // The native depth must match the one derived here, and h must be below twice the unsaturated
  // depth: with h = 200, depth 100 is refused and 101 passes.
  if (sz != zq || !(int64_t{h} < 2 * (mac3 >> 12))) return 0;
  // The 12 fraction bits of mac1 and mac3 cancel, leaving 16.16 pixels, the unit ofx and ofy must
  // share. For mac1 = 8192 (2.0), mac3 = 40960 (10.0) and h = 100, k is 160 and the offset is
  // 1310720, or 20 pixels. The scale ratio applies to x only.
  const double k = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
  const double x = static_cast<double>(mac1) * k * static_cast<double>(scale_num) / static_cast<double>(scale_den) + ofx;
  const double y = static_cast<double>(mac2) * k + ofy;
  if (sx) *sx = fix_of(x);
  if (sy) *sy = fix_of(y);
  return result;
}

// Decides whether a projected position may stand in for the packed native word. With projection
// preserved, a native half of 100 accepts anything strictly between 96 and 105; otherwise the
// floors must be equal.
int32_t pgxp_ppp_accept(int32_t sx, int32_t sy, uint32_t sxy) {
  const int32_t nx = sext16(sxy), ny = sext16(sxy >> 16);
  bool ok;
  if (!e.preserve_projection) {
    ok = (sx >> 16) == nx && (sy >> 16) == ny;
  } else {
    auto axis = [](int32_t p, int32_t n) {
      // Outside this range the native half may be a clamped value, so only an exact floor match
      // will do.
      if (n < -1023 || n > 1022) return (p >> 16) == n;
      const int64_t d = int64_t{p} - int64_t{n} * 65536;
      return d >= -0x3FFFF && d <= 0x4FFFF;
    };
    ok = axis(sx, nx) && axis(sy, ny);
  }
  count(ok ? PGXP_STAT_PPP_PRODUCED : PGXP_STAT_PPP_WINDOW_FALLBACK);
  return ok ? 1 : 0;
}

// Starts a new vertex by replacing all flags of the newest entry. pgxp_gte_mark_unclamped and
// pgxp_gte_set_projection add to that entry, so they must come after the push of their vertex.
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t sxy) {
  if (!g_active) return;
  count(PGXP_STAT_PRODUCED);
  fifo_advance();
  Value& s = e.gte[kSxy2];
  s.x = x16;
  s.y = y16;
  s.z = static_cast<uint16_t>(z);
  s.flags = static_cast<uint16_t>(kX | kY | (z ? kZ : 0));
  s.value = sxy;
  s.generation = e.gen;
  tag_clear(&s);
  mirror_sxyp();
}

void pgxp_gte_mark_unclamped(uint32_t depth) {
  if (!g_active) return;
  Value& s = e.gte[kSxy2];
  s.flags |= kUnclamped;
  // The full depth goes here because z holds only 16 bits. The slot belongs to the projection
  // record as well, so a later pgxp_gte_set_projection replaces it.
  s.proj[2] = static_cast<float>(depth);
  mirror_sxyp();
}

// record must supply as many floats as s.proj holds, since the copy takes them all.
void pgxp_gte_set_projection(const float* record) {
  if (!g_active || !e.projection_tracking || !record) return;
  Value& s = e.gte[kSxy2];
  s.flags |= kProj;
  std::memcpy(s.proj, record, sizeof s.proj);
  mirror_sxyp();
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
  if (e.suppress || reg > 31) return;
  // A write to SXYP pushes: the FIFO moves on and the value becomes the new SXY2. A write to any
  // other register replaces that one entry in place.
  if (reg == kSxyp) {
    fifo_advance();
    make_bare(e.gte[kSxy2], value);
  } else {
    make_bare(e.gte[reg], value);
  }
  if (reg == kSxy2 || reg == kSxyp) mirror_sxyp();
}

void pgxp_gte_op_end(uint32_t command) {
  kill_scalar(e.gte_s[24]);
  // These commands keep the scalars of registers 8 to 11 and 25 to 27. After any other command
  // they are dropped, because an old precise value could otherwise match a new integer by chance.
  if (command == 0x06 || command == 0x12 || command == 0x2D || command == 0x2E) return;
  for (uint32_t r = 8; r <= 11; ++r) kill_scalar(e.gte_s[r]);
  for (uint32_t r = 25; r <= 27; ++r) kill_scalar(e.gte_s[r]);
}

}  // extern "C"

namespace {

// The precise value of a 16-bit component held in one half of a register
// shadow (a matrix element of a control register, a vector component of a
// data register): the half's precise value when the shadow holds it for
// that integer (within the loose window, or flooring to it), else the
// component itself.
double half_precise(const Value& s, bool high, int16_t comp, bool* precise) {
  const uint16_t valid = high ? kY : kX, loose = high ? kYLoose : kXLoose;
  const uint32_t half = high ? s.value >> 16 : s.value & 0xFFFFu;
  // The register half must still equal the component the operation used; a shadow left over from
  // another value falls through to the plain integer.
  if (live(s) && (s.flags & valid) && static_cast<int16_t>(half) == comp) {
    const double p = (high ? s.y : s.x) / 65536.0;
    // For comp = 5, a strict half must lie from 5 up to but not including 6, while a loose one may
    // be anywhere between 4 and 7. precise is only ever raised here, so one flag can gather the
    // outcome of many calls.
    const bool ok = (s.flags & loose) ? (p > comp - 1.0 && p < comp + 2.0) : std::floor(p) == comp;
    if (ok) {
      *precise = true;
      return p;
    }
  }
  return comp;
}

void mvmva_reset(const PGXPMvmva& r) {
  for (int i = 0; i < 3; ++i) {
    make_bare(e.gte[9 + i], static_cast<uint32_t>(r.ir[i]));
    make_bare(e.gte[25 + i], static_cast<uint32_t>(r.mac[i]));
    kill_scalar(e.gte_s[9 + i]);
    kill_scalar(e.gte_s[25 + i]);
  }
}

}  // namespace

extern "C" {

// Repeats the matrix product in doubles beside the integer result. Inputs without a precise value
// use their integers, and a row keeps its precise result only if the integer product reproduces
// MAC.
void pgxp_gte_mvmva(const PGXPMvmva* rp) {
  if (!g_active || !rp) return;
  const PGXPMvmva& r = *rp;
  if (!e.cpu_mode || r.mx > 2 || r.cv == 2) return mvmva_reset(r);
  bool precise = false;
  double m[9];
  const uint32_t base = r.mx * 8;
  // Nine elements are packed two to a control register, even ones in the low half: element 5 is
  // the high half of base + 2, and element 8 the low half of base + 4.
  for (int i = 0; i < 9; ++i) m[i] = half_precise(e.gtc[base + static_cast<uint32_t>(i / 2)], (i & 1) != 0, r.m[i], &precise);
  double v[3];
  const int16_t comp[3] = {r.vx, r.vy, r.vz};
  if (r.v == 3) {
    for (int i = 0; i < 3; ++i) {
      const uint32_t reg = 9 + static_cast<uint32_t>(i);
      const Scalar& sc = e.gte_s[reg];
      const Value& s = e.gte[reg];
      // The IR registers hold the component sign-extended to 32 bits. For -3 the word is
      // 0xFFFFFFFD and its upper half is -1, which is 0xFFFF0000 in 16.16; the shadow's y must
      // equal that, or 0 for a non-negative component.
      const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(comp[i]));
      if (sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == word) {
        v[i] = sc.value;
        precise = true;
      } else if (live(s) && s.value == word && (s.flags & (kX | kY)) == (kX | kY) &&
                 static_cast<uint32_t>(s.y) == (comp[i] < 0 ? 0xFFFF0000u : 0u)) {
        v[i] = s.x / 65536.0;
        precise = true;
      } else {
        v[i] = comp[i];
      }
    }
  } else {
    // Vector n sits in data registers 2n and 2n + 1: x and y share the first, z is the low half of
    // the second.
    const uint32_t d = 2 * r.v;
    v[0] = half_precise(e.gte[d], false, r.vx, &precise);
    v[1] = half_precise(e.gte[d], true, r.vy, &precise);
    v[2] = half_precise(e.gte[d + 1], false, r.vz, &precise);
  }
  double t[3];
  for (int i = 0; i < 3; ++i) {
    if (r.cv == 3) {
      t[i] = static_cast<double>(r.t[i]);
      continue;
    }
    const uint32_t creg = (r.cv == 0 ? 5u : 13u) + static_cast<uint32_t>(i);
    // r.t carries 12 more fraction bits than the control register. A register word of 10 arrives
    // as 40960, and a precise 10.25 must be scaled to 41984 to match.
    const uint32_t word = static_cast<uint32_t>(r.t[i] >> 12);
    const Scalar& sc = e.gtc_s[creg];
    const Value& s = e.gtc[creg];
    if (sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == word) {
      t[i] = sc.value * 4096.0;
      precise = true;
    } else if (live(s) && s.value == word && (s.flags & (kX | kY)) == (kX | kY) &&
               (static_cast<int32_t>(word) == sext16(word)) &&
               static_cast<uint32_t>(s.y) == (word & 0xFFFF0000u)) {
      t[i] = s.x / 65536.0 * 4096.0;
      precise = true;
    } else {
      t[i] = static_cast<double>(r.t[i]);
    }
  }
  // Only now may the outputs be reset: with v == 3 the input vector was read from registers 9 to
  // 11, which this clears.
  mvmva_reset(r);
  if (!precise) return;
  static constexpr uint32_t kMacOver[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
  static constexpr uint32_t kIrSat[3] = {1u << 24, 1u << 23, 1u << 22};
  for (int k = 0; k < 3; ++k) {
    // An overflowed row has a wrapped MAC value that no longer describes the product, so it stays
    // without a precise value.
    if (r.flag & kMacOver[k]) continue;
    const int64_t exact = (r.t[k] + int64_t{r.m[3 * k]} * r.vx + int64_t{r.m[3 * k + 1]} * r.vy +
                           int64_t{r.m[3 * k + 2]} * r.vz) >> r.shift;
    // The integer sum must give exactly the reported MAC value; otherwise these operands do not
    // explain the result and the precise one is not attached.
    if (static_cast<int32_t>(exact) != r.mac[k] || exact != int64_t{r.mac[k]}) continue;
    double p = m[3 * k] * v[0] + t[k] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2];
    if (r.shift) p /= 4096.0;
    set_scalar(e.gte_s[25 + k], p, static_cast<uint32_t>(r.mac[k]));
    // IR gets the same precise value only when it was not saturated and equals MAC; a clamped IR
    // no longer stands for p.
    if (!(r.flag & kIrSat[k]) && r.ir[k] == r.mac[k]) set_scalar(e.gte_s[9 + k], p, static_cast<uint32_t>(r.ir[k]));
  }
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
  if (!g_active) return;
  Value* m = memory_shadow(address);
  if (!m) return;
  touch(m);
  const Value& s = e.gte[reg & 31u];
  if (!live(s)) return;
  *m = s;
  tag_copy(&s, m);
  count(PGXP_STAT_SWC2_STORES);
}

int32_t pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t native, uint32_t next) {
  if (!g_active || reg < 12 || reg > 15 || (address & 3u)) return 0;
  // next may differ from native only in bits 11 to 15 of each half, the ones the GPU does not read
  // as coordinates.
  if (((native ^ next) & 0x07FF07FFu) != 0) return 0;
  const Value& s = e.gte[reg];
  if (!live(s) || s.value != native || s.z == 0 || (s.flags & (kX | kY | kZ)) != (kX | kY | kZ)) return 0;
  // Moves the position by as much as the altered bits move the 16-bit reading. Going from 0x0005
  // to 0x0805 turns 5.5 into 2053.5, which wrap11 brings back to 5.5 at draw time. The sum needs
  // 64 bits, as the step alone can exceed 32.
  const int64_t x = int64_t{s.x} + int64_t{sext16(next) - sext16(native)} * 65536;
  const int64_t y = int64_t{s.y} + int64_t{sext16(next >> 16) - sext16(native >> 16)} * 65536;
  // Checked before memory is touched, so a refusal leaves the destination shadow unchanged.
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
  Value* m = memory_shadow(address);
  if (!m) return 0;
  touch(m);
  *m = s;
  tag_copy(&s, m);
  m->value = next;
  // The source tag belonged to the native word, so it is dropped when the stored word differs.
  if (next != native) tag_clear(m);
  m->x = static_cast<int32_t>(x);
  m->y = static_cast<int32_t>(y);
  return 1;
}

// All three vertices must qualify; a single failure returns 0 and leaves out unwritten, so precise
// and native corners are never mixed in one area.
int32_t pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* out) {
  if (!g_active || !e.enabled || !sxy) return 0;
  int64_t px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    const Value& s = e.gte[kSxy0 + static_cast<uint32_t>(i)];
    if (!live(s) || (s.flags & (kX | kY)) != (kX | kY) || s.value != sxy[i]) return 0;
    const int16_t hx = static_cast<int16_t>(sxy[i] & 0xFFFFu), hy = static_cast<int16_t>(sxy[i] >> 16);
    if (!(e.preserve_projection && (s.flags & kUnclamped))) {
      // The clean-coordinate window tests only that the half lies inside
      // the clamp range.
      auto axis_ok = [](int32_t p, int16_t h, bool loose) {
        const int64_t d = int64_t{p} - int64_t{h} * 65536;
        if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
        if (e.preserve_projection && h >= -1023 && h <= 1022) return d >= -0x3FFFF && d <= 0x4FFFF;
        return (p >> 16) == h;
      };
      if (!axis_ok(s.x, hx, (s.flags & kXLoose) != 0) || !axis_ok(s.y, hy, (s.flags & kYLoose) != 0)) return 0;
    }
    if (e.tolerance >= 0.0f) {
      const int64_t j = int64_t{s.x} - int64_t{hx} * 65536, k = int64_t{s.y} - int64_t{hy} * 65536;
      if (!(axis_distance(j, (s.flags & kXLoose) != 0) <= e.tolerance &&
            axis_distance(k, (s.flags & kYLoose) != 0) <= e.tolerance))
        return 0;
    }
    px[i] = s.x;
    py[i] = s.y;
  }
  count(PGXP_STAT_NCLIP_PRECISE);
  // The product of two 16.16 differences has 32 fraction bits: corners (0,0), (1,0), (0,1) in
  // pixels give 2^32. Swapping two corners flips the sign.
  if (out) *out = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  return 1;
}

int32_t pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y) {
  return pgxp_get_gte_sxy_checked(index, 0, 0, x, y);
}

// Index 3 reads the SXYP mirror. With check zero the word is ignored, which is how
// pgxp_get_gte_sxy uses it.
int32_t pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int32_t check, int32_t* x, int32_t* y) {
  if (index > 3) return 0;
  const Value& s = e.gte[kSxy0 + index];
  if (!live(s) || (s.flags & (kX | kY)) != (kX | kY) || (check && s.value != word)) return 0;
  if (x) *x = s.x;
  if (y) *y = s.y;
  return 1;
}

int32_t pgxp_get_gte_projection(uint32_t index, uint32_t word, float out[4]) {
  if (index > 3 || !e.enabled || !e.projection_tracking) return 0;
  const Value& s = e.gte[kSxy0 + index];
  if (!live(s) || s.value != word || (s.flags & (kX | kY | kProj)) != (kX | kY | kProj)) return 0;
  if (out) std::memcpy(out, s.proj, sizeof s.proj);
  return 1;
}

int32_t pgxp_tag_gte_source(uint32_t index, uint32_t word, uint64_t tag) {
  // Index 3 is refused because register 15 is only a mirror; tagging index 2 refreshes it.
  if (!g_active || !e.source_tracking || index > 2) return 0;
  Value& s = e.gte[kSxy0 + index];
  if (!live(s) || s.value != word || (s.flags & (kX | kY)) != (kX | kY)) return 0;
  tag_set(&s, tag);
  if (index == 2) mirror_sxyp();
  return 1;
}

uint64_t pgxp_load_source(uint32_t address, uint32_t word) {
  if (!g_active || !e.source_tracking || (address & 3u)) return 0;
  const Value* m = memory_shadow(address);
  return m && live(*m) && m->value == word ? tag_get(m) : 0;
}

int32_t pgxp_tag_word_source(uint32_t address, uint32_t word, uint64_t tag) {
  if (!g_active || !e.source_tracking || (address & 3u)) return 0;
  Value* m = memory_shadow(address);
  if (!m) return 0;
  touch(m);
  // A live shadow of the same word keeps its precise position under the new tag. Anything else is
  // first reset to the plain word, so the tag never joins another word's data.
  if (!live(*m) || m->value != word) make_bare(*m, word);
  tag_set(m, tag);
  return 1;
}

// ---- GPU side ----

int32_t pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t nx, int32_t ny, int32_t* x16,
                                int32_t* y16, uint16_t* z) {
  Candidate c{};
  const int r = precise_vertex(address, word, nx, ny, true, &c);
  if (r > 0) {
    count(r == 2 ? PGXP_STAT_DATAFLOW_HIT : PGXP_STAT_FALLBACK_HIT);
    if (c.z) count(PGXP_STAT_W_VALID);
    if (x16) *x16 = c.x;
    if (y16) *y16 = c.y;
    if (z) *z = c.z;
    return r;
  }
  // On a miss the outputs still receive usable values, the native integers in 16.16, so a caller
  // may draw from them whatever the return value.
  if (x16) *x16 = nx * 65536;
  if (y16) *y16 = ny * 65536;
  // A tolerance refusal of the word's own shadow still gives its depth.
  if (z) *z = c.result == -2 ? c.z : 0;
  return 0;
}

int32_t pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t nx, int32_t ny) {
  return precise_vertex(address, word, nx, ny, false, nullptr);
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t word) {
  if (!g_active || !e.preserve_projection) return 0.0f;
  const Value* m = memory_shadow(address);
  // A result of 0.0 means no unclamped depth is recorded for this word, not a vertex at depth
  // zero.
  if (!m || !live(*m) || m->value != word || (m->flags & (kZ | kUnclamped)) != (kZ | kUnclamped)) return 0.0f;
  return m->proj[2];
}

int32_t pgxp_load_projection(uint32_t address, uint32_t word, float out[4]) {
  if (!e.enabled || !e.projection_tracking) return 0;
  const Value* m = memory_shadow(address);
  if (!m || !live(*m) || m->value != word || (m->flags & (kX | kY | kProj)) != (kX | kY | kProj)) return 0;
  if (out) std::memcpy(out, m->proj, sizeof m->proj);
  return 1;
}

int32_t pgxp_projective_scope_begin(PGXPProjectiveScope* scope) {
  // The caller must start with open at 0. A scope that is already open is refused, so its saved
  // settings are not overwritten.
  if (!scope || scope->open) return 0;
  scope->saved_enabled = e.enabled;
  scope->saved_cpu_mode = e.cpu_mode;
  if (!e.enabled) {
    allocate_store_ring();
    // Fails before any engine setting changes, and leaves open at 0 so that a matching end call
    // does nothing.
    if (!allocate_ram()) return 0;
    e.enabled = 1;
    // Scalars stamped with an earlier generation stop matching, so values from before the engine
    // was switched on are not picked up.
    bump_generation();
    set_active(e.suppress ? 0u : 1u);
  }
  e.cpu_mode = 1;
  scope->open = 1;
  return 1;
}

void pgxp_projective_scope_end(PGXPProjectiveScope* scope) {
  if (!scope || !scope->open) return;
  e.cpu_mode = scope->saved_cpu_mode;
  // Switches the engine off only if this scope switched it on. An inner scope saved it as enabled
  // and leaves it running, so nested scopes must end in reverse order.
  if (!scope->saved_enabled && e.enabled) {
    e.enabled = 0;
    bump_generation();
    // Source tracking alone keeps the shadows active after the engine is disabled.
    set_active(e.suppress ? 0u : e.source_tracking);
  }
  scope->open = 0;
}

}  // extern "C"
