// Geometry engine: the perspective transforms RTPS and RTPT.
//
// One vertex: rotate and translate by RT and TR in the 44-bit accumulator,
// divide H by the depth with the console's unsigned Newton-Raphson divider,
// add the screen offset, push the screen FIFOs; the last vertex also
// computes the depth-cue factor IR0.
//
// The picture enhancements hang off this transform: the field-of-view scale
// (the effective H is H x num / den) and the widescreen horizontal factor
// kn/kd (screen x = IR1 x w x kn / kd + OFX). The factor is decided per
// vertex from its depth and the issuing code: the squash narrows x while a
// frame is widened by squash, optionally only for near geometry, and the
// sky dome (geometry drawn far away from a configured call site) is widened
// instead so that it still covers the wide screen. The extra-view render
// pose, post-effects and presentation capture are not part of this build.
// With every enhancement off the results are the console's, and the quiet
// fast paths below run; otherwise the general path applies them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>
#include <numeric>

#include "gte_internal.h"
#include "gte/pgxp.h"

namespace Tavrun::GTE {

namespace {

// Reciprocal table of the divider: entry i (0..256) =
// max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101). It is a constant of the
// hardware, so it is built at compile time rather than on first use.
struct DivTable {
  uint8_t e[257];
  constexpr DivTable() : e() {
    for (int i = 0; i < 257; ++i) {
      int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
      e[i] = static_cast<uint8_t>(v > 0 ? v : 0);
    }
  }
};
constexpr DivTable kDivTable;
static_assert(kDivTable.e[0] == 0xFF && kDivTable.e[255] == 0 && kDivTable.e[256] == 0);

// Quotient of the unsigned Newton-Raphson divider; requires h < 2 x sz3.
inline uint32_t divide(uint32_t h, uint32_t sz3) {
  // Normalise the divisor to 0x8000..0xFFFF, take a first reciprocal from
  // the table and refine it once.
  const int z = __builtin_clz(sz3) - 16;
  const uint64_t n = static_cast<uint64_t>(h) << z;
  uint64_t d = static_cast<uint64_t>(sz3) << z;
  const uint64_t u = kDivTable.e[(d - 0x7FC0u) >> 7] + 0x101u;
  d = (0x2000080u - d * u) >> 8;
  d = (0x80u + d * u) >> 8;
  const uint64_t q = (n * d + 0x8000u) >> 16;
  return q > 0x1FFFFu ? 0x1FFFFu : static_cast<uint32_t>(q);
}

// Effective projection distance H'.
inline uint32_t h_scaled(const GTEState& s) { return gte_h_scaled(s.H); }

inline int32_t clamp_sxy(uint32_t& f, int64_t v, uint32_t flag) {
  const int64_t c = v < -0x400 ? -0x400 : (v > 0x3FF ? 0x3FF : v);
  f |= c != v ? flag : 0u;
  return static_cast<int32_t>(c);
}

// ---- Widescreen horizontal factor ----
//
// Far geometry (SZ3 at or above the threshold) is told apart from near
// geometry for two reasons: with suppression, only near geometry is
// squashed (a distant backdrop drawn in 3D keeps its width), and the sky
// dome, drawn far away, is widened so that its 4:3-sized mesh covers the
// wide screen. The dome's projections are recognised by the guest call
// site of the routine that issues them: the return address in $ra at the
// command, less 8 (the JAL). The depth statistics and the probe show a
// user which depths and callers a game's far geometry has, to pick the
// threshold and the sites.
constexpr int kDomeSites = 32;
constexpr int kProbeSlots = 48;

struct DomeProbeEntry {
  uint32_t site, count;
  int32_t max_sz;
};

uint32_t s_ws_suppress = 0;
int32_t s_ws_far_threshold = 900;
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0;
uint32_t s_ws_sz_n = 0, s_ws_sz_far = 0;
uint32_t s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[kDomeSites];
int32_t s_ws_dome_call_sites_n = 0;
uint32_t s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[kProbeSlots];

struct XFactor {
  int32_t kn, kd;
};
constexpr XFactor kNoFactor{1, 1};

inline bool dome_widening() { return s_ws_dome_on && s_ws_dome_num != s_ws_dome_den; }

bool caller_is_dome_site() {
  const uint32_t site = (s_gte_caller_ra - 8u) & 0x1FFFFFFFu;
  for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
    if (s_ws_dome_call_sites[i] == site) return true;
  return false;
}

void count_depth(int32_t sz3, bool far) {
  if (replaying()) return;
  s_ws_sz_min = sz3 < s_ws_sz_min ? sz3 : s_ws_sz_min;
  s_ws_sz_max = sz3 > s_ws_sz_max ? sz3 : s_ws_sz_max;
  ++s_ws_sz_n;
  s_ws_sz_far += far ? 1u : 0u;
}

// The factor of one vertex, in the fixed order: the squash (unless the
// frame is presented 4:3 or a dome site issued it), near-only under
// suppression, then the dome rule. Each projection that reaches the
// near/far test is counted once.
XFactor horizontal_factor(int32_t sz3) {
  const bool far = sz3 >= s_ws_far_threshold;
  int native = -1;  // asked at most once, and only when needed
  auto native_43 = [&]() {
    if (native < 0) native = seam_ws_present_native_43() ? 1 : 0;
    return native != 0;
  };
  bool counted = false;
  if (s_ws_xnum != s_ws_xden && !native_43() && !caller_is_dome_site()) {
    if (!s_ws_suppress) return {s_ws_xnum, s_ws_xden};
    count_depth(sz3, far);
    counted = true;
    if (!far) return {s_ws_xnum, s_ws_xden};
    if (!s_ws_dome_on) return kNoFactor;
  }
  if (!dome_widening() || native_43()) return kNoFactor;
  if (!counted) count_depth(sz3, far);
  return far ? XFactor{s_ws_dome_num, s_ws_dome_den} : kNoFactor;
}

// One far projection noted under its caller; without a free slot the
// sample is dropped.
void dome_probe_note(int32_t sz3) {
  if (!s_dome_probe_on || replaying() || sz3 < s_dome_probe_thr) return;
  DomeProbeEntry* slot = nullptr;
  for (DomeProbeEntry& e : s_dome_probe) {
    if (e.count && e.site == s_gte_caller_ra) {
      slot = &e;
      break;
    }
    if (!e.count && !slot) slot = &e;
  }
  if (!slot) return;
  if (!slot->count) slot->max_sz = 0;
  ++slot->count;
  slot->site = s_gte_caller_ra;
  slot->max_sz = sz3 > slot->max_sz ? sz3 : slot->max_sz;
}

// The factor and probe of one vertex on the general path.
inline XFactor vertex_factor(int32_t sz3) {
  const XFactor k = horizontal_factor(sz3);
  dome_probe_note(sz3);
  return k;
}

inline int64_t screen_x(int64_t ir1w, XFactor k, int64_t ofx) {
  return (k.kn == k.kd ? ir1w : ir1w * k.kn / k.kd) + ofx;
}

// The precise hand-off of one projected vertex, while precision geometry or
// geometry correction listens: the sub-pixel position goes to the shadow of
// the screen FIFO (from the unshifted sums when projection preservation
// asks for it), the projection record follows, and the position is offered
// to the correction table. s holds the three unshifted sums; x and y the
// 16.16 screen position the hardware computed.
[[gnu::noinline, gnu::cold]] void precise_vertex_out(const int64_t s[3], uint32_t word, int32_t ir1, int32_t ir2,
                                                     uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t x,
                                                     int64_t y, uint32_t sxy, XFactor k) {
  const int sh = shift_of(word);
  const int64_t x16 = x < -0x10000000ll ? -0x10000000ll : (x > 0x0FFFFFFFll ? 0x0FFFFFFFll : x);
  const int64_t y16 = y < -0x10000000ll ? -0x10000000ll : (y > 0x0FFFFFFFll ? 0x0FFFFFFFll : y);
  int32_t px = static_cast<int32_t>(x16), py = static_cast<int32_t>(y16);
  if (pgxp_preserve_projection() && pgxp_active()) {
    int32_t qx, qy;
    // The precise position takes the horizontal factor the hardware
    // position took.
    const int32_t r = pgxp_project_precise(s[0], s[1], s[2], sh, ir1, ir2, static_cast<int32_t>(sz3), h, ofx, ofy,
                                           k.kn, k.kd, &qx, &qy);
    if (r == 2 || (r == 1 && pgxp_ppp_accept(qx, qy, sxy))) px = qx, py = qy;
    pgxp_gte_push_sxy(px, py, sz3, sxy);
    if (r == 2) pgxp_gte_mark_unclamped(static_cast<uint32_t>(s[2] >> 12));
  } else {
    pgxp_gte_push_sxy(px, py, sz3, sxy);
  }
  if (pgxp_projection_tracking() && sh == 12 && !(word & kCmdLm)) {
    const double zt = static_cast<double>(s[2] >> 12);
    const double mac1 = static_cast<double>(static_cast<int32_t>(s[0] >> 12));
    const double mac2 = static_cast<double>(static_cast<int32_t>(s[1] >> 12));
    const double kx = static_cast<double>(k.kn) / k.kd;
    const float rec[4] = {static_cast<float>(ofx / 65536.0 * zt + mac1 * h * kx),
                          static_cast<float>(ofy / 65536.0 * zt + mac2 * h),
                          static_cast<float>(zt), static_cast<float>(h / 2.0)};
    pgxp_gte_set_projection(rec);
  }
  gte_correction_write(sext16(sxy), static_cast<int16_t>(sxy >> 16), x, y);
}

// One perspective transform of (vx, vy, vz) into the record, flags gathered
// in f; the depth cue runs on the last vertex only.
[[gnu::always_inline]] inline void rtps_one(GTEState& s, uint32_t& f, int64_t vx, int64_t vy, int64_t vz,
                                            bool last, int sh, int32_t lo) {
  const int64_t s1 = mac_sum(f, 1, int64_t{s.TRX} * 4096, s.RT[0][0] * vx, s.RT[0][1] * vy, s.RT[0][2] * vz);
  const int64_t s2 = mac_sum(f, 2, int64_t{s.TRY} * 4096, s.RT[1][0] * vx, s.RT[1][1] * vy, s.RT[1][2] * vz);
  const int64_t s3 = mac_sum(f, 3, int64_t{s.TRZ} * 4096, s.RT[2][0] * vx, s.RT[2][1] * vy, s.RT[2][2] * vz);

  const int32_t mac1 = mac_of(s1, sh), mac2 = mac_of(s2, sh), mac3 = mac_of(s3, sh);
  const int32_t ir1 = sat_ir(f, 1, mac1, lo);
  const int32_t ir2 = sat_ir(f, 2, mac2, lo);
  // IR3 saturates as usual, but its flag follows the depth (the sum taken
  // >> 12 whatever sf says) against the signed 16-bit range.
  const int32_t z = mac_of(s3, 12);
  const int32_t ir3 = mac3 < lo ? lo : (mac3 > 0x7FFF ? 0x7FFF : mac3);
  f |= (z < -0x8000 || z > 0x7FFF) ? kFlagIr1Sat >> 2 : 0u;

  const int32_t sz3 = z < 0 ? 0 : (z > 0xFFFF ? 0xFFFF : z);
  f |= sz3 != z ? kFlagOtzSat : 0u;

  const uint32_t h = h_scaled(s);
  uint32_t w;
  if (h < 2u * static_cast<uint32_t>(sz3)) {
    w = divide(h, static_cast<uint32_t>(sz3));
  } else {
    w = 0x1FFFF;
    f |= kFlagDivOverflow;
  }

  const XFactor k = g_gte_projection_enh ? vertex_factor(sz3) : kNoFactor;
  const int64_t x = screen_x(int64_t{ir1} * w, k, s.OFX);
  const int64_t y = int64_t{ir2} * w + s.OFY;
  f |= (x > 0x7FFFFFFFll || y > 0x7FFFFFFFll) ? kFlagMac0Pos : 0u;
  f |= (x < -0x80000000ll || y < -0x80000000ll) ? kFlagMac0Neg : 0u;
  const int32_t sx2 = clamp_sxy(f, x >> 16, kFlagSx2Sat);
  const int32_t sy2 = clamp_sxy(f, y >> 16, kFlagSy2Sat);
  const uint32_t sxy = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFFu);

  s.MAC1 = mac1;
  s.MAC2 = mac2;
  s.MAC3 = mac3;
  s.IR1 = static_cast<int16_t>(ir1);
  s.IR2 = static_cast<int16_t>(ir2);
  s.IR3 = static_cast<int16_t>(ir3);
  s.SZ0 = s.SZ1;
  s.SZ1 = s.SZ2;
  s.SZ2 = s.SZ3;
  s.SZ3 = static_cast<uint16_t>(sz3);
  s.SXY0 = s.SXY1;
  s.SXY1 = s.SXY2;
  s.SXY2 = s.SXYP = sxy;

  seam_ws_note_gte_sxy(sx2, sy2);

  if (pgxp_notify()) {
    const int64_t sums[3] = {s1, s2, s3};
    precise_vertex_out(sums, static_cast<uint32_t>(sh == 12 ? kCmdSf : 0) | (lo == 0 ? kCmdLm : 0), ir1, ir2,
                       static_cast<uint32_t>(sz3), h, s.OFX, s.OFY, x, y, sxy, k);
  }

  if (last) {
    const int64_t m = int64_t{s.DQB} + int64_t{s.DQA} * w;
    s.MAC0 = static_cast<int32_t>(m);
    f |= m > 0x7FFFFFFFll ? kFlagMac0Pos : (m < -0x80000000ll ? kFlagMac0Neg : 0u);
    const int64_t ir0 = m >> 12;
    const int64_t c = ir0 < 0 ? 0 : (ir0 > 0x1000 ? 0x1000 : ir0);
    f |= c != ir0 ? kFlagIr0Sat : 0u;
    s.IR0 = static_cast<int16_t>(c);
  }
}

}  // namespace

const uint8_t* gte_div_table(void) { return kDivTable.e; }

uint32_t gte_divide(uint32_t h, uint32_t sz3) {
  h &= 0xFFFFu;
  sz3 &= 0xFFFFu;
  return h < 2u * sz3 ? divide(h, sz3) : 0x1FFFFu;
}

void gte_rtps_internal(GTEState& s, int vector, bool last, uint32_t word) {
  const int sh = shift_of(word);
  const int32_t lo = ir_lo_of(word);
  uint32_t f = s.FLAG;
  switch (vector) {
    case 0: rtps_one(s, f, s.VX0, s.VY0, s.VZ0, last, sh, lo); break;
    case 1: rtps_one(s, f, s.VX1, s.VY1, s.VZ1, last, sh, lo); break;
    default: rtps_one(s, f, s.VX2, s.VY2, s.VZ2, last, sh, lo); break;
  }
  s.FLAG = f;
}

void gte_rtps(GTEState& s, uint32_t word) {
  uint32_t f = 0;
  rtps_one(s, f, s.VX0, s.VY0, s.VZ0, true, shift_of(word), ir_lo_of(word));
  s.FLAG = flag_with_summary(f);
}

// RTPT computes its three vertices stage by stage rather than one after
// the other: the chains of the three are independent, and interleaved the
// processor overlaps them. The results and the pushes are those of three
// transforms in order. The core works on values, so that the command path
// can feed it straight from the register words without a working record.
namespace {

struct RtptIn {
  int64_t v[3][3];
  int64_t rt[3][3];
  int64_t t[3];  // translation x 4096
  int64_t ofx, ofy, dqa, dqb;
  uint32_t h;
};

struct RtptOut {
  int32_t mac[3];
  int32_t ir[3];
  uint16_t sz[3];
  uint32_t sxy[3];
  int32_t mac0;
  int16_t ir0;
  uint32_t flag;
};

// The three vertices' precise hand-offs, in order.
[[gnu::noinline, gnu::cold]] void rtpt_tell_pgxp(const int64_t sum[3][3], uint32_t word, const int32_t ir1[3],
                                                 const int32_t ir2[3], uint32_t h, int32_t ofx, int32_t ofy,
                                                 const int64_t x[3], const int64_t y[3], const uint16_t sz[3],
                                                 const uint32_t sxy[3], const XFactor k[3]) {
  for (int n = 0; n < 3; ++n)
    precise_vertex_out(sum[n], word, ir1[n], ir2[n], sz[n], h, ofx, ofy, x[n], y[n], sxy[n], k[n]);
}

// Any translation: every partial sum checked, overflow wrapped.
[[gnu::noinline]] void rtpt_any(const RtptIn& in, uint32_t word, RtptOut& o) {
  const int sh = shift_of(word);
  const int32_t lo = ir_lo_of(word);
  uint32_t f = 0;
  int64_t sum[3][3];
  for (int n = 0; n < 3; ++n)
    for (int r = 0; r < 3; ++r)
      sum[n][r] = mac_sum(f, r + 1, in.t[r], in.rt[r][0] * in.v[n][0], in.rt[r][1] * in.v[n][1],
                          in.rt[r][2] * in.v[n][2]);
  int32_t mac[3][3], ir1[3], ir2[3], ir3[3], sz3[3];
  for (int n = 0; n < 3; ++n) {
    for (int r = 0; r < 3; ++r) mac[n][r] = mac_of(sum[n][r], sh);
    ir1[n] = sat_ir(f, 1, mac[n][0], lo);
    ir2[n] = sat_ir(f, 2, mac[n][1], lo);
    // IR3 saturates as usual, its flag follows the depth.
    const int32_t z = mac_of(sum[n][2], 12);
    const int32_t m3 = mac[n][2];
    ir3[n] = m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3);
    f |= (z < -0x8000 || z > 0x7FFF) ? kFlagIr1Sat >> 2 : 0u;
    sz3[n] = z < 0 ? 0 : (z > 0xFFFF ? 0xFFFF : z);
    f |= sz3[n] != z ? kFlagOtzSat : 0u;
  }
  uint32_t w[3];
  for (int n = 0; n < 3; ++n) {
    if (in.h < 2u * static_cast<uint32_t>(sz3[n])) {
      w[n] = divide(in.h, static_cast<uint32_t>(sz3[n]));
    } else {
      w[n] = 0x1FFFF;
      f |= kFlagDivOverflow;
    }
  }
  int64_t x[3], y[3];
  XFactor k[3];
  for (int n = 0; n < 3; ++n) {
    k[n] = g_gte_projection_enh ? vertex_factor(sz3[n]) : kNoFactor;
    x[n] = screen_x(int64_t{ir1[n]} * w[n], k[n], in.ofx);
    y[n] = int64_t{ir2[n]} * w[n] + in.ofy;
    f |= (x[n] > 0x7FFFFFFFll || y[n] > 0x7FFFFFFFll) ? kFlagMac0Pos : 0u;
    f |= (x[n] < -0x80000000ll || y[n] < -0x80000000ll) ? kFlagMac0Neg : 0u;
    const int32_t sx2 = clamp_sxy(f, x[n] >> 16, kFlagSx2Sat);
    const int32_t sy2 = clamp_sxy(f, y[n] >> 16, kFlagSy2Sat);
    o.sxy[n] = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFFu);
    o.sz[n] = static_cast<uint16_t>(sz3[n]);
  }
  for (int n = 0; n < 3; ++n) seam_ws_note_gte_sxy(sext16(o.sxy[n]), static_cast<int16_t>(o.sxy[n] >> 16));
  if (pgxp_notify())
    rtpt_tell_pgxp(sum, word, ir1, ir2, in.h, static_cast<int32_t>(in.ofx), static_cast<int32_t>(in.ofy), x, y, o.sz,
                   o.sxy, k);
  // MAC1-3 and IR1-3 are those of the last vertex.
  for (int r = 0; r < 3; ++r) o.mac[r] = mac[2][r];
  o.ir[0] = ir1[2];
  o.ir[1] = ir2[2];
  o.ir[2] = ir3[2];
  // Depth cue on the last vertex.
  const int64_t m = in.dqb + in.dqa * w[2];
  o.mac0 = static_cast<int32_t>(m);
  f |= m > 0x7FFFFFFFll ? kFlagMac0Pos : (m < -0x80000000ll ? kFlagMac0Neg : 0u);
  const int64_t ir0 = m >> 12;
  const int64_t c = ir0 < 0 ? 0 : (ir0 > 0x1000 ? 0x1000 : ir0);
  f |= c != ir0 ? kFlagIr0Sat : 0u;
  o.ir0 = static_cast<int16_t>(c);
  o.flag = flag_with_summary(f);
}

// A translation row within this bound keeps every partial sum of its row
// inside 43 bits whatever the matrix and vector: each product is at most
// 2^30 in size, and (2^31 - 2^20) x 4096 + 3 x 2^30 < 2^43. Games keep
// their translations far below it, so the accumulator checks drop out of
// the common case.
constexpr int64_t kTrQuiet = 0x7FF00000;



// The divider without the overflow branch: sz3 = 0 is fed as 1 (its
// quotient is thrown away) and the overflow value is selected.
[[gnu::always_inline]] inline uint32_t divide_or_overflow(uint32_t h, uint32_t sz3, uint32_t& over) {
  const bool ok = h < 2u * sz3;
  over |= !ok;
  const uint32_t q = divide(h, sz3 | (sz3 == 0));
  return ok ? q : 0x1FFFFu;
}

// Halves of a register word, read as 16-bit loads.
inline int32_t lo_half(const uint32_t* w, int i) {
  int16_t v;
  __builtin_memcpy(&v, reinterpret_cast<const char*>(w + i), 2);
  return v;
}
inline int32_t hi_half(const uint32_t* w, int i) {
  int16_t v;
  __builtin_memcpy(&v, reinterpret_cast<const char*>(w + i) + 2, 2);
  return v;
}

inline int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The accumulator stage of a quiet transform for the three vertices
// (index 3 is padding): MAC1-MAC3, IR1-IR3, SZ3, and the IR1-IR3 and SZ3
// saturation flags.
struct QuietSums {
  alignas(16) int32_t mac1[4], mac2[4], mac3[4], ir1[4], ir2[4], ir3[4];
  alignas(16) uint32_t sz[4];
  uint32_t flags;
};

#if defined(__SSE2__)
// The three vertices side by side, one per lane. PMADDWD forms the sums of
// two 16 x 16 products exactly, except that (-0x8000)^2 + (-0x8000)^2 =
// 2^31 wraps to -2^31 (no true pair sum is that low, so the wrapped value
// is recognised and corrected where it matters). The 64-bit sums are never
// formed: with sf clear MAC is the low 32 bits of TR x 4096 + P, which
// 32-bit wrapping arithmetic gives; the depth and MAC with sf set are
// TR + floor(P / 4096), taken from the two partial sums separately.
template <int Sh, bool Lm>
[[gnu::always_inline]] inline void quiet_sums(const uint32_t* c, const uint32_t* d, QuietSums& o) {
  const __m128i vxy = _mm_set_epi32(0, static_cast<int>(d[4]), static_cast<int>(d[2]), static_cast<int>(d[0]));
  // Canonical VZ words carry the sign in their upper half; the matrix
  // pairs below put 0 against it.
  const __m128i vz = _mm_set_epi32(0, static_cast<int>(d[5]), static_cast<int>(d[3]), static_cast<int>(d[1]));
  const __m128i low12 = _mm_set1_epi32(0xFFF);
  const __m128i wrapped = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i carry19 = _mm_set1_epi32(1 << 20);
  auto row = [&](uint32_t pair_xy, uint32_t z_elem, uint32_t tr, __m128i& mac, __m128i& depth) {
    const __m128i ab = _mm_madd_epi16(vxy, _mm_set1_epi32(static_cast<int>(pair_xy)));
    const __m128i cz = _mm_madd_epi16(vz, _mm_set1_epi32(static_cast<int>(z_elem & 0xFFFFu)));
    // floor(P / 4096) = (ab >> 12) + (cz >> 12) + carry of the low parts.
    __m128i q = _mm_add_epi32(_mm_srai_epi32(ab, 12), _mm_srai_epi32(cz, 12));
    q = _mm_add_epi32(q, _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(ab, low12), _mm_and_si128(cz, low12)), 12));
    q = _mm_add_epi32(q, _mm_and_si128(_mm_cmpeq_epi32(ab, wrapped), carry19));
    depth = _mm_add_epi32(q, _mm_set1_epi32(static_cast<int>(tr)));
    if constexpr (Sh == 12) {
      mac = depth;
    } else {
      mac = _mm_add_epi32(_mm_add_epi32(ab, cz), _mm_set1_epi32(static_cast<int>(tr << 12)));
    }
  };
  __m128i m1, m2, m3, z, unused1, unused2;
  row(c[0], c[1], c[5], m1, unused1);
  row((c[1] >> 16) | (c[2] << 16), c[2] >> 16, c[6], m2, unused2);
  row(c[3], c[4], c[7], m3, z);
  (void)unused1;
  (void)unused2;
  // IR: PACKSSDW saturates to -0x8000..0x7FFF; lm raises the floor to 0.
  auto sat = [](__m128i v) {
    __m128i p = _mm_packs_epi32(v, v);
    if constexpr (Lm) p = _mm_max_epi16(p, _mm_setzero_si128());
    return _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
  };
  auto differs = [](__m128i a, __m128i b) {
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))) & 7) != 7;
  };
  const __m128i i1 = sat(m1), i2 = sat(m2), i3 = sat(m3);
  // The IR3 flag follows the depth against the signed 16-bit range.
  const __m128i zp = _mm_packs_epi32(z, z);
  const __m128i z16 = _mm_srai_epi32(_mm_unpacklo_epi16(zp, zp), 16);
  // SZ3: the depth limited to 0..0xFFFF, as a signed limit moved by 0x8000.
  const __m128i bias = _mm_set1_epi32(0x8000);
  const __m128i zb = _mm_sub_epi32(z, bias);
  const __m128i zu = _mm_add_epi16(_mm_packs_epi32(zb, zb), _mm_set1_epi16(static_cast<int16_t>(0x8000)));
  const __m128i sz = _mm_unpacklo_epi16(zu, _mm_setzero_si128());
  _mm_store_si128(reinterpret_cast<__m128i*>(o.mac1), m1);
  _mm_store_si128(reinterpret_cast<__m128i*>(o.mac2), m2);
  _mm_store_si128(reinterpret_cast<__m128i*>(o.mac3), m3);
  _mm_store_si128(reinterpret_cast<__m128i*>(o.ir1), i1);
  _mm_store_si128(reinterpret_cast<__m128i*>(o.ir2), i2);
  _mm_store_si128(reinterpret_cast<__m128i*>(o.ir3), i3);
  _mm_store_si128(reinterpret_cast<__m128i*>(o.sz), sz);
  o.flags = (differs(m1, i1) ? kFlagIr1Sat : 0u) | (differs(m2, i2) ? kFlagIr1Sat >> 1 : 0u) |
            (differs(z, z16) ? kFlagIr1Sat >> 2 : 0u) | (differs(z, sz) ? kFlagOtzSat : 0u);
}
#else
template <int Sh, bool Lm>
[[gnu::always_inline]] inline void quiet_sums(const uint32_t* c, const uint32_t* d, QuietSums& o) {
  constexpr int32_t kLo = Lm ? 0 : -0x8000;
  uint32_t f1 = 0, f2 = 0, f3 = 0, fz = 0;
  for (int n = 0; n < 3; ++n) {
    const int64_t vx = lo_half(d, 2 * n), vy = hi_half(d, 2 * n), vz = lo_half(d, 2 * n + 1);
    const int64_t s1 = int64_t{static_cast<int32_t>(c[5])} * 4096 + lo_half(c, 0) * vx + hi_half(c, 0) * vy +
                       lo_half(c, 1) * vz;
    const int64_t s2 = int64_t{static_cast<int32_t>(c[6])} * 4096 + hi_half(c, 1) * vx + lo_half(c, 2) * vy +
                       hi_half(c, 2) * vz;
    const int64_t s3 = int64_t{static_cast<int32_t>(c[7])} * 4096 + lo_half(c, 3) * vx + hi_half(c, 3) * vy +
                       lo_half(c, 4) * vz;
    o.mac1[n] = mac_of(s1, Sh);
    o.mac2[n] = mac_of(s2, Sh);
    o.mac3[n] = mac_of(s3, Sh);
    o.ir1[n] = clamp32(o.mac1[n], kLo, 0x7FFF);
    o.ir2[n] = clamp32(o.mac2[n], kLo, 0x7FFF);
    o.ir3[n] = clamp32(o.mac3[n], kLo, 0x7FFF);
    f1 |= static_cast<uint32_t>(o.mac1[n] ^ o.ir1[n]);
    f2 |= static_cast<uint32_t>(o.mac2[n] ^ o.ir2[n]);
    // The IR3 flag follows the depth (the sum >> 12 whatever sf says)
    // against the signed 16-bit range; with a quiet translation the depth
    // fits 32 bits.
    const int32_t z = mac_of(s3, 12);
    f3 |= (static_cast<uint32_t>(z) + 0x8000u) & 0xFFFF0000u;
    o.sz[n] = static_cast<uint32_t>(clamp32(z, 0, 0xFFFF));
    fz |= static_cast<uint32_t>(z) ^ o.sz[n];
  }
  o.flags = (f1 ? kFlagIr1Sat : 0u) | (f2 ? kFlagIr1Sat >> 1 : 0u) | (f3 ? kFlagIr1Sat >> 2 : 0u) |
            (fz ? kFlagOtzSat : 0u);
}
#endif

// Screen positions (IR x w + OF) >> 16 of the three vertices, packed into
// SXY words, with the SX2/SY2 saturation flags and the MAC0 flags of the
// unshifted sums: beyond 32 bits before the shift is beyond 0x7FFF /
// -0x8000 after it.
#if defined(__SSE2__)
// In doubles: the sums have at most 34 bits, so the products, the sums and
// the division by 65536 are exact, and truncating the value moved above
// zero is the floor.
[[gnu::always_inline]] inline void screen_positions(const QuietSums& q, const uint32_t w[3], int32_t ofx,
                                                    int32_t ofy, uint32_t sxy[3], uint32_t& fxy,
                                                    uint32_t& mac0_flags) {
  const __m128i i1 = _mm_load_si128(reinterpret_cast<const __m128i*>(q.ir1));
  const __m128i i2 = _mm_load_si128(reinterpret_cast<const __m128i*>(q.ir2));
  const __m128i lo = _mm_unpacklo_epi32(i1, i2);  // IR1, IR2 of vertices 0 and 1
  const __m128i hi = _mm_unpackhi_epi32(i1, i2);  // vertex 2
  const __m128d of = _mm_set_pd(ofy, ofx);
  const __m128d scale = _mm_set1_pd(1.0 / 65536.0);
  const __m128d lift = _mm_set1_pd(1048576.0);
  auto shifted = [&](__m128i ir, uint32_t wn) {
    const __m128d t = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(ir), _mm_set1_pd(static_cast<double>(wn))), of);
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(t, scale), lift));
  };
  const __m128i lift32 = _mm_set1_epi32(1 << 20);
  // X0, Y0, X1, Y1 and X2, Y2, (0, 0).
  const __m128i a = _mm_sub_epi32(_mm_unpacklo_epi64(shifted(lo, w[0]), shifted(_mm_unpackhi_epi64(lo, lo), w[1])),
                                  lift32);
  const __m128i b = _mm_and_si128(_mm_sub_epi32(shifted(hi, w[2]), lift32), _mm_set_epi32(0, 0, -1, -1));
  auto any = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m))); };
  const __m128i top = _mm_set1_epi32(0x7FFF), bottom = _mm_set1_epi32(-0x8000);
  mac0_flags = ((any(_mm_cmpgt_epi32(a, top)) | any(_mm_cmpgt_epi32(b, top))) ? kFlagMac0Pos : 0u) |
               ((any(_mm_cmplt_epi32(a, bottom)) | any(_mm_cmplt_epi32(b, bottom))) ? kFlagMac0Neg : 0u);
  const __m128i p = _mm_packs_epi32(a, b);
  const __m128i s16 = _mm_min_epi16(_mm_max_epi16(p, _mm_set1_epi16(-0x400)), _mm_set1_epi16(0x3FF));
  const uint32_t changed = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(p, s16))) & 0x0FFFu;
  fxy = ((changed & 0x0333u) ? kFlagSx2Sat : 0u) | ((changed & 0x0CCCu) ? kFlagSy2Sat : 0u);
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), s16);
  sxy[0] = out[0];
  sxy[1] = out[1];
  sxy[2] = out[2];
}
#else
[[gnu::always_inline]] inline void screen_positions(const QuietSums& q, const uint32_t w[3], int32_t ofx,
                                                    int32_t ofy, uint32_t sxy[3], uint32_t& fxy,
                                                    uint32_t& mac0_flags) {
  uint32_t fx = 0, fy = 0, pos = 0, neg = 0;
  for (int n = 0; n < 3; ++n) {
    const int32_t xs = static_cast<int32_t>((int64_t{q.ir1[n]} * w[n] + ofx) >> 16);
    const int32_t ys = static_cast<int32_t>((int64_t{q.ir2[n]} * w[n] + ofy) >> 16);
    pos |= (0x7FFFu - static_cast<uint32_t>(xs)) | (0x7FFFu - static_cast<uint32_t>(ys));
    neg |= (static_cast<uint32_t>(xs) + 0x8000u) | (static_cast<uint32_t>(ys) + 0x8000u);
    const int32_t sx2 = clamp32(xs, -0x400, 0x3FF);
    const int32_t sy2 = clamp32(ys, -0x400, 0x3FF);
    fx |= static_cast<uint32_t>(xs ^ sx2);
    fy |= static_cast<uint32_t>(ys ^ sy2);
    sxy[n] = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFFu);
  }
  fxy = (fx ? kFlagSx2Sat : 0u) | (fy ? kFlagSy2Sat : 0u);
  mac0_flags = ((pos >> 31) ? kFlagMac0Pos : 0u) | ((neg >> 31) ? kFlagMac0Neg : 0u);
}
#endif

// The quiet transform keeps no unshifted sums; with a quiet translation
// they fit 64 bits without wrapping, so they are formed again here.
[[gnu::noinline, gnu::cold]] void rtpt_quiet_tell_pgxp(const uint32_t* d, const uint32_t* c, const QuietSums& q,
                                                       const uint32_t w[3], const uint32_t sxy[3], int sh, bool lm) {
  int64_t sum[3][3], x[3], y[3];
  int32_t ir1[3], ir2[3];
  uint16_t sz[3];
  const int32_t ofx = static_cast<int32_t>(c[24]), ofy = static_cast<int32_t>(c[25]);
  for (int n = 0; n < 3; ++n) {
    const int64_t vx = lo_half(d, 2 * n), vy = hi_half(d, 2 * n), vz = lo_half(d, 2 * n + 1);
    sum[n][0] = int64_t{static_cast<int32_t>(c[5])} * 4096 + lo_half(c, 0) * vx + hi_half(c, 0) * vy + lo_half(c, 1) * vz;
    sum[n][1] = int64_t{static_cast<int32_t>(c[6])} * 4096 + hi_half(c, 1) * vx + lo_half(c, 2) * vy + hi_half(c, 2) * vz;
    sum[n][2] = int64_t{static_cast<int32_t>(c[7])} * 4096 + lo_half(c, 3) * vx + hi_half(c, 3) * vy + lo_half(c, 4) * vz;
    ir1[n] = q.ir1[n];
    ir2[n] = q.ir2[n];
    sz[n] = static_cast<uint16_t>(q.sz[n]);
    x[n] = int64_t{q.ir1[n]} * w[n] + ofx;
    y[n] = int64_t{q.ir2[n]} * w[n] + ofy;
  }
  const uint32_t word = (sh == 12 ? kCmdSf : 0u) | (lm ? kCmdLm : 0u);
  const XFactor k[3] = {kNoFactor, kNoFactor, kNoFactor};
  rtpt_tell_pgxp(sum, word, ir1, ir2, c[26] & 0xFFFFu, ofx, ofy, x, y, sz, sxy, k);
}

// RTPT with a quiet translation on canonical words: no partial sum can
// overflow, so no accumulator check is needed, and the flags are folded
// once at the end.
template <int Sh, bool Lm>
[[gnu::always_inline]] inline void rtpt_quiet_words(uint32_t* d, const uint32_t* c, uint32_t* flag) {
  QuietSums q;
  quiet_sums<Sh, Lm>(c, d, q);

  const uint32_t h = c[26] & 0xFFFFu;
  const int32_t ofx = static_cast<int32_t>(c[24]), ofy = static_cast<int32_t>(c[25]);
  uint32_t div = 0, w[3], sxy[3];
  for (int n = 0; n < 3; ++n) w[n] = divide_or_overflow(h, q.sz[n], div);
  uint32_t fxy, mac0_flags;
  screen_positions(q, w, ofx, ofy, sxy, fxy, mac0_flags);

  for (int n = 0; n < 3; ++n) seam_ws_note_gte_sxy(sext16(sxy[n]), static_cast<int16_t>(sxy[n] >> 16));
  if (__builtin_expect(pgxp_notify(), 0)) rtpt_quiet_tell_pgxp(d, c, q, w, sxy, Sh, Lm);
  // Depth cue on the last vertex.
  const int64_t m = int64_t{static_cast<int32_t>(c[28])} + int64_t{lo_half(c, 27)} * w[2];
  const int64_t ir0 = m >> 12;
  const int64_t ir0c = ir0 < 0 ? 0 : (ir0 > 0x1000 ? 0x1000 : ir0);
  const uint32_t f = q.flags | fxy | mac0_flags | (div ? kFlagDivOverflow : 0u) | (ir0c != ir0 ? kFlagIr0Sat : 0u) |
                     (m > 0x7FFFFFFFll ? kFlagMac0Pos : 0u) | (m < -0x80000000ll ? kFlagMac0Neg : 0u);

  // MAC1-3 and IR1-3 are those of the last vertex; both FIFOs pushed
  // three times.
  d[25] = static_cast<uint32_t>(q.mac1[2]);
  d[26] = static_cast<uint32_t>(q.mac2[2]);
  d[27] = static_cast<uint32_t>(q.mac3[2]);
  d[9] = static_cast<uint32_t>(q.ir1[2]);
  d[10] = static_cast<uint32_t>(q.ir2[2]);
  d[11] = static_cast<uint32_t>(q.ir3[2]);
  d[28] = d[29] = orgb_of(q.ir1[2], q.ir2[2], q.ir3[2]);
  d[16] = d[19];
  d[17] = q.sz[0];
  d[18] = q.sz[1];
  d[19] = q.sz[2];
  d[12] = sxy[0];
  d[13] = sxy[1];
  d[14] = d[15] = sxy[2];
  d[24] = static_cast<uint32_t>(m);
  d[8] = static_cast<uint32_t>(ir0c);
  *flag = flag_with_summary(f);
}

inline bool translation_quiet_words(const uint32_t* c) {
  auto out = [](uint32_t t) {
    return static_cast<uint64_t>(int64_t{static_cast<int32_t>(t)} + kTrQuiet) > static_cast<uint64_t>(2 * kTrQuiet);
  };
  return !(out(c[5]) | out(c[6]) | out(c[7])) && !g_gte_projection_enh;
}

// The quiet transform on the register words of CPUState, and on words laid
// out alike from a working record.
template <int Sh, bool Lm>
[[gnu::hot]] void rtpt_quiet_cpu(CPUState* cpu) {
  rtpt_quiet_words<Sh, Lm>(cpu->gte_data, cpu->gte_ctrl, &cpu->gte_ctrl[31]);
}

template <int Sh, bool Lm>
void rtpt_quiet_record(uint32_t* d, const uint32_t* c, uint32_t* flag) {
  rtpt_quiet_words<Sh, Lm>(d, c, flag);
}

inline int mode_of(uint32_t word) { return ((word & kCmdSf) ? 1 : 0) | ((word & kCmdLm) ? 2 : 0); }

inline uint32_t word_of(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

void gte_rtpt(GTEState& s, uint32_t word) {
  // A quiet translation takes the fast transform on the words it reads,
  // laid out as in CPUState.
  uint32_t c[32], d[32];
  c[5] = word_of(s.TRX);
  c[6] = word_of(s.TRY);
  c[7] = word_of(s.TRZ);
  if (__builtin_expect(translation_quiet_words(c), 1)) {
    d[0] = pair(s.VX0, s.VY0);
    d[1] = word_of(s.VZ0);
    d[2] = pair(s.VX1, s.VY1);
    d[3] = word_of(s.VZ1);
    d[4] = pair(s.VX2, s.VY2);
    d[5] = word_of(s.VZ2);
    d[19] = s.SZ3;
    c[0] = pair(s.RT[0][0], s.RT[0][1]);
    c[1] = pair(s.RT[0][2], s.RT[1][0]);
    c[2] = pair(s.RT[1][1], s.RT[1][2]);
    c[3] = pair(s.RT[2][0], s.RT[2][1]);
    c[4] = word_of(s.RT[2][2]);
    c[24] = word_of(s.OFX);
    c[25] = word_of(s.OFY);
    c[26] = s.H;
    c[27] = word_of(s.DQA);
    c[28] = word_of(s.DQB);
    switch (mode_of(word)) {
      case 0: rtpt_quiet_record<0, false>(d, c, &s.FLAG); break;
      case 1: rtpt_quiet_record<12, false>(d, c, &s.FLAG); break;
      case 2: rtpt_quiet_record<0, true>(d, c, &s.FLAG); break;
      default: rtpt_quiet_record<12, true>(d, c, &s.FLAG); break;
    }
    s.IR0 = static_cast<int16_t>(d[8]);
    s.IR1 = static_cast<int16_t>(d[9]);
    s.IR2 = static_cast<int16_t>(d[10]);
    s.IR3 = static_cast<int16_t>(d[11]);
    s.SXY0 = d[12];
    s.SXY1 = d[13];
    s.SXY2 = s.SXYP = d[14];
    s.SZ0 = static_cast<uint16_t>(d[16]);
    s.SZ1 = static_cast<uint16_t>(d[17]);
    s.SZ2 = static_cast<uint16_t>(d[18]);
    s.SZ3 = static_cast<uint16_t>(d[19]);
    s.MAC0 = static_cast<int32_t>(d[24]);
    s.MAC1 = static_cast<int32_t>(d[25]);
    s.MAC2 = static_cast<int32_t>(d[26]);
    s.MAC3 = static_cast<int32_t>(d[27]);
    return;
  }
  RtptIn in{{{s.VX0, s.VY0, s.VZ0}, {s.VX1, s.VY1, s.VZ1}, {s.VX2, s.VY2, s.VZ2}},
            {},
            {int64_t{s.TRX} * 4096, int64_t{s.TRY} * 4096, int64_t{s.TRZ} * 4096},
            s.OFX, s.OFY, s.DQA, s.DQB, h_scaled(s)};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) in.rt[r][c] = s.RT[r][c];
  RtptOut o;
  rtpt_any(in, word, o);
  s.MAC1 = o.mac[0];
  s.MAC2 = o.mac[1];
  s.MAC3 = o.mac[2];
  s.IR1 = static_cast<int16_t>(o.ir[0]);
  s.IR2 = static_cast<int16_t>(o.ir[1]);
  s.IR3 = static_cast<int16_t>(o.ir[2]);
  // Both FIFOs pushed three times.
  s.SZ0 = s.SZ3;
  s.SZ1 = o.sz[0];
  s.SZ2 = o.sz[1];
  s.SZ3 = o.sz[2];
  s.SXY0 = o.sxy[0];
  s.SXY1 = o.sxy[1];
  s.SXY2 = s.SXYP = o.sxy[2];
  s.MAC0 = o.mac0;
  s.IR0 = o.ir0;
  s.FLAG = o.flag;
}

namespace {

// RTPS with a quiet translation on canonical words: one vertex of the RTPT
// transform, no accumulator check, the flags folded once at the end.
template <int Sh, bool Lm>
[[gnu::hot]] void rtps_quiet_words(CPUState* cpu) {
  constexpr int32_t kLo = Lm ? 0 : -0x8000;
  uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  const int64_t vx = lo_half(d, 0), vy = hi_half(d, 0), vz = lo_half(d, 1);
  const int64_t s1 = int64_t{static_cast<int32_t>(c[5])} * 4096 + lo_half(c, 0) * vx + hi_half(c, 0) * vy +
                     lo_half(c, 1) * vz;
  const int64_t s2 = int64_t{static_cast<int32_t>(c[6])} * 4096 + hi_half(c, 1) * vx + lo_half(c, 2) * vy +
                     hi_half(c, 2) * vz;
  const int64_t s3 = int64_t{static_cast<int32_t>(c[7])} * 4096 + lo_half(c, 3) * vx + hi_half(c, 3) * vy +
                     lo_half(c, 4) * vz;
  const int32_t mac1 = mac_of(s1, Sh), mac2 = mac_of(s2, Sh), mac3 = mac_of(s3, Sh);
  const int32_t ir1 = clamp32(mac1, kLo, 0x7FFF), ir2 = clamp32(mac2, kLo, 0x7FFF), ir3 = clamp32(mac3, kLo, 0x7FFF);
  // The IR3 flag follows the depth (the sum >> 12 whatever sf says) against
  // the signed 16-bit range; with a quiet translation the depth fits 32 bits.
  const int32_t z = mac_of(s3, 12);
  const int32_t sz3 = clamp32(z, 0, 0xFFFF);
  uint32_t div = 0;
  const uint32_t w = divide_or_overflow(c[26] & 0xFFFFu, static_cast<uint32_t>(sz3), div);
  const int64_t x = int64_t{ir1} * w + static_cast<int32_t>(c[24]);
  const int64_t y = int64_t{ir2} * w + static_cast<int32_t>(c[25]);
  const int32_t xs = static_cast<int32_t>(x >> 16), ys = static_cast<int32_t>(y >> 16);
  const int32_t sx2 = clamp32(xs, -0x400, 0x3FF), sy2 = clamp32(ys, -0x400, 0x3FF);
  const uint32_t sxy = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFFu);

  seam_ws_note_gte_sxy(sx2, sy2);
  if (__builtin_expect(pgxp_notify(), 0)) {
    const int64_t sums[3] = {s1, s2, s3};
    precise_vertex_out(sums, (Sh == 12 ? kCmdSf : 0u) | (Lm ? kCmdLm : 0u), ir1, ir2, static_cast<uint32_t>(sz3),
                       c[26] & 0xFFFFu, static_cast<int32_t>(c[24]), static_cast<int32_t>(c[25]), x, y, sxy,
                       kNoFactor);
  }
  // Depth cue.
  const int64_t m = int64_t{static_cast<int32_t>(c[28])} + int64_t{lo_half(c, 27)} * w;
  const int64_t ir0 = m >> 12;
  const int64_t ir0c = ir0 < 0 ? 0 : (ir0 > 0x1000 ? 0x1000 : ir0);
  // Beyond 32 bits before the shift is beyond 0x7FFF / -0x8000 after it.
  const uint32_t f = (mac1 != ir1 ? kFlagIr1Sat : 0u) | (mac2 != ir2 ? kFlagIr1Sat >> 1 : 0u) |
                     (z < -0x8000 || z > 0x7FFF ? kFlagIr1Sat >> 2 : 0u) | (sz3 != z ? kFlagOtzSat : 0u) |
                     (div ? kFlagDivOverflow : 0u) | (xs != sx2 ? kFlagSx2Sat : 0u) | (ys != sy2 ? kFlagSy2Sat : 0u) |
                     (xs > 0x7FFF || ys > 0x7FFF || m > 0x7FFFFFFFll ? kFlagMac0Pos : 0u) |
                     (xs < -0x8000 || ys < -0x8000 || m < -0x80000000ll ? kFlagMac0Neg : 0u) |
                     (ir0c != ir0 ? kFlagIr0Sat : 0u);

  d[25] = static_cast<uint32_t>(mac1);
  d[26] = static_cast<uint32_t>(mac2);
  d[27] = static_cast<uint32_t>(mac3);
  d[9] = static_cast<uint32_t>(ir1);
  d[10] = static_cast<uint32_t>(ir2);
  d[11] = static_cast<uint32_t>(ir3);
  d[28] = d[29] = orgb_of(ir1, ir2, ir3);
  d[16] = d[17];
  d[17] = d[18];
  d[18] = d[19];
  d[19] = static_cast<uint32_t>(sz3);
  d[12] = d[13];
  d[13] = d[14];
  d[14] = d[15] = sxy;
  d[24] = static_cast<uint32_t>(m);
  d[8] = static_cast<uint32_t>(ir0c);
  cpu->gte_ctrl[31] = flag_with_summary(f);
}

}  // namespace

bool gte_rtps_on_words(CPUState* cpu, uint32_t word) {
  s_gte_caller_ra = cpu->gpr[31];
  if (__builtin_expect(!translation_quiet_words(cpu->gte_ctrl), 0)) return false;
  switch (mode_of(word)) {
    case 0: rtps_quiet_words<0, false>(cpu); break;
    case 1: rtps_quiet_words<12, false>(cpu); break;
    case 2: rtps_quiet_words<0, true>(cpu); break;
    default: rtps_quiet_words<12, true>(cpu); break;
  }
  return true;
}

namespace {
void rtpt_any_words(CPUState* cpu, uint32_t word);
}  // namespace

void gte_rtpt_on_words(CPUState* cpu, uint32_t word) {
  s_gte_caller_ra = cpu->gpr[31];
  const uint32_t* c = cpu->gte_ctrl;
  if (__builtin_expect(translation_quiet_words(c), 1)) {
    switch (mode_of(word)) {
      case 0: return rtpt_quiet_cpu<0, false>(cpu);
      case 1: return rtpt_quiet_cpu<12, false>(cpu);
      case 2: return rtpt_quiet_cpu<0, true>(cpu);
      default: return rtpt_quiet_cpu<12, true>(cpu);
    }
  }
  rtpt_any_words(cpu, word);
}

namespace {

// Any translation, on the words: every partial sum checked.
[[gnu::noinline]] void rtpt_any_words(CPUState* cpu, uint32_t word) {
  // The words are canonical: 16-bit registers are taken from their low
  // halves exactly as a record would hold them.
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  RtptIn in{{{sext16(d[0]), static_cast<int16_t>(d[0] >> 16), sext16(d[1])},
             {sext16(d[2]), static_cast<int16_t>(d[2] >> 16), sext16(d[3])},
             {sext16(d[4]), static_cast<int16_t>(d[4] >> 16), sext16(d[5])}},
            {{sext16(c[0]), static_cast<int16_t>(c[0] >> 16), sext16(c[1])},
             {static_cast<int16_t>(c[1] >> 16), sext16(c[2]), static_cast<int16_t>(c[2] >> 16)},
             {sext16(c[3]), static_cast<int16_t>(c[3] >> 16), sext16(c[4])}},
            {int64_t{static_cast<int32_t>(c[5])} * 4096, int64_t{static_cast<int32_t>(c[6])} * 4096,
             int64_t{static_cast<int32_t>(c[7])} * 4096},
            static_cast<int32_t>(c[24]), static_cast<int32_t>(c[25]), sext16(c[27]),
            static_cast<int32_t>(c[28]), gte_h_scaled(c[26] & 0xFFFFu)};
  RtptOut o;
  rtpt_any(in, word, o);
  d[25] = static_cast<uint32_t>(o.mac[0]);
  d[26] = static_cast<uint32_t>(o.mac[1]);
  d[27] = static_cast<uint32_t>(o.mac[2]);
  d[9] = static_cast<uint32_t>(o.ir[0]);
  d[10] = static_cast<uint32_t>(o.ir[1]);
  d[11] = static_cast<uint32_t>(o.ir[2]);
  d[28] = d[29] = orgb_of(o.ir[0], o.ir[1], o.ir[2]);
  d[16] = d[19] & 0xFFFFu;
  d[17] = o.sz[0];
  d[18] = o.sz[1];
  d[19] = o.sz[2];
  d[12] = o.sxy[0];
  d[13] = o.sxy[1];
  d[14] = d[15] = o.sxy[2];
  d[24] = static_cast<uint32_t>(o.mac0);
  d[8] = static_cast<uint32_t>(static_cast<int32_t>(o.ir0));
  cpu->gte_ctrl[31] = o.flag;
}

}  // namespace

}  // namespace Tavrun::GTE

namespace Tavrun::GTE {

const GteWidescreenHooks* g_gte_ws_hooks = nullptr;
int32_t g_gte_projection_enh = 0;
int32_t s_h_scale_num = 1, s_h_scale_den = 1, s_ws_xnum = 1, s_ws_xden = 1;

namespace {
// The general path runs while any enhancement can change a result or must
// see each vertex's depth.
void update_enh() {
  g_gte_projection_enh =
      s_h_scale_num != s_h_scale_den || s_ws_xnum != s_ws_xden || dome_widening() || s_dome_probe_on != 0;
}
}  // namespace

}  // namespace Tavrun::GTE

extern "C" {

void gte_set_widescreen_hooks(const GteWidescreenHooks* hooks) { Tavrun::GTE::g_gte_ws_hooks = hooks; }

void gte_set_fov_scale(int32_t num, int32_t den) {
  using namespace Tavrun::GTE;
  if (num > 0 && den > 0) {
    s_h_scale_num = num;
    s_h_scale_den = den;
  } else {
    s_h_scale_num = s_h_scale_den = 1;
  }
  update_enh();
}

void gte_set_display_aspect(int32_t w, int32_t h) {
  using namespace Tavrun::GTE;
  if (w > 0 && h > 0) {
    const int32_t a = 4 * h, b = 3 * w, g = std::gcd(a, b);
    s_ws_xnum = a / g;
    s_ws_xden = b / g;
  } else {
    s_ws_xnum = s_ws_xden = 1;
  }
  update_enh();
}

void gte_get_projection(int32_t* h_num, int32_t* h_den, int32_t* xnum, int32_t* xden) {
  using namespace Tavrun::GTE;
  if (h_num) *h_num = s_h_scale_num;
  if (h_den) *h_den = s_h_scale_den;
  if (xnum) *xnum = s_ws_xnum;
  if (xden) *xden = s_ws_xden;
}

int32_t gte_ws_set_suppress(int32_t on) {
  Tavrun::GTE::s_ws_suppress = on != 0;
  return static_cast<int32_t>(Tavrun::GTE::s_ws_suppress);
}

void gte_ws_set_far_threshold(int32_t threshold) { Tavrun::GTE::s_ws_far_threshold = threshold; }
int32_t gte_ws_get_far_threshold(void) { return Tavrun::GTE::s_ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t* min, int32_t* max, uint32_t* n, uint32_t* far) {
  using namespace Tavrun::GTE;
  if (min) *min = s_ws_sz_n ? s_ws_sz_min : 0;
  if (max) *max = s_ws_sz_max;
  if (n) *n = s_ws_sz_n;
  if (far) *far = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = 0;
  s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den) {
  using namespace Tavrun::GTE;
  s_ws_dome_on = on != 0;
  // num:den is a display aspect; wider than 4:3 widens by (3 num):(4 den).
  // The ratio is kept reduced, so that any aspect a client names fits the
  // 32-bit terms the transform multiplies by; one that still does not fit
  // leaves 1:1.
  const int64_t a = 3 * int64_t{num}, b = 4 * int64_t{den};
  s_ws_dome_num = s_ws_dome_den = 1;
  if (b > 0 && a > b) {
    const int64_t g = std::gcd(a, b);
    if (a / g <= 0x7FFFFFFF) {
      s_ws_dome_num = static_cast<int32_t>(a / g);
      s_ws_dome_den = static_cast<int32_t>(b / g);
    }
  }
  update_enh();
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t n) {
  using namespace Tavrun::GTE;
  const int32_t count = !sites || n < 0 ? 0 : (n > kDomeSites ? kDomeSites : n);
  if (sites && n > kDomeSites)
    std::fprintf(stderr, "tavrun: %d sky-dome call sites configured; the first %d are used\n", n, kDomeSites);
  for (int32_t i = 0; i < count; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_ws_dome_call_sites_n = count;
}

void gte_dome_probe(int32_t on, int32_t threshold) {
  using namespace Tavrun::GTE;
  s_dome_probe_on = on != 0;
  if (threshold > 0) s_dome_probe_thr = threshold;
  if (s_dome_probe_on)
    for (DomeProbeEntry& e : s_dome_probe) e = DomeProbeEntry{0, 0, 0};
  update_enh();
}

int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, int32_t* max_sz, int32_t capacity) {
  using namespace Tavrun::GTE;
  int32_t n = 0;
  for (const DomeProbeEntry& e : s_dome_probe) {
    if (n >= capacity) break;
    if (!e.count) continue;
    if (sites) sites[n] = e.site;
    if (counts) counts[n] = e.count;
    if (max_sz) max_sz[n] = e.max_sz;
    ++n;
  }
  return n;
}

}  // extern "C"
