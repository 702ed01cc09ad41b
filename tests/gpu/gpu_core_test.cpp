// GPU state and status registers, display geometry, 24-bit display, vblank,
// video timing, dirty rows, the snapshot and the screen-colour table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/color_lut.h"

namespace {

std::vector<std::string> g_events;
uint64_t g_since_vblank = 0;
int g_netplay = 0, g_in_exception = 0, g_mdec = 0;
uint32_t g_resume_pc = 0;

GpuHostHooks make_hooks() {
  GpuHostHooks h{};
  h.irq_raise = [](int line, int detail) {
    g_events.push_back("irq " + std::to_string(line) + " " + std::to_string(detail));
    return 0;
  };
  h.mods_on_vblank = [] { g_events.push_back("mods"); };
  h.cycles_since_vblank = [] { return g_since_vblank; };
  h.netplay_active = [] { return g_netplay; };
  h.in_exception = [] { return g_in_exception; };
  h.compiled_irq_resume_pc = [] { return g_resume_pc; };
  h.mdec_recently_active = [](int) { return g_mdec; };
  return h;
}
GpuHostHooks g_hooks = make_hooks();

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    gpu_set_host_hooks(&g_hooks);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
    g_events.clear();
    g_since_vblank = 0;
    g_netplay = g_in_exception = g_mdec = 0;
    g_resume_pc = 0;
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    gpu_set_host_hooks(nullptr);
  }
};

TEST_F(Core, ResetState) {
  EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
  uint32_t x1, x2;
  int y1, y2, h1, h2;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
  EXPECT_EQ(x1, 512u);
  EXPECT_EQ(x2, 3072u);
  EXPECT_EQ(y1, 16);
  EXPECT_EQ(y2, 256);
  // GP1 reset keeps VRAM; the power-on standard is applied by gpu_init only.
  gpu_get_vram()[123] = 0x1234;
  gpu_set_power_on_video_mode(1);
  gpu_write_gp1(0);
  EXPECT_EQ(gpu_get_vram()[123], 0x1234);
  EXPECT_EQ(psx_video_timing_is_pal(), 0);
  gpu_init();
  EXPECT_EQ(gpu_get_vram()[123], 0);
  EXPECT_EQ(psx_video_timing_is_pal(), 1);
  EXPECT_NE(gpu_read_gpustat() & (1u << 20), 0u);
}

TEST_F(Core, VideoTiming) {
  struct Case {
    int pal;
    uint32_t vblank, hblank, lines;
  } cases[] = {{1, 677376, 2157, 314}, {0, 564480, 2146, 263}};
  for (const Case& c : cases) {
    uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(c.pal * 7), 1);  // any nonzero value means PAL
    EXPECT_EQ(psx_video_timing_set_pal(c.pal), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(g_psx_vblank_cycles, c.vblank);
    EXPECT_EQ(g_psx_hblank_cycles, c.hblank);
    EXPECT_EQ(g_psx_lines_per_frame, c.lines);
  }
}

TEST_F(Core, DisplayGeometry) {
  struct Case {
    const char* name;
    uint32_t mode, hrange, vrange;
    uint32_t width, height, frame, pad, crop;
    int offset;
  } cases[] = {
      {"reset", 0x08000000, (3072u << 12) | 512, (256u << 10) | 16, 256, 240, 240, 0, 0, 0},
      {"320 mode", 0x08000001, (3168u << 12) | 608, (256u << 10) | 16, 320, 240, 240, 0, 0, 0},
      {"narrow", 0x08000000, (520u << 12) | 512, (256u << 10) | 16, 4, 240, 240, 0, 0, 0},
      {"wide", 0x08000003, (3800u << 12) | 0, (256u << 10) | 16, 640, 240, 240, 0, 0, 0},
      {"PAL", 0x08000008, (3072u << 12) | 512, (308u << 10) | 20, 256, 288, 288, 0, 0, 1},
      {"NTSC interlaced", 0x08000024, (3072u << 12) | 512, (256u << 10) | 16, 256, 480, 480, 0, 0, 0},
      {"NTSC interlaced clamps", 0x08000024, (3072u << 12) | 512, (300u << 10) | 0, 256, 480, 480, 0, 0, 0},
      {"PAL interlaced", 0x0800002C, (3072u << 12) | 512, (308u << 10) | 20, 256, 512, 512, 0, 0, 2},
      {"24-bit", 0x08000010, (3072u << 12) | 512, (240u << 10) | 40, 256, 200, 240, 24, 0, 4},
      {"24-bit cut", 0x08000010, (3072u << 12) | 512, (200u << 10) | 0, 256, 184, 240, 0, 16, -28},
      {"empty range", 0x08000008, (3072u << 12) | 512, (100u << 10) | 100, 256, 240, 240, 0, 0, 0},
  };
  for (const Case& c : cases) {
    gpu_write_gp1(c.mode);
    gpu_write_gp1(0x06000000 | c.hrange);
    gpu_write_gp1(0x07000000 | c.vrange);
    GpuDisplayInfo di;
    int ret = gpu_get_display_info(&di);
    EXPECT_EQ(di.width, c.width) << c.name;
    EXPECT_EQ(di.height, c.height) << c.name;
    EXPECT_EQ(di.frame_height, c.frame) << c.name;
    EXPECT_EQ(di.top_pad, c.pad) << c.name;
    EXPECT_EQ(di.top_crop, c.crop) << c.name;
    EXPECT_EQ(di.screen_offset_y, c.offset) << c.name;
    EXPECT_EQ(ret, c.offset) << c.name;
    EXPECT_EQ(di.disabled, 1u) << c.name;
  }
}

TEST_F(Core, VblankOrderAndInterlaceField) {
  static int calls;
  calls = 0;
  gpu_set_vblank_callback([] {
    g_events.push_back("callback");
    ++calls;
  });
  gpu_vblank_tick();
  std::vector<std::string> want = {"mods", "irq 0 0", "callback"};
  EXPECT_EQ(g_events, want);
  // Interlace off: the field keeps what GP1 gave it (0). On: the inverse of lcf.
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);
  gpu_write_gp1(0x08000020);
  for (int i = 0; i < 4; ++i) {
    gpu_vblank_tick();
    uint32_t st = gpu_read_gpustat();
    EXPECT_EQ((st >> 13) & 1, ((st >> 31) & 1) ^ 1) << i;
    EXPECT_EQ((st >> 31) & 1, static_cast<uint32_t>(i & 1)) << i;  // lcf toggles every vblank
  }
  EXPECT_EQ(calls, 5);
}

TEST_F(Core, InterlacedOddLineBitWaitsForTheVisibleLines) {
  // Bit 31 reads the field only from L - visible lines into the frame.
  struct Case {
    const char* name;
    uint32_t mode, vrange;
    uint64_t lines_before, cycles, per_frame;
  } cases[] = {
      {"NTSC 16..256", 0x08000024, (256u << 10) | 16, 23, 564480, 263},
      {"PAL 20..308", 0x0800002C, (308u << 10) | 20, 26, 677376, 314},
      {"NTSC 0..400 clamps to the frame", 0x08000024, (400u << 10) | 0, 0, 564480, 263},
  };
  for (const Case& c : cases) {
    gpu_init();
    gpu_write_gp1(c.mode);
    gpu_write_gp1(0x07000000 | c.vrange);
    gpu_vblank_tick();  // lcf = 1
    const uint64_t boundary = (c.lines_before * c.cycles + c.per_frame - 1) / c.per_frame;
    if (boundary > 0) {
      g_since_vblank = boundary - 1;
      EXPECT_EQ(gpu_read_gpustat() >> 31, 0u) << c.name;
    }
    g_since_vblank = boundary;
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u) << c.name;
  }
  // Outside 480-line interlace the bit is the field flag at once.
  gpu_init();
  gpu_write_gp1(0x08000020);  // interlace on, 240 lines
  gpu_vblank_tick();
  g_since_vblank = 0;
  EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
}

TEST_F(Core, DeferredPresentUnderNetplay) {
  static int calls;
  calls = 0;
  gpu_set_vblank_callback([] { ++calls; });
  g_netplay = 1;
  gpu_vblank_tick();
  gpu_vblank_tick();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  g_in_exception = 1;
  EXPECT_NE(gpu_vblank_flush_present(), 0);
  g_in_exception = 0;
  g_resume_pc = 0x8006CD54;
  EXPECT_NE(gpu_vblank_flush_present(), 0);
  EXPECT_EQ(calls, 0);
  g_resume_pc = 0x80010000;
  EXPECT_EQ(gpu_vblank_flush_present(), 0);
  EXPECT_EQ(calls, 1);  // two vblanks, one present
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  gpu_vblank_tick();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(calls, 1);
}

TEST_F(Core, DrawOffsetStatisticsPerFrame) {
  gpu_write_gp0(0xE5000000 | (3u << 11));
  gpu_write_gp0(0xE5000000 | (0x7FEu << 11));  // y = -2
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_cnt_last, 2u);
  EXPECT_EQ(g_doff_min_last, -2);
  EXPECT_EQ(g_doff_max_last, 3);
  gpu_vblank_tick();  // no offset commands: the previous frame's values stay
  EXPECT_EQ(g_doff_cnt_last, 2u);
  EXPECT_EQ(g_doff_min_last, -2);
}

TEST_F(Core, PollingWithoutTheSwitchChangesNothing) {
  uint32_t st = gpu_read_gpustat();
  for (int i = 0; i < 5000; ++i) gpu_read_gpustat();
  EXPECT_EQ(gpu_read_gpustat(), st);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(g_pollhack_vblank_count, 0u);
}

// The switch is read once per process, so this runs in a fresh child.
TEST_F(Core, PollingWithTheSwitchFakesAVblankEvery1000Reads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_POLLHACK_VBLANK", "1", 1);
        gpu_init();
        g_events.clear();
        const uint32_t before = gpu_read_gpustat();  // read 1
        for (int i = 2; i < 1000; ++i) gpu_read_gpustat();
        bool quiet = g_events.empty() && g_pollhack_vblank_count == 0;
        const uint32_t after = gpu_read_gpustat();  // read 1000
        bool fired = g_pollhack_vblank_count == 1 && g_events.size() == 1 && g_events[0] == "irq 0 0" &&
                     ((before ^ after) >> 31) == 1;
        std::exit(quiet && fired ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Core, TwentyFourBitStaging) {
  gpu_write_gp1(0x08000010);
  EXPECT_EQ(gpu_display_is_depth24(), 1);
  // Upload span: 240 columns cover 160 24-bit pixels; 1 column covers none.
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0);
  gpu_write_gp0(0x000100F0);  // 240 x 1
  for (int i = 0; i < 120; ++i) gpu_write_gp0(0);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 160u);
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
  // A row starting at x 1020 has 2 whole pixels, at 1023 none.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(gpu_get_vram());
  bytes[2040] = 0x11, bytes[2041] = 0x22, bytes[2042] = 0x33;
  GpuDisplayInfo di{};
  di.display_x = 1020;
  di.depth24 = 1;
  uint32_t row[4];
  gpu_depth24_present_row(&di, 0, row, 4);
  EXPECT_EQ(row[0], 0xFF112233u);
  EXPECT_EQ(row[2], 0xFF000000u);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&di, 0, 0, &r, &g, &b);
  EXPECT_EQ(r, 0x11);
  EXPECT_EQ(b, 0x33);
  EXPECT_EQ(gpu_display_pixel_argb(&di, 2, 0), 0xFF000000u);  // beyond the row
  // While an FMV streams, rows not uploaded since it began are black.
  g_mdec = 1;
  gpu_depth24_present_row(&di, 0, row, 1);
  EXPECT_EQ(row[0], 0xFF000000u);
  // A changed vertical range holds three presents; uploads then don't widen the span.
  gpu_write_gp1(0x07000000 | (256u << 10) | 16);
  gpu_write_gp1(0x07000000 | (200u << 10) | 16);
  int skips = 0;
  for (int i = 0; i < 5; ++i) {
    gpu_vblank_tick();
    skips += gpu_depth24_present_hold_tick();
    if (i == 0) {
      gpu_write_gp0(0xA0000000);
      gpu_write_gp0(0);
      gpu_write_gp0(0x00010002);
      gpu_write_gp0(0);
      EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
    }
  }
  EXPECT_EQ(skips, 3);
}

TEST_F(Core, FifteenBitDisplayPixels) {
  GpuDisplayInfo di{};
  di.display_x = 1023;
  gpu_get_vram()[1023] = 0x7FFF;
  gpu_get_vram()[0] = 0x0421;
  EXPECT_EQ(gpu_display_pixel_argb(&di, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(gpu_display_pixel_argb(&di, 1, 0), 0xFF080808u);  // wraps to column 0
}

TEST_F(Core, DirtyRows) {
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);  // off: everything dirty
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_set_tracking(1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  gpu_vram_dirty_mark_rect(0, 510, 10, 4);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
  const uint64_t* m = gpu_vram_dirty_mask();
  EXPECT_EQ(m[0], 3ull);
  EXPECT_EQ(m[7], 3ull << 62);
  // Drawing marks the rows it writes: a triangle over rows 100..103, a CPU upload row 7.
  gpu_vram_dirty_clear();
  gpu_write_gp0(0xE4000000 | (511u << 10) | 1023u);
  gpu_write_gp0(0x20FFFFFF);
  gpu_write_gp0(0x00640000);
  gpu_write_gp0(0x00640004);
  gpu_write_gp0(0x00680000);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x00070000);
  gpu_write_gp0(0x00010002);
  gpu_write_gp0(0x7FFF7FFF);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 5);
  // A primitive's rows are marked as one range, also across a word of the
  // mask and past the bottom row; each case's rows by hand.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<int> rows;
  } cases[] = {
      {"flat rectangle over rows 200..202", {0x60FFFFFF, (200u << 16) | 10u, (3u << 16) | 16u}, {200, 201, 202}},
      {"flat rectangle over rows 62..65", {0x60FFFFFF, (62u << 16) | 10u, (4u << 16) | 16u}, {62, 63, 64, 65}},
      {"8x8 sprite over rows 300..307", {0x70FFFFFF, (300u << 16) | 40u}, {300, 301, 302, 303, 304, 305, 306, 307}},
      {"upload of 2x4 pixels from row 510", {0xA0000000, (510u << 16) | 0u, (4u << 16) | 2u, 1, 2, 3, 4}, {510, 511, 0, 1}},
  };
  for (const Case& c : cases) {
    gpu_vram_dirty_clear();
    for (uint32_t w : c.words) gpu_write_gp0(w);
    uint64_t want[8] = {};
    for (int r : c.rows) want[r / 64] |= 1ull << (r % 64);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_vram_dirty_mask()[i], want[i]) << c.what << ", word " << i;
  }
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST_F(Core, SnapshotRoundTripAndRefusal) {
  gpu_write_gp1(0x05000000 | (16u << 10) | 64);
  gpu_write_gp1(0x08000010);
  gpu_write_gp0(0xE1000234);
  gpu_write_gp0(0x28FFFFFF);  // a quad left half collected
  std::vector<uint8_t> blob(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(blob.data(), blob.size()), blob.size());
  EXPECT_EQ(gpu_snapshot_write(blob.data(), blob.size() - 1), 0u);
  const uint32_t st = gpu_read_gpustat();
  gpu_write_gp1(0);
  ASSERT_NE(gpu_read_gpustat(), st);
  // Truncated and corrupted blobs change nothing.
  const uint32_t reset_st = gpu_read_gpustat();
  EXPECT_EQ(gpu_snapshot_read(blob.data(), blob.size() - 1), 0);
  std::vector<uint8_t> bad = blob;
  bad[35 * 4] = 9;  // gp0_state (the 36th word) out of range
  EXPECT_EQ(gpu_snapshot_validate(bad.data(), bad.size()), 0);
  EXPECT_EQ(gpu_snapshot_read(bad.data(), bad.size()), 0);
  EXPECT_EQ(gpu_read_gpustat(), reset_st);
  ASSERT_EQ(gpu_snapshot_read(blob.data(), blob.size()), 1);
  EXPECT_EQ(gpu_read_gpustat(), st);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  EXPECT_EQ(di.display_x, 64u);
  EXPECT_EQ(di.display_y, 16u);
  // The restored decoder finishes the quad with the next four words.
  gpu_write_gp0(0);
  gpu_write_gp0(0x4);
  gpu_write_gp0(0x00040000);
  gpu_write_gp0(0x00040004);
  EXPECT_EQ(gpu_get_vram()[0], 0x7FFF);
}

// A state saved in the middle of an upload resumes that upload; its data
// words belong to no entry of the upload history, least of all to the
// upload that was being recorded when the state was loaded.
TEST_F(Core, RestoredUploadFeedsNoOtherHistoryEntry) {
  ASSERT_LT(gpu_get_a0_count() + 2, 128u);
  for (uint32_t w : {0xA0000000u, 0u, 0x00020002u, 0x11111111u}) gpu_write_gp0(w);  // one of two words
  std::vector<uint8_t> blob(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(blob.data(), blob.size()), blob.size());
  gpu_write_gp0(0x22222222u);
  for (uint32_t w : {0xA0000000u, 0x00100010u, 0x00020002u, 0x33333333u}) gpu_write_gp0(w);  // one of two
  const uint32_t b = gpu_get_a0_count() - 1;
  ASSERT_EQ(gpu_snapshot_read(blob.data(), blob.size()), 1);
  gpu_write_gp0(0x44444444u);  // ends the restored upload
  uint32_t x, y, w, h, f0, f1, n;
  ASSERT_EQ(gpu_get_a0_history(b, &x, &y, &w, &h, &f0, &f1, &n), 1);
  EXPECT_EQ(x, 0x10u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(f1, 0u);
  EXPECT_EQ(gpu_get_vram()[1024 + 1], 0x4444);  // the restored upload's last pixel
}

// FNV-1a over bytes, as a model of the state hash.
uint64_t fnv(const std::vector<uint8_t>& b, uint64_t h = 0x14650FB0739D0383ull) {
  for (uint8_t x : b) h = (h ^ x) * 0x100000001B3ull;
  return h;
}

// A render pass's checkpoint: the state after a second view's commands goes
// back to the checkpoint exactly once; the state hash is FNV-1a over the
// stream folded with the status poll count, so two states differing only
// in that count differ.
TEST_F(Core, PassCheckpointRestoresOnceAndHashesTheStream) {
  gpu_write_gp1(0x05000000 | (16u << 10) | 64);
  gpu_write_gp0(0xE1000234);
  gpu_write_gp0(0xE3000401);  // draw area top-left
  std::vector<uint8_t> blob(gpu_snapshot_bytes());
  ASSERT_EQ(blob.size(), 360u);
  ASSERT_EQ(gpu_snapshot_write(blob.data(), blob.size()), blob.size());
  const uint64_t h = gpu_pass_state_hash();
  EXPECT_EQ(h, (fnv(blob) ^ 0u) * 0x100000001B3ull);  // no status read since the reset
  gpu_read_gpustat();
  EXPECT_EQ(gpu_pass_state_hash(), (fnv(blob) ^ 1u) * 0x100000001B3ull);
  EXPECT_NE(gpu_pass_state_hash(), h);

  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  const uint32_t st = gpu_read_gpustat();
  gpu_write_gp1(0x05000000 | (100u << 10) | 200);  // the pass moves the display
  gpu_write_gp0(0xE1000000);
  gpu_write_gp0(0x28FFFFFF);  // and leaves a command half collected
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_read_gpustat(), st);
  std::vector<uint8_t> after(blob.size());
  ASSERT_EQ(gpu_snapshot_write(after.data(), after.size()), after.size());
  EXPECT_EQ(after, blob);
  // Empty now: a second restore changes nothing.
  gpu_write_gp1(0x05000000 | (100u << 10) | 200);
  gpu_pass_checkpoint_restore();
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  EXPECT_EQ(di.display_x, 200u);
}

// The readable dump: " name value" in lower-case hex without leading zeros,
// a drawing offset of -1 as ffffffff, the command buffer word by word, one
// line, cut to the buffer and always terminated.
TEST_F(Core, CosimDumpNamesEveryFieldOnOneLine) {
  gpu_write_gp0(0xE5000000 | 0x7FF | (0x7FFu << 11));  // offset -1, -1
  gpu_write_gp0(0x28ABCDEF);                          // first word of a quad
  char text[4096];
  gpu_cosim_dump(text, sizeof text);
  const std::string d(text);
  EXPECT_EQ(d.rfind(" texpage_x 0 texpage_y 0 ", 0), 0u) << d;
  EXPECT_NE(d.find(" draw_offset_x ffffffff draw_offset_y ffffffff "), std::string::npos) << d;
  EXPECT_NE(d.find(" gp0_state 1 gp0_cmd_buf0 28abcdef gp0_cmd_buf1 00000000"), std::string::npos) << d;
  EXPECT_NE(d.find(" gp0_cmd_buf15 00000000 gp0_words_collected 1 gp0_words_needed 5 "), std::string::npos) << d;
  ASSERT_GT(d.size(), 17u);
  EXPECT_EQ(d.substr(d.size() - 17), " vram_read_row 0\n") << d;
  EXPECT_EQ(d.find("d24"), std::string::npos);
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1);
  char small[12];
  gpu_cosim_dump(small, sizeof small);
  EXPECT_STREQ(small, " texpage_x ");
  char one[1] = {'x'};
  gpu_cosim_dump(one, 1);
  EXPECT_EQ(one[0], 0);
  gpu_cosim_dump(nullptr, 10);
}

TEST_F(Core, PreciseGeometrySwitchesRederiveThePgxpEnable) {
  static int enabled, tracking, scopes;
  enabled = tracking = -1;
  scopes = 0;
  GpuHostHooks h = make_hooks();
  h.pgxp_set_enabled = [](int on) { enabled = on; };
  h.pgxp_set_projection_tracking = [](int on) { tracking = on; };
  h.pgxp_projective_scope_begin = [](void**) { return ++scopes, 1; };
  h.pgxp_projective_scope_end = [](void**) { --scopes; };
  h.render_pass_active = [] { return 1; };
  gpu_set_host_hooks(&h);
  gpu_texture_correction_set(1);
  EXPECT_EQ(enabled, 1);
  gpu_texture_correction_set(0);
  EXPECT_EQ(enabled, 0);
  psx_mod_set_native_wide_projection_correction(1);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(tracking, 1);
  psx_mod_set_native_wide_projection_correction(0);
  EXPECT_EQ(tracking, 0);
  // Projective scope: nothing to open while off; once on, one scope.
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(scopes, 0);
  psx_mod_set_render_projective(1);
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(scopes, 1);
  EXPECT_EQ(gpu_render_projective_enabled(), 1);
  gpu_render_projective_end();
  EXPECT_EQ(scopes, 0);
  EXPECT_EQ(gpu_render_projective_enabled(), 0);
  psx_mod_set_render_projective(0);
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
  gpu_set_host_hooks(&g_hooks);
}

TEST_F(Core, ScreenColourTables) {
  int k = 7;
  EXPECT_EQ(screen_kind_from_name("CRT", &k), 0);
  EXPECT_EQ(k, 7);
  EXPECT_EQ(screen_kind_from_name("composite", &k), 1);
  EXPECT_EQ(k, 2);
  ColorLut* raw = color_lut_create(nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(raw), 1);
  uint8_t r, g, b;
  color_lut_map555(raw, 0x7FFF, &r, &g, &b);
  EXPECT_EQ(r + g + b, 3 * 255);
  color_lut_map555(raw, 0x0001, &r, &g, &b);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(g, 0);
  color_lut_destroy(raw);
  struct Case {
    int kind;
    uint8_t black;
  } cases[] = {{1, 13}, {2, 29}, {3, 7}};
  for (const Case& c : cases) {
    ColorLutConfig cfg{c.kind, -1.0, 0};
    ColorLut* lut = color_lut_create(&cfg);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    color_lut_map555(lut, 0x8000, &r, &g, &b);
    EXPECT_EQ(r, c.black) << c.kind;
    EXPECT_EQ(g, c.black) << c.kind;
    EXPECT_EQ(b, c.black) << c.kind;
    color_lut_map555(lut, 0x7FFF, &r, &g, &b);
    EXPECT_GT(r, 200) << c.kind;
    color_lut_destroy(lut);
  }
}

}  // namespace
