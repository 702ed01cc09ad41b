// The geometry engine with precision geometry and geometry correction
// listening: the results the guest reads stay those of the console, the
// perspective transform hands precise positions to the screen FIFO's
// shadow (a float projection computed here is the reference), the
// correction table remembers them by pixel, and NCLIP's culling
// correction takes the precise sign.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "gte/pgxp.h"
#include "psx_gte.h"

namespace {

constexpr uint32_t kRtps = 0x0180001u, kRtpt = 0x0280030u, kNclip = 0x1400006u;

uint32_t pair(int lo, int hi) { return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16; }

struct Scene {
  int16_t rt[3][3];
  int32_t tr[3];
  int16_t v[3][3];
  uint32_t h;
  int32_t ofx, ofy;
};

void load(CPUState& cpu, const Scene& s) {
  std::memset(&cpu, 0, sizeof cpu);
  gte_write_ctrl(&cpu, 0, pair(s.rt[0][0], s.rt[0][1]));
  gte_write_ctrl(&cpu, 1, pair(s.rt[0][2], s.rt[1][0]));
  gte_write_ctrl(&cpu, 2, pair(s.rt[1][1], s.rt[1][2]));
  gte_write_ctrl(&cpu, 3, pair(s.rt[2][0], s.rt[2][1]));
  gte_write_ctrl(&cpu, 4, static_cast<uint32_t>(s.rt[2][2]));
  for (int i = 0; i < 3; ++i) gte_write_ctrl(&cpu, 5 + i, static_cast<uint32_t>(s.tr[i]));
  gte_write_ctrl(&cpu, 24, static_cast<uint32_t>(s.ofx));
  gte_write_ctrl(&cpu, 25, static_cast<uint32_t>(s.ofy));
  gte_write_ctrl(&cpu, 26, s.h);
  gte_write_ctrl(&cpu, 27, 0x1234);
  gte_write_ctrl(&cpu, 28, 0x01000000);
  for (int n = 0; n < 3; ++n) {
    gte_write_data(&cpu, 2 * n, pair(s.v[n][0], s.v[n][1]));
    gte_write_data(&cpu, 2 * n + 1, static_cast<uint32_t>(s.v[n][2]));
  }
}

// The float projection of vertex n: camera space = RT x V / 4096 + TR, then
// OF + H x X / Z.
void project(const Scene& s, int n, double* x, double* y) {
  double c[3];
  for (int r = 0; r < 3; ++r)
    c[r] = (s.rt[r][0] * double(s.v[n][0]) + s.rt[r][1] * double(s.v[n][1]) + s.rt[r][2] * double(s.v[n][2])) / 4096.0 +
           s.tr[r];
  *x = s.ofx / 65536.0 + s.h * c[0] / c[2];
  *y = s.ofy / 65536.0 + s.h * c[1] / c[2];
}

Scene random_scene(std::mt19937& g, bool wild) {
  std::uniform_int_distribution<int> e(-4096, 4096), big(-32768, 32767), vtx(-600, 600), tz(800, 4000);
  Scene s{};
  for (auto& row : s.rt)
    for (auto& m : row) m = static_cast<int16_t>(wild ? big(g) : e(g));
  s.tr[0] = wild ? big(g) * 4096 : vtx(g);
  s.tr[1] = wild ? big(g) : vtx(g);
  s.tr[2] = wild ? big(g) : tz(g);
  for (auto& v : s.v)
    for (auto& c : v) c = static_cast<int16_t>(wild ? big(g) : vtx(g));
  s.h = wild ? static_cast<uint32_t>(big(g) & 0xFFFF) : 300u + static_cast<uint32_t>(g() % 400);
  s.ofx = (160 << 16) + static_cast<int32_t>(g() % 65536);
  s.ofy = (120 << 16) + static_cast<int32_t>(g() % 65536);
  return s;
}

// The identity rotation 1000 units in front, H 500, centred.
Scene facing_scene() {
  Scene s{};
  s.rt[0][0] = s.rt[1][1] = s.rt[2][2] = 4096;
  s.tr[2] = 1000;
  s.h = 500;
  s.ofx = 160 << 16;
  s.ofy = 120 << 16;
  return s;
}

class PgxpGte : public ::testing::Test {
 protected:
  void TearDown() override {
    gte_geometry_correction_set(0);
    pgxp_set_preserve_projection(0);
    pgxp_set_enabled(0);
  }
  static void on() {
    pgxp_set_enabled(1);
    pgxp_set_preserve_projection(1);
    pgxp_set_tolerance(-1.0f);
    gte_geometry_correction_set(1);
  }
};

TEST_F(PgxpGte, ResultsStayTheConsolesWhetherPrecisionListensOrNot) {
  std::mt19937 g(29);
  for (int k = 0; k < 4000; ++k) {
    const Scene s = random_scene(g, k % 3 == 0);
    const uint32_t cmds[] = {kRtpt, kRtpt & ~(1u << 19), kRtpt | (1u << 10), kRtps, kRtps | (1u << 10), kNclip};
    for (uint32_t cmd : cmds) {
      CPUState off, with;
      pgxp_set_enabled(0);
      gte_geometry_correction_set(0);
      load(off, s);
      gte_execute(&off, kRtpt);
      gte_execute(&off, cmd);
      on();
      load(with, s);
      gte_execute(&with, kRtpt);
      gte_execute(&with, cmd);
      ASSERT_EQ(std::memcmp(off.gte_data, with.gte_data, sizeof off.gte_data), 0) << "case " << k << " cmd " << cmd;
      ASSERT_EQ(std::memcmp(off.gte_ctrl, with.gte_ctrl, sizeof off.gte_ctrl), 0) << "case " << k << " cmd " << cmd;
    }
  }
}

// Random RTPT cases: every screen FIFO shadow is live and holds the word
// the guest reads; where the hardware's division takes the vertex and its
// screen words are not clamped, the precise position is the float
// projection with x narrowed by x_scale about the screen offset. The count
// of vertices compared.
int check_rtpt_cases(uint32_t seed, int cases, double x_scale) {
  std::mt19937 g(seed);
  int checked = 0;
  for (int k = 0; k < cases; ++k) {
    const Scene s = random_scene(g, false);
    CPUState cpu;
    load(cpu, s);
    gte_execute(&cpu, kRtpt);
    for (int n = 0; n < 3; ++n) {
      uint32_t value, z;
      int32_t x, y, live;
      EXPECT_EQ(pgxp_test_get_gte_sxy(static_cast<uint32_t>(n), &value, &x, &y, &z, &live), 1);
      EXPECT_EQ(live, 1);
      EXPECT_EQ(value, cpu.gte_data[12 + n]);
      double fx, fy;
      project(s, n, &fx, &fy);
      const double cz = (s.rt[2][0] * double(s.v[n][0]) + s.rt[2][1] * double(s.v[n][1]) +
                         s.rt[2][2] * double(s.v[n][2])) / 4096.0 + s.tr[2];
      if (cz < 1 || 2 * std::floor(cz) <= s.h || std::fabs(fx) > 1000 || std::fabs(fy) > 1000) continue;
      const double ox = s.ofx / 65536.0;
      EXPECT_NEAR(x / 65536.0, ox + (fx - ox) * x_scale, 1.0 / 1024) << "case " << k << " vertex " << n;
      EXPECT_NEAR(y / 65536.0, fy, 1.0 / 1024) << "case " << k << " vertex " << n;
      // The guest's word keeps the hardware's own division: a few pixels off.
      EXPECT_LE(std::fabs(x / 65536.0 - static_cast<int16_t>(value & 0xFFFFu)), 5.0) << "case " << k;
      EXPECT_EQ(z, cpu.gte_data[17 + n]);
      ++checked;
    }
  }
  return checked;
}

TEST_F(PgxpGte, RtptPushesThePreciseProjection) {
  on();
  EXPECT_GT(check_rtpt_cases(7, 2000, 1.0), 3000);
}

// A squashed wide frame (16:9 shown from a 4:3 picture) narrows x by 3/4
// about the screen offset: the precise position is narrowed as the screen
// word is.
int squashed_frame() { return 0; }
const GteWidescreenHooks kSquashed = {nullptr, nullptr, squashed_frame};

TEST_F(PgxpGte, SquashedFrameNarrowsThePrecisePositionAsTheScreenWord) {
  on();
  gte_set_widescreen_hooks(&kSquashed);
  gte_set_display_aspect(16, 9);
  EXPECT_GT(check_rtpt_cases(11, 500, 0.75), 700);
  gte_set_display_aspect(0, 0);
  gte_set_widescreen_hooks(nullptr);
}

TEST_F(PgxpGte, CorrectionTableRemembersPositionsByPixel) {
  on();
  Scene s = facing_scene();
  s.v[0][0] = 3;  // 1.5 pixels right of the centre
  s.v[1][0] = 7;
  s.v[2][1] = 5;
  CPUState cpu;
  load(cpu, s);
  gte_execute(&cpu, kRtpt);
  const uint32_t sxy0 = cpu.gte_data[12];
  int32_t x = 0, y = 0;
  uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
  ASSERT_EQ(gte_geometry_correction_lookup(sxy0, &x, &y), 1);
  double px, py;
  project(s, 0, &px, &py);
  EXPECT_NEAR(x / 65536.0, px, 1.0 / 65536);
  // The same pixel reached by a different position is ambiguous.
  s.v[0][0] = 2;
  load(cpu, s);
  gte_execute(&cpu, kRtpt);
  ASSERT_EQ(cpu.gte_data[12], sxy0);
  EXPECT_EQ(gte_geometry_correction_lookup(sxy0, &x, &y), 0);
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(ambig, 1u);
  // Outside the pixel range nothing is counted; switching off and on makes
  // every entry stale.
  EXPECT_EQ(gte_geometry_correction_lookup(0x00000400u, &x, &y), 0);
  gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
  EXPECT_EQ(lookups, 2u);
  gte_geometry_correction_set(0);
  gte_geometry_correction_set(1);
  EXPECT_EQ(gte_geometry_correction_lookup(cpu.gte_data[13], &x, &y), 0);
  gte_geometry_correction_stats(nullptr, nullptr, &unrec, nullptr);
  EXPECT_EQ(unrec, 1u);
}

TEST_F(PgxpGte, CheckpointRestoresCorrectionEntriesAndGeneration) {
  on();
  Scene s = facing_scene();
  s.v[0][0] = 3;
  CPUState cpu;
  load(cpu, s);
  gte_execute(&cpu, kRtps);
  const uint32_t sxy = cpu.gte_data[14];
  int32_t x0 = 0, x = 0;
  ASSERT_EQ(gte_geometry_correction_lookup_probe(sxy, &x0, nullptr), 1);
  gte_precision_checkpoint_begin();
  s.v[0][0] = 2;  // the same pixel from elsewhere: ambiguous inside the checkpoint
  load(cpu, s);
  gte_execute(&cpu, kRtps);
  EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, nullptr), 0);
  gte_precision_checkpoint_rollback();
  ASSERT_EQ(gte_geometry_correction_lookup_probe(sxy, &x, nullptr), 1);
  EXPECT_EQ(x, x0);
}

TEST_F(PgxpGte, NclipCullingCorrectionTakesThePreciseSign) {
  on();
  CPUState cpu{};
  // A sliver whose integer area is 0 and whose precise area is 5 x 2^32.
  const uint32_t w[3] = {0x00000000u, 0x00000010u, 0x00000020u};
  for (int c = 0; c <= 1; ++c) {
    pgxp_set_culling(c);
    for (int i = 0; i < 3; ++i) gte_write_data(&cpu, 12 + static_cast<uint32_t>(i), w[i]);
    pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 100, 1);
    pgxp_test_seed_gte_sxy(1, w[1], 16 << 16, 0, 100, 1);
    // (x1-x0)(y2-y0) - (y1-y0)(x2-x0) = (16 << 16) x y2 = 5 x 2^32 with y2 = 20480.
    pgxp_test_seed_gte_sxy(2, w[2], 32 << 16, 20480, 100, 1);
    gte_execute(&cpu, kNclip);
    const int32_t mac0 = static_cast<int32_t>(cpu.gte_data[24]);
    if (c) EXPECT_EQ(mac0, 5);
    else EXPECT_EQ(mac0, 0);
  }
  pgxp_set_culling(0);
}

}  // namespace
