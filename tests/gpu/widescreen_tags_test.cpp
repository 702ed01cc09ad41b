// The packet tags native wide carries into the margins (screen masks,
// reveal edges, radial masks, feedback rectangles), the view a mod anchors
// by hand, and the world role, at 16:9 on a 320x240 picture: side offset
// O = 53, the wide surface 426 pixels. Expected seam calls and pixels are
// worked out by hand from the packets' vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "recording_backend.h"
#include "widescreen_fixture.h"

namespace {

// The recording table with the wide slots recorded too; the view's answer
// is the shift it was given, as the software renderer answers.
int wide_view(int e, int s, int l, int r) {
  rec::note("view %d %d %d %d", e, s, l, r);
  return e ? s : 0;
}
void wide_clear_margins(int x, int y, int h, uint16_t c, int sides) {
  rec::note("clear_margins %d %d %d %04X %d", x, y, h, c, sides);
}
void wide_feedback(int f, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw, int blend) {
  rec::note("feedback %d %d %d %d %d %d %d %d %d %d %d %d", f, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
GpuBackendOps make_table() {
  GpuBackendOps t = rec::kTable;
  t.wide_set_view = wide_view;
  t.wide_clear_margins = wide_clear_margins;
  t.wide_feedback_rect = wide_feedback;
  return t;
}
const GpuBackendOps kWideRec = make_table();
const GpuBackendOps* wide_rec() { return &kWideRec; }

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

constexpr uint32_t kPacket = 0x80064000u;
void put_packet(uint32_t h, const std::vector<uint32_t>& w) {
  psx_write_word(h, static_cast<uint32_t>(w.size()) << 24 | 0xFFFFFFu);
  for (size_t i = 0; i < w.size(); ++i) psx_write_word(h + 4 + 4u * static_cast<uint32_t>(i), w[i]);
}
void draw_packet(uint32_t h, size_t n) {
  gpu_set_gp0_source(h + 4);
  for (size_t i = 0; i < n; ++i) gpu_write_gp0(psx_read_word(h + 4 + 4u * static_cast<uint32_t>(i)));
  gpu_set_gp0_source(0xFFFFFFFFu);
}

uint32_t vtx(int x, int y) { return static_cast<uint32_t>(y & 0x7FF) << 16 | static_cast<uint32_t>(x & 0x7FF); }
// A flat quad of the opcode in red (15-bit 0x001F).
std::vector<uint32_t> flat_quad(uint32_t op, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) {
  return {op << 24 | 0xFFu, vtx(x0, y0), vtx(x1, y1), vtx(x2, y2), vtx(x3, y3)};
}
std::vector<uint32_t> rect_quad(uint32_t op, int l, int t, int r, int b) { return flat_quad(op, l, t, r, t, l, b, r, b); }

std::vector<std::string> lines_starting(const char* prefix) {
  std::vector<std::string> out;
  for (const std::string& l : rec::log())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

class WsTags : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_ = GpuHostHooks{};
    hooks_.gl_backend_get = wide_rec;
    gpu_set_host_hooks(&hooks_);
    gr_set_backend(1);
    gpu_init();
    ws_test_display_320x240();
    ws_test_switch_defaults();
    saved_frame_ = s_frame_count;
    s_frame_count = 5000;
    wide();
  }
  void TearDown() override {
    gpu_ws_set_manual_view_anchor(0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_tags_reset();
    gpu_ws_set_full_2d(0);
    gr_set_backend(0);
    gpu_set_host_hooks(nullptr);
    s_frame_count = saved_frame_;
  }
  static void wide() { gpu_ws_configure(16, 9, 0, 0, 2); }
  // Draws the packet and gives the seam calls it made.
  static void draw(uint32_t h, const std::vector<uint32_t>& w) {
    rec::log().clear();
    draw_packet(h, w.size());
  }
  // With no tag left from before: the packet written, tagged, drawn.
  template <class Tag>
  static void tag_and_draw(const std::vector<uint32_t>& w, Tag tag) {
    gpu_ws_tags_reset();
    put_packet(kPacket, w);
    tag(kPacket);
    draw(kPacket, w);
  }
  GpuHostHooks hooks_{};
  uint64_t saved_frame_ = 0;
};

// A screen mask's colour reaches into the margins: a band touching the top
// or the bottom across the screen, or a full-height mask with one inner
// edge; only flat quads 0x28 and 0x2A are taken, only in native wide at a
// wide aspect, only from a word-aligned packet address.
TEST_F(WsTags, ScreenMasksCarryTheirColourIntoTheMargins) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t tag_offset;  // added to the packet address when tagging
    int mode, aspect_w;   // the configuration while tagging
    std::vector<std::string> pieces;
  };
  const std::vector<std::string> top_band = {"flat_rect -53 0 53 40 001F", "flat_rect 320 0 53 40 001F"};
  const Case cases[] = {
      {"top band 0x28", rect_quad(0x28, 0, 0, 320, 40), 0, 2, 16, top_band},
      {"top band 0x2A", rect_quad(0x2A, 0, 0, 320, 40), 0, 2, 16, top_band},
      // From x -20 the left piece is [-53, -20); to 330 the right one [330, 373).
      {"bottom band", rect_quad(0x28, -20, 200, 330, 240), 0, 2, 16,
       {"flat_rect -53 200 33 40 001F", "flat_rect 330 200 43 40 001F"}},
      {"band reaching both margins' ends", rect_quad(0x28, -53, 0, 373, 40), 0, 2, 16, {}},
      {"full-height mask, left", rect_quad(0x28, -10, 0, 100, 240), 0, 2, 16, {"flat_rect -53 0 43 240 001F"}},
      {"full-height mask, right", rect_quad(0x28, 200, 0, 340, 240), 0, 2, 16, {"flat_rect 340 0 33 240 001F"}},
      {"a band in the middle", rect_quad(0x28, 0, 100, 320, 140), 0, 2, 16, {}},
      {"0x29 refused", rect_quad(0x29, 0, 0, 320, 40), 0, 2, 16, {}},
      {"0x2B refused", rect_quad(0x2B, 0, 0, 320, 40), 0, 2, 16, {}},
      {"unaligned address", rect_quad(0x28, 0, 0, 320, 40), 2, 2, 16, {}},
      {"tagged while squashing", rect_quad(0x28, 0, 0, 320, 40), 0, 1, 16, {}},
      {"tagged at 4:3", rect_quad(0x28, 0, 0, 320, 40), 0, 2, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpu_ws_tags_reset();
    put_packet(kPacket, c.words);
    gpu_ws_configure(c.aspect_w, c.aspect_w == 16 ? 9 : 3, 0, 0, c.mode);
    gpu_ws_tag_screen_mask_quad(kPacket + c.tag_offset);
    wide();
    draw(kPacket, c.words);
    std::vector<std::string> rects = lines_starting("flat_rect ");
    std::vector<std::string> pieces;
    for (const std::string& r : rects)
      if (r.find(" -53 ") != std::string::npos || r.find("flat_rect 3") == 0) pieces.push_back(r);
    EXPECT_EQ(pieces, c.pieces);
  }
  // The address 0xFFFFFFFC is never tagged (its words would wrap).
  gpu_ws_tag_screen_mask_quad(0xFFFFFFFCu);
}

// The tag follows the packet: untagged, rewritten by the game, or three
// frames old, the band stays inside the 4:3 picture. In the software
// renderer's wide surface the tagged band covers all 426 columns of its 40
// rows, the untagged one only columns 53..372.
TEST_F(WsTags, ATaggedScreenMaskFillsTheWideSurfacesMargins) {
  gr_set_backend(0);
  gpu_init();
  ws_test_display_320x240();
  ws_test_switch_defaults();
  wide();
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});
  const std::vector<uint32_t> band = rect_quad(0x28, 0, 0, 320, 40);
  auto red_columns_of_row = [](int y) {
    std::vector<uint32_t> px(426 * 240);
    EXPECT_EQ(gr_render_wide_display(px.data(), 4 * 426, 0, 0, 240), 426 * 240);
    std::string cols;
    for (int x = 0; x < 426; ++x) cols += px[static_cast<size_t>(y) * 426 + x] == 0xFFFF0000u ? 'r' : '.';
    return cols;
  };
  const std::string all(426, 'r');
  const std::string inner = std::string(53, '.') + std::string(320, 'r') + std::string(53, '.');
  struct Step {
    const char* what;
    bool tag, rewrite;
    uint64_t frames_later;
    std::string row0, row39;
  };
  const Step steps[] = {
      {"untagged", false, false, 0, inner, inner},
      {"tagged", true, false, 0, all, all},
      {"two frames on", false, false, 2, all, all},
      {"three frames on", false, false, 1, inner, inner},
      // The game's next word is one step darker (still red in 15 bits).
      {"tagged, then rewritten", true, true, 0, inner, inner},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s_frame_count += s.frames_later;
    put_packet(kPacket, band);
    if (s.tag) gpu_ws_tag_screen_mask_quad(kPacket);
    if (s.rewrite) psx_write_word(kPacket + 4, 0x280000FEu);
    gp0({0x02000000u, 0x00000000u, 0x00F00140u});
    draw_packet(kPacket, band.size());
    EXPECT_EQ(red_columns_of_row(0), s.row0);
    EXPECT_EQ(red_columns_of_row(39), s.row39);
    EXPECT_EQ(red_columns_of_row(40), std::string(426, '.'));
  }
}

// Reveal edges: flat quads 0x28-0x2B of 5 words, textured quads 0x2C-0x2F
// of one texel; the sides bit 0 left, bit 1 right. The engine's answer for
// the packet just drawn: 1 left, 2 right, 3 both.
TEST_F(WsTags, RevealEdgesAcceptTheirShapesAndFollowThePacket) {
  const std::vector<uint32_t> flat = rect_quad(0x28, 0, 100, 40, 120);
  auto textured = [](uint32_t op, uint32_t uv3) {
    return std::vector<uint32_t>{op << 24 | 0x808080u, vtx(0, 100), 0x00000810u, vtx(40, 100), 0x00050810u,
                                 vtx(0, 120), 0x00000810u, vtx(40, 120), uv3};
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int sides, n, edges;
  };
  const Case cases[] = {
      {"left", flat, 1, 5, 1},
      {"right", flat, 2, 5, 2},
      {"both", flat, 3, 5, 3},
      {"no side", flat, 0, 5, 0},
      {"higher bits ignored", flat, 5, 5, 1},
      {"0x2B", rect_quad(0x2B, 0, 100, 40, 120), 3, 5, 3},
      {"asked for 9 words", flat, 3, 9, 0},
      {"textured 0x2C, one texel", textured(0x2C, 0x00000810u), 3, 9, 3},
      {"textured 0x2F, one texel", textured(0x2F, 0x00000810u), 2, 9, 2},
      {"textured, two texels", textured(0x2C, 0x00000811u), 3, 9, 0},
      {"shaded quad 0x38", {0x38000000u, vtx(0, 0), 0, vtx(9, 0), 0, vtx(0, 9), 0, vtx(9, 9)}, 3, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tag_and_draw(c.words, [&](uint32_t a) { gpu_ws_tag_reveal_edge_quad(a, c.sides); });
    EXPECT_EQ(ws_nw_reveal_edges(c.n), c.edges);
  }
  // Two frames on the tag holds; three frames on, or with the words
  // rewritten, it does not.
  gpu_ws_tags_reset();
  put_packet(kPacket, flat);
  gpu_ws_tag_reveal_edge_quad(kPacket, 1);
  s_frame_count += 2;
  draw(kPacket, flat);
  EXPECT_EQ(ws_nw_reveal_edges(5), 1);
  s_frame_count += 1;
  draw(kPacket, flat);
  EXPECT_EQ(ws_nw_reveal_edges(5), 0);
  gpu_ws_tag_reveal_edge_quad(kPacket, 1);
  psx_write_word(kPacket + 8, vtx(1, 100));
  draw(kPacket, flat);
  EXPECT_EQ(ws_nw_reveal_edges(5), 0);
}

// What a revealed edge draws: a flat quad at the left edge gets the piece
// [-53, 0) over its rows in its colour; one at the right edge [320, 373);
// a textured quad of one texel the same pieces with its texel stretched.
TEST_F(WsTags, RevealedEdgesDrawTheirMarginPieces) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int sides;
    std::vector<std::string> pieces;
  };
  const std::vector<uint32_t> tex = {0x2C808080u, vtx(300, 100), 0x00000810u, vtx(320, 100), 0x00050810u,
                                     vtx(300, 120), 0x00000810u, vtx(320, 120), 0x00000810u};
  const Case cases[] = {
      {"left edge", rect_quad(0x28, 0, 100, 40, 120), 1, {"flat_rect -53 100 53 20 001F"}},
      {"right edge", rect_quad(0x28, 300, 100, 320, 120), 2, {"flat_rect 320 100 53 20 001F"}},
      // Asked for both, but the quad's left edge is inside the screen.
      {"right edge, both asked", rect_quad(0x28, 300, 100, 320, 120), 3, {"flat_rect 320 100 53 20 001F"}},
      {"whole screen", rect_quad(0x28, 0, 0, 320, 240), 3, {}},
      {"textured", tex, 2, {"tex_rect_scaled 320 100 53 20 uv 16 8 16 8 clut 0 0 page 005"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tag_and_draw(c.words, [&](uint32_t a) { gpu_ws_tag_reveal_edge_quad(a, c.sides); });
    std::vector<std::string> pieces;
    for (const std::string& l : rec::log())
      if ((l.rfind("flat_rect ", 0) == 0 || l.rfind("tex_rect_scaled ", 0) == 0) &&
          (l.find(" -53 ") != std::string::npos || l.find(" 320 100 53 ") != std::string::npos))
        pieces.push_back(l);
    EXPECT_EQ(pieces, c.pieces);
  }
}

// A radial mask is scaled about the picture's centre (160, 120): with
// scale 2 the quad (140..180, 100..140) becomes (120..200, 80..160). Flat
// quads 0x28, 0x2A and shaded quads 0x38, 0x3A with a scale 1..64 are taken.
TEST_F(WsTags, RadialMasksAreScaledAboutTheCentre) {
  const std::vector<uint32_t> shaded = {0x380000FFu, vtx(140, 100), 0x000000FFu, vtx(180, 100),
                                        0x000000FFu, vtx(140, 140), 0x000000FFu, vtx(180, 140)};
  std::vector<uint32_t> shaded_raw = shaded;
  shaded_raw[0] = 0x390000FFu;
  std::vector<uint32_t> shaded_semi = shaded;
  shaded_semi[0] = 0x3A0000FFu;
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    float scale;
    const char* prefix;
    std::string first;
  };
  const Case cases[] = {
      {"0x28 by 2", rect_quad(0x28, 140, 100, 180, 140), 2.0f, "flat_tri ", "flat_tri 120,80 200,80 120,160 001F"},
      {"0x2A by 2 (one blended rectangle)", rect_quad(0x2A, 140, 100, 180, 140), 2.0f, "flat_rect ",
       "flat_rect 120 80 80 80 001F"},
      // (140 - 160) x 64 + 160 = -1120, (180 - 160) x 64 + 160 = 1440: it now
      // covers the screen and is drawn as one rectangle.
      {"0x28 by 64", rect_quad(0x28, 140, 100, 180, 140), 64.0f, "flat_rect ",
       "flat_rect -1120 -1160 2560 2560 001F"},
      {"0x28 by 1", rect_quad(0x28, 140, 100, 180, 140), 1.0f, "flat_tri ", "flat_tri 140,100 180,100 140,140 001F"},
      {"0x38 by 1.5", shaded, 1.5f, "gouraud_tri ", "gouraud_tri 130,90,001F 190,90,001F 130,150,001F"},
      {"0x3A by 1.5", shaded_semi, 1.5f, "gouraud_tri ", "gouraud_tri 130,90,001F 190,90,001F 130,150,001F"},
      {"0x39 refused", shaded_raw, 2.0f, "gouraud_tri ", "gouraud_tri 140,100,001F 180,100,001F 140,140,001F"},
      {"0x29 refused", rect_quad(0x29, 140, 100, 180, 140), 2.0f, "flat_tri ",
       "flat_tri 140,100 180,100 140,140 001F"},
      {"scale 0.5 refused", rect_quad(0x28, 140, 100, 180, 140), 0.5f, "flat_tri ",
       "flat_tri 140,100 180,100 140,140 001F"},
      {"scale 64.5 refused", rect_quad(0x28, 140, 100, 180, 140), 64.5f, "flat_tri ",
       "flat_tri 140,100 180,100 140,140 001F"},
      {"NaN refused", rect_quad(0x28, 140, 100, 180, 140), std::nanf(""), "flat_tri ",
       "flat_tri 140,100 180,100 140,140 001F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tag_and_draw(c.words, [&](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, c.scale); });
    const std::vector<std::string> drawn = lines_starting(c.prefix);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0], c.first);
  }
}

// A feedback rectangle copying framebuffer 320 onto framebuffer 0 (texture
// page x 5, 15-bit) over the whole drawing area also copies the source
// surface's margins: the left piece at -53 from column 320 - 53 = 267, the
// right one at 320 from column 640, both 53 wide and 240 high.
TEST_F(WsTags, FeedbackRectanglesCopyTheSourcesMargins) {
  gpu_write_gp1(0x05000000u | 320u);  // both buffers are the game's
  gpu_write_gp1(0x05000000u);
  gp0({0xE1000105u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
  const std::vector<uint32_t> copy = {0x64808080u, vtx(0, 0), 0x00000000u, 0x00F00140u};
  const std::vector<std::string> both = {"feedback 320 267 0 -53 0 53 240 128 128 128 0 -1",
                                         "feedback 320 640 0 320 0 53 240 128 128 128 0 -1"};
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t draw_mode;
    bool tag;
    std::vector<std::string> copies;
  };
  std::vector<uint32_t> semi = copy;
  semi[0] = 0x66808080u;
  std::vector<uint32_t> right_half = {0x65808080u, vtx(160, 0), 0x000000A0u, 0x00F000A0u};
  const Case cases[] = {
      {"untagged", copy, 0xE1000105u, false, {}},
      {"tagged", copy, 0xE1000105u, true, both},
      // Blending 1 (the draw mode's bits 5-6) when the command is blended.
      {"semi-transparent", semi, 0xE1000125u, true,
       {"feedback 320 267 0 -53 0 53 240 128 128 128 0 1", "feedback 320 640 0 320 0 53 240 128 128 128 0 1"}},
      // From x 160, 160 wide, u 160: only the right piece, from 480 + 160.
      {"right half", right_half, 0xE1000105u, true, {"feedback 320 640 0 320 0 53 240 128 128 128 1 -1"}},
      {"8-bit page", copy, 0xE1000085u, true, {}},
      {"not a framebuffer", copy, 0xE100010Fu, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gp0({c.draw_mode});
    tag_and_draw(c.words, [&](uint32_t a) {
      if (c.tag) gpu_ws_tag_feedback_rect(a);
    });
    EXPECT_EQ(lines_starting("feedback "), c.copies);
  }
  // A drawing area narrower than the picture copies nothing.
  gpu_ws_tags_reset();
  gp0({0xE1000105u, 0xE4000000u | (239u << 10) | 318u});
  put_packet(kPacket, copy);
  gpu_ws_tag_feedback_rect(kPacket);
  draw(kPacket, copy);
  EXPECT_TRUE(lines_starting("feedback ").empty());
}

// The manual anchor: the shift clamped to [-O, O], the reveals O + shift
// and O - shift, the renderer's view set and its answer returned; current
// for the frame and the next; off ends it.
TEST_F(WsTags, TheManualViewAnchorIsClampedAndReachesTheRenderer) {
  struct Case {
    int anchor, shift, left, right;
  };
  for (const Case& c : {Case{1000, 53, 106, 0}, Case{-1000, -53, 0, 106}, Case{20, 20, 73, 33}, Case{0, 0, 53, 53},
                        Case{53, 53, 106, 0}, Case{-54, -53, 0, 106}}) {
    SCOPED_TRACE(c.anchor);
    rec::log().clear();
    EXPECT_EQ(gpu_ws_set_manual_view_anchor(1, c.anchor), c.shift);
    EXPECT_EQ(rec::log(), (std::vector<std::string>{"view 1 " + std::to_string(c.shift) + " 0 0"}));
    int32_t v[5];
    ws_view_current(v);
    EXPECT_EQ((std::vector<int32_t>(v, v + 5)), (std::vector<int32_t>{c.left, c.right, c.shift, 0, 0}));
  }
  EXPECT_EQ(ws_view_enabled(), 1);
  gpu_ws_set_manual_view_anchor(1, 20);
  char st[4096];
  const std::string status(st, static_cast<size_t>(gpu_ws_debug_json(st, sizeof st)));
  EXPECT_NE(status.find("\"view_anchor\":1,\"view_left\":73,\"view_right\":33,\"view_shift\":20,"
                        "\"view_padding\":[0,0],"),
            std::string::npos)
      << status;
  int32_t v[5];
  s_frame_count += 1;
  ws_view_current(v);
  EXPECT_EQ(v[2], 20) << "the view holds into the next frame";
  s_frame_count += 1;
  ws_view_current(v);
  EXPECT_EQ((std::vector<int32_t>(v, v + 5)), (std::vector<int32_t>{53, 53, 0, 0, 0})) << "older: the plain view";
  // Not native wide: the view is sent switched off.
  gpu_ws_configure(16, 9, 0, 0, 1);
  rec::log().clear();
  EXPECT_EQ(gpu_ws_set_manual_view_anchor(1, 20), 0);
  EXPECT_EQ(rec::log(), (std::vector<std::string>{"view 0 0 0 0"}));
  wide();
  // Off: the renderer's view switched off once; off again changes nothing.
  rec::log().clear();
  EXPECT_EQ(gpu_ws_set_manual_view_anchor(0, 0), 0);
  EXPECT_EQ(gpu_ws_set_manual_view_anchor(0, 0), 0);
  EXPECT_EQ(rec::log(), (std::vector<std::string>{"view 0 0 0 0"}));
  EXPECT_EQ(ws_view_enabled(), 0);
}

// Each command sends the view before it draws: a world packet keeps it, a
// packet with an explicit HUD anchor gets a zero view (its anchor places
// it against the screen's edge).
TEST_F(WsTags, EachCommandSendsTheViewAndHudAnchorsGetAZeroView) {
  gpu_ws_set_manual_view_anchor(1, 20);
  const std::vector<uint32_t> tile = {0x6000F800u, vtx(96, 24), 0x00100010u};
  put_packet(kPacket, tile);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("view "), (std::vector<std::string>{"view 1 20 0 0"}));
  gpu_ws_tag_hud_prim(kPacket, 1);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("view "), (std::vector<std::string>{"view 1 0 0 0"}));
  // The HUD role moves a packet to its side whatever the view: O - shift.
  gpu_ws_tags_reset();
  gpu_ws_tag_hud_primitive(kPacket, 1);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("flat_rect "), (std::vector<std::string>{"flat_rect 129 24 16 16 03E0"}));
}

// In the software renderer the view moves the picture over the wide
// surface: a green tile at x 96 lands at column 96 + 53 + shift, and a tile
// at x -100, outside the plain widened area (from -53), is drawn at column
// -100 + 53 + 53 = 6 when the view opens the left side by 53.
TEST_F(WsTags, TheViewMovesThePictureOverTheWideSurface) {
  gr_set_backend(0);
  gpu_init();
  ws_test_display_320x240();
  ws_test_switch_defaults();
  wide();
  auto green_x0 = [] {
    std::vector<uint32_t> px(426 * 240);
    EXPECT_EQ(gr_render_wide_display(px.data(), 4 * 426, 0, 0, 240), 426 * 240);
    for (int x = 0; x < 426; ++x)
      if (px[30u * 426 + static_cast<unsigned>(x)] == 0xFF00FF00u) return x;
    return -1;
  };
  struct Case {
    bool manual;
    int anchor, tile_x, x0;
  };
  for (const Case& c : {Case{false, 0, 96, 149}, Case{true, 20, 96, 169}, Case{true, -53, 96, 96},
                        Case{false, 0, -100, -1}, Case{true, 53, -100, 6}}) {
    SCOPED_TRACE(testing::Message() << c.anchor << " " << c.tile_x);
    gpu_ws_set_manual_view_anchor(c.manual, c.anchor);
    gp0({0x02000000u, 0x00000000u, 0x00F00140u});
    const std::vector<uint32_t> tile = {0x6000F800u, vtx(c.tile_x, 24), 0x00100010u};
    put_packet(kPacket, tile);
    draw_packet(kPacket, tile.size());
    EXPECT_EQ(green_x0(), c.x0);
  }
}

// The world role: never backdrop; over a host-drawn 2D background no HUD
// shift and the full 16-bit x.
TEST_F(WsTags, TheWorldFlagChangesTheAnswersThatReadIt) {
  const std::vector<uint32_t> tile = {0x6000F800u, vtx(96, 24), 0x00100010u};
  put_packet(kPacket, tile);
  // Phase mode: what a frame draws before its first shaded polygon is
  // backdrop, unless a mod names it world.
  gpu_ws_set_nw_phase_backdrop(1);
  draw(kPacket, tile);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  gpu_ws_tag_world_primitive(kPacket, 1);
  draw(kPacket, tile);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  gpu_ws_set_nw_phase_backdrop(0);
  // A HUD role on the right moves the tile by O; with the world flag too,
  // only while a host background arena is configured it stays.
  gpu_ws_tag_hud_primitive(kPacket, 1);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("flat_rect "), (std::vector<std::string>{"flat_rect 149 24 16 16 03E0"}));
  gpu_ws_bg2d_set_host_arena(0x80100000u, 64);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("flat_rect "), (std::vector<std::string>{"flat_rect 96 24 16 16 03E0"}));
  // x 1100 with a drawing offset of -1000: at 100 with 16 bits; with 11
  // bits it is -948 - 1000, outside, and nothing is drawn.
  gp0({0xE5000000u | (static_cast<uint32_t>(-1000) & 0x7FFu)});
  const std::vector<uint32_t> far = {0x6000F800u, 1100u | 24u << 16, 0x00100010u};
  put_packet(kPacket + 0x40, far);
  gpu_ws_tag_world_primitive(kPacket + 0x40, 1);
  draw(kPacket + 0x40, far);
  EXPECT_EQ(lines_starting("flat_rect "), (std::vector<std::string>{"flat_rect 100 24 16 16 03E0"}));
  gpu_ws_bg2d_set_host_arena(0, 0);
  draw(kPacket + 0x40, far);
  EXPECT_TRUE(lines_starting("flat_rect ").empty());
}

// A render pass's checkpoint keeps the tags (the pass draws the tagged
// packets again as the first run did); a save-state load empties them.
TEST_F(WsTags, TagsSurviveTheCheckpointButNotAStateLoad) {
  const std::vector<uint32_t> band = rect_quad(0x28, 0, 0, 320, 40);
  const std::vector<uint32_t> edge = rect_quad(0x28, 0, 100, 40, 120);
  put_packet(kPacket, band);
  put_packet(kPacket + 0x40, edge);
  gpu_ws_tag_screen_mask_quad(kPacket);
  gpu_ws_tag_reveal_edge_quad(kPacket + 0x40, 1);
  gpu_ws_tag_hud_primitive(kPacket + 0x80, 1);
  auto pieces = [&] {
    int n = 0;
    draw(kPacket, band);
    for (const std::string& l : lines_starting("flat_rect ")) n += l.find(" -53 ") != std::string::npos;
    draw(kPacket + 0x40, edge);
    return n + ws_nw_reveal_edges(5);
  };
  ASSERT_EQ(pieces(), 2);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  gpu_ws_tags_reset();
  EXPECT_EQ(pieces(), 0);
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(pieces(), 2);
  std::vector<uint8_t> state(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(state.data(), state.size()), state.size());
  ASSERT_EQ(gpu_snapshot_read(state.data(), state.size()), 1);
  EXPECT_EQ(pieces(), 0);
}

}  // namespace

namespace {

// A camera-bounded view, sampled once a frame by the background layers'
// column hook: the guest halfwords of the camera x and its two scroll
// bounds, and an activity byte. O = 53, so the view reveals 106 pixels in
// all, split by where the camera stands between the bounds.
TEST_F(WsTags, ACameraViewFollowsTheCameraBetweenItsBounds) {
  constexpr uint32_t kCam = 0x80070000u, kMin = 0x80070004u, kMax = 0x80070008u, kActive = 0x8007000Cu;
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  struct Case {
    const char* what;
    int cam, lo, hi, active;
    std::vector<int32_t> view;  // left, right, shift, paddings
  };
  const Case cases[] = {
      {"at the left bound of a wide level", 0, 0, 2000, 1, {0, 106, -53, 0, 0}},
      {"in the middle", 1000, 0, 2000, 1, {53, 53, 0, 0, 0}},
      {"8 from the right bound", 1992, 0, 2000, 1, {98, 8, 45, 0, 0}},
      // A level 60 wide: 20 left, 40 right, 46 of padding split 23 and 23.
      {"a narrow level", 20, 0, 60, 1, {20, 40, -10, 23, 23}},
      // 61 wide: 45 of padding, the odd pixel on the right.
      {"a narrow level, odd", 20, 0, 61, 1, {20, 41, -11, 22, 23}},
      {"the camera outside its bounds", 3000, 0, 2000, 1, {53, 53, 0, 0, 0}},
      {"inactive", 0, 0, 2000, 0, {53, 53, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    psx_write_word(kCam, static_cast<uint32_t>(c.cam) & 0xFFFFu);
    psx_write_word(kMin, static_cast<uint32_t>(c.lo) & 0xFFFFu);
    psx_write_word(kMax, static_cast<uint32_t>(c.hi) & 0xFFFFu);
    psx_write_word(kActive, static_cast<uint32_t>(c.active));
    s_frame_count += 1;
    psx_ws_bg2d_cols(21);
    int32_t v[5];
    ws_view_current(v);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), c.view);
  }
  // Host bounds replace the guest's only when min <= max.
  psx_write_word(kCam, 100);
  psx_write_word(kMin, 0);
  psx_write_word(kMax, 2000);
  psx_write_word(kActive, 1);
  gpu_ws_set_view_bounds_override(1, 10, 5);
  s_frame_count += 1;
  psx_ws_bg2d_cols(21);
  int32_t v[5];
  ws_view_current(v);
  EXPECT_EQ(v[0], 53);
  gpu_ws_set_view_bounds_override(1, 80, 2000);
  s_frame_count += 1;
  psx_ws_bg2d_cols(21);
  ws_view_current(v);
  EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{20, 86, -33, 0, 0}));
  // Two frames without a sample: the plain view.
  s_frame_count += 2;
  ws_view_current(v);
  EXPECT_EQ(v[2], 0);
  gpu_ws_set_view_anchor(0, 0, 0, 0);
}

// A view with paddings (a level narrower than the wide picture) clears the
// framebuffer's margins before the frame's first drawing into it, once a
// frame, and sends its paddings with every command.
TEST_F(WsTags, APaddedViewClearsTheMarginsOnceAFrame) {
  constexpr uint32_t kCam = 0x80070000u, kMin = 0x80070004u, kMax = 0x80070008u, kActive = 0x8007000Cu;
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  psx_write_word(kCam, 20);
  psx_write_word(kMin, 0);
  psx_write_word(kMax, 60);
  psx_write_word(kActive, 1);
  s_frame_count += 1;
  psx_ws_bg2d_cols(21);
  const std::vector<uint32_t> tile = {0x6000F800u, vtx(96, 24), 0x00100010u};
  put_packet(kPacket, tile);
  std::vector<std::string> seen;
  for (int frame = 0; frame < 2; ++frame) {
    for (int k = 0; k < 2; ++k) {
      draw(kPacket, tile);
      for (const std::string& l : rec::log())
        if (l.rfind("clear_margins ", 0) == 0 || l.rfind("view ", 0) == 0) seen.push_back(l);
    }
    s_frame_count += 1;  // the sampled view holds into the next frame
  }
  const std::string view = "view 1 -10 23 23", clear = "clear_margins 0 0 240 0000 3";
  EXPECT_EQ(seen, (std::vector<std::string>{clear, view, view, clear, view, view}));
  gpu_ws_set_view_anchor(0, 0, 0, 0);
}

// Over a host-drawn background, a packet a mod names as world keeps the
// view even when it carries an explicit HUD anchor.
TEST_F(WsTags, OverAHostBackgroundAWorldPacketKeepsTheView) {
  gpu_ws_set_manual_view_anchor(1, 20);
  const std::vector<uint32_t> tile = {0x6000F800u, vtx(96, 24), 0x00100010u};
  put_packet(kPacket, tile);
  gpu_ws_tag_hud_prim(kPacket, 1);
  gpu_ws_bg2d_set_host_arena(0x80100000u, 64);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("view "), (std::vector<std::string>{"view 1 0 0 0"}));
  gpu_ws_tag_world_primitive(kPacket, 1);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("view "), (std::vector<std::string>{"view 1 20 0 0"}));
  gpu_ws_bg2d_set_host_arena(0, 0);
  draw(kPacket, tile);
  EXPECT_EQ(lines_starting("view "), (std::vector<std::string>{"view 1 0 0 0"}));
}

}  // namespace
