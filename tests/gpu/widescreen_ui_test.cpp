// The automatic HUD of squash mode: an ordering table laid out in guest RAM
// is walked as the DMA walks it, the kept packets are drawn through the GP0
// port, and where they land in VRAM is compared with positions worked out
// by hand from the squash ratio (16:9 squashes by 3/4 about the anchor).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "widescreen_fixture.h"

namespace {

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

void clear_vram() { gp0({0x02000000u, 0x00000000u, 0x01FF03F0u}); }

// An ordering table in guest RAM: nodes at consecutive addresses from
// kBase, each a header (count << 24 | next) and its words.
constexpr uint32_t kBase = 0x80070000u;
struct List {
  struct Node {
    uint32_t addr;
    std::vector<uint32_t> words;
  };
  std::vector<Node> nodes;
  uint32_t next = kBase;
  // Appends a node; its address.
  uint32_t add(std::vector<uint32_t> words) {
    const uint32_t a = next;
    nodes.push_back({a, std::move(words)});
    next += 4 + 4 * static_cast<uint32_t>(nodes.back().words.size()) + 16;
    return a;
  }
  uint32_t slot() { return add({}); }
  void write() const {
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      const uint32_t link = i + 1 < nodes.size() ? (nodes[i + 1].addr & 0xFFFFFFu) : 0xFFFFFFu;
      psx_write_word(n.addr, static_cast<uint32_t>(n.words.size()) << 24 | link);
      for (size_t k = 0; k < n.words.size(); ++k) psx_write_word(n.addr + 4 + 4 * static_cast<uint32_t>(k), n.words[k]);
    }
  }
  // The whole-list walk, with the words read back from RAM as the DMA does.
  void walk() const {
    write();
    if (!gpu_ws_native_list_begin()) return;
    for (const Node& n : nodes) {
      std::vector<uint32_t> w(n.words.size() + 1);
      for (size_t k = 0; k < n.words.size(); ++k) w[k] = psx_read_word(n.addr + 4 + 4 * static_cast<uint32_t>(k));
      gpu_ws_native_list_node(n.addr, psx_read_word(n.addr), w.data());
    }
    gpu_ws_native_list_end();
  }
};

// Draws one node's command from guest memory.
void draw(uint32_t node) {
  const uint32_t n = psx_read_word(node) >> 24;
  gpu_set_gp0_source(node + 4);
  for (uint32_t i = 0; i < n; ++i) gpu_write_gp0(psx_read_word(node + 4 + 4 * i));
  gpu_set_gp0_source(0xFFFFFFFFu);
}

// The span [x0, x1) of pixels of colour c on row y of VRAM, -1s when none.
struct Span {
  int x0 = -1, x1 = -1;
};
Span span(int y, uint16_t c) {
  Span s;
  for (int x = 0; x < 1024; ++x)
    if ((gr_vram_read(x, y) & 0x7FFF) == c) {
      if (s.x0 < 0) s.x0 = x;
      s.x1 = x + 1;
    }
  return s;
}
// Rows [y0, y1) holding colour c in column x.
Span rows(int x, uint16_t c) {
  Span s;
  for (int y = 0; y < 512; ++y)
    if ((gr_vram_read(x, y) & 0x7FFF) == c) {
      if (s.x0 < 0) s.x0 = y;
      s.x1 = y + 1;
    }
  return s;
}

uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFFu) << 16 | (static_cast<uint32_t>(x) & 0xFFFFu); }
// A flat quad over [x0, x1) x [y0, y1) in colour word rgb (0x28).
std::vector<uint32_t> quad(int x0, int y0, int x1, int y1, uint32_t rgb) {
  return {0x28000000u | rgb, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}
constexpr uint32_t kRed = 0x0000FFu, kGreen = 0x00FF00u, kBlue = 0xFF0000u;
constexpr uint16_t kRed15 = 0x001F, kGreen15 = 0x03E0, kBlue15 = 0x7C00;

GpuWsAutoUiStats stats() {
  GpuWsAutoUiStats s;
  gpu_ws_get_auto_ui_stats(&s);
  return s;
}

class WidescreenUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_test_gpu_setup();
    s_frame_count = 1000;
    gpu_ws_configure(16, 9, 0, 0, 1);  // squash 3/4
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_auto_ui_in_place(0);
    gpu_ws_set_auto_ui_proportional(0);
    clear_vram();
  }
  void TearDown() override {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_auto_ui_proportional(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
  }
};

// The last slot's small quads are the HUD: one at x 8..40 goes to the left
// edge (x 6..30), one at 280..312 to the right edge (320 - 3/4 x 40 = 290,
// 320 - 3/4 x 8 = 314), one centred on 160 about the centre (144..176 ->
// 148..172). The world triangle of an earlier slot is drawn as it is.
TEST_F(WidescreenUi, HudQuadsGoToTheirThirdsAnchors) {
  List l;
  l.slot();
  const uint32_t world = l.add({0x20000000u | kBlue, xy(0, 100), xy(100, 100), xy(0, 140)});
  l.slot();
  const uint32_t left = l.add(quad(8, 8, 40, 24, kRed));
  const uint32_t right = l.add(quad(280, 40, 312, 56, kGreen));
  const uint32_t mid = l.add(quad(144, 200, 176, 216, kBlue));
  l.walk();
  const GpuWsAutoUiStats s = stats();
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.rank, 1);
  EXPECT_EQ(s.reject[5], 1u) << "the world triangle is dropped by its slot";
  for (uint32_t n : {world, left, right, mid}) draw(n);
  EXPECT_EQ(span(16, kRed15).x0, 6);
  EXPECT_EQ(span(16, kRed15).x1, 30);
  EXPECT_EQ(rows(10, kRed15).x0, 8) << "y unchanged without proportional size";
  EXPECT_EQ(rows(10, kRed15).x1, 24);
  EXPECT_EQ(span(48, kGreen15).x0, 290);
  EXPECT_EQ(span(48, kGreen15).x1, 314);
  EXPECT_EQ(span(208, kBlue15).x0, 148);
  EXPECT_EQ(span(208, kBlue15).x1, 172);
  // The triangle: its left edge at 0 on row 100 reaches x 100.
  EXPECT_EQ(span(100, kBlue15).x1, 100);
  EXPECT_EQ(stats().transforms - s.transforms, 3u);
}

// A full-screen black quad in the last slot is too big to be HUD; a rect
// with a zero size is degenerate; 2049 small items keep 2048.
TEST_F(WidescreenUi, WhatThePrepassRefuses) {
  List l;
  l.slot();
  const uint32_t bg = l.add(quad(0, 0, 320, 240, kBlue));
  l.add({0x60000000u | kRed, xy(10, 10), 0x00100000u});  // width 0
  l.add({0x64000000u | kRed, xy(10, 10), 0, 0x00000010u});  // height 0
  l.add({0xE1000000u});
  l.walk();
  GpuWsAutoUiStats s = stats();
  EXPECT_EQ(s.reject[3], 1u);  // too_big
  EXPECT_EQ(s.reject[2], 2u);  // degenerate
  EXPECT_EQ(s.reject[0], 1u);  // opcode
  EXPECT_EQ(s.count, 0);
  draw(bg);
  EXPECT_EQ(span(120, kBlue15).x0, 0);
  EXPECT_EQ(span(120, kBlue15).x1, 320);

  // Width 2000 is taken as 1023 (and 1023 x 8 is not too big).
  gpu_ws_native_list_begin();
  const uint32_t wide[3] = {0x60000000u, xy(100, 10), 0x000807D0u};
  ws_ui_prepass_add(wide, 3, 0x80071000u, 0, 1, 0, 0);
  ws_ui_prepass_finalize(0);
  GpuWsAutoUiItem it;
  ASSERT_TRUE(gpu_ws_auto_ui_item_at(0, &it));
  EXPECT_EQ(it.w, 1023);
  EXPECT_EQ(it.h, 8);

  gpu_ws_native_list_begin();
  const uint32_t dot[2] = {0x68000000u, xy(4, 4)};
  for (int i = 0; i < 2049; ++i) ws_ui_prepass_add(dot, 2, 0x80100000u + 4u * static_cast<uint32_t>(i), 3, 1, 0, 0);
  s = stats();
  EXPECT_EQ(s.reject[4], 1u);  // cap
  ws_ui_prepass_finalize(3);
  EXPECT_EQ(stats().count, 2048);
  EXPECT_EQ(stats().dense, 1) << "32 items or more: every item anchors at the centre";
  ASSERT_TRUE(gpu_ws_auto_ui_item_at(0, &it));
  EXPECT_EQ(it.anchor_x, 160);
}

// The game rewrites a packet after the walk: it is drawn as the game drew
// it, the prepass is thrown away, and the later HUD packet of the same list
// is not transformed either.
TEST_F(WidescreenUi, ARewrittenPacketDiscardsThePrepass) {
  List l;
  l.slot();
  const uint32_t a = l.add(quad(8, 8, 40, 24, kRed));
  const uint32_t b = l.add(quad(8, 40, 40, 56, kGreen));
  l.walk();
  ASSERT_EQ(stats().count, 2);
  psx_write_word(a + 4, 0x28000000u | 0x00001Fu);  // another red
  draw(a);
  draw(b);
  EXPECT_EQ(span(16, 0x0003).x0, 8);
  EXPECT_EQ(span(48, kGreen15).x0, 8);
  const GpuWsAutoUiStats s = stats();
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.stale_why[0], 1u);
  EXPECT_EQ(s.stale_addr, (a + 4) & 0x1FFFFFu);
  EXPECT_EQ(s.rank, -1);
}

// The step-by-step path walks the list itself and checks each node the DMA
// visits: a node whose words changed (reason 5), whose header changed
// (3) or that the walk never saw (2) discards the prepass.
TEST_F(WidescreenUi, TheWalkerChecksEveryNode) {
  List l;
  l.slot();
  const uint32_t a = l.add(quad(8, 8, 40, 24, kRed));
  const uint32_t b = l.add(quad(8, 40, 40, 56, kGreen));
  l.write();
  struct Case {
    const char* what;
    int reason;
  } cases[] = {{"words", 5}, {"header", 3}, {"unknown node", 2}, {"count", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.write();
    gpu_ws_prepass_linked_list(kBase);
    ASSERT_EQ(stats().count, 2);
    ASSERT_GE(ws_ui_prepass_find_node(a & 0x1FFFFFu), 0);
    EXPECT_EQ(ws_ui_prepass_find_node(0x123454u), -1);
    const uint64_t before = stats().stale_why[c.reason - 1];
    gpu_ws_validate_linked_list_header(kBase, psx_read_word(kBase));
    gpu_ws_validate_linked_list_node(kBase, 0);
    gpu_ws_validate_linked_list_header(a, psx_read_word(a));
    gpu_ws_validate_linked_list_node(a, 5);
    ASSERT_EQ(stats().count, 2) << "unchanged nodes pass";
    if (c.reason == 5) {
      psx_write_word(b + 8, xy(9, 40));
      gpu_ws_validate_linked_list_node(b, 5);
    } else if (c.reason == 3) {
      gpu_ws_validate_linked_list_header(b, psx_read_word(b) ^ 1u);
    } else if (c.reason == 2) {
      gpu_ws_validate_linked_list_header(0x80075000u, 0x00FFFFFFu);
    } else {
      gpu_ws_validate_linked_list_node(b, 4);
    }
    EXPECT_EQ(stats().count, 0);
    EXPECT_EQ(stats().stale_why[c.reason - 1], before + 1);
  }
  // A cyclic list gives up after 8192 recorded nodes and gets no prepass.
  psx_write_word(kBase, 0x00000000u | (kBase & 0xFFFFFFu));
  const uint64_t cap = stats().reject[4];
  gpu_ws_prepass_linked_list(kBase);
  EXPECT_EQ(stats().count, 0);
  EXPECT_EQ(stats().reject[4], cap + 1);
  EXPECT_EQ(stats().node_count, 0);
}

// A panel right behind the HUD (the slot before) that encloses a HUD item
// moves with it; a world quad of that slot far from the HUD does not.
TEST_F(WidescreenUi, BackingPanelsJoinTheirHud) {
  List l;
  l.slot();
  const uint32_t panel = l.add({0x60000000u | kBlue, xy(4, 4), 0x00180028u});  // 40 x 24 at (4, 4)
  const uint32_t far = l.add(quad(100, 150, 140, 170, kGreen));
  l.slot();
  const uint32_t hud = l.add(quad(8, 8, 40, 24, kRed));
  l.walk();
  const GpuWsAutoUiStats s = stats();
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.reject[7], 1u);  // backing panels
  for (uint32_t n : {panel, far, hud}) draw(n);
  // The panel: 4..44 -> 3..33 (4 x 3/4 = 3, 44 x 3/4 = 33); row 26 is below the HUD.
  EXPECT_EQ(span(26, kBlue15).x0, 3);
  EXPECT_EQ(span(26, kBlue15).x1, 33);
  EXPECT_EQ(span(160, kGreen15).x0, 100);
  EXPECT_EQ(span(16, kRed15).x0, 6);
}

// 21:9 squashes by 4/7; with proportional size the HUD also shrinks by
// s = sqrt(4/3 x 4/7) = 0.8729 about its group's top (it sits in the upper
// half): x 8..40 -> lround(8 x 4/7 s) = 4 .. lround(40 x 4/7 s) = 20,
// y 8..24 -> 8 .. 8 + lround(16 s) = 22.
TEST_F(WidescreenUi, ProportionalSizeShrinksBothAxes) {
  gpu_ws_configure(21, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_proportional(1);
  EXPECT_NEAR(ws_auto_ui_size(), std::sqrt(16.0 / 21.0), 1e-12);
  List l;
  l.slot();
  const uint32_t hud = l.add(quad(8, 8, 40, 24, kRed));
  l.walk();
  draw(hud);
  EXPECT_EQ(span(12, kRed15).x0, 4);
  EXPECT_EQ(span(12, kRed15).x1, 20);
  EXPECT_EQ(rows(10, kRed15).x0, 8);
  EXPECT_EQ(rows(10, kRed15).x1, 22);
  // The size factor: 3/4 squash gives 1; 9/16 gives sqrt(0.75).
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(ws_auto_ui_size(), 1.0);
  gpu_ws_configure(64, 27, 0, 0, 1);
  EXPECT_NEAR(ws_auto_ui_size(), std::sqrt(0.75), 1e-12);
  gpu_ws_configure(64, 27, 0, 0, 2);
  EXPECT_EQ(ws_auto_ui_size(), 1.0) << "native wide never scales the HUD";
}

// Sprites that are no HUD item: left as drawn, unless the HUD-sprite squash
// is on, which moves them by thirds: x 0 w 20 -> x 0 w 15; x 150 w 20 ->
// about 160: 160 + round(-10 x 3/4) = 152, w 15.
TEST_F(WidescreenUi, HudSpriteSquashByThirds) {
  gpu_ws_set_auto_ui_squash(0);
  gp0({0x60000000u | kRed, xy(0, 10), 0x00040014u});
  gp0({0x60000000u | kGreen, xy(150, 20), 0x00040014u});
  EXPECT_EQ(span(11, kRed15).x1, 20);
  EXPECT_EQ(span(21, kGreen15).x0, 150);
  clear_vram();
  int32_t x = 0, y = 10, h = 4;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 20, &h), 0) << "HUD-sprite squash off";
  gpu_ws_configure(16, 9, 0, 1, 1);
  x = 0;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 20, &h), 15);
  EXPECT_EQ(x, 0);
  x = 150;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 20, &h), 15);
  EXPECT_EQ(x, 152);
  x = 280;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 20, &h), 15);
  EXPECT_EQ(x, 290) << "right third: 320 - round(40 x 3/4)";
  // A 16 x 16 rectangle drawn through the port at x 150: about 160,
  // 160 + round(-10 x 3/4) = 152 (halves away from zero), width
  // (16 x 3 + 2) / 4 = 12.
  gp0({0x78000000u | kRed, xy(150, 60)});
  EXPECT_EQ(span(62, kRed15).x0, 152);
  EXPECT_EQ(span(62, kRed15).x1, 164);
  EXPECT_EQ(rows(155, kRed15).x0, 60);
  EXPECT_EQ(rows(155, kRed15).x1, 76);
}

// The debug view of the last prepass.
TEST_F(WidescreenUi, GroupsJson) {
  List l;
  l.slot();
  l.add(quad(8, 8, 40, 24, kRed));
  l.add(quad(44, 8, 60, 24, kGreen));  // 4 pixels on: the same group
  l.add(quad(280, 40, 312, 56, kBlue));
  l.walk();
  std::vector<char> buf(65536);
  const int n = psx_ws_ui_groups_json(buf.data(), static_cast<int>(buf.size()));
  const std::string j(buf.data(), static_cast<size_t>(n));
  EXPECT_NE(j.find("\"active\":1,\"squash\":1,\"dense\":0,\"rank\":0,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"n\":3"), std::string::npos);
  EXPECT_NE(j.find("{\"i\":0,\"op\":\"28\""), std::string::npos);
  EXPECT_NE(j.find("\"root\":0,\"x\":44,\"w\":16,\"y\":8,\"h\":16,\"band\":0,\"family\":1,\"anchor\":0"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"x\":280,\"w\":32,\"y\":40,\"h\":16,\"band\":2,\"family\":1,\"anchor\":320"), std::string::npos)
      << j;
  EXPECT_EQ(j.back(), ']');
  // The status record's summary of it.
  char st[4096];
  const std::string status(st, static_cast<size_t>(gpu_ws_debug_json(st, sizeof st)));
  EXPECT_NE(status.find("\"auto_ui\":{\"configured\":1,\"in_place\":0,\"dense\":0,\"ot_rank\":0,"), std::string::npos)
      << status;
  // A short buffer is never overrun and still ends where it stopped.
  char small[300];
  std::memset(small, 'x', sizeof small);
  const int m = psx_ws_ui_groups_json(small, 200);
  EXPECT_LT(m, 200);
  EXPECT_EQ(small[m], '\0');
  EXPECT_EQ(small[250], 'x');
}

// A split screen's shared interface: a small group across the middle of the
// whole frame, drawn with a full-width draw area, is drawn once per
// viewport. The quad 140..180 is squashed about 160 (145..175), then moved
// by D/4 - D/2 = -80 for the left player (65..95) and by 3D/4 - D/2 = +80
// for the right (225..255). Off the split screen it is drawn once.
TEST_F(WidescreenUi, SharedInterfaceDrawnPerViewport) {
  gpu_ws_set_netplay_local_viewport(1, 0);
  const auto area = [](uint32_t l, uint32_t r) {
    gp0({0xE3000000u | l, 0xE4000000u | 239u << 10 | r});
  };
  for (int f = 0; f < 3; ++f) {
    area(0, 159);
    area(160, 319);
    gpu_vblank_tick();
    ++s_frame_count;
  }
  area(0, 319);
  List l;
  l.slot();
  const uint32_t hud = l.add(quad(140, 8, 180, 24, kRed));
  const uint32_t side = l.add(quad(8, 40, 40, 56, kGreen));
  l.walk();
  GpuWsAutoUiItem it;
  ASSERT_TRUE(gpu_ws_auto_ui_item_at(0, &it));
  EXPECT_EQ(it.shared, 1);
  EXPECT_EQ(it.anchor_x, 160);
  ASSERT_TRUE(gpu_ws_auto_ui_item_at(1, &it));
  EXPECT_EQ(it.shared, 0) << "a group beside the middle is not shared";
  draw(hud);
  draw(side);
  EXPECT_EQ(stats().shared_copy, -1);
  int n = 0, x0[3] = {}, x1[3] = {};
  for (int x = 0; x < 320 && n < 3; ++x)
    if ((gr_vram_read(x, 16) & 0x7FFF) == kRed15 && (x == 0 || (gr_vram_read(x - 1, 16) & 0x7FFF) != kRed15)) {
      x0[n] = x;
      int e = x;
      while ((gr_vram_read(e, 16) & 0x7FFF) == kRed15) ++e;
      x1[n++] = e;
    }
  ASSERT_EQ(n, 2);
  EXPECT_EQ(x0[0], 65);
  EXPECT_EQ(x1[0], 95);
  EXPECT_EQ(x0[1], 225);
  EXPECT_EQ(x1[1], 255);
  EXPECT_EQ(span(48, kGreen15).x0, 6) << "the left group squashed towards the left edge once";
  EXPECT_EQ(span(48, kGreen15).x1, 30);
  gpu_ws_set_netplay_local_viewport(0, 0);
}

// A quad is a rectangle when its four vertices are its box's four corners,
// each once, in any order.
TEST(WidescreenUiQuad, AxisAlignedQuads) {
  struct Case {
    int32_t xs[4], ys[4];
    int want;
  } cases[] = {
      {{0, 10, 0, 10}, {0, 0, 5, 5}, 1},   // the GPU's strip order
      {{10, 0, 0, 10}, {5, 0, 5, 0}, 1},   // any order
      {{0, 10, 10, 0}, {0, 0, 5, 0}, 0},   // one corner twice
      {{5, 10, 5, 0}, {0, 5, 10, 5}, 0},   // a diamond
      {{0, 10, 0, 11}, {0, 0, 5, 5}, 0},   // one vertex off its corner
      {{3, 3, 3, 3}, {0, 0, 5, 5}, 0},     // no width
  };
  for (const Case& c : cases) EXPECT_EQ(ws_axis_aligned_quad(c.xs, c.ys), c.want) << c.xs[0] << "," << c.ys[2];
}

// With widescreen off, or native wide, nothing is walked or moved.
TEST_F(WidescreenUi, OnlySquashModeWalks) {
  for (int mode : {0, 2}) {
    gpu_ws_configure(mode ? 16 : 4, mode ? 9 : 3, 0, 0, mode);
    List l;
    l.slot();
    l.add(quad(8, 8, 40, 24, kRed));
    EXPECT_EQ(gpu_ws_native_list_begin(), 0);
    l.walk();
    EXPECT_EQ(stats().count, 0);
  }
}

}  // namespace
