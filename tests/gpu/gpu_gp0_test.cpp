// GP0 state machine, drawing commands, GP1 and GPUREAD, proven through the
// exact seam calls a recording backend receives.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "psx_gpu.h"
#include "psx_gpu_backend.h"
#include "recording_backend.h"

namespace {

using Lines = std::vector<std::string>;

GpuHostHooks g_hooks{};

class Gp0 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hooks = GpuHostHooks{};
    rec::install(&g_hooks);
  }
  void TearDown() override {
    gr_set_backend(0);
    gpu_set_host_hooks(nullptr);
  }
  static void send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
  static Lines take() {
    Lines l = rec::log();
    rec::log().clear();
    return l;
  }
};

TEST_F(Gp0, WordCountTable) {
  struct Case {
    uint32_t op;
    int words;
  } cases[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9},
               {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x4C, -1}, {0x50, 4},
               {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x74, 3}, {0x78, 2},
               {0x80, 4}, {0xA0, 3}, {0xC0, 3}, {0xE1, 1}, {0xEF, 1}, {0xF0, 0}, {0xF5, 0},
               {0xFE, 0}, {0xFF, 1}};
  for (const Case& c : cases) EXPECT_EQ(gp0_command_word_count(c.op), c.words) << std::hex << c.op;
  EXPECT_EQ(gpu_gp0_command_word_count(0x1E5), 1);  // low 8 bits only
}

TEST_F(Gp0, DrawingCommandsReachTheSeamWithOffsetAnd15BitColours) {
  send({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000 | (5u << 11) | 10u});
  take();
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    Lines expect;
  } cases[] = {
      {"flat triangle", {0x20FF8040, 0x00000000, 0x00000010, 0x00100000},
       {"semi 0 0", "flat_tri 10,5 26,5 10,21 7E08"}},
      {"semi flat triangle", {0x22000000, 0, 0x00000010, 0x00100000},
       {"semi 1 0", "flat_tri 10,5 26,5 10,21 0000"}},
      {"gouraud triangle", {0x300000FF, 0, 0x0000FF00, 0x10, 0x00FF0000, 0x00100000},
       {"semi 0 0", "gouraud_tri 10,5,001F 26,5,03E0 10,21,7C00"}},
      {"textured triangle", {0x24808080, 0, 0x7FC80201, 0x10, 0x00950403, 0x00100000, 0x0605},
       {"mod 128 128 128 0", "semi 0 0", "persp 0 0 0 0",
        "tex_tri 10,5,1,2 26,5,3,4 10,21,5,6 clut 128 511 page 095"}},
      {"shaded textured triangle",
       {0x35102030, 0, 0x00410000, 0x00405060, 0x10, 0x00000000, 0x00708090, 0x00100000, 0},
       {"semi 0 0", "persp 0 0 0 0",
        "shaded_tex_tri 10,5,0,0,102030 26,5,0,0,405060 10,21,0,0,708090 clut 16 1 page 000 raw 1"}},
      {"line", {0x40FFFFFF, 0, 0x00200020}, {"semi 0 0", "line 10,5 42,37 7FFF"}},
      {"shaded line", {0x520000FF, 0, 0x00FF0000, 0x00040004},
       {"semi 1 0", "shaded_line 10,5,001F 14,9,7C00"}},
      {"flat rectangle", {0x60000000, 0x00020001, 0x00040003}, {"semi 0 0", "flat_rect 11 7 3 4 0000"}},
      {"wide flat rectangle clamps", {0x60000000, 0, 0x3FFF2000}, {"semi 0 0", "flat_rect 10 5 1023 511 0000"}},
      {"16x16 rectangle", {0x78000000, 0}, {"semi 0 0", "flat_rect 10 5 16 16 0000"}},
      {"8x8 textured rectangle", {0x75808080, 0, 0x00010203},
       {"mod 128 128 128 1", "semi 0 0", "tex_rect 10 5 8 8 uv 3 2 clut 16 0 page 000"}},
      {"textured rectangle", {0x64101010, 0x00010001, 0x00000000, 0x00200010},
       {"mod 16 16 16 0", "semi 0 0", "tex_rect 11 6 16 32 uv 0 0 clut 0 0 page 000"}},
      {"fill rounds width to 16", {0x02FFFFFF, 0x000203FF, 0x000103F1}, {"fill 1008 2 1024 1 7FFF"}},
      {"copy, 0 means full size", {0x80000000, 0x00010002, 0x00030004, 0x00000000},
       {"copy 2 1 4 3 1024 512"}},
  };
  for (const Case& c : cases) {
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(take(), c.expect) << c.name;
  }
}

TEST_F(Gp0, EnvironmentCommands) {
  send({0xE1000000 | 0x7FF});  // every draw-mode bit including bit 11
  send({0xE2012345 & 0xE20FFFFF, 0xE3000000 | (20u << 10) | 10u, 0xE4000000 | (200u << 10) | 300u,
        0xE53FF800, 0xE6000003});
  Lines expect = {"dither 1", "texwin 12345", "draw_area 10 20 0 0", "draw_area 10 20 300 200",
                  "draw_offset 0 -1", "mask 1 1"};
  EXPECT_EQ(take(), expect);
  uint32_t st = gpu_read_gpustat();
  EXPECT_EQ(st & 0x7FF, 0x7FFu);       // page, semi, depth, dither, draw-to-display
  EXPECT_EQ(st & (1u << 15), 0u);      // bit 11 of E1 never disables textures
  EXPECT_EQ(st & (3u << 11), 3u << 11);  // mask bits
  GpuDrawArea a;
  gpu_get_draw_area(&a);
  EXPECT_EQ(a.left, 10);
  EXPECT_EQ(a.top, 20);
  EXPECT_EQ(a.right, 300);
  EXPECT_EQ(a.bottom, 200);
  EXPECT_EQ(a.offset_x, 0);
  EXPECT_EQ(a.offset_y, -1);
}

TEST_F(Gp0, SizeAndDrawAreaRejection) {
  send({0xE3000000, 0xE4000000 | (100u << 10) | 100u});
  take();
  // Raw x extent 1023 is drawn, 1024 is dropped.
  send({0x20000000, 0x00000000, 0x000003FF, 0x00010000});
  EXPECT_EQ(take().size(), 2u);
  send({0x20000000, 0x00000000 | 0x7C00, 0x00000000 | 0x03FF, 0x00010000});  // -1024 .. 1023
  EXPECT_TRUE(take().empty());
  // Wholly outside the drawing area: dropped; touching the edge: drawn.
  send({0x20000000, 0x00000065, 0x00000070, 0x00100065});
  EXPECT_TRUE(take().empty());
  send({0x20000000, 0x00000064, 0x00000070, 0x00100064});
  EXPECT_EQ(take().size(), 2u);
  // 16x16 rectangles skip the draw-area test, 8x8 ones do not.
  send({0x78000000, 0x01000100});
  EXPECT_EQ(take().size(), 2u);
  send({0x70000000, 0x01000100});
  EXPECT_TRUE(take().empty());
  // A rejected textured triangle still changes the texture page.
  send({0x24000000, 0, 0, 0x000003FF | 0, 0x01FF0000, 0x00000400, 0});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1FFu);
}

TEST_F(Gp0, QuadsSplitIntoTwoHalvesOrRectangles) {
  // Opaque flat quad: two triangles (P0,P1,P2) and (P2,P1,P3).
  send({0x28000010, 0x00000000, 0x00000008, 0x00080000, 0x00080008});
  Lines two = {"semi 0 0", "flat_tri 0,0 8,0 0,8 0002", "flat_tri 0,8 8,0 8,8 0002"};
  EXPECT_EQ(take(), two);
  // The same quad semi-transparent: one rectangle, so the blend is applied once.
  send({0x2A000010, 0x00000000, 0x00000008, 0x00080000, 0x00080008});
  Lines one = {"semi 1 0", "flat_rect 0 0 8 8 0002"};
  EXPECT_EQ(take(), one);
  // First half too large, second half fits: only the second half.
  send({0x28000000, 0x00000000 | 0x400 /* x = -1024 */, 0x00000008, 0x00080000, 0x00080008});
  Lines second = {"semi 0 0", "flat_tri 0,8 8,0 8,8 0000"};
  EXPECT_EQ(take(), second);
  // Textured quad with aligned texture coordinates and a 1:1 span: one sprite.
  send({0x2C808080, 0x00000000, 0x00000000, 0x00000010, 0x00000010, 0x00100000, 0x00001000,
        0x00100010, 0x00001010});
  Lines sprite = {"mod 128 128 128 0", "semi 0 0", "tex_rect 0 0 16 16 uv 0 0 clut 0 0 page 000"};
  EXPECT_EQ(take(), sprite);
  // Mirrored along x: a scaled rectangle whose U runs backwards.
  send({0x2D808080, 0x00000000, 0x0000000F, 0x00000010, 0x00100000, 0x00100000, 0x0000100F,
        0x00100010, 0x00001000});
  Lines mirrored = {"mod 128 128 128 1", "semi 0 0",
                    "tex_rect_scaled 0 0 16 16 uv 15 0 0 16 clut 0 0 page 010"};
  EXPECT_EQ(take(), mirrored);
  // Gouraud quad: colours follow their vertices.
  send({0x380000F8, 0, 0x0000F800, 0x10, 0x00F80000, 0x00100000, 0x00F8F8F8, 0x00100010});
  Lines gq = {"semi 0 0", "gouraud_tri 0,0,001F 16,0,03E0 0,16,7C00",
              "gouraud_tri 0,16,7C00 16,0,03E0 16,16,7FFF"};
  EXPECT_EQ(take(), gq);
}

TEST_F(Gp0, CpuToVramUploadWithMaskBitsAndWrap) {
  uint16_t* vram = gpu_get_vram();
  vram[5 * 1024 + 0] = 0x8123;  // protected pixel at the wrapped column 0
  send({0xE6000002});          // check mask
  take();
  // 3 x 2 at x = 1022: columns 1022, 1023, 0 of rows 4 and 5.
  send({0xA0000000, 0x000403FE, 0x00020003});
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
  send({0x00020001, 0x00040003, 0x00060005});
  EXPECT_EQ(vram[4 * 1024 + 1022], 0x0001);
  EXPECT_EQ(vram[4 * 1024 + 1023], 0x0002);
  EXPECT_EQ(vram[4 * 1024 + 0], 0x0003);
  EXPECT_EQ(vram[5 * 1024 + 1022], 0x0004);
  EXPECT_EQ(vram[5 * 1024 + 1023], 0x0005);
  EXPECT_EQ(vram[5 * 1024 + 0], 0x8123);  // mask check kept it
  Lines expect = {"upload_open 1", "transfer_in 1022 4 3 2 first 0001", "upload_open 0"};
  EXPECT_EQ(take(), expect);
  // Set mask: every pixel written gets bit 15. An odd count ends after the
  // low half of the last word; the next word is a command again.
  send({0xE6000001, 0xA0000000, 0x00000000, 0x00010001, 0xFFFF0007});
  EXPECT_EQ(vram[0], 0x8007);
  EXPECT_EQ(vram[1], 0x0000);
  send({0x60000000, 0, 0x00010001});
  EXPECT_EQ(take().back(), "flat_rect 0 0 1 1 0000");
}

TEST_F(Gp0, UploadStoppedEarlyKeepsTakingPixelData) {
  send({0xA0000000, 0x00100010, 0x00020002, 0x20002000});
  take();
  send({0x20000000});  // looks like a command, but it is pixel data
  EXPECT_EQ(take().size(), 2u);  // the commit: transfer, close
  EXPECT_EQ(gpu_get_vram()[17 * 1024 + 16], 0x0000);
  EXPECT_EQ(gpu_get_vram()[17 * 1024 + 17], 0x2000);
}

TEST_F(Gp0, Gp1CommandBufferResetAbandonsAnUpload) {
  send({0xA0000000, 0, 0x00100010, 0x11111111});
  take();
  gpu_write_gp1(0x41000000);  // bits 30-31 ignored: command 0x01
  EXPECT_EQ(take(), Lines{"upload_open 0"});
  send({0x60000000, 0, 0x00010001});
  EXPECT_EQ(take().size(), 2u);
}

TEST_F(Gp0, MonochromePolylineAndTerminator) {
  // 0x55555555 as the second word is a vertex; after two vertices it ends.
  // 0x55555555 decodes to (-683, -683): both segments touching it are more
  // than 511 lines tall and skipped, yet each end still becomes the previous point.
  send({0x4800F800, 0x00000000, 0x55555555, 0x00200010, 0x00200020, 0x55555555, 0x60000000, 0,
        0x00010001});
  Lines want = {"semi 0 0", "line 16,32 32,32 03E0", "semi 0 0",
                "flat_rect 0 0 1 1 0000"};
  EXPECT_EQ(take(), want);
}

TEST_F(Gp0, ShadedPolylineTerminatorOnlyInAColourPositionAfterASegment) {
  send({0x580000F8, 0x00000000, 0x55555555, 0x00000004, 0x0000F800, 0x00040004, 0x50005000});
  Lines want = {"semi 0 0", "shaded_line 0,0,001F 4,0,294A", "shaded_line 4,0,294A 4,4,03E0"};
  EXPECT_EQ(take(), want);
  send({0xE1000000});
  EXPECT_EQ(take().size(), 1u);  // back in command state: dither 0 through the seam
}

TEST_F(Gp0, LinkedListNodesFastPathAndRank) {
  const uint64_t words_before = gpu_get_gp0_count();
  const uint32_t node[] = {0xE1000005, 0x20000000, 0, 0x00000010, 0x00100000, 0x28000000, 0, 0x10};
  gpu_submit_gp0_node(0x80010000, 8, node);
  Lines got = take();
  // E1, the triangle (whole inside the node), then the quad's 3 words wait for more.
  Lines want = {"dither 0", "semi 0 0", "flat_tri 0,0 16,0 0,16 0000"};
  EXPECT_EQ(got, want);
  const uint32_t rest[] = {0x00100000, 0x00100010};
  gpu_submit_gp0_node(0x80010100, 2, rest);
  EXPECT_EQ(take().size(), 3u);
  uint16_t r0 = static_cast<uint16_t>(gpu_ot_rank());
  for (int i = 0; i < 65536; ++i) gpu_submit_gp0_node(0x80020000, 0, nullptr);
  EXPECT_EQ(static_cast<uint16_t>(gpu_ot_rank()), r0);
  gpu_submit_gp0_node(0x80020000, 0, nullptr);
  EXPECT_EQ(static_cast<uint16_t>(gpu_ot_rank()), static_cast<uint16_t>(r0 + 1));
  EXPECT_EQ(gpu_get_gp0_count() - words_before, 10u);
}

TEST_F(Gp0, DmaLinkedListSubmission) {
  // Two nodes: an ordering-table entry, then a node holding a fill.
  static uint32_t ram[64];
  ram[0] = 0x00000010;               // count 0, next 0x10
  ram[4] = 0x03FFFFFF;               // count 3, end
  ram[5] = 0x0200F800;
  ram[6] = 0x00000000;
  ram[7] = 0x00010010;
  auto read = [](void*, uint32_t a) { return ram[(a & 0xFF) / 4]; };
  GpuLinkedListResult res;
  ASSERT_EQ(gpu_dma_submit_linked_list(0, read, nullptr, &res), 1);
  EXPECT_EQ(res.nodes, 2u);
  EXPECT_EQ(res.words, 5u);
  EXPECT_EQ(res.reached_end, 1);
  EXPECT_EQ(res.ot_rank, 0);
  EXPECT_EQ(res.last_addr, 0x10u);
  EXPECT_EQ(take(), Lines{"fill 0 0 16 1 03E0"});
  // A list pointing at itself stops after 0x40000 nodes without an end.
  ram[0] = 0x00000000;
  ASSERT_EQ(gpu_dma_submit_linked_list(0, read, nullptr, &res), 1);
  EXPECT_EQ(res.nodes, 0x40000u);
  EXPECT_EQ(res.reached_end, 0);
}

TEST_F(Gp0, GpureadReadsVramAndInformationQueries) {
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 5; ++i) vram[7 * 1024 + 100 + i] = static_cast<uint16_t>(0x100 + i);
  send({0xC0000000, 0x00070064, 0x00010003});
  EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x01010100u);
  EXPECT_EQ(gpu_read_gpuread(), 0x01030102u);  // high half: the pixel right of the rectangle
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0u);  // latch
  send({0xE2000000 | 0x12345, 0xE5000000 | (0x7FFu << 11) | 3u});
  struct Case {
    uint32_t gp1;
    uint32_t value;
  } cases[] = {{0x10000002, 0x01012345}, {0x10000007, 2}, {0x10000006, 2}, {0x10000005, (0x7FFu << 11) | 3u},
               {0x10000008, 0}};
  for (const Case& c : cases) {
    gpu_write_gp1(c.gp1);
    EXPECT_EQ(gpu_read_gpuread(), c.value) << std::hex << c.gp1;
  }
  uint32_t x, y, w, h, f0, f1, n;
  ASSERT_EQ(gpu_get_c0_history(gpu_get_c0_count() - 1, &x, &y, &w, &h, &f0, &f1, &n), 1);
  EXPECT_EQ(x, 100u);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(f0, 0x01010100u);
}

TEST_F(Gp0, Gp1DisplayControl) {
  gpu_write_gp1(0x03000000);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 23), 0u);
  gpu_write_gp1(0x04000002);
  EXPECT_EQ((gpu_read_gpustat() >> 29) & 3, 2u);
  EXPECT_NE(gpu_read_gpustat() & (1u << 25), 0u);
  gpu_write_gp1(0x05000000 | (100u << 10) | 320u);
  gpu_write_gp1(0x06000000 | (3168u << 12) | 608u);
  gpu_write_gp1(0x07000000 | (256u << 10) | 16u);
  gpu_write_gp1(0x08000001 | 0x08);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  EXPECT_EQ(di.display_x, 320u);
  EXPECT_EQ(di.display_y, 100u);
  EXPECT_EQ(di.width, 320u);
  EXPECT_TRUE(psx_video_timing_is_pal());
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  EXPECT_EQ(take().back(), "display_mode_changed");
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
  EXPECT_FALSE(psx_video_timing_is_pal());
}

TEST_F(Gp0, DisplayStartKeepsTheLastFourFramebuffers) {
  static std::vector<uint32_t> notes;
  notes.clear();
  g_hooks.timeline_note = [](int kind, uint32_t a, uint32_t) {
    if (kind == 2) notes.push_back(a);
  };
  // Whatever was known before, five new positions leave the last four.
  for (uint32_t x : {11u, 22u, 11u, 33u, 44u, 55u, 55u}) gpu_write_gp1(0x05000000 | x);
  int fb[4];
  ASSERT_EQ(gpu_ws_framebuffers(fb), 4);
  EXPECT_EQ(fb[0], 22);
  EXPECT_EQ(fb[1], 33);
  EXPECT_EQ(fb[2], 44);
  EXPECT_EQ(fb[3], 55);
  EXPECT_EQ(notes.size(), 7u);  // a known x still notes the timeline
  g_hooks.timeline_note = nullptr;
}

TEST_F(Gp0, UnassignedCommandsAreIgnoredUnlessStrict) {
  send({0x1F000000});
  gpu_write_gp1(0x09000001);
  gpu_write_gp1(0x20000000);
  send({0x60000000, 0, 0x00010001});
  EXPECT_EQ(take().size(), 2u);
}

TEST_F(Gp0, TextureCorrectionWeightsFromPreciseDepths) {
  // Depths 100, 200, 400 for the three vertex words give weights 1, 0.5, 0.25.
  g_hooks.precision_load_word = [](uint32_t key, uint32_t, uint16_t* z) {
    const uint32_t k = (key - 0x00040000u) / 4;  // node words are keyed by RAM address
    *z = static_cast<uint16_t>(k == 1 ? 100 : (k == 3 ? 200 : 400));
    return 1;
  };
  const uint32_t tri[] = {0x24808080, 0, 0, 0x10, 0, 0x00100000, 0};
  gpu_texture_correction_set(1);
  gpu_submit_gp0_node(0x80040000 - 4, 7, tri);
  Lines got = take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2], "persp 0 0 0 0");
  EXPECT_EQ(got[3], "persp 1 1 0.5 0.25");
  // Words of unknown origin never get weights.
  for (uint32_t w : tri) {
    gpu_set_gp0_source(0xFFFFFFFF);
    gpu_write_gp0(w);
  }
  EXPECT_EQ(take()[2], "persp 0 0 0 0");
  gpu_texture_correction_set(0);
  g_hooks.precision_load_word = nullptr;
  uint64_t calls, applied, off, no_source, failed;
  gpu_texture_correction_stats(&calls, &applied, &off, &no_source, &failed);
  EXPECT_GE(applied, 1u);
  EXPECT_GE(no_source, 1u);
}

TEST_F(Gp0, DiagnosticsRecordTransfersAndShadedQuads) {
  const uint32_t a0_before = gpu_get_a0_count();
  send({0xA0000000, 0x00020001, 0x00010002, 0xBEEF1234});
  uint32_t x, y, w, h, f0, f1, n;
  if (a0_before < 128) {
    ASSERT_EQ(gpu_get_a0_history(a0_before, &x, &y, &w, &h, &f0, &f1, &n), 1);
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 2u);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(f0, 0xBEEF1234u);
  }
  EXPECT_EQ(gpu_get_a0_history(200, &x, &y, &w, &h, &f0, &f1, &n), 0);
  gpu_arm_shaded_quad_capture();
  send({0x38000010, 0, 0x00000020, 0x10, 0x00000030, 0x00100000, 0x00000040, 0x00100010});
  GpuShadedQuadCapture* cap = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&cap), 1);
  EXPECT_EQ(cap[0].x[1], 16);
  EXPECT_EQ(cap[0].colour[3], 0x40u);
  send({0x38000010, 0, 0x00000020, 0x10, 0x00000030, 0x00100000, 0x00000040, 0x00100010});
  EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 1);  // disarmed: nothing more recorded
  GpuDrawingEnvironment env;
  send({0xE1000000 | 0x2A5});
  gpu_get_drawing_environment(&env);
  EXPECT_EQ(env.mode, 0x2A5u);
  uint64_t nop, fill, draw, envc, copy;
  gpu_get_gp0_stats(&nop, &fill, &draw, &envc, &copy);
  EXPECT_GE(draw, 2u);
  EXPECT_GE(copy, 1u);
  EXPECT_GE(gpu_get_opcode_count(0x138), 2u);  // low 8 bits of the opcode
}

using Gp0Death = Gp0;

TEST_F(Gp0Death, UnknownCommandStopsEmulation) {
  EXPECT_EXIT(gpu_write_gp0(0xF0123456), ::testing::ExitedWithCode(1),
              "GPU GP0 unknown command 0xF0 \\(word 0xF0123456\\)");
}

TEST_F(Gp0Death, UnknownCommandInANodeStopsEmulation) {
  const uint32_t node[] = {0xFE000001};
  EXPECT_EXIT(gpu_submit_gp0_node(0x80000000, 1, node), ::testing::ExitedWithCode(1),
              "GPU GP0 unknown command 0xFE \\(word 0xFE000001\\)");
}

TEST_F(Gp0Death, StrictCommandsStop) {
  gpu_set_strict_commands(1);
  EXPECT_EXIT(gpu_write_gp0(0x1F000000), ::testing::ExitedWithCode(1),
              "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
  EXPECT_EXIT(gpu_write_gp1(0x09000001), ::testing::ExitedWithCode(1),
              "GPU GP1 unknown command 0x09 \\(word 0x09000001\\)");
  gpu_set_strict_commands(0);
}

}  // namespace
