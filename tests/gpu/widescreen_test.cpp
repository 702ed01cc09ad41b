// The widescreen engine: its numbers (margin, side offset, ratios) and site
// queries against hand-worked values, the site hooks and their gate, the
// geometry engine's squash, and a native-wide picture drawn through the
// GP0 port into the software renderer's wide surface, compared pixel for
// pixel with a model of a few rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_gte.h"
#include "widescreen_fixture.h"

namespace {

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

class Widescreen : public ::testing::Test {
 protected:
  void SetUp() override { ws_test_gpu_setup(); }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_clear_sites();
    gpu_ws_set_full_2d(0);
  }
};

TEST_F(Widescreen, RatiosMarginsAndOffsets) {
  int cn, cd, xn, xd;
  gpu_ws_configure(0, 0, 0, 0, 1);
  gpu_ws_get_ratio(&cn, &cd, &xn, &xd);
  EXPECT_EQ((std::vector<int>{cn, cd, xn, xd}), (std::vector<int>{4, 3, 1, 1}));
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_get_ratio(&cn, &cd, &xn, &xd);
  EXPECT_EQ(xn, 3);
  EXPECT_EQ(xd, 4);
  // Squash 3:4 at a 320-pixel display: ((4 - 3) x 160 + 1) / 3 = 53.
  EXPECT_EQ(ws_cull_half_width(), 160);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  EXPECT_EQ(psx_ws_activation_margin(), 53);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_get_ratio(&cn, &cd, &xn, &xd);
  EXPECT_EQ(xn * 10 + xd, 11);
  // Native wide: O = ((48 - 36) x 320 + 36) / 72 = 53, extra 106.
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(ws_nw_extra(), 106);
  EXPECT_EQ(ws_nw_present_width(), 426);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_configure(21, 9, 0, 0, 2);
  EXPECT_EQ(ws_nw_configured_offset(), 120);
  // A 256-pixel mode: (12 x 256 + 36) / 72 = 43.
  gpu_write_gp1(0x08000000u);
  gpu_write_gp1(0x06000000u);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(ws_nw_configured_offset(), 43);
  // A forced margin applies in mode 0 too; 0 forces the plain results.
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_margin_override(10);
  EXPECT_EQ(psx_ws_x_margin(), 10);
  gpu_ws_set_margin_override(-1);
  // Guard pixels are clamped to 0..256.
  gpu_ws_set_cull_guard_pixels(300);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(psx_ws_x_margin(), 43 + 256);
  gpu_ws_set_cull_guard_pixels(-5);
  EXPECT_EQ(psx_ws_x_margin(), 43);
}

TEST_F(Widescreen, QueriesAtMargin53) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  ASSERT_EQ(psx_ws_x_margin(), 53);
  // rs < imm + M.
  EXPECT_EQ(psx_ws_cull_slti(372, 320), 1);
  EXPECT_EQ(psx_ws_cull_slti(373, 320), 0);
  // rs < -M.
  EXPECT_EQ(psx_ws_cull_bltz(-60), 1);
  EXPECT_EQ(psx_ws_cull_bltz(-50), 0);
  EXPECT_EQ(psx_ws_cull_bgez(-53), 1);
  EXPECT_EQ(psx_ws_cull_bgez(-54), 0);
  EXPECT_EQ(psx_ws_screen_x_bound(320), 373);
  EXPECT_EQ(psx_ws_screen_x_bound(-1), -54);
  EXPECT_EQ(psx_ws_screen_x_bound(0), 0);
  EXPECT_EQ(psx_ws_xclip_bound(100u), 0x7FFFFFFFu);
  EXPECT_EQ(psx_ws_clip_edge_x(0, 320), static_cast<uint32_t>(-53));
  EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373u);
  EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100u);
  // x + M < imm + 2M unsigned, x the signed low half: -53..372 pass.
  EXPECT_EQ(psx_ws_cull_sltiu(static_cast<uint32_t>(-53), 320), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(static_cast<uint32_t>(-54), 320), 0);
  EXPECT_EQ(psx_ws_cull_sltiu(372, 320), 1);
  EXPECT_EQ(psx_ws_cull_lui_hi(0x0140, 0, 0x01400000u), (0x140u + 53u) << 16);
  EXPECT_EQ(psx_ws_cull_lui_hi(0xFFFF, 0, 0xFFFF0000u), static_cast<uint32_t>(-54) << 16);
  // 16:9 depth bound: v x 48 / 36 rounded.
  EXPECT_EQ(psx_ws_depth_bound(300), 400);
  EXPECT_EQ(psx_ws_plane_nx(400), 300);
  // Packed x: an rt above 1024 in its upper half falls back to the plain compare.
  const uint32_t pk_addr[] = {0x80020000u}, pk_word[] = {0x00A4102Bu};
  gpu_ws_set_packed_x_sites(pk_addr, pk_word, 1);
  // x in the upper halves: x + 53 < 320 + 106 as unsigned, so -53..372.
  auto packed = [&](uint32_t rs, uint32_t rt) {
    uint32_t out = 9;
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80020000u, 0x00A4102Bu, rs, rt, &out), 1);
    return out;
  };
  EXPECT_EQ(packed(0xFFC00000u, 0x01400000u), 0u);  // -64
  EXPECT_EQ(packed(0xFFCB0000u, 0x01400000u), 1u);  // -53
  EXPECT_EQ(packed(0x01740000u, 0x01400000u), 1u);  // 372
  EXPECT_EQ(packed(0x01750000u, 0x01400000u), 0u);  // 373
  EXPECT_EQ(packed(0x05000000u, 0x04010000u), 0u);  // rt above 1024: plain compare
  EXPECT_EQ(packed(0x00050000u, 0x04010000u), 1u);
  EXPECT_EQ(psx_ws_cull_packed_x_site(0x80020004u, 0x00A4102Bu, 0, 0, nullptr), 0);
}

TEST_F(Widescreen, ModeOffAnswersTheGuestsOwnResult) {
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(psx_ws_activation_margin(), 0);
  EXPECT_EQ(psx_ws_cull_slti(320, 320), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-1), 1);
  EXPECT_EQ(psx_ws_xclip_bound(100u), 100u);
  EXPECT_EQ(psx_ws_screen_x_bound(320), 320);
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512);
}

TEST_F(Widescreen, SiteTables) {
  // One instruction in its three segment views is one site.
  const uint32_t views[] = {0x80012340u, 0xA0012340u, 0x00012340u};
  EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(views, 3), 1);
  for (uint32_t v : views) EXPECT_EQ(psx_ws_is_cull_screen_x_site(v), 1);
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80012344u), 0);
  // 300 bias sites: the first 256 given are kept (sorted), the message once.
  std::vector<uint32_t> many;
  for (int i = 0; i < 300; ++i) many.push_back(0x80030000u + 4u * static_cast<uint32_t>(299 - i));
  testing::internal::CaptureStderr();
  gpu_ws_set_explicit_cull_sites(many.data(), 300, nullptr, 0, nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[widescreen] bias_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla in "
            "interpreted code\n");
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80030000u + 4u * 299), 1);  // given first
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80030000u + 4u * 44), 1);   // the 256th given
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80030000u + 4u * 43), 0);   // past the cap
  // The screen-cull recogniser needs a width and a height test.
  const uint32_t width_only[] = {0x28420140u, 0x00000000u};  // slti v0, v0, 320
  EXPECT_EQ(psx_ws_func_has_screen_cull(width_only, 2), 0);
  const uint32_t both[] = {0x28420140u, 0x2C6300F1u};  // + sltiu v1, v1, 241
  EXPECT_EQ(psx_ws_func_has_screen_cull(both, 2), 1);
  // Width immediates given with count 0 keep 320 and 321.
  gpu_ws_set_cull_imms(nullptr, 0, nullptr, 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
}

TEST_F(Widescreen, AngleAndCone) {
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512);
  // atan(267 / 160 x tan 45 degrees) = 59.07 degrees = 672 in 4.12 turns.
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 107), 672);
  EXPECT_EQ(psx_ws_widen_angle_q12(2000, 50), 1023);
  // Forward along +x (4096): on the axis inside, behind never, no forward never.
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 900, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(-1000, 0, 0, 4096, 0, 0, 900, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 0, 0, 4096, 900, 0), 0);
  // Beside the axis at half the cone's width: widening lets it in.
  // cos 0.8789 (900/1024): half-width at distance 1000 = 1000 x tan = 543.
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 600, 0, 4096, 0, 0, 900, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 600, 0, 4096, 0, 0, 900, 53), 1);
}

TEST_F(Widescreen, SiteHooksAndTheirGate) {
  const uint32_t slti[] = {0x80010008u}, bltz[] = {0x80010000u}, keep[] = {0x80010010u}, negsub[] = {0x80010020u};
  gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
  gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, keep, 1);
  gpu_ws_set_negsub_cull_sites(negsub, 1);
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(g_psx_ws_sites_live, 0);  // sites, but nothing can widen
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(g_psx_ws_sites_live, 1);
  // slti v0, a1, 321 with a1 = 340: culled at 4:3, kept widened.
  EXPECT_EQ(psx_ws_site_compare(0x80010008u, 0x28A20141u, 340, 321, 0), 1u);
  EXPECT_EQ(psx_ws_site_compare(0x8001000Cu, 0x28A20141u, 340, 321, 0), 0u);  // not a site
  // bltz a0 with a0 = -20: taken at 4:3, not taken widened.
  EXPECT_EQ(psx_ws_site_branch(0x80010000u, 0x04800003u, static_cast<uint32_t>(-20), 1), 0);
  EXPECT_EQ(psx_ws_site_branch(0x80010000u, 0x04800003u, static_cast<uint32_t>(-60), 1), 1);
  // A BEQ at a keep site falls through while the margin is positive.
  EXPECT_EQ(psx_ws_site_branch(0x80010010u, 0x10430002u, 5, 1), 0);
  // subu v0, zero, v1 at a negsub site, margin 16, v1 = 5: -21.
  gpu_ws_set_margin_override(16);
  EXPECT_EQ(static_cast<int32_t>(psx_ws_site_value(0x80010020u, 0x00031023u, 0, 5, static_cast<uint32_t>(-5))), -21);
  gpu_ws_set_margin_override(-1);
  gpu_ws_clear_sites();
  EXPECT_EQ(g_psx_ws_sites_live, 0);
}

TEST_F(Widescreen, BackgroundLayerHooks) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_EQ(ws_native_wide_active(), 1);
  // L = R = O = 53: the start moves left by 64, four columns more each side.
  EXPECT_EQ(psx_ws_bg2d_startx(0), -64);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
  EXPECT_EQ(psx_ws_bg2d_cols(20), 28);
  EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), 6);
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_bg2d_startx(0), 0);
  EXPECT_EQ(psx_ws_bg2d_cols(20), 20);
}

TEST_F(Widescreen, HudThirdsAndBackdropStretch) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_nw_hud_corners(1);
  // Six times the box centre against 2D and 4D (640, 1280).
  EXPECT_EQ(gpu_ws_nw_hud_shift(98, 16), -53);  // 3 x (16 + 196) = 636
  EXPECT_EQ(gpu_ws_nw_hud_shift(99, 16), 0);    // 642
  EXPECT_EQ(gpu_ws_nw_hud_shift(206, 16), 53);  // 1284
  EXPECT_EQ(gpu_ws_nw_hud_shift(205, 16), 0);   // 1278
  gpu_ws_set_nw_hud_corners(0);
  EXPECT_EQ(gpu_ws_nw_hud_shift(10, 16), 0);  // no packet range: nothing is HUD
  gpu_ws_set_nw_backdrop(1);
  int xs[4] = {0, 320, 0, 320};
  const int ys[4] = {0, 0, 240, 240};
  ASSERT_EQ(gpu_ws_nw_backdrop_stretch_quad(xs, ys), 1);
  EXPECT_EQ((std::vector<int>{xs[0], xs[1], xs[2], xs[3]}), (std::vector<int>{-53, 373, -53, 373}));
  // A vertex 25 lines below the box's top is near neither its top nor its bottom.
  const int ys2[4] = {0, 25, 240, 240};
  int xs2[4] = {0, 320, 0, 320};
  EXPECT_EQ(gpu_ws_nw_backdrop_stretch_quad(xs2, ys2), 0);
  EXPECT_EQ(xs2[1], 320);
}

// A native-wide frame into the software renderer: a full-screen backdrop
// stretched over the margins, a box reaching over the left edge and a HUD
// rectangle pushed to the wide picture's left edge.
TEST_F(Widescreen, NativeWidePictureThroughGp0) {
  gpu_ws_set_nw_backdrop(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});  // the draw area again: the wide target
  const uint32_t blue = 0x00F80000u, red = 0x000000F8u, green = 0x0000F800u;
  gp0({0x28000000u | blue, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u});
  gp0({0x28000000u | red, 0x0064FFECu, 0x0064000Cu, 0x008CFFECu, 0x008C000Cu});  // x -20..12, y 100..140
  gpu_ws_set_nw_hud_corners(1);  // from here on every primitive is HUD
  gp0({0x60000000u | green, 0x00180018u, 0x00100010u});  // 16x16 at (24, 24), left third
  std::vector<uint32_t> px(426 * 240);
  ASSERT_EQ(gr_render_wide_display(px.data(), 4 * 426, 0, 0, 240), 426 * 240);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      uint32_t want = 0xFF0000FFu;
      if (x >= 33 && x < 65 && y >= 100 && y < 140) want = 0xFFFF0000u;
      if (x >= 24 && x < 40 && y >= 24 && y < 40) want = 0xFF00FF00u;  // 24 from the wide left edge
      wrong += px[static_cast<size_t>(y) * 426 + x] != want;
    }
  EXPECT_EQ(wrong, 0);
  // VRAM keeps the 4:3 picture: the box's visible part, no HUD (moved off).
  EXPECT_EQ(gpu_vram_peek(5, 120), 0x001Fu);
  EXPECT_EQ(gpu_vram_peek(20, 120), 0x7C00u);
  EXPECT_EQ(gpu_vram_peek(24, 24), 0x7C00u);
}

// Primitives reaching past the 4:3 centre, a blended one among them: the
// wide picture's centre is the 4:3 picture and the margins carry the rest.
TEST_F(Widescreen, BlendedPrimitiveAcrossTheMarginsAndTheCentre) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE1000020u});  // additive blending
  gp0({0x60000000u | 0x00F80000u, 0x00000000u, 0x00F00140u});           // blue over the display: widened
  // Red, added, y 50..60: x -20..200 (left margin into the centre) and
  // 250..340 (the centre into the right margin).
  gp0({0x62000000u | 0x000000F8u, 0x0032FFECu, 0x000A00DCu});
  gp0({0x62000000u | 0x000000F8u, 0x003200FAu, 0x000A005Au});
  std::vector<uint32_t> px(426 * 240);
  ASSERT_EQ(gr_render_wide_display(px.data(), 4 * 426, 0, 0, 240), 426 * 240);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      const bool band = y >= 50 && y < 60 && ((x >= 33 && x < 253) || (x >= 303 && x < 393));
      wrong += px[static_cast<size_t>(y) * 426 + x] != (band ? 0xFFFF00FFu : 0xFF0000FFu);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(gpu_vram_peek(160, 55), 0x7C1Fu);
  EXPECT_EQ(gpu_vram_peek(220, 55), 0x7C00u);
}

// The geometry engine narrows x by 3/4 at 16:9 while the frame is widened
// by squash, and not while it is presented 4:3.
int g_present_43 = 0;
int present_43() { return g_present_43; }

TEST_F(Widescreen, GeometryEngineSquash) {
  const GteWidescreenHooks hooks = {nullptr, nullptr, present_43};
  gte_set_widescreen_hooks(&hooks);
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  // Identity rotation, no translation, H = 256, vertex (256, 0, 256): SZ3
  // 256, IR1 256, w = 1.0, so SX = 256 unsquashed and 192 squashed.
  cpu.gte_ctrl[0] = 0x1000;
  cpu.gte_ctrl[2] = 0x1000;
  cpu.gte_ctrl[4] = 0x1000;
  cpu.gte_ctrl[26] = 256;
  cpu.gte_data[0] = 0x00000100u;
  cpu.gte_data[1] = 0x00000100u;
  auto sx = [&]() {
    psx_hle_gte_execute(&cpu, 0x00080001u);  // RTPS, sf = 1
    return static_cast<int16_t>(gte_read_data(&cpu, 14) & 0xFFFF);
  };
  EXPECT_EQ(sx(), 256);
  gte_set_display_aspect(16, 9);
  EXPECT_EQ(sx(), 192);
  g_present_43 = 1;
  EXPECT_EQ(sx(), 256);
  g_present_43 = 0;
  gte_set_display_aspect(4, 3);
  EXPECT_EQ(sx(), 256);
  gte_set_widescreen_hooks(nullptr);
}

}  // namespace

namespace {

// The green pixels of the wide picture: their count and bounding box.
struct Box { int n = 0, x0 = 9999, y0 = 9999, x1 = -1, y1 = -1; };
Box green_box() {
  std::vector<uint32_t> px(426 * 240);
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * 426, 0, 0, 240), 426 * 240);
  Box b;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x)
      if (px[static_cast<size_t>(y) * 426 + x] == 0xFF00FF00u) {
        ++b.n;
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

// The packet of a 16x16 green tile at (96, 24), its header at h.
constexpr uint32_t kPacket = 0x80060000u;
const uint32_t kTile[3] = {0x6000F800u, 0x00180060u, 0x00100010u};
void put_packet(uint32_t h, const uint32_t* w, int n) {
  psx_write_word(h, static_cast<uint32_t>(n) << 24 | 0xFFFFFFu);
  for (int i = 0; i < n; ++i) psx_write_word(h + 4 + 4u * static_cast<uint32_t>(i), w[i]);
}
void draw_packet(uint32_t h, int n) {
  gpu_set_gp0_source(h + 4);
  for (int i = 0; i < n; ++i) gpu_write_gp0(psx_read_word(h + 4 + 4u * static_cast<uint32_t>(i)));
}

}  // namespace

// A HUD tag moves its packet to the side it names; the tag holds only while
// the packet's words are as tagged and for the frame and the two after.
TEST_F(Widescreen, HudAnchorTagsAndTheirStatistics) {
  s_frame_count = 500;
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});
  GpuWsTagStats h0, b0;
  gpu_ws_get_tag_stats(&h0, &b0);
  put_packet(kPacket, kTile, 3);
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});  // clear
  draw_packet(kPacket, 3);
  Box b = green_box();
  EXPECT_EQ(b.n, 256);
  EXPECT_EQ(b.x0, 96 + 53) << "no tag, no HUD range: drawn as world";
  gpu_ws_tag_hud_prim(kPacket, 1);
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(kPacket, 3);
  b = green_box();
  EXPECT_EQ(b.n, 256);
  EXPECT_EQ(b.x0, 96 + 53 + 53) << "tagged right: moved by the side offset";
  EXPECT_EQ(b.y0, 24);
  // The game rewrites the packet (another colour of green): not applied.
  const uint32_t changed[3] = {0x6000F900u, 0x00180060u, 0x00100010u};
  put_packet(kPacket, changed, 3);
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(kPacket, 3);
  // Three frames later the tag of the original words is stale.
  put_packet(kPacket, kTile, 3);
  gpu_ws_tag_hud_prim(kPacket, -1);
  s_frame_count += 3;
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(kPacket, 3);
  EXPECT_EQ(green_box().x0, 96 + 53);
  // Refused: a copy command, a poly-line, an unaligned address, and any
  // tag while nothing widens.
  const uint32_t copy[4] = {0xA0000000u, 0, 0x00010001u, 0};
  put_packet(0x80060100u, copy, 4);
  gpu_ws_tag_hud_prim(0x80060100u, 1);
  const uint32_t line[4] = {0x48FFFFFFu, 0, 0x00100010u, 0x55555555u};
  put_packet(0x80060200u, line, 4);
  gpu_ws_tag_hud_prim(0x80060200u, 1);
  gpu_ws_tag_hud_prim(kPacket + 2, 1);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_tag_hud_prim(kPacket, 1);
  GpuWsTagStats h, bg;
  gpu_ws_get_tag_stats(&h, &bg);
  EXPECT_EQ(h.tag_calls - h0.tag_calls, 6u);
  EXPECT_EQ(h.tag_rejected - h0.tag_rejected, 4u);
  EXPECT_EQ(h.hit - h0.hit, 1u);
  EXPECT_EQ(h.guard_mismatch - h0.guard_mismatch, 1u);
  EXPECT_EQ(h.stale - h0.stale, 1u);
  EXPECT_EQ(h.last_tag_frame, 500u);
  EXPECT_EQ(h.last_hit_frame, 500u);

  // Background tags: opaque polygons and 0x64/0x65 rectangles only, native
  // wide only; one makes the OpenGL renderer composite the whole picture.
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
  const uint32_t semi[4] = {0x22000000u, 0, 0x00000010u, 0x00100000u};
  put_packet(0x80060300u, semi, 4);
  gpu_ws_tag_background_prim(0x80060300u);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
  const uint32_t rect[4] = {0x64808080u, 0, 0x00000000u, 0x00100010u};
  put_packet(0x80060400u, rect, 4);
  gpu_ws_tag_background_prim(0x80060400u);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  gpu_ws_get_tag_stats(nullptr, &bg);
  EXPECT_EQ(bg.tag_calls - b0.tag_calls, 2u);
  EXPECT_EQ(bg.tag_rejected - b0.tag_rejected, 1u);
  EXPECT_EQ(bg.last_tag_frame, 503u);
  gpu_ws_tags_reset();
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0) << "a GPU reset forgets them";
}

// A masked-reject table longer than the engine keeps is cut to its first
// 256 sites, with one message, and the run goes on.
TEST_F(Widescreen, ALongMaskedRejectTableKeepsItsFirst256) {
  std::vector<uint32_t> addrs, words, masks;
  for (uint32_t i = 0; i < 300; ++i) {
    addrs.push_back(0x80020000u + 4u * i);
    words.push_back(0x14400003u);  // bne v0, zero
    masks.push_back(0x0Fu);
  }
  testing::internal::CaptureStderr();
  gpu_ws_set_masked_reject_sites(addrs.data(), words.data(), masks.data(), 300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: 300 masked reject sites; keeping the first 256\n");
  gpu_ws_set_margin_override(16);
  // Value 0x30: rejected by the guest (nonzero), kept by the mask 0x0F.
  EXPECT_EQ(psx_ws_masked_reject_site(0x80020000u + 4u * 255u, 0x14400003u, 0x30u, 1), 0);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80020000u + 4u * 256u, 0x14400003u, 0x30u, 1), 1);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80020000u, 0x14400003u, 0x31u, 1), 1);
}

// Recent projected positions: kept only while tracking is on and the picture
// is squashed and not presented plain 4:3; recent for the 8 frames after
// the frame that produced them; positions wrap in a 1024 x 512 window.
TEST_F(Widescreen, RecentProjectedPositions) {
  const uint64_t saved = s_frame_count;
  s_frame_count = 70000;  // the low 16 bits (4464) have bit 15 clear
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);  // a frame of the game, presented wide
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  gpu_ws_note_gte_sxy(10, 20);  // tracking off: nothing kept
  gpu_ws_set_gte_sxy_tracking(1);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 0);
  gpu_ws_note_gte_sxy(10, 20);
  gpu_ws_note_gte_sxy(-600, 300);  // the same entry as (424, -212)
  struct Case {
    uint64_t frame;
    int x, y, recent;
  };
  const Case cases[] = {
      {70000, 10, 20, 1}, {70008, 10, 20, 1}, {70009, 10, 20, 0}, {70000, 11, 20, 0},
      {70000, 424, -212, 1}, {70000, -600, 300, 1}, {69999, 10, 20, 0},  // a stamp from the future
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.x << "," << c.y);
    s_frame_count = c.frame;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(c.x, c.y), c.recent);
  }
  // Unsquashed (4:3 in squash mode) or a plain 4:3 frame keeps nothing.
  s_frame_count = 80000;
  gpu_ws_configure(4, 3, 0, 0, 1);
  gpu_ws_note_gte_sxy(1, 1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(0);
  ASSERT_EQ(gpu_ws_present_native_43(), 1);
  gpu_ws_note_gte_sxy(2, 2);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(1, 1), 0);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(2, 2), 0);
  // Tracking off answers 0 even for a fresh position.
  gpu_ws_set_full_2d(1);
  gpu_ws_note_gte_sxy(3, 3);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(3, 3), 1);
  gpu_ws_set_gte_sxy_tracking(0);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(3, 3), 0);
  s_frame_count = saved;
}

// Roles by address: a HUD role moves the packet by the side offset in
// native wide even after the game rewrites its words (no words are read),
// holds for the frame and the two after, and is given only while something
// widens.
TEST_F(Widescreen, HudRolesMoveThePacketBySide) {
  s_frame_count = 900;
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});
  const uint32_t addr = kPacket + 0x400;
  put_packet(addr, kTile, 3);
  gpu_ws_tag_world_primitive(addr, 1);  // a world role alone does not move it
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(addr, 3);
  EXPECT_EQ(green_box().x0, 96 + 53);
  struct Case {
    int mode;
    int x0;
  };
  for (const Case& c : {Case{1, 96 + 53 + 53}, Case{-1, 96 + 53 - 53}, Case{0, 96 + 53}}) {
    SCOPED_TRACE(c.mode);
    gpu_ws_tag_hud_primitive(addr, c.mode);
    gp0({0x02000000u, 0x00000000u, 0x00F00140u});
    draw_packet(addr, 3);
    EXPECT_EQ(green_box().x0, c.x0);
  }
  gpu_ws_tag_hud_primitive(addr, 1);
  const uint32_t moved[3] = {kTile[0], 0x00180070u, kTile[2]};  // 16 pixels to the right
  put_packet(addr, moved, 3);
  s_frame_count += 2;
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(addr, 3);
  EXPECT_EQ(green_box().x0, 112 + 53 + 53);
  s_frame_count += 1;  // three frames on: the role is gone
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(addr, 3);
  EXPECT_EQ(green_box().x0, 112 + 53);
  // Nothing widens: no role is given.
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_tag_hud_primitive(addr, 1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0x02000000u, 0x00000000u, 0x00F00140u});
  draw_packet(addr, 3);
  EXPECT_EQ(green_box().x0, 112 + 53);
  gpu_ws_tags_reset();
}
