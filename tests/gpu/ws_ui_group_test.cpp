// HUD groups on a 320-pixel screen: which items join (the 24-pixel gap, the
// band or the 4-line vertical gap, joins through a chain), each group's
// anchor at the nearest third of its span (six times the centre against 640
// and 1280), kept in place, or all centred.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/widescreen.h"

namespace {

WsUiItem item(int band, int x, int w, int y, int h) { return WsUiItem{band, x, w, y, h, -1, -1}; }

TEST(WsUiGroup, ItemsJoinAndGroupsGoToTheNearestThird) {
  std::vector<WsUiItem> v = {
      item(0, 10, 16, 10, 8),    // 0 A
      item(1, 50, 16, 10, 8),    // 1 B: 24 after A on its row: joins A
      item(2, 300, 16, 10, 8),   // 2 C: alone, right third
      item(3, 100, 10, 100, 8),  // 3 D
      item(3, 135, 10, 100, 8),  // 4 E: 25 after D, same band: apart
      item(4, 200, 10, 50, 8),   // 5 F
      item(4, 215, 10, 80, 8),   // 6 G: 22 lines below F but in F's band: joins
      item(5, 150, 10, 200, 8),  // 7 H
      item(6, 165, 10, 213, 8),  // 8 I: 5 lines below H, another band: apart
      item(7, 150, 10, 300, 8),  // 9 J
      item(8, 165, 10, 312, 8),  // 10 K: 4 lines below J: joins
      item(9, 180, 10, 312, 8),  // 11 L: joins K, and so J
  };
  const std::vector<WsUiItem> fresh = v;
  ws_ui_group_assign(v.data(), static_cast<int>(v.size()), 320, 0, 0);
  const std::vector<int> groups = {0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 7, 7};
  // Spans: A+B [10, 66) 228 -> 0; C [300, 316) 1848 -> 320; D [100, 110)
  // 630 -> 0; E [135, 145) 840 -> 160; F+G [200, 225) 1275 -> 160; H
  // [150, 160) 930; I [165, 175) 1020; J+K+L [150, 190) 1020 -> 160.
  const std::vector<int> anchors = {0, 0, 320, 0, 160, 160, 160, 160, 160, 160, 160, 160};
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].group, groups[i]) << i;
    EXPECT_EQ(v[i].anchor_x, anchors[i]) << i;
  }

  std::vector<WsUiItem> kept = fresh;
  ws_ui_group_assign(kept.data(), static_cast<int>(kept.size()), 320, 0, 1);
  EXPECT_EQ(kept[0].anchor_x, 38) << "in place: the centre of [10, 66)";
  EXPECT_EQ(kept[1].anchor_x, 38);
  EXPECT_EQ(kept[2].anchor_x, 308);
  EXPECT_EQ(kept[11].anchor_x, 170);

  std::vector<WsUiItem> centre = fresh;
  ws_ui_group_assign(centre.data(), static_cast<int>(centre.size()), 320, 1, 0);
  for (size_t i = 0; i < centre.size(); ++i) {
    EXPECT_EQ(centre[i].anchor_x, 160);
    EXPECT_EQ(centre[i].group, static_cast<int>(i));
  }

  std::vector<WsUiItem> untouched = fresh;
  ws_ui_group_assign(untouched.data(), static_cast<int>(untouched.size()), 0, 0, 0);
  EXPECT_EQ(untouched[0].anchor_x, -1) << "no screen width: nothing assigned";
  ws_ui_group_assign(nullptr, 3, 320, 0, 0);
}

TEST(WsUiGroup, TheThirdsOfOneSpan) {
  // Six times the left edge plus three times the width against 640 and 1280
  // (neither can be met exactly: both sides of each bound are shown).
  struct Case { int x, w, anchor; };
  const Case cases[] = {
      {98, 16, 0},     // 636
      {104, 5, 0},     // 639
      {99, 16, 160},   // 642
      {205, 16, 160},  // 1278
      {202, 23, 320},  // 1281
      {206, 16, 320},  // 1284
      {-40, 30, 0},    // off the left edge
  };
  for (const Case& c : cases) EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, c.w, 320), c.anchor) << c.x << "+" << c.w;
  EXPECT_EQ(ws_ui_anchor_for_bounds(100, 20, 256), 128) << "720 against 512 and 1024";
}

}  // namespace
