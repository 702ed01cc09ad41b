// Screen-colour table: 15-bit VRAM colours as a screen model shows them.
#include <cmath>
#include <cstring>
#include <new>

#include "gpu/color_lut.h"

namespace {

// Builds a table of three display bytes for each of the 32768 15-bit colours, so that a pixel
// costs one lookup instead of the colour maths. color_lut_create fills it either with plain bit
// widening or through a screen model: a gamma curve per channel, a matrix from the screen's
// primaries through XYZ to the target's, then clamp, black lift and sRGB encoding. The caller owns
// the table and gives it back through color_lut_destroy.
struct Chroma {
  double rx, ry, gx, gy, bx, by, wx, wy;
};
using Mat = double[3][3];

constexpr Chroma kSrgb{0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
constexpr Chroma kDisplayP3{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};
constexpr Chroma kCrt{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
constexpr Chroma kTrinitron{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329};

// Adjugate divided by determinant. det is not tested, so the matrix must be invertible; three
// primaries on one line would give 0.
void mat_inverse(const Mat m, Mat out) {
  double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2];
  double g = m[2][0], h = m[2][1], i = m[2][2];
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double det = a * A + b * B + c * C;
  out[0][0] = A / det;
  out[0][1] = -(b * i - c * h) / det;
  out[0][2] = (b * f - c * e) / det;
  out[1][0] = B / det;
  out[1][1] = (a * i - c * g) / det;
  out[1][2] = -(a * f - c * d) / det;
  out[2][0] = C / det;
  out[2][1] = -(a * h - b * g) / det;
  out[2][2] = (a * e - b * d) / det;
}

void rgb_to_xyz(const Chroma& c, Mat out) {
  const double xs[3] = {c.rx, c.gx, c.bx}, ys[3] = {c.ry, c.gy, c.by};
  Mat p;
  for (int k = 0; k < 3; ++k) {
    p[0][k] = xs[k] / ys[k];
    p[1][k] = 1.0;
    p[2][k] = (1.0 - xs[k] - ys[k]) / ys[k];
  }
  // Solve for the scale of each primary that makes full red, green and blue add up to the white
  // point, about (0.950, 1, 1.089) for 0.3127, 0.329.
  Mat pi;
  mat_inverse(p, pi);
  const double w[3] = {c.wx / c.wy, 1.0, (1.0 - c.wx - c.wy) / c.wy};
  for (int k = 0; k < 3; ++k) {
    double s = pi[k][0] * w[0] + pi[k][1] * w[1] + pi[k][2] * w[2];
    for (int r = 0; r < 3; ++r) out[r][k] = p[r][k] * s;
  }
}

uint8_t encode(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  if (v < 0) return 0;
  return static_cast<uint8_t>((v < 1 ? v : 1.0) * 255.0 + 0.5);
}

}  // namespace

extern "C" {

// The index of the matching name is the kind number. The match is case-sensitive, and *out keeps
// its old value when nothing matches.
int screen_kind_from_name(const char* name, int* out) {
  if (!name || !out) return 0;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (int k = 0; k < 4; ++k) {
    if (std::strcmp(name, kNames[k]) == 0) {
      *out = k;
      return 1;
    }
  }
  return 0;
}

ColorLut* color_lut_create(const ColorLutConfig* config) {
  ColorLut* lut = new (std::nothrow) ColorLut;
  if (!lut) return nullptr;
  // A null config counts as kind 0 and returns from the branch below, so the later reads of config
  // are reached with a real one.
  int kind = config ? config->kind : 0;
  if (kind < 1 || kind > 3) {
    // Other kinds have no model: they show the plain widening.
    for (int i = 0; i < 32768; ++i) {
      int ch[3] = {i & 31, (i >> 5) & 31, (i >> 10) & 31};
      for (int k = 0; k < 3; ++k) lut->rgb[i * 3 + k] = static_cast<uint8_t>(ch[k] << 3 | ch[k] >> 2);
    }
    lut->passthrough = 1;
    return lut;
  }
  double strength = config->strength;
  const Chroma& src = kind == 3 ? kTrinitron : kCrt;
  double lift, gamma, gain;
  if (kind == 1) {
    double s = strength < 0 ? 0 : strength;
    lift = 0.004, gamma = 2.4 + 0.4 * (s < 1 ? s : 1), gain = 0.92;
  } else if (kind == 2) {
    // A negative strength selects the kind's default: 0.25 here, giving gamma 2.4 + 0.4 * 0.25 =
    // 2.5, but 0 and gamma 2.4 for kind 1.
    double s = strength < 0 ? 0.25 : strength;
    lift = 0.012, gamma = 2.4 + 0.4 * (s < 1 ? s : 1), gain = 0.9;
  } else {
    lift = 0.002, gamma = 2.35, gain = 0.95;
  }
  Mat S, T, Ti, C;
  rgb_to_xyz(src, S);
  rgb_to_xyz(config->target == 1 ? kDisplayP3 : kSrgb, T);
  mat_inverse(T, Ti);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) C[r][c] = Ti[r][0] * S[0][c] + Ti[r][1] * S[1][c] + Ti[r][2] * S[2][c];
  double lin[32];
  for (int v = 0; v < 32; ++v) {
    double x = std::pow(v / 31.0, gamma) * gain;
    lin[v] = x < 1 ? x : 1.0;
  }
  for (int i = 0; i < 32768; ++i) {
    double in[3] = {lin[i & 31], lin[(i >> 5) & 31], lin[(i >> 10) & 31]};
    for (int k = 0; k < 3; ++k) {
      double v = C[k][0] * in[0] + C[k][1] * in[1] + C[k][2] * in[2];
      // A colour outside the target's gamut lands below 0 or above 1. Clamping before the lift
      // keeps the result between lift and 1: kind 1 white is 0.92, lifts to 0.92032 and is stored
      // as 246.
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      v = v * (1 - lift) + lift;
      lut->rgb[i * 3 + k] = encode(v);
    }
  }
  lut->passthrough = 0;
  return lut;
}

void color_lut_destroy(ColorLut* lut) { delete lut; }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
  // Dropping bit 15 keeps the index inside the table. lut must not be null here.
  const uint8_t* e = lut->rgb + (colour & 0x7FFF) * 3;
  *r = e[0];
  *g = e[1];
  *b = e[2];
}

}  // extern "C"
