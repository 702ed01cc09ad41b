// The renderer seam's texture-replacement hooks: which VRAM traffic reaches
// the session (or the backend's note slot), with what, and when nothing
// does. The backend is the recording table with a real drawing area.
#include <gtest/gtest.h>

#include "recording_backend.h"

namespace {

// Every hook and the note slot append here, so one vector holds the order of calls across all of
// them. Backend calls go to the separate rec::log().
std::vector<std::string> g_hd;
// Read by the hook lambdas on each call, so a test can switch the session or dumping on after
// use() has run.
int g_active = 0, g_dump = 0;

// Formats into 160 bytes; vsnprintf cuts longer text off, so an expected line must stay under that
// length.
void hd_log(const char* fmt, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_hd.emplace_back(buf);
}

// Both corners are inclusive: a rectangle from x 490, 20 wide, keeps columns 490 to 500, which is
// 11.
void area(int* x1, int* y1, int* x2, int* y2) { *x1 = 10, *y1 = 10, *x2 = 500, *y2 = 400; }
void note(int kind, int x, int y, int w, int h, int sx, int sy) { hd_log("note %d %d %d %d %d %d %d", kind, x, y, w, h, sx, sy); }

// Copies the recording table and overrides two slots. A null hd_texture_note makes the events go
// to the session hooks; a filled one takes them instead.
GpuBackendOps make_table(bool with_note) {
  GpuBackendOps t = rec::kTable;
  t.get_draw_area = area;
  t.hd_texture_note = with_note ? note : nullptr;
  return t;
}
GpuBackendOps g_plain = make_table(false), g_noting = make_table(true);
const GpuBackendOps* g_table = &g_plain;

// The lambdas capture nothing, so they convert to plain function pointers; both backend getters
// return whatever g_table points at when called.
GpuHostHooks make_hooks() {
  GpuHostHooks h{};
  h.gl_backend_get = [] { return g_table; };
  h.vk_backend_get = [] { return g_table; };
  h.hd_textures_active = [] { return g_active; };
  h.hd_textures_dump_enabled = [] { return g_dump; };
  h.hd_textures_begin_upload = [](unsigned x, unsigned y, int w, int hh) { hd_log("begin_upload %u %u %d %d", x, y, w, hh); };
  h.hd_textures_track_upload = [](unsigned x, unsigned y, unsigned w, unsigned hh) {
    hd_log("track_upload %u %u %u %u", x, y, w, hh);
  };
  h.hd_textures_invalidate = [](unsigned x, unsigned y, int w, int hh) { hd_log("invalidate %u %u %d %d", x, y, w, hh); };
  h.hd_textures_begin_copy = [](unsigned sx, unsigned sy, unsigned dx, unsigned dy, unsigned w, unsigned hh) {
    hd_log("begin_copy %u %u %u %u %u %u", sx, sy, dx, dy, w, hh);
  };
  h.hd_textures_end_copy = [] { hd_log("end_copy"); };
  h.hd_textures_observe_draw = [](unsigned tp, unsigned cx, unsigned cy, const int* uv, int win, int semi) {
    hd_log("observe %03X %u %u uv %d %d %d %d win %X semi %d", tp, cx, cy, uv[0], uv[1], uv[2], uv[3], win, semi);
  };
  return h;
}
GpuHostHooks g_hooks = make_hooks();

class Seam : public testing::Test {
 protected:
  // g_table and the hooks must be in place before gr_set_backend, which gets its table through
  // them. The logs are cleared last, so nothing recorded during setup counts. g_active and g_dump
  // are left as they were.
  void use(int kind, bool with_note) {
    g_table = with_note ? &g_noting : &g_plain;
    gpu_set_host_hooks(&g_hooks);
    gr_set_backend(kind);
    gpu_init();
    g_hd.clear();
    rec::log().clear();
  }
  // Flags, backend and hooks are process-wide, so they are reset here to keep one test from
  // leaking into the next.
  void TearDown() override {
    g_active = g_dump = 0;
    gr_set_backend(0);
    gpu_set_host_hooks(nullptr);
  }
  using Lines = std::vector<std::string>;
};

TEST_F(Seam, NothingReachesAnInactiveSession) {
  use(1, false);
  gr_draw_flat_triangle(20, 20, 40, 20, 20, 40, 0);
  gr_fill_rect(0, 0, 8, 8, 0);
  gr_copy_rect(0, 0, 64, 0, 8, 8);
  gr_vram_upload_begin(0, 0, 4, 4);
  const uint16_t px[16] = {};
  gr_vram_upload_commit(0, 0, 4, 4, px);
  EXPECT_TRUE(g_hd.empty());
  EXPECT_EQ(rec::log(), (Lines{"flat_tri 20,20 40,20 20,40 0000", "fill 0 0 8 8 0000", "copy 0 0 64 0 8 8", "upload_open 1", "transfer_in 0 0 4 4 first 0000",
                               "upload_open 0"}));
}

TEST_F(Seam, VramTrafficReachesTheSessionsHooks) {
  use(1, false);
  g_active = 1;
  const uint16_t px[16] = {};
  gr_vram_upload_begin(100, 50, 4, 4);
  gr_vram_upload_commit(100, 50, 4, 4, px);
  // A transfer without a begin gives only the track_upload line.
  gr_vram_transfer_in(7, 8, 2, 1, px);
  gr_fill_rect(0, 0, 8, 8, 0);  // fills ignore the drawing area
  gr_vram_write(3, 4, 1);
  gr_copy_rect(1, 2, 64, 0, 8, 8);
  gr_draw_flat_triangle(0, 0, 40, 20, 20, 40, 0);  // clipped to (10, 10)..
  gr_draw_line(600, 450, 700, 500, 0);             // outside the area: nothing
  gr_draw_flat_rect(490, 390, 20, 20, 0);
  gr_draw_textured_rect(20, 20, 0, 5, 0, 0, 0, 0, 0);  // no size: nothing
  // Draws report their clipped bounding box with inclusive corners: the triangle spans 0 to 40, is
  // cut to 10 to 40, and so gives 31 by 31.
  EXPECT_EQ(g_hd, (Lines{"begin_upload 100 50 4 4", "track_upload 100 50 4 4", "track_upload 7 8 2 1",
                         "invalidate 0 0 8 8", "invalidate 3 4 1 1", "begin_copy 1 2 64 0 8 8", "end_copy",
                         "invalidate 10 10 31 31", "invalidate 490 390 11 11"}));
  // The copy runs between its two hooks.
  const Lines& r = rec::log();
  EXPECT_NE(std::find(r.begin(), r.end(), "copy 1 2 64 0 8 8"), r.end());
}

TEST_F(Seam, ABackendWithANoteSlotReceivesTheEventsInstead) {
  use(1, true);
  g_active = 1;
  const uint16_t px[16] = {};
  gr_fill_rect(5, 6, 7, 8, 0);
  gr_vram_upload_begin(100, 50, 4, 4);
  gr_vram_upload_commit(100, 50, 4, 4, px);
  gr_copy_rect(1, 2, 64, 0, 8, 8);
  gr_draw_textured_triangle(20, 20, 0, 0, 30, 20, 10, 0, 20, 30, 0, 10, 0, 0, 0);
  // Note 2 comes from the upload's begin and note 1 from its commit. A copy gives note 3,
  // destination first and source last, then an all-zero note 4. Fills and draws share kind 0.
  EXPECT_EQ(g_hd, (Lines{"note 0 5 6 7 8 0 0", "note 2 100 50 4 4 0 0", "note 1 100 50 4 4 0 0",
                         "note 3 64 0 8 8 1 2", "note 4 0 0 0 0 0 0", "note 0 20 20 11 11 0 0"}));
}

TEST_F(Seam, DumpingObservesTexturedDrawsExceptOnOpenGl) {
  use(1, false);
  g_active = g_dump = 1;
  gr_draw_textured_triangle(20, 20, 0, 0, 30, 20, 10, 0, 20, 30, 0, 10, 0, 0, 0);
  EXPECT_EQ(g_hd, (Lines{"invalidate 20 20 11 11"}));
  // Both flags are still on, so only the backend kind differs from the first half.
  use(2, false);
  gr_set_texture_window(0x12345);
  gr_set_semi_transparency(1, 0);
  g_hd.clear();
  // A rectangle at U 250, 10 wide: its texels span two 256-blocks.
  gr_draw_textured_rect(20, 20, 10, 4, 250, 8, 16, 480, 0x85);
  gr_draw_textured_rect_scaled(40, 40, 8, 8, 32, 0, 48, 8, 0, 481, 0x86);
  // U 250 to 259 passes 255, so the whole range 0 to 255 is reported, while V stays 8 to 11. The
  // scaled draw's end coordinates are exclusive: 32 to 48 becomes 32 to 47. Its invalidate uses
  // the 8 by 8 screen size, not the texel size.
  EXPECT_EQ(g_hd, (Lines{"observe 085 16 480 uv 0 8 255 11 win 12345 semi 1", "invalidate 20 20 10 4",
                         "observe 086 0 481 uv 32 0 47 7 win 12345 semi 1", "invalidate 40 40 8 8"}));
}

}  // namespace
