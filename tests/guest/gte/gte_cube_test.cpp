// The translated gte_cube program on the real runtime, entered through the
// runtime's dispatcher: its COP2 moves and commands reach the geometry
// engine, its ordering table the GPU through the DMA controller. The projections are checked against the fixed-point
// formulas worked out here with plain integers, the choice of faces against
// the cube's geometry, and the picture at probe pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "guest_core.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "core/memory.h"

#include "gte_cube_model.h"

namespace {

struct Projected {
  int32_t sx, sy;
  uint32_t sz;
  uint32_t flag;
};

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// The divider's reciprocal: table entry i = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101),
// then two Newton steps on the normalised divisor.
uint32_t divide(uint32_t h, uint32_t sz3) {
  if (h >= 2 * sz3) return 0x1FFFF;
  int z = 0;
  while (z < 16 && !(sz3 & (0x8000u >> z))) ++z;
  const uint64_t d0 = uint64_t(sz3) << z, n = uint64_t(h) << z;
  const int64_t i = int64_t((d0 - 0x7FC0) >> 7);
  const int64_t entry = std::max<int64_t>(0, (0x40000 / (std::min<int64_t>(i, 255) + 0x100) + 1) / 2 - 0x101);
  const uint64_t u = uint64_t(entry) + 0x101;
  uint64_t d = (0x2000080 - d0 * u) >> 8;
  d = (0x80 + d * u) >> 8;
  return uint32_t(std::min<uint64_t>(0x1FFFF, (n * d + 0x8000) >> 16));
}

// One point with sf = 1, lm = 0: MAC = (TR * 0x1000 + RT * V) >> 12,
// SZ3 = MAC3 clamped to 0..0xFFFF, S = (OF + IR * H / SZ3) >> 16, and the
// FLAG bits of every saturation on the way (bit 31 summing 30-23 and 18-13).
Projected rtps(const int v[3]) {
  int64_t mac[3];
  for (int r = 0; r < 3; ++r) {
    int64_t s = int64_t(k_cube_tr[r]) * 0x1000;
    for (int c = 0; c < 3; ++c) s += int64_t(k_cube_rt[r][c]) * v[c];
    mac[r] = s >> 12;
  }
  uint32_t flag = 0;
  auto sat = [&](int64_t x, int64_t lo, int64_t hi, int bit) {
    if (x < lo || x > hi) flag |= 1u << bit;
    return clamp64(x, lo, hi);
  };
  const int64_t ir1 = sat(mac[0], -0x8000, 0x7FFF, 24), ir2 = sat(mac[1], -0x8000, 0x7FFF, 23);
  sat(mac[2], -0x8000, 0x7FFF, 22);
  const uint32_t sz3 = uint32_t(sat(mac[2], 0, 0xFFFF, 18));
  if (k_cube_h >= 2 * sz3) flag |= 1u << 17;
  const int64_t w = divide(k_cube_h, sz3);
  const int64_t x = int64_t(k_cube_ofx) + ir1 * w, y = int64_t(k_cube_ofy) + ir2 * w;
  if (x > 0x7FFFFFFF || y > 0x7FFFFFFF) flag |= 1u << 16;
  if (x < -0x80000000LL || y < -0x80000000LL) flag |= 1u << 15;
  const int32_t sx = int32_t(sat(x >> 16, -0x400, 0x3FF, 14)), sy = int32_t(sat(y >> 16, -0x400, 0x3FF, 13));
  if (flag & 0x7F87E000u) flag |= 1u << 31;
  return {sx, sy, sz3, flag};
}

Projected rtps_corner(int i) {
  const int v[3] = {cube_corner(i, 0), cube_corner(i, 1), cube_corner(i, 2)};
  return rtps(v);
}

uint32_t sxy_word(const Projected& p) { return uint32_t(p.sy) << 16 | (uint32_t(p.sx) & 0xFFFF); }

int32_t nclip(const Projected& a, const Projected& b, const Projected& c) {
  int64_t v = int64_t(a.sx) * b.sy + int64_t(b.sx) * c.sy + int64_t(c.sx) * a.sy - int64_t(a.sx) * c.sy -
              int64_t(b.sx) * a.sy - int64_t(c.sx) * b.sy;
  return int32_t(v);
}

uint32_t avsz3(uint32_t z1, uint32_t z2, uint32_t z3) {
  int64_t mac0 = int64_t(k_cube_zsf3) * (z1 + z2 + z3);
  return uint32_t(clamp64(mac0 >> 12, 0, 0xFFFF));
}

// Whether a face's outward normal points towards the eye at the origin,
// from the rotated corners in exact integer arithmetic (scaled by 4096).
bool faces_viewer(int f) {
  int64_t p[4][3];
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 3; ++r) {
      int64_t s = int64_t(k_cube_tr[r]) * 4096;
      for (int c = 0; c < 3; ++c) s += int64_t(k_cube_rt[r][c]) * cube_corner(k_cube_faces[f][k], c);
      p[k][r] = s;
    }
  int64_t centre[3], normal[3];
  for (int r = 0; r < 3; ++r) centre[r] = (p[0][r] + p[1][r] + p[2][r] + p[3][r]) / 4;
  // The cube centre is at TR: the outward normal is centre - TR.
  for (int r = 0; r < 3; ++r) normal[r] = centre[r] - int64_t(k_cube_tr[r]) * 4096;
  __int128 dot = 0;
  for (int r = 0; r < 3; ++r) dot += __int128(centre[r]) * normal[r];
  return dot < 0;
}

uint16_t to_vram(uint32_t bgr) {
  return uint16_t((bgr & 0xFF) >> 3 | ((bgr >> 8) & 0xFF) >> 3 << 5 | ((bgr >> 16) & 0xFF) >> 3 << 10);
}

class GuestGteCube : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_set_host_hooks(nullptr);
    gr_set_backend(0);
    core_boot(&cpu_);
    run_ = core_run_exe(&cpu_, GUEST_EXE, 0x801FFF00u, CUBE_R_COUNT);
    ASSERT_TRUE(run_.ok) << run_.error;
    ASSERT_EQ(run_.result, 0u);
    for (int i = 0; i < 8; ++i) corner_[i] = rtps_corner(i);
  }

  CPUState cpu_{};
  GuestRun run_;
  Projected corner_[8];
};

TEST_F(GuestGteCube, ProjectionsFollowTheFixedPointFormula) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(run_.results[CUBE_R_SXY + i], sxy_word(corner_[i]))
        << "corner " << i << ": expected " << corner_[i].sx << "," << corner_[i].sy;
    EXPECT_EQ(run_.results[CUBE_R_SZ + i], corner_[i].sz) << "corner " << i;
  }
  // Everything stays in range: no saturation, no division overflow.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(corner_[i].flag, 0u) << "corner " << i;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(run_.results[CUBE_R_FLAG + k], 0u) << "command " << k;
  // The corners are spread over the screen, not collapsed onto the offset.
  int32_t min_x = 1 << 30, max_x = -(1 << 30);
  for (const Projected& p : corner_) min_x = std::min(min_x, p.sx), max_x = std::max(max_x, p.sx);
  EXPECT_GT(max_x - min_x, 100);
}

// A point a few units in front of the eye: the divider overflows to
// 0x1FFFF and SX saturates at 0x3FF, both recorded in FLAG.
TEST_F(GuestGteCube, NearPointOverflowsTheDividerAndSaturatesSx) {
  const int v[3] = {k_cube_near[0], k_cube_near[1], k_cube_near[2]};
  const Projected p = rtps(v);
  ASSERT_LT(p.sz * 2, k_cube_h);
  ASSERT_EQ(p.sx, 0x3FF);
  ASSERT_EQ(p.flag, (1u << 31) | (1u << 17) | (1u << 14));
  EXPECT_EQ(run_.results[CUBE_R_NEAR], sxy_word(p)) << "expected " << p.sx << "," << p.sy;
  EXPECT_EQ(run_.results[CUBE_R_NEAR + 1], p.sz);
  EXPECT_EQ(run_.results[CUBE_R_NEAR + 2], p.flag);
}

TEST_F(GuestGteCube, NclipAndAvsz3PickAndOrderTheFacesTowardsTheViewer) {
  uint32_t want_visible = 0;
  for (int f = 0; f < 6; ++f) {
    const uint8_t* c = k_cube_faces[f];
    EXPECT_EQ(int32_t(run_.results[CUBE_R_NCLIP + f]), nclip(corner_[c[0]], corner_[c[1]], corner_[c[2]]))
        << "face " << f;
    EXPECT_EQ(run_.results[CUBE_R_OTZ + f], avsz3(corner_[c[0]].sz, corner_[c[1]].sz, corner_[c[2]].sz))
        << "face " << f;
    if (faces_viewer(f)) want_visible |= 1u << f;
  }
  EXPECT_EQ(run_.results[CUBE_R_VISIBLE], want_visible);
  EXPECT_EQ(__builtin_popcount(want_visible), 3);  // a cube turned about two axes shows three faces
  EXPECT_EQ(run_.results[CUBE_R_TIMEOUTS], 0u);
}

TEST_F(GuestGteCube, VisibleFacesAreDrawnInTheirColours) {
  const uint16_t* vram = gpu_get_vram();
  auto px = [&](int x, int y) { return vram[y * 1024 + x]; };
  EXPECT_EQ(px(0, 0), to_vram(k_cube_background));
  EXPECT_EQ(px(319, 239), to_vram(k_cube_background));
  for (int f = 0; f < 6; ++f) {
    const uint16_t colour = to_vram(k_cube_colours[f]);
    int count = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) count += px(x, y) == colour;
    if (!faces_viewer(f)) {
      EXPECT_EQ(count, 0) << "hidden face " << f << " was drawn";
      continue;
    }
    EXPECT_GT(count, 100) << "face " << f;
    // The centre of a visible face's four screen corners lies inside it.
    int cx = 0, cy = 0;
    for (int k = 0; k < 4; ++k) cx += corner_[k_cube_faces[f][k]].sx, cy += corner_[k_cube_faces[f][k]].sy;
    EXPECT_EQ(px(cx / 4, cy / 4), colour) << "face " << f << " at " << cx / 4 << "," << cy / 4;
  }
  EXPECT_EQ(dma_read(0x1F8010A8u) & (1u << 24), 0u);
}

}  // namespace
