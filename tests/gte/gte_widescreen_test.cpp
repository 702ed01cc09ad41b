// The perspective transform's widescreen factor, worked by hand: the squash
// at 16:9, near-only squash under suppression, the sky dome widened far
// away from its call sites, the depth statistics and the dome probe, and
// the precision record's horizontal factor. With everything off the
// results are the reference model's.
//
// The scene: identity rotation, no translation, OFX = OFY = 0, sf set, so
// IR1 = VX and SZ3 = VZ. With H = 512 the divider gives exact quotients:
//   near vertex (200, 0, 512):  w = 0x10000, SX = 200; squashed 3/4: 150
//   far vertex  (800, 0, 1024): w = 0x8000,  SX = 400; squashed: 300;
//                               widened 48/36: 800 x 0x8000 x 4/3 =
//                               34952533.3 -> 34952533 >> 16 = 533
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "gte/pgxp.h"
#include "gte_reference.h"
#include "psx_gte.h"

namespace {

constexpr uint32_t kRtps = 0x0180001u, kRtpt = 0x0180030u;  // sf set, lm clear
constexpr uint32_t kDomeRa = 0x80012348u;                   // returns past the JAL at 0x80012340
constexpr uint32_t kOtherRa = 0x80012350u;

int g_native_43 = 0;
int native_43() { return g_native_43; }
const GteWidescreenHooks kHooks = {nullptr, nullptr, native_43};

uint32_t pair(int lo, int hi) { return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16; }

struct V {
  int x, z;
};
constexpr V kNear{200, 512}, kFar{800, 1024};

void scene(CPUState& cpu, uint32_t ra, const V (&v)[3]) {
  std::memset(&cpu, 0, sizeof cpu);
  gte_write_ctrl(&cpu, 0, 0x1000);
  gte_write_ctrl(&cpu, 2, 0x1000);
  gte_write_ctrl(&cpu, 4, 0x1000);
  gte_write_ctrl(&cpu, 26, 512);
  for (int n = 0; n < 3; ++n) {
    gte_write_data(&cpu, 2 * n, pair(v[n].x, 0));
    gte_write_data(&cpu, 2 * n + 1, static_cast<uint32_t>(v[n].z));
  }
  cpu.gpr[31] = ra;
}

int sx(uint32_t word) { return static_cast<int16_t>(word & 0xFFFFu); }

// SX of RTPS on v, and of RTPT on the three.
int rtps_sx(uint32_t ra, V v) {
  CPUState cpu;
  scene(cpu, ra, {v, v, v});
  gte_execute(&cpu, kRtps);
  return sx(cpu.gte_data[14]);
}
std::array<int, 3> rtpt_sx(uint32_t ra, const V (&v)[3]) {
  CPUState cpu;
  scene(cpu, ra, v);
  gte_execute(&cpu, kRtpt);
  return {sx(cpu.gte_data[12]), sx(cpu.gte_data[13]), sx(cpu.gte_data[14])};
}

class GteWidescreen : public ::testing::Test {
 protected:
  void SetUp() override {
    g_native_43 = 0;
    gte_set_widescreen_hooks(&kHooks);
    const uint32_t sites[] = {0x80012340u};
    gte_ws_configure_dome_sites(sites, 1);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    gte_set_display_aspect(4, 3);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 4, 3);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    gte_set_widescreen_hooks(nullptr);
  }
};

TEST_F(GteWidescreen, FactorOfNearFarDomeAndOtherCallers) {
  struct Case {
    const char* what;
    int aspect_w, suppress, dome, native;
    uint32_t ra;
    int near_sx, far_sx;
  } cases[] = {
      {"4:3, nothing on", 4, 0, 0, 0, kOtherRa, 200, 400},
      {"16:9 squashes all", 16, 0, 0, 0, kOtherRa, 150, 300},
      {"16:9 dome on, other caller still squashed", 16, 0, 1, 0, kOtherRa, 150, 300},
      {"16:9 dome site, dome off: untouched", 16, 0, 0, 0, kDomeRa, 200, 400},
      {"16:9 dome site widens far only", 16, 0, 1, 0, kDomeRa, 200, 533},
      {"suppression: far keeps its width", 16, 1, 0, 0, kOtherRa, 150, 400},
      {"suppression with dome: far widened", 16, 1, 1, 0, kOtherRa, 150, 533},
      {"presented 4:3: nothing applies", 16, 1, 1, 1, kDomeRa, 200, 400},
      {"4:3 squash, dome on: far widened", 4, 0, 1, 0, kOtherRa, 200, 533},
      {"4:3 squash, dome on, presented 4:3", 4, 0, 1, 1, kDomeRa, 200, 400},
  };
  for (const Case& c : cases) {
    gte_set_display_aspect(c.aspect_w, c.aspect_w == 4 ? 3 : 9);
    gte_ws_set_suppress(c.suppress);
    gte_ws_set_dome_expand(c.dome, 16, 9);
    g_native_43 = c.native;
    EXPECT_EQ(rtps_sx(c.ra, kNear), c.near_sx) << c.what;
    EXPECT_EQ(rtps_sx(c.ra, kFar), c.far_sx) << c.what;
    const std::array<int, 3> t = rtpt_sx(c.ra, {kNear, kFar, kNear});
    EXPECT_EQ(t, (std::array<int, 3>{c.near_sx, c.far_sx, c.near_sx})) << c.what;
  }
}

TEST_F(GteWidescreen, ThresholdAndDomeFactorEdges) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  // SZ3 1024 is far at threshold 1024 and near at 1025.
  gte_ws_set_far_threshold(1024);
  EXPECT_EQ(rtps_sx(kOtherRa, kFar), 400);
  gte_ws_set_far_threshold(1025);
  EXPECT_EQ(rtps_sx(kOtherRa, kFar), 300);
  EXPECT_EQ(gte_ws_get_far_threshold(), 1025);
  gte_ws_set_far_threshold(900);
  gte_ws_set_suppress(0);
  // 4:3 asked of the dome widens by 12:12, that is not at all; 21:9 by 63:36.
  gte_ws_set_dome_expand(1, 4, 3);
  EXPECT_EQ(rtps_sx(kDomeRa, kFar), 400);
  gte_ws_set_dome_expand(1, 21, 9);
  EXPECT_EQ(rtps_sx(kDomeRa, kFar), 700);  // 800 x 0x8000 x 63 / 36 = 0x2BC0000
  gte_ws_set_dome_expand(1, 16, 0);
  EXPECT_EQ(rtps_sx(kDomeRa, kFar), 400);
  // Terms past 32 bits once multiplied are reduced, not overflowed: 2^30 :
  // 2^29 (2:1) widens by 3 x 2^30 : 4 x 2^29 = 3:2.
  gte_ws_set_dome_expand(1, 0x40000000, 0x20000000);
  EXPECT_EQ(rtps_sx(kDomeRa, kFar), 600);
  gte_ws_set_dome_expand(1, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(rtps_sx(kDomeRa, kFar), 400);
}

TEST_F(GteWidescreen, DepthStatisticsCountEachProjectionOnce) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  gte_ws_set_dome_expand(1, 16, 9);
  rtpt_sx(kOtherRa, {kNear, kFar, kFar});  // the far two also take the dome rule
  rtps_sx(kDomeRa, kFar);                  // a dome site reaches only the dome rule
  int32_t lo = -1, hi = -1;
  uint32_t n = 0, far = 0;
  gte_ws_get_sz_stats(&lo, &hi, &n, &far);
  EXPECT_EQ(lo, 512);
  EXPECT_EQ(hi, 1024);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(far, 3u);
  gte_ws_get_sz_stats(&lo, &hi, &n, &far);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(far, 0u);
  // Plain squash without suppression never reaches the test.
  gte_ws_set_suppress(0);
  gte_ws_set_dome_expand(0, 16, 9);
  rtpt_sx(kOtherRa, {kNear, kFar, kFar});
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 0u);
  // A replay span computes the same results and counts nothing.
  gte_ws_set_suppress(1);
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(rtps_sx(kOtherRa, kNear), 150);
  gte_replay_side_effects_end();
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST_F(GteWidescreen, DomeProbeRecordsFarCallers) {
  gte_dome_probe(1, 1000);
  rtpt_sx(kOtherRa, {kNear, kFar, kFar});
  rtps_sx(kDomeRa, kFar);
  rtps_sx(kDomeRa, kNear);  // below the threshold
  uint32_t ra[4] = {}, hits[4] = {};
  int32_t depth[4] = {};
  ASSERT_EQ(gte_dome_probe_dump(ra, hits, depth, 4), 2);
  EXPECT_EQ(ra[0], kOtherRa);
  EXPECT_EQ(hits[0], 2u);
  EXPECT_EQ(depth[0], 1024);
  EXPECT_EQ(ra[1], kDomeRa);
  EXPECT_EQ(hits[1], 1u);
  EXPECT_EQ(gte_dome_probe_dump(ra, hits, depth, 1), 1);
  EXPECT_EQ(gte_dome_probe_dump(ra, hits, depth, 0), 0);
  // The probe watches; it changes no result.
  EXPECT_EQ(rtps_sx(kOtherRa, kFar), 400);
  // 48 slots: a 49th caller is dropped; switching on again clears them.
  for (uint32_t i = 0; i < 50; ++i) rtps_sx(0x80020000u + 8 * i, kFar);
  uint32_t all[64];
  EXPECT_EQ(gte_dome_probe_dump(all, nullptr, nullptr, 64), 48);
  gte_dome_probe(1, -1);
  EXPECT_EQ(gte_dome_probe_dump(all, nullptr, nullptr, 64), 0);
  // A non-positive threshold keeps the last one (1000): SZ3 512 is not
  // recorded.
  rtps_sx(kOtherRa, kNear);
  EXPECT_EQ(gte_dome_probe_dump(all, nullptr, nullptr, 64), 0);
}

TEST_F(GteWidescreen, DomeSitesKeepTheFirst32Masked) {
  uint32_t sites[40];
  for (uint32_t i = 0; i < 40; ++i) sites[i] = 0xA0030000u + 8 * i;  // KSEG1 form
  gte_ws_configure_dome_sites(sites, 40);
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  // The 32nd site's caller is widened, the 33rd's squashed.
  EXPECT_EQ(rtps_sx(0x80030000u + 8 * 31 + 8, kFar), 533);
  EXPECT_EQ(rtps_sx(0x80030000u + 8 * 32 + 8, kFar), 300);
  gte_ws_configure_dome_sites(sites, -1);
  EXPECT_EQ(rtps_sx(0x80030000u + 8, kFar), 300);
}

// The precise record's x term carries the vertex's factor: OFX/65536 x Zt +
// MAC1 x H' x k.
TEST_F(GteWidescreen, PrecisionRecordCarriesTheFactor) {
  pgxp_set_enabled(1);
  pgxp_set_projection_tracking(1);
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  struct Case {
    uint32_t ra;
    V v;
    double k;
  } cases[] = {{kOtherRa, kNear, 0.75}, {kDomeRa, kFar, 4.0 / 3.0}, {kDomeRa, kNear, 1.0}};
  for (const Case& c : cases) {
    CPUState cpu;
    scene(cpu, c.ra, {c.v, c.v, c.v});
    gte_execute(&cpu, kRtps);
    float rec[4];
    ASSERT_EQ(pgxp_get_gte_projection(2, cpu.gte_data[14], rec), 1);
    EXPECT_FLOAT_EQ(rec[0], static_cast<float>(c.v.x * 512.0 * c.k));
    EXPECT_FLOAT_EQ(rec[2], static_cast<float>(c.v.z));
    EXPECT_FLOAT_EQ(rec[3], 256.0f);
  }
  pgxp_set_projection_tracking(0);
  pgxp_set_enabled(0);
}

// With the factor at 1:1 for every vertex (dome on but presented 4:3, a
// probe listening, dome sites configured) the general path gives the
// console's results, FLAG included, for any register file.
TEST_F(GteWidescreen, OneToOneIsTheConsole) {
  std::mt19937 g(7);
  gte_ws_set_dome_expand(1, 16, 9);
  gte_set_display_aspect(16, 9);
  g_native_43 = 1;
  gte_dome_probe(1, 1);
  for (int k = 0; k < 3000; ++k) {
    gte_ref::Regs in;
    for (uint32_t& w : in.d) w = g();
    for (uint32_t& w : in.c) w = g();
    if (k & 1) in.c[5] = in.c[6] = in.c[7] = g() & 0xFFF;  // quiet translations too
    in = gte_ref::canonical(in);
    const uint32_t word = (k & 2 ? kRtps : kRtpt) | (k & 4 ? 1u << 10 : 0u) | (k & 8 ? 0 : 1u << 19);
    gte_ref::Regs want;
    ASSERT_TRUE(gte_ref::execute(in, word, want));
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    std::memcpy(cpu.gte_data, in.d, sizeof in.d);
    std::memcpy(cpu.gte_ctrl, in.c, sizeof in.c);
    cpu.gpr[31] = kDomeRa;
    gte_execute(&cpu, word);
    ASSERT_EQ(0, std::memcmp(cpu.gte_data, want.d, sizeof want.d)) << k;
    ASSERT_EQ(0, std::memcmp(cpu.gte_ctrl, want.c, sizeof want.c)) << k;
  }
}

}  // namespace
