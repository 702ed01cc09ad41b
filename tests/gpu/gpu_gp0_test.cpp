// GP0 state machine, drawing commands, GP1 and GPUREAD, proven through the
// exact seam calls a recording backend receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "psx_cpu.h"
#include "core/exceptions.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "recording_backend.h"
#include "../support/crash_dir.h"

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
  // Corners in any order count; a bow-tie order is still one rectangle when
  // blended, and a degenerate (zero-width) one is two triangles.
  send({0x2A000010, 0x00080008, 0x00000000, 0x00000008, 0x00080000});
  EXPECT_EQ(take(), (Lines{"semi 1 0", "flat_rect 0 0 8 8 0002"}));
  send({0x2A000010, 0x00000000, 0x00000000, 0x00080000, 0x00080000});
  EXPECT_EQ(take(), (Lines{"semi 1 0", "flat_tri 0,0 0,0 0,8 0002", "flat_tri 0,8 0,0 0,8 0002"}));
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

// Uploads of many shapes (widths odd and even, one to 33 columns; the
// rectangle wrapping round the right edge and the bottom of VRAM), with
// and without the mask bit set, the mask check on over protected pixels,
// and a command after each: pixel k of the stream lands at column
// (x + k % w) & 1023 of row (y + k / w) & 511, kept where the check finds
// bit 15, and the word after the last pixel is a command again; the same
// whether the words come one by one or as DMA blocks.
TEST_F(Gp0, UploadsOfEveryShapeLandPixelByPixel) {
  struct Case {
    uint32_t x, y, w, h, mask;  // mask: the E6 word's bits
  } cases[] = {{10, 20, 1, 3, 0},   {100, 7, 2, 2, 0},  {1020, 30, 7, 3, 0}, {500, 509, 9, 5, 1},
               {64, 64, 16, 4, 0},  {1000, 510, 33, 3, 1}, {3, 200, 5, 4, 2}, {1019, 100, 12, 2, 3},
               {40, 300, 3, 1, 0}};
  uint16_t* vram = gpu_get_vram();
  const uint32_t shapes = sizeof cases / sizeof cases[0];
  for (uint32_t run = 0; run < 3 * shapes; ++run) {
    const uint32_t via = run / shapes;
    const Case& c = cases[run % shapes];
    SCOPED_TRACE(via == 0 ? "word by word" : via == 1 ? "one block" : "blocks of 3 words");
    for (uint32_t i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<uint16_t>((i * 37) & 0x7FFF) | (i % 3 == 0 ? 0x8000 : 0);
    std::vector<uint16_t> want(vram, vram + 1024 * 512);
    const uint32_t n = c.w * c.h;
    std::vector<uint16_t> pixels(n);
    for (uint32_t k = 0; k < n; ++k) pixels[k] = static_cast<uint16_t>((k * 0x1111u + c.x) & 0xFFFF);
    for (uint32_t k = 0; k < n; ++k) {
      uint16_t& p = want[((c.y + k / c.w) & 511) * 1024 + ((c.x + k % c.w) & 1023)];
      if ((c.mask & 2) && (p & 0x8000)) continue;
      p = static_cast<uint16_t>(pixels[k] | ((c.mask & 1) ? 0x8000 : 0));
    }
    send({0xE6000000u | c.mask});
    std::vector<uint32_t> stream = {0xA0000000u, c.y << 16 | c.x, c.h << 16 | c.w};
    for (uint32_t k = 0; k < n; k += 2)
      stream.push_back(pixels[k] | (k + 1 < n ? static_cast<uint32_t>(pixels[k + 1]) << 16 : 0xABCD0000u));
    stream.push_back(0xE6000000u);
    // The same words one by one, as one block, and as blocks of 3 words.
    if (via == 0) {
      for (uint32_t w : stream) gpu_write_gp0(w);
    } else {
      const uint32_t piece = via == 1 ? static_cast<uint32_t>(stream.size()) : 3u;
      for (uint32_t i = 0; i < stream.size(); i += piece)
        gpu_dma_write_block(0x1000u + 4 * i, stream.data() + i,
                            std::min<uint32_t>(piece, static_cast<uint32_t>(stream.size()) - i));
    }
    take();
    send({0x60000000u, 0, 0x00010001u});  // a command again: drawn, VRAM untouched by the backend
    EXPECT_EQ(take().back(), "flat_rect 0 0 1 1 0000") << c.x << "," << c.y << " " << c.w << "x" << c.h;
    int wrong = 0;
    for (uint32_t i = 0; i < 1024 * 512; ++i)
      if (vram[i] != want[i] && ++wrong <= 4)
        ADD_FAILURE() << c.x << "," << c.y << " " << c.w << "x" << c.h << " mask " << c.mask << ": pixel ("
                      << i % 1024 << ", " << i / 1024 << ") is " << vram[i] << ", want " << want[i];
    EXPECT_EQ(wrong, 0);
  }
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

// While GP0 words are consumed the core's phase marker reads 4; the caller's
// phase comes back afterwards, for single words and for list nodes alike.
TEST_F(Gp0, ConsumingWordsHoldsTheExecutionPhase) {
  rec::fill_probe = [] { return g_exec_phase; };
  g_exec_phase = 1;
  send({0x0200F800, 0x00000000, 0x00010010});
  EXPECT_EQ(rec::fill_probe_seen, 4);
  EXPECT_EQ(g_exec_phase, 1);
  rec::fill_probe_seen = -1;
  g_exec_phase = 3;
  const uint32_t node[] = {0x0200F800, 0x00000000, 0x00010010};
  gpu_submit_gp0_node(0x80020000, 3, node);
  EXPECT_EQ(rec::fill_probe_seen, 4);
  EXPECT_EQ(g_exec_phase, 3);
  rec::fill_probe = nullptr;
  g_exec_phase = 0;
  EXPECT_EQ(take(), (Lines{"fill 0 0 16 1 03E0", "fill 0 0 16 1 03E0"}));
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
  uint32_t x, y, w, h, fn, sp, s1, f0, f1, n;
  ASSERT_EQ(gpu_get_c0_history(gpu_get_c0_count() - 1, &x, &y, &w, &h, &fn, &sp, &s1, &f0, &f1, &n), 1);
  EXPECT_EQ(fn, 0u);  // no dispatcher and no debug CPU in this program
  EXPECT_EQ(sp, 0u);
  EXPECT_EQ(f1, 0x01030102u);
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

TEST_F(Gp0, MoreCommandClassesAndTheirWordCounts) {
  send({0xE1000000 | 0x10A, 0xE3000000, 0xE4000000 | (100u << 10) | 100u});  // page 10, 15-bit
  take();
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    Lines expect;
  } cases[] = {
      {"shaded textured quad: halves (1,4,7) and (7,4,10)",
       {0x3E010203, 0, 0x00410201, 0x00040506, 0x10, 0x00820403, 0x00070809, 0x00100000, 0x0605,
        0x000A0B0C, 0x00100010, 0x0807},
       {"semi 1 0", "persp 0 0 0 0",
        "shaded_tex_tri 0,0,1,2,010203 16,0,3,4,040506 0,16,5,6,070809 clut 16 1 page 082 raw 0",
        "persp 0 0 0 0",
        "shaded_tex_tri 0,16,5,6,070809 16,0,3,4,040506 16,16,7,8,0A0B0C clut 16 1 page 082 raw 0"}},
      {"1x1 textured sprite skips the draw-area test",
       {0x6D808080, 0x00C800C8, 0x00000201},
       {"mod 128 128 128 1", "semi 0 0", "tex_rect 200 200 1 1 uv 1 2 clut 0 0 page 082"}},
      {"16x16 textured sprite inside", {0x7C404040, 0x00050005, 0x0000},
       {"mod 64 64 64 0", "semi 0 0", "tex_rect 5 5 16 16 uv 0 0 clut 0 0 page 082"}},
      {"16x16 textured sprite outside the area is dropped", {0x7C404040, 0x00C800C8, 0x0000}, {}},
      {"1x1 flat rectangle outside the area is dropped", {0x68000000, 0x00650000}, {}},
      {"1x1 flat rectangle on the edge", {0x68000000, 0x00640064}, {"semi 0 0", "flat_rect 100 100 1 1 0000"}},
      {"textured rectangle of width 0x400 has width 0", {0x64000000, 0, 0, 0x00010400}, {}},
      {"textured rectangle of height 0 draws nothing", {0x64000000, 0, 0, 0x00000010}, {}},
      {"parameter words that look like commands are parameters",
       {0x20000000, 0xE1000000, 0xE6000003 & 0xFFFF, 0x02000000 & 0x00FF0000},
       {"semi 0 0", "flat_tri 0,256 3,0 0,0 0000"}},
      {"semi-transparent shaded quad", {0x3A00001F, 0, 0x1F, 0x8, 0x1F, 0x00080000, 0x1F, 0x00080008},
       {"semi 1 0", "gouraud_tri 0,0,0003 8,0,0003 0,8,0003", "gouraud_tri 0,8,0003 8,0,0003 8,8,0003"}},
      {"shaded line too long is dropped", {0x50000000, 0, 0, 0x00000400}, {}},
      {"flat line outside the area is dropped", {0x40000000, 0x00C80065, 0x00C80070}, {}},
  };
  for (const Case& c : cases) {
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(take(), c.expect) << c.name;
  }
  // A0 with size fields 0 takes 1024 x 512 pixels: 262144 words. The word
  // before the last still leaves the transfer open.
  send({0xA0000000, 0, 0});
  for (int i = 0; i < 262143; ++i) gpu_write_gp0(0);
  EXPECT_EQ(take(), Lines{"upload_open 1"});
  gpu_write_gp0(0);
  EXPECT_EQ(take(), (Lines{"transfer_in 0 0 1024 512 first 0000", "upload_open 0"}));
}

TEST_F(Gp0, SeamSelectionAndOptionalSlots) {
  // Recording table as "OpenGL": the forwarder reaches every slot.
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(gr_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f), 0);
  EXPECT_EQ(gr_remembered_perspective(), 0);  // one weight not above 0
  gr_set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
  EXPECT_EQ(gr_remembered_perspective(), 1);
  gr_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0);
  EXPECT_EQ(gr_remembered_perspective(), 0);  // consumed by the next triangle
  EXPECT_EQ(take(), (Lines{"persp 1 1 0 2", "persp 1 1 0.5 2", "flat_tri 0,0 1,0 0,1 0000"}));
  gr_set_semi_transparency(1, 3);
  gr_set_texture_window(0x12345);
  EXPECT_EQ(gr_remembered_semi_transparency(), 1);
  EXPECT_EQ(gr_remembered_texture_window(), 0x12345u);
  EXPECT_EQ(gr_vram_upload_set_open(7), 0);
  EXPECT_EQ(take(), (Lines{"semi 1 3", "texwin 12345", "upload_open 1"}));
  // Any other kind selects software silently; Vulkan without a renderer
  // falls back with the message.
  ::testing::internal::CaptureStdout();
  gr_set_backend(5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_STREQ(gr_current_table()->name, "software");
  EXPECT_EQ(gr_set_dither(1), 0);
  EXPECT_EQ(gr_display_mode_changed(), 0);
  EXPECT_EQ(gr_wide_supported(), 1);
  EXPECT_EQ(gr_set_depth_triangle(1, 1, 1, 1), 0);
  ::testing::internal::CaptureStdout();
  gr_set_backend(2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tavrun: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
  EXPECT_EQ(gr_backend(), 0);
  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tavrun: renderer = opengl (recording)\n");
  EXPECT_EQ(gr_wide_supported(), 0);  // the recording table offers no wide surfaces
  EXPECT_EQ(gr_wide_dump_full(nullptr, 0, nullptr, nullptr, 0), 0);
  gr_set_backend(0);
  EXPECT_EQ(SW_BACKEND.set_dither, nullptr);
  EXPECT_EQ(SW_BACKEND.display_mode_changed, nullptr);
  EXPECT_EQ(SW_BACKEND.set_depth_triangle, nullptr);
  EXPECT_NE(SW_BACKEND.render_wide_display, nullptr);
  static_assert(sizeof(GpuBackendOps) == sizeof(void*) * 46, "a name and 45 slots");
}

int g_probe_answer[4];
std::vector<int> g_bypass_notes;

TEST_F(Gp0, TexturedSpriteQuadBecomesTrianglesWhenEveryVertexIsPrecise) {
  g_hooks.pgxp_probe_precise_vertex = [](uint32_t addr, uint32_t, int, int) {
    return g_probe_answer[((addr - 0x00050000u) / 4 - 1) / 2];
  };
  g_hooks.pgxp_note_rect_bypass = [](int all) { g_bypass_notes.push_back(all); };
  g_bypass_notes.clear();
  const uint32_t quad[] = {0x2C808080, 0x00000000, 0x00000000, 0x00000010, 0x00000010,
                           0x00100000, 0x00001000, 0x00100010, 0x00001010};
  auto draw = [&] { gpu_submit_gp0_node(0x80050000 - 4, 9, quad); };
  gpu_texture_correction_set(1);
  for (int& a : g_probe_answer) a = 2;
  draw();
  Lines got = take();
  ASSERT_EQ(got.size(), 6u);  // mod, semi, then (persp, tex_tri) twice
  EXPECT_EQ(got[3], "tex_tri 0,0,0,0 16,0,16,0 0,16,0,16 clut 0 0 page 000");
  EXPECT_EQ(got[5], "tex_tri 0,16,0,16 16,0,16,0 16,16,16,16 clut 0 0 page 000");
  g_probe_answer[2] = 1;  // three of four: still a sprite
  draw();
  EXPECT_EQ(take().back(), "tex_rect 0 0 16 16 uv 0 0 clut 0 0 page 000");
  EXPECT_EQ(g_bypass_notes, (std::vector<int>{1, 0}));
  gpu_texture_correction_set(0);  // no correction: no probe, a sprite
  for (int& a : g_probe_answer) a = 2;
  draw();
  EXPECT_EQ(take().back(), "tex_rect 0 0 16 16 uv 0 0 clut 0 0 page 000");
  EXPECT_EQ(g_bypass_notes.size(), 2u);
  g_hooks.pgxp_probe_precise_vertex = nullptr;
  g_hooks.pgxp_note_rect_bypass = nullptr;
}

int g_bank = 0, g_bank_bind_ok = 0;
std::vector<int> g_bank_calls;

TEST_F(Gp0, ModTextureBankOfAShadedTexturedTriangle) {
  g_hooks.mod_texture_packet_bank = [](uint32_t, const uint32_t*, int count) { return count == 9 ? g_bank : -1; };
  g_hooks.gl_select_texture_bank = [](int bank) {
    g_bank_calls.push_back(bank);
    return (bank == 0 || g_bank_bind_ok) ? 1 : 0;
  };
  g_hooks.mod_texture_packet_precision = [](uint32_t, float w[3], float p[6]) {
    w[0] = 1, w[1] = 0.5f, w[2] = 0.25f;
    const float pos[6] = {0.5f, 0, 16, 0, 0, 16.25f};
    for (int i = 0; i < 6; ++i) p[i] = pos[i];
    return 1;
  };
  g_bank_calls.clear();
  send({0xE3000000, 0xE4000000 | (100u << 10) | 100u, 0xE5000000 | 2u});  // offset x 2
  take();
  const std::vector<uint32_t> tri = {0x34808080, 0, 0, 0x808080, 0x10, 0, 0x808080, 0x00100000, 0};
  g_bank = 3;
  g_bank_bind_ok = 0;
  for (uint32_t w : tri) gpu_write_gp0(w);
  EXPECT_TRUE(take().empty());  // the bank could not be bound: not drawn
  g_bank_bind_ok = 1;
  for (uint32_t w : tri) gpu_write_gp0(w);
  Lines want = {"semi 0 0", "persp 0 0 0 0", "precise 1", "persp 1 1 0.5 0.25",
                "shaded_tex_tri 2,0,0,0,808080 18,0,0,0,808080 2,16,0,0,808080 clut 0 0 page 000 raw 0"};
  EXPECT_EQ(take(), want);
  EXPECT_EQ(g_bank_calls, (std::vector<int>{3, 3, 0}));
  g_bank = 0;  // no bank: drawn normally, nothing bound
  for (uint32_t w : tri) gpu_write_gp0(w);
  EXPECT_EQ(take().size(), 3u);
  EXPECT_EQ(g_bank_calls.size(), 3u);
  // On the software renderer a bank means the triangle is not drawn.
  gr_set_backend(0);
  gr_init(gpu_get_vram());  // bind the software raster to the GPU's VRAM
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 16; ++i) vram[i] = 0x7FFF;  // 4-bit texels and CLUT: all white
  const auto sw_tri = {0x35FFFFFFu, 0u, 0u, 0xFFFFFFu, 0x10u, 0u, 0xFFFFFFu, 0x00100000u, 0u};
  g_bank = 3;
  for (uint32_t w : sw_tri) gpu_write_gp0(w);
  EXPECT_EQ(vram[5 * 1024 + 4], 0);
  EXPECT_EQ(g_bank_calls.size(), 3u);
  g_bank = 0;
  for (uint32_t w : sw_tri) gpu_write_gp0(w);
  EXPECT_EQ(vram[5 * 1024 + 4], 0x7FFF);
  g_hooks.mod_texture_packet_bank = nullptr;
  g_hooks.gl_select_texture_bank = nullptr;
  g_hooks.mod_texture_packet_precision = nullptr;
}

TEST_F(Gp0, TransferHistoriesKeepTheGuestContext) {
  static CPUState cpu{};
  cpu.gpr[29] = 0x801FFF00;
  cpu.gpr[31] = 0x80012345;
  cpu.gpr[17] = 0x11;
  cpu.gpr[18] = 0x22;
  cpu.gpr[4] = 0x44;
  cpu.gpr[5] = 0x55;
  debug_server_set_cpu(&cpu);
  g_debug_current_func_addr = 0x80034560;
  s_frame_count = 77;
  const uint32_t a0_index = gpu_get_a0_count();
  send({0xA0000000, 0, 0x00010001, 0});
  uint32_t fn = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stack[10];
  if (a0_index < 128) {
    ASSERT_EQ(gpu_get_a0_extra(a0_index, &fn, &sp, &ra, &s1, stack), 1);
    EXPECT_EQ(fn, 0x80034560u);
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(ra, 0x80012345u);
    EXPECT_EQ(s1, 0x11u);
    EXPECT_EQ(stack[0], 0u);  // no guest RAM in this program
    ASSERT_EQ(gpu_get_a0_src(a0_index, &s2, &a0, &a1, &frame), 1);
    EXPECT_EQ(s2, 0x22u);
    EXPECT_EQ(a0, 0x44u);
    EXPECT_EQ(a1, 0x55u);
    EXPECT_EQ(frame, 77u);
  }
  EXPECT_EQ(gpu_get_a0_extra(gpu_get_a0_count(), &fn, &sp, &ra, &s1, stack), 0);
  EXPECT_EQ(gpu_get_a0_src(static_cast<uint32_t>(-1), &s2, &a0, &a1, &frame), 0);
  // 300 more VRAM-to-CPU transfers: the ring keeps the last 256, oldest
  // first, so entry 0 is transfer 44 of these.
  const uint64_t total = gpu_get_c0_total();
  for (uint32_t j = 0; j < 300; ++j) {
    s_frame_count = 1000 + j;
    send({0xC0000000, j, 0x00010001});
  }
  gpu_read_gpuread();
  EXPECT_EQ(gpu_get_c0_total(), total + 300);
  EXPECT_EQ(gpu_get_c0_count(), 256u);
  uint32_t x, y, w, h, r0, r1, n;
  ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &fn, &sp, &s1, &r0, &r1, &n), 1);
  EXPECT_EQ(x, 44u);
  EXPECT_EQ(fn, 0x80034560u);
  EXPECT_EQ(sp, 0x801FFF00u);
  EXPECT_EQ(s1, 0x11u);
  EXPECT_EQ(gpu_get_c0_frame(0), 1044u);
  ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &fn, &sp, &s1, &r0, &r1, &n), 1);
  EXPECT_EQ(x, 299u);
  EXPECT_EQ(n, 1u);  // the one GPUREAD after the last transfer
  EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &fn, &sp, &s1, &r0, &r1, &n), 0);
  EXPECT_EQ(gpu_get_c0_frame(256), 0u);
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12);
  EXPECT_EQ(gpu_gp0_ring_dump_frame(0, nullptr, 0), 0);
  debug_server_set_cpu(nullptr);
  g_debug_current_func_addr = 0;
  s_frame_count = 0;
}

using Gp0Death = Gp0;

TEST_F(Gp0Death, UnknownCommandStopsEmulation) {
  CrashDir dir;
  EXPECT_EXIT((dir.enter(), gpu_write_gp0(0xF0123456)), ::testing::ExitedWithCode(1),
              "GPU GP0 unknown command 0xF0 \\(word 0xF0123456\\)");
}

TEST_F(Gp0Death, UnknownCommandInANodeStopsEmulation) {
  const uint32_t node[] = {0xFE000001};
  CrashDir dir;
  EXPECT_EXIT((dir.enter(), gpu_submit_gp0_node(0x80000000, 1, node)), ::testing::ExitedWithCode(1),
              "GPU GP0 unknown command 0xFE \\(word 0xFE000001\\)");
}

TEST_F(Gp0Death, StrictCommandsStop) {
  gpu_set_strict_commands(1);
  CrashDir dir;
  EXPECT_EXIT((dir.enter(), gpu_write_gp0(0x1F000000)), ::testing::ExitedWithCode(1),
              "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
  EXPECT_EXIT((dir.enter(), gpu_write_gp1(0x09000001)), ::testing::ExitedWithCode(1),
              "GPU GP1 unknown command 0x09 \\(word 0x09000001\\)");
  gpu_set_strict_commands(0);
}

}  // namespace
