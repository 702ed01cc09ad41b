// Geometry engine: lighting, colour, depth-cue, matrix, vector and
// averaging commands.
//
// Every MAC1-MAC3 result goes through the 44-bit accumulator: an overflow
// past 43 bits sets the row's MAC flag and the sum wraps between additions.
// IR1-IR3 saturate to -0x8000..0x7FFF, or 0..0x7FFF with lm; the colour
// FIFO to 0..255; OTZ to 0..0xFFFF. All three rows of a step read the
// inputs of the step (a vector of IR values is latched before any IR is
// overwritten).
#include "gte_internal.h"
#include "gte/pgxp.h"

namespace Tavrun::GTE {

int64_t mac_sum_overflowed(uint32_t& f, int i, int64_t t, int64_t a, int64_t b, int64_t c) {
  int64_t x = mac_check(f, i, t + a);
  x = mac_check(f, i, x + b);
  return mac_check(f, i, x + c);
}

namespace {

struct Vec {
  int64_t x, y, z;
};

// One command on a record: the shift and the IR floor from the command
// word, and the flags gathered so far, which the destructor stores into
// FLAG with their summary.
struct Run {
  GTEState& s;
  int sh;
  int32_t lo;
  uint32_t f = 0;

  Run(GTEState& state, uint32_t word) : s(state), sh(shift_of(word)), lo(ir_lo_of(word)) {}
  ~Run() { s.FLAG = flag_with_summary(f); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Vec vec(int n) const {
    switch (n) {
      case 0: return {s.VX0, s.VY0, s.VZ0};
      case 1: return {s.VX1, s.VY1, s.VZ1};
      case 2: return {s.VX2, s.VY2, s.VZ2};
      default: return {s.IR1, s.IR2, s.IR3};
    }
  }

  void set_mac_ir(const int32_t mac[3]) {
    s.MAC1 = mac[0];
    s.MAC2 = mac[1];
    s.MAC3 = mac[2];
    s.IR1 = sat_ir(f, 1, mac[0], lo);
    s.IR2 = sat_ir(f, 2, mac[1], lo);
    s.IR3 = sat_ir(f, 3, mac[2], lo);
  }

  // MAC_i = (T_i + M_i . V) >> sh; Sat.
  void matrix_times(const int16_t m[3][3], const int64_t t[3], Vec v) {
    int32_t mac[3];
    for (int i = 0; i < 3; ++i)
      mac[i] = mac_of(mac_sum(f, i + 1, t[i], m[i][0] * v.x, m[i][1] * v.y, m[i][2] * v.z), sh);
    set_mac_ir(mac);
  }

  void light_transform(int n) {
    static constexpr int64_t kZero[3] = {0, 0, 0};
    matrix_times(s.L, kZero, vec(n));
  }

  void light_color() {
    const int64_t bk[3] = {int64_t{s.RBK} * 4096, int64_t{s.GBK} * 4096, int64_t{s.BBK} * 4096};
    matrix_times(s.LC, bk, vec(3));
  }

  static uint32_t byte_of(uint32_t w, int k) { return (w >> (8 * k)) & 0xFFu; }

  void color_multiply() {
    const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
    int32_t mac[3];
    for (int i = 0; i < 3; ++i)
      mac[i] = mac_of(mac_check(f, i + 1, int64_t{byte_of(s.RGBC, i)} * ir[i] * 16), sh);
    set_mac_ir(mac);
  }

  // MAC + (FC - MAC) x IR0 from the unshifted values p: the difference
  // saturates IR as an intermediate (always to -0x8000..0x7FFF), then the
  // interpolation is saturated with lm.
  void depth_cue(const int64_t p[3]) {
    const int64_t fc[3] = {s.RFC, s.GFC, s.BFC};
    const int64_t ir0 = s.IR0;
    int32_t mac[3];
    for (int i = 0; i < 3; ++i) {
      const int64_t t = mac_check(f, i + 1, fc[i] * 4096 - p[i]);
      const int64_t ir = sat_ir(f, i + 1, mac_of(t, sh), -0x8000);
      mac[i] = mac_of(mac_check(f, i + 1, p[i] + ir * ir0), sh);
    }
    set_mac_ir(mac);
  }

  // Depth cue of the colour bytes times IR1-IR3.
  void depth_cue_color_ir(uint32_t rgb) {
    const int64_t p[3] = {int64_t{byte_of(rgb, 0)} * s.IR1 * 16, int64_t{byte_of(rgb, 1)} * s.IR2 * 16,
                          int64_t{byte_of(rgb, 2)} * s.IR3 * 16};
    depth_cue(p);
  }

  // Depth cue of the colour bytes alone.
  void depth_cue_color(uint32_t rgb) {
    const int64_t p[3] = {int64_t{byte_of(rgb, 0)} << 16, int64_t{byte_of(rgb, 1)} << 16,
                          int64_t{byte_of(rgb, 2)} << 16};
    depth_cue(p);
  }

  uint32_t color_sat(int k, int32_t mac) {
    const int32_t v = mac >> 4;
    const int32_t c = v < 0 ? 0 : (v > 255 ? 255 : v);
    f |= c != v ? kFlagRSat >> k : 0u;
    return static_cast<uint32_t>(c);
  }

  void push_rgb() {
    const uint32_t r = color_sat(0, s.MAC1);
    const uint32_t g = color_sat(1, s.MAC2);
    const uint32_t b = color_sat(2, s.MAC3);
    s.RGB0 = s.RGB1;
    s.RGB1 = s.RGB2;
    s.RGB2 = r | (g << 8) | (b << 16) | (s.RGBC & 0xFF000000u);
  }

  void average_z(int64_t m);
};

// OTZ of an average depth M: MAC0 is its low 32 bits; beyond 32 bits OTZ
// saturates with both the MAC0 and the OTZ flag.
[[gnu::always_inline]] inline uint32_t otz_of(int64_t m, uint32_t& f) {
  if (m > 0x7FFFFFFFll) {
    f |= kFlagMac0Pos | kFlagOtzSat;
    return 0xFFFF;
  }
  if (m < -0x80000000ll) {
    f |= kFlagMac0Neg | kFlagOtzSat;
    return 0;
  }
  const int64_t z = m >> 12;
  const int64_t c = z < 0 ? 0 : (z > 0xFFFF ? 0xFFFF : z);
  f |= c != z ? kFlagOtzSat : 0u;
  return static_cast<uint32_t>(c);
}

void Run::average_z(int64_t m) {
  s.MAC0 = static_cast<int32_t>(m);
  s.OTZ = static_cast<uint16_t>(otz_of(m, f));
}

// The normal-colour family on V0, or V0-V2.
enum class Nc { Plain, Color, Depth };

inline void nc_run(GTEState& s, uint32_t word, Nc kind, int count) {
  Run r(s, word);
  for (int n = 0; n < count; ++n) {
    r.light_transform(n);
    r.light_color();
    if (kind == Nc::Color) r.color_multiply();
    else if (kind == Nc::Depth) r.depth_cue_color_ir(s.RGBC);
    r.push_rgb();
  }
}

}  // namespace

void gte_ncs(GTEState& s, uint32_t word) { nc_run(s, word, Nc::Plain, 1); }
void gte_nct(GTEState& s, uint32_t word) { nc_run(s, word, Nc::Plain, 3); }
void gte_nccs(GTEState& s, uint32_t word) { nc_run(s, word, Nc::Color, 1); }
void gte_ncct(GTEState& s, uint32_t word) { nc_run(s, word, Nc::Color, 3); }
void gte_ncds(GTEState& s, uint32_t word) { nc_run(s, word, Nc::Depth, 1); }
void gte_ncdt(GTEState& s, uint32_t word) { nc_run(s, word, Nc::Depth, 3); }

void gte_cc(GTEState& s, uint32_t word) {
  Run r(s, word);
  r.light_color();
  r.color_multiply();
  r.push_rgb();
}

void gte_cdp(GTEState& s, uint32_t word) {
  Run r(s, word);
  r.light_color();
  r.depth_cue_color_ir(s.RGBC);
  r.push_rgb();
}

void gte_dpcs(GTEState& s, uint32_t word) {
  Run r(s, word);
  r.depth_cue_color(s.RGBC);
  r.push_rgb();
}

void gte_dpct(GTEState& s, uint32_t word) {
  Run r(s, word);
  // Each push moves the next entry to the front of the FIFO.
  for (int n = 0; n < 3; ++n) {
    r.depth_cue_color(s.RGB0);
    r.push_rgb();
  }
}

void gte_dpcl(GTEState& s, uint32_t word) {
  Run r(s, word);
  r.depth_cue_color_ir(s.RGBC);
  r.push_rgb();
}

void gte_intpl(GTEState& s, uint32_t word) {
  Run r(s, word);
  const int64_t p[3] = {int64_t{s.IR1} * 4096, int64_t{s.IR2} * 4096, int64_t{s.IR3} * 4096};
  r.depth_cue(p);
  r.push_rgb();
}

void gte_sqr(GTEState& s, uint32_t word) {
  Run r(s, word);
  const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
  int32_t mac[3];
  for (int i = 0; i < 3; ++i) mac[i] = mac_of(mac_check(r.f, i + 1, ir[i] * ir[i]), r.sh);
  r.set_mac_ir(mac);
}

void gte_op(GTEState& s, uint32_t word) {
  Run r(s, word);
  const int64_t d1 = s.RT[0][0], d2 = s.RT[1][1], d3 = s.RT[2][2];
  const int64_t ir1 = s.IR1, ir2 = s.IR2, ir3 = s.IR3;
  int32_t mac[3];
  mac[0] = mac_of(mac_sum(r.f, 1, 0, ir3 * d2, -(ir2 * d3), 0), r.sh);
  mac[1] = mac_of(mac_sum(r.f, 2, 0, ir1 * d3, -(ir3 * d1), 0), r.sh);
  mac[2] = mac_of(mac_sum(r.f, 3, 0, ir2 * d1, -(ir1 * d2), 0), r.sh);
  r.set_mac_ir(mac);
}

void gte_gpf(GTEState& s, uint32_t word) {
  Run r(s, word);
  const int64_t ir0 = s.IR0;
  const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
  int32_t mac[3];
  for (int i = 0; i < 3; ++i) mac[i] = mac_of(mac_check(r.f, i + 1, ir[i] * ir0), r.sh);
  r.set_mac_ir(mac);
  r.push_rgb();
}

void gte_gpl(GTEState& s, uint32_t word) {
  Run r(s, word);
  const int64_t ir0 = s.IR0;
  const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
  const int64_t old[3] = {s.MAC1, s.MAC2, s.MAC3};
  int32_t mac[3];
  // The old MAC enters the accumulator shifted up by sf, so a MAC near
  // the 32-bit limit overflows 43 bits with sf set and raises its flag as
  // every accumulator sum does.
  for (int i = 0; i < 3; ++i)
    mac[i] = mac_of(mac_check(r.f, i + 1, old[i] * (int64_t{1} << r.sh) + ir[i] * ir0), r.sh);
  r.set_mac_ir(mac);
  r.push_rgb();
}

void gte_avsz3(GTEState& s, uint32_t word) {
  Run r(s, word);
  r.average_z(int64_t{s.ZSF3} * (int64_t{s.SZ1} + s.SZ2 + s.SZ3));
}

void gte_avsz3_on_words(CPUState* cpu, uint32_t) {
  // Canonical words: SZ1-SZ3 zero-extended, ZSF3 sign-extended.
  uint32_t* d = cpu->gte_data;
  const int64_t m = int64_t{static_cast<int32_t>(cpu->gte_ctrl[29])} * (int64_t{d[17]} + d[18] + d[19]);
  uint32_t f = 0;
  d[24] = static_cast<uint32_t>(m);
  d[7] = otz_of(m, f);
  cpu->gte_ctrl[31] = flag_with_summary(f);
}

void gte_avsz4(GTEState& s, uint32_t word) {
  Run r(s, word);
  r.average_z(int64_t{s.ZSF4} * (int64_t{s.SZ0} + s.SZ1 + s.SZ2 + s.SZ3));
}

void gte_mvmva(GTEState& s, uint32_t word) {
  const uint32_t mx = (word >> kCmdMxShift) & 3u;
  const uint32_t vi = (word >> kCmdVShift) & 3u;
  const uint32_t cv = (word >> kCmdCvShift) & 3u;
  int16_t m[3][3];
  int64_t t[3] = {0, 0, 0};
  Vec v;
  {
    Run r(s, word);
    switch (mx) {
      case 0: __builtin_memcpy(m, s.RT, sizeof m); break;
      case 1: __builtin_memcpy(m, s.L, sizeof m); break;
      case 2: __builtin_memcpy(m, s.LC, sizeof m); break;
      default: {
        // The reserved selector reads a matrix of leftovers of the datapath.
        const int16_t r16 = static_cast<int16_t>((s.RGBC & 0xFFu) << 4);
        m[0][0] = static_cast<int16_t>(-r16);
        m[0][1] = r16;
        m[0][2] = s.IR0;
        m[1][0] = m[1][1] = m[1][2] = s.RT[0][2];
        m[2][0] = m[2][1] = m[2][2] = s.RT[1][1];
        break;
      }
    }
    v = r.vec(static_cast<int>(vi));
    switch (cv) {
      case 0: t[0] = s.TRX; t[1] = s.TRY; t[2] = s.TRZ; break;
      case 1: t[0] = s.RBK; t[1] = s.GBK; t[2] = s.BBK; break;
      case 2: t[0] = s.RFC; t[1] = s.GFC; t[2] = s.BFC; break;
      default: break;
    }
    for (auto& e : t) e *= 4096;

    if (cv == 2) {
      // The far-colour translation is broken in the console: the first
      // column is summed with it only to produce flags (including an IR
      // saturation as an intermediate), and the result is the sum of the
      // other two columns alone.
      int32_t mac[3];
      for (int i = 0; i < 3; ++i) {
        const int64_t first = mac_check(r.f, i + 1, t[i] + m[i][0] * v.x);
        (void)sat_ir(r.f, i + 1, mac_of(first, r.sh), -0x8000);
        mac[i] = mac_of(mac_sum(r.f, i + 1, 0, m[i][1] * v.y, m[i][2] * v.z, 0), r.sh);
      }
      r.set_mac_ir(mac);
    } else {
      r.matrix_times(m, t, v);
    }
  }  // FLAG is final here

  if (pgxp_notify()) {
    PGXPMvmva rec;
    rec.mx = mx;
    rec.v = vi;
    rec.cv = cv;
    rec.shift = static_cast<uint32_t>(shift_of(word));
    for (int i = 0; i < 9; ++i) rec.m[i] = m[i / 3][i % 3];
    rec.vx = static_cast<int16_t>(v.x);
    rec.vy = static_cast<int16_t>(v.y);
    rec.vz = static_cast<int16_t>(v.z);
    for (int i = 0; i < 3; ++i) rec.t[i] = t[i];
    rec.mac[0] = s.MAC1;
    rec.mac[1] = s.MAC2;
    rec.mac[2] = s.MAC3;
    rec.ir[0] = s.IR1;
    rec.ir[1] = s.IR2;
    rec.ir[2] = s.IR3;
    rec.flag = s.FLAG;
    pgxp_gte_mvmva(&rec);
  }
}

}  // namespace Tavrun::GTE
