// Draw-distance clamp sites: the table as installed (masked, sorted, capped
// with one message), the lookup that answers only for the first record at
// an address and only while its word is unchanged, and the live switch that
// follows both the request and the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/enhancements.h"
#include "gpu/draw_distance.h"

namespace {

class DrawDistance : public ::testing::Test {
 protected:
  void TearDown() override {
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
  }
};

TEST_F(DrawDistance, LiveFollowsTheRequestAndTheTable) {
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0) << "no sites yet";
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  const PsxDrawDistanceClampSite one{0x80011000u, 0x24A50010u, 5, 100};
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(&one, 1), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1) << "the request stayed set";
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
  psx_mod_set_draw_distance_clamp(7);
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(&one, -1), 0) << "a negative count stores nothing";
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
}

TEST_F(DrawDistance, LookupIsMaskedSortedAndChecksTheWord) {
  const std::vector<PsxDrawDistanceClampSite> sites = {
      {0xA0012000u, 0x24C60001u, 6, -5},   // KSEG1 form
      {0x80011000u, 0x24A50010u, 5, 100},
      {0x00011000u, 0x00A52021u, 4, 7},    // a second record at 0x11000: never consulted
      {0x80010FFCu, 0x24E70002u, 7, 3},
  };
  ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), static_cast<int>(sites.size())), 4);
  const PsxDrawDistanceClampSite* s = psx_draw_distance_clamp_find(0x00011000u, 0x24A50010u);
  ASSERT_EQ(s, nullptr) << "no hook table installed: the core answers none";
  PsxWidescreenHooks hooks{};
  hooks.draw_distance_clamp_find = gpu_draw_distance_clamp_find;
  psx_set_widescreen_hooks(&hooks);
  struct Case { uint32_t pc, word; bool found; uint32_t reg; int32_t limit; };
  const Case cases[] = {
      {0x80011000u, 0x24A50010u, true, 5, 100},
      {0xA0011000u, 0x24A50010u, true, 5, 100},  // every view of one address
      {0x80011000u, 0x00A52021u, false, 0, 0},   // the later record at that address
      {0x80011000u, 0x24A50011u, false, 0, 0},   // the word was rewritten
      {0x80012000u, 0x24C60001u, true, 6, -5},
      {0x00010FFCu, 0x24E70002u, true, 7, 3},
      {0x80011004u, 0x24A50010u, false, 0, 0},
      {0x80000000u, 0u, false, 0, 0},
  };
  for (const Case& c : cases) {
    s = psx_draw_distance_clamp_find(c.pc, c.word);
    ASSERT_EQ(s != nullptr, c.found) << std::hex << c.pc << " " << c.word;
    if (!s) continue;
    EXPECT_EQ(s->pc, c.pc & 0x1FFFFFFFu);
    EXPECT_EQ(s->reg, c.reg);
    EXPECT_EQ(s->limit, c.limit);
  }
  psx_set_widescreen_hooks(nullptr);
}

TEST_F(DrawDistance, ALongTableKeepsTheFirst256WithOneMessage) {
  std::vector<PsxDrawDistanceClampSite> sites;
  for (uint32_t i = 0; i < 300; ++i) sites.push_back({0x80030000u - 4u * i, 0x24A50000u | i, 5, static_cast<int32_t>(i)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tavrun: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
  // Record 255 is kept (the lowest address kept), record 256 is not.
  EXPECT_NE(gpu_draw_distance_clamp_find(0x80030000u - 4u * 255u, 0x24A500FFu), nullptr);
  EXPECT_EQ(gpu_draw_distance_clamp_find(0x80030000u - 4u * 256u, 0x24A50100u), nullptr);
  EXPECT_EQ(gpu_draw_distance_clamp_find(0x80030000u, 0x24A50000u)->limit, 0);
}

}  // namespace
