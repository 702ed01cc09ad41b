// Perspective-correct texturing from precise geometry: a checkerboard quad
// tilted steeply away from the viewer, transformed by the geometry engine,
// stored into a drawing packet as translated code would (SWC2 with the CPU
// hook), drawn by the software renderer at 4x with the precise vertices and
// depths the session's GPU hooks find, and compared with a ray-cast of the
// same quad computed here. With texture correction off the same quad is
// drawn affinely and most of its far half lands on the wrong checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/session_precision.h"
#include "app/system.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "core/enhancements.h"
#include "gpu/sw_renderer.h"
#include "gte/pgxp.h"
#include "psx_gte.h"

namespace {

constexpr int kScale = 4;
constexpr int kTexX = 640, kTexSize = 128, kCheck = 16;
constexpr uint16_t kWhite = 0x7FFF, kRed = 0x001F, kBack = 0x2062;
constexpr double kHalf = 300.0;      // half side of the quad in object units
constexpr double kAngle = 1.22;      // tilt about x (radians): about 70 degrees from facing the viewer
constexpr int32_t kDepth = 800;
constexpr uint32_t kH = 240;
constexpr uint32_t kPacket = 0x00100000u;

uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

uint16_t checker(double u, double v) {
  const int cu = static_cast<int>(std::floor(u)) / kCheck, cv = static_cast<int>(std::floor(v)) / kCheck;
  return ((cu + cv) & 1) ? kRed : kWhite;
}

struct Camera {
  int16_t rt[3][3];
};

// The 4.12 rotation about x the guest would load.
Camera camera() {
  Camera c{};
  const int cs = static_cast<int>(std::lround(4096 * std::cos(kAngle)));
  const int sn = static_cast<int>(std::lround(4096 * std::sin(kAngle)));
  c.rt[0][0] = 4096;
  c.rt[1][1] = static_cast<int16_t>(cs);
  c.rt[1][2] = static_cast<int16_t>(-sn);
  c.rt[2][1] = static_cast<int16_t>(sn);
  c.rt[2][2] = static_cast<int16_t>(cs);
  return c;
}

// Object space: the quad lies in z = 0, corners (+-kHalf, +-kHalf); texel
// u follows x, v follows y.
const int16_t kCorner[4][2] = {{-300, -300}, {300, -300}, {-300, 300}, {300, 300}};
const int kUv[4][2] = {{0, 0}, {kTexSize - 1, 0}, {0, kTexSize - 1}, {kTexSize - 1, kTexSize - 1}};

// The colour a ray through screen point (sx, sy) meets: the camera-space
// plane of the quad, back into object space, then the texel.
uint16_t ray_cast(const Camera& c, double sx, double sy) {
  const double dx = (sx - 160.0) / kH, dy = (sy - 120.0) / kH;
  // Camera space p = R o + (0, 0, kDepth) with o = (x, y, 0): the plane
  // through (0, 0, kDepth) spanned by R's first two columns.
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = c.rt[i][j] / 4096.0;
  // Solve t (dx, dy, 1) = x col0 + y col1 + (0, 0, kDepth).
  const double a[3][3] = {{r[0][0], r[0][1], -dx}, {r[1][0], r[1][1], -dy}, {r[2][0], r[2][1], -1.0}};
  const double b[3] = {0, 0, -static_cast<double>(kDepth)};
  auto det3 = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det3(a);
  double sol[3];
  for (int k = 0; k < 3; ++k) {
    double m[3][3];
    std::memcpy(m, a, sizeof m);
    for (int i = 0; i < 3; ++i) m[i][k] = b[i];
    sol[k] = det3(m) / d;
  }
  const double x = sol[0], y = sol[1];
  if (sol[2] <= 0 || x < -kHalf || x > kHalf || y < -kHalf || y > kHalf) return kBack;
  return checker((x + kHalf) / (2 * kHalf) * (kTexSize - 1), (y + kHalf) / (2 * kHalf) * (kTexSize - 1));
}

uint16_t to15(uint32_t argb) {
  return static_cast<uint16_t>(((argb >> 19) & 31) | ((argb >> 11) & 31) << 5 | ((argb >> 3) & 31) << 10);
}

struct Result {
  int compared = 0, wrong = 0;
};

Result draw_and_compare(bool perspective) {
  static CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  SystemPowerOn on{};
  on.cpu = &cpu;
  system_power_on(&on);
  static GpuHostHooks hooks{};
  session_precision_fill_gpu_hooks(&hooks);
  gpu_set_host_hooks(&hooks);
  gr_set_backend(0);
  EXPECT_EQ(gr_set_scale(kScale), 1);

  PsxPgxpSessionConfig cfg{};
  cfg.geometry_correction = 1;
  cfg.perspective_texturing = perspective;
  cfg.pgxp_preserve_projection = 1;
  cfg.tolerance_set = 1;
  cfg.pgxp_tolerance = -1.0f;
  const PsxPgxpSessionDecision d = psx_pgxp_session_arm(&cfg, nullptr);
  EXPECT_EQ(d.geometry, 1);
  EXPECT_EQ(d.texture, perspective ? 1 : 0);

  // Drawing environment: 15-bit texture page at x 640, area 320 x 240.
  const uint32_t page = (kTexX / 64) | 2u << 7;
  for (uint32_t w : {0xE1000000u | page, 0xE2000000u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u,
                     0xE6000000u, 0x02401810u, 0u, xy(320, 240)})
    gpu_write_gp0(w);
  // The checkerboard, row by row.
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(xy(kTexX, 0));
  gpu_write_gp0(xy(kTexSize, kTexSize));
  for (int v = 0; v < kTexSize; ++v)
    for (int u = 0; u < kTexSize; u += 2)
      gpu_write_gp0(checker(u, v) | static_cast<uint32_t>(checker(u + 1, v)) << 16);

  // The geometry engine: RT, TR, OF, H; RTPT on three corners, RTPS on the
  // fourth, each screen word stored with SWC2 into the packet.
  const Camera c = camera();
  auto pair = [](int lo, int hi) { return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16; };
  gte_write_ctrl(&cpu, 0, pair(c.rt[0][0], c.rt[0][1]));
  gte_write_ctrl(&cpu, 1, pair(c.rt[0][2], c.rt[1][0]));
  gte_write_ctrl(&cpu, 2, pair(c.rt[1][1], c.rt[1][2]));
  gte_write_ctrl(&cpu, 3, pair(c.rt[2][0], c.rt[2][1]));
  gte_write_ctrl(&cpu, 4, static_cast<uint32_t>(c.rt[2][2]));
  gte_write_ctrl(&cpu, 7, static_cast<uint32_t>(kDepth));
  gte_write_ctrl(&cpu, 24, 160u << 16);
  gte_write_ctrl(&cpu, 25, 120u << 16);
  gte_write_ctrl(&cpu, 26, kH);
  uint32_t packet[9];
  const int word_of_vertex[4] = {1, 3, 5, 7};
  auto store = [&](int vertex, uint32_t reg) {
    const uint32_t value = gte_read_data(&cpu, reg);
    const uint32_t address = kPacket + 4u + 4u * static_cast<uint32_t>(word_of_vertex[vertex]);
    packet[word_of_vertex[vertex]] = value;
    gte_precision_store_word(address, reg);
    psx_pgxp_cop2(&cpu, 0x3Au << 26 | reg << 16, value, address);
  };
  for (int n = 0; n < 3; ++n) {
    gte_write_data(&cpu, 2u * n, pair(kCorner[n][0], kCorner[n][1]));
    gte_write_data(&cpu, 2u * n + 1, 0);
  }
  gte_execute(&cpu, 0x0280030u);  // RTPT, sf
  for (int n = 0; n < 3; ++n) store(n, 12u + static_cast<uint32_t>(n));
  gte_write_data(&cpu, 0, pair(kCorner[3][0], kCorner[3][1]));
  gte_write_data(&cpu, 1, 0);
  gte_execute(&cpu, 0x0180001u);  // RTPS, sf
  store(3, 14);
  packet[0] = 0x2C808080u;
  for (int i = 0; i < 4; ++i) packet[2 + 2 * i] = static_cast<uint32_t>(kUv[i][0] | kUv[i][1] << 8);
  packet[4] |= page << 16;
  gpu_submit_gp0_node(kPacket, 9, packet);

  std::vector<uint32_t> img(320 * kScale * 240 * kScale);
  EXPECT_GT(sw_render_display_hires(img.data(), 320 * kScale * 4, 0, 0, 320, 240), 0);
  Result r;
  const double step = 1.0 / kScale;
  for (int y = 0; y < 240 * kScale; ++y)
    for (int x = 0; x < 320 * kScale; ++x) {
      const double sx = (x + 0.5) * step, sy = (y + 0.5) * step;
      const uint16_t want = ray_cast(c, sx, sy);
      // Pixels within about a pixel of an edge or a check boundary may go
      // either way; the rest must match.
      bool clear = true;
      for (double ox : {-0.75, 0.75})
        for (double oy : {-0.75, 0.75})
          clear = clear && ray_cast(c, sx + ox * step * 2, sy + oy * step * 2) == want;
      if (!clear || want == kBack) continue;
      ++r.compared;
      if (to15(img[static_cast<size_t>(y) * 320 * kScale + x]) != want) ++r.wrong;
    }
  return r;
}

class PgxpPerspective : public ::testing::Test {
 protected:
  void TearDown() override {
    PsxPgxpSessionConfig off{};
    psx_pgxp_session_arm(&off, nullptr);
    gpu_set_host_hooks(nullptr);
    gr_set_scale(1);
  }
};

TEST_F(PgxpPerspective, SteepCheckerboardMatchesTheRayCast) {
  const Result r = draw_and_compare(true);
  RecordProperty("wrong", r.wrong);
  RecordProperty("compared", r.compared);
  ASSERT_GT(r.compared, 20000);
  EXPECT_LE(r.wrong, r.compared / 200) << r.wrong << " of " << r.compared;
  EXPECT_GT(gpu_texture_correction_hits(), 0u);
}

TEST_F(PgxpPerspective, AffineDrawingOfTheSameQuadDoesNot) {
  const Result r = draw_and_compare(false);
  RecordProperty("wrong", r.wrong);
  RecordProperty("compared", r.compared);
  ASSERT_GT(r.compared, 20000);
  EXPECT_GE(r.wrong, r.compared / 10) << r.wrong << " of " << r.compared;
}

}  // namespace
