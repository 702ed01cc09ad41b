// Frame blending and the flash guard, against values worked out by hand;
// the provider registry; the software renderer's layout rules and pointer
// input.
#include <gtest/gtest.h>

#include <vector>

#include "menus/frame_filters.h"
#include "menus/menu_host.h"
#include "menus/runtime_ui.h"

namespace {

std::vector<uint32_t> frame(int w, int h, uint32_t c) { return std::vector<uint32_t>(static_cast<size_t>(w) * h, c); }

TEST(FrameBlend, BlackAndWhiteGiveGrey127AndTheFirstFrameIsKept) {
  KelvaneFrameBlend* b = kelvane_frame_blend_create();
  std::vector<uint32_t> black = frame(8, 4, 0xFF000000u), white = frame(8, 4, 0xFFFFFFFFu);
  EXPECT_EQ(kelvane_frame_blend_apply_holding(b, black.data(), 8, 4, 32), 0);  // nothing captured yet
  EXPECT_EQ(kelvane_frame_blend_apply(b, black.data(), 8, 4, 32), 0);
  EXPECT_EQ(black[0], 0xFF000000u);
  EXPECT_EQ(kelvane_frame_blend_apply(b, white.data(), 8, 4, 32), 1);
  for (uint32_t p : white) ASSERT_EQ(p, 0xFF7F7F7Fu);
  // The history is the unblended white: holding blends without keeping.
  std::vector<uint32_t> black2 = frame(8, 4, 0xFF000000u);
  EXPECT_EQ(kelvane_frame_blend_apply_holding(b, black2.data(), 8, 4, 32), 1);
  EXPECT_EQ(black2[5], 0xFF7F7F7Fu);
  std::vector<uint32_t> black3 = frame(8, 4, 0xFF000000u);
  EXPECT_EQ(kelvane_frame_blend_apply_holding(b, black3.data(), 8, 4, 32), 1);
  EXPECT_EQ(black3[5], 0xFF7F7F7Fu);
  // Alpha is averaged too, each byte rounded down.
  std::vector<uint32_t> odd = frame(8, 4, 0x01030507u);
  kelvane_frame_blend_apply(b, odd.data(), 8, 4, 32);
  EXPECT_EQ(odd[0], 0x80818283u);
  // A new size starts over; a short stride or a null state does nothing.
  std::vector<uint32_t> small = frame(4, 4, 0xFF000000u);
  EXPECT_EQ(kelvane_frame_blend_apply(b, small.data(), 4, 4, 16), 0);
  EXPECT_EQ(kelvane_frame_blend_apply(b, small.data(), 4, 4, 12), 0);
  EXPECT_EQ(kelvane_frame_blend_apply(nullptr, small.data(), 4, 4, 16), 0);
  kelvane_frame_blend_destroy(b);
}

// The guard's step on a full-screen change from black to white: k = 12 *
// 256 / 255 = 12, so each limited frame moves (255 - prev) * 12 >> 8.
TEST(FlashGuard, ASceneCutIsSoftenedForTwoFramesThenPasses) {
  KelvaneFlashGuard* g = kelvane_flash_guard_create();
  EXPECT_EQ(kelvane_flash_guard_get_limit(g), 12);
  std::vector<uint32_t> f = frame(16, 8, 0xFF000000u);
  EXPECT_EQ(kelvane_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
  f = frame(16, 8, 0xFFFFFFFFu);
  EXPECT_EQ(kelvane_flash_guard_apply(g, f.data(), 16, 8, 64), 1);
  EXPECT_EQ(f[0], 0xFF0B0B0Bu);  // 255 * 12 >> 8 = 11
  f = frame(16, 8, 0xFFFFFFFFu);
  EXPECT_EQ(kelvane_flash_guard_apply(g, f.data(), 16, 8, 64), 1);
  EXPECT_EQ(f[0], 0xFF161616u);  // 11 + (244 * 12 >> 8) = 11 + 11 (k = 12 * 256 / 244 = 12)
  f = frame(16, 8, 0xFFFFFFFFu);
  EXPECT_EQ(kelvane_flash_guard_apply(g, f.data(), 16, 8, 64), 0);  // run 2 and no hold: unchanged
  EXPECT_EQ(f[0], 0xFFFFFFFFu);
  KelvaneFlashGuardStats st;
  kelvane_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.frames, 4u);
  EXPECT_EQ(st.limited, 2u);
  EXPECT_EQ(st.flashes, 0u);
  EXPECT_EQ(st.peak_step, 255u);
  EXPECT_EQ(st.hold_active, 0u);
  kelvane_flash_guard_destroy(g);
}

TEST(FlashGuard, AlternatingFramesCountOneFlashAndHoldTheLimitFor44Frames) {
  KelvaneFlashGuard* g = kelvane_flash_guard_create();
  std::vector<uint32_t> f;
  int limited = 0;
  for (int i = 0; i < 20; ++i) {
    f = frame(16, 8, i % 2 ? 0xFFFFFFFFu : 0xFF000000u);
    limited += kelvane_flash_guard_apply(g, f.data(), 16, 8, 64);
  }
  KelvaneFlashGuardStats st;
  kelvane_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.flashes, 1u);  // the first reversal; the rest fall inside the hold
  EXPECT_EQ(st.hold_active, 1u);
  // Each step up to white is limited (from black, 11 of its 255); the
  // steps back down from 11 to black are within the limit and pass.
  EXPECT_EQ(limited, 10);
  // Steady frames count the hold down: after 44 of them it is over.
  for (int i = 0; i < 43; ++i) {
    f = frame(16, 8, 0xFFFFFFFFu);
    kelvane_flash_guard_apply(g, f.data(), 16, 8, 64);
  }
  kelvane_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.hold_active, 1u);
  f = frame(16, 8, 0xFFFFFFFFu);
  kelvane_flash_guard_apply(g, f.data(), 16, 8, 64);
  kelvane_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.hold_active, 0u);
  // The limit's bounds; 0 switches the guard off.
  kelvane_flash_guard_set_limit(g, 300);
  EXPECT_EQ(kelvane_flash_guard_get_limit(g), 255);
  kelvane_flash_guard_set_limit(g, -5);
  EXPECT_EQ(kelvane_flash_guard_get_limit(g), 0);
  f = frame(16, 8, 0xFF000000u);
  EXPECT_EQ(kelvane_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
  EXPECT_EQ(f[0], 0xFF000000u);
  kelvane_flash_guard_get_stats(nullptr, &st);
  EXPECT_EQ(st.frames, 0u);
  kelvane_flash_guard_destroy(g);
}

TEST(MenuRegistry, OnlyVersionTwoTablesRegisterAndNullClears) {
  PsxMenuProvider v2{};
  v2.version = 2;
  PsxMenuProvider v1{};
  v1.version = 1;
  EXPECT_EQ(psx_menu_set_provider(&v2), 1);
  EXPECT_EQ(psx_menu_set_provider(&v1), 0);
  EXPECT_EQ(psx_menu_provider(), &v2);
  EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
  EXPECT_EQ(psx_menu_provider(), nullptr);
  int ops = 0;
  psx_menu_set_disc_ops(&ops);
  EXPECT_EQ(psx_menu_disc_ops(), &ops);
  psx_menu_set_disc_ops(nullptr);
}

// ---- The software renderer's rules ----

struct Rows {
  int values[20] = {};
  static int get(void* u, const KelvaneRuntimeUiItem* it, int* out) {
    *out = static_cast<Rows*>(u)->values[it->min];
    return 1;
  }
  static int set(void* u, const KelvaneRuntimeUiItem* it, int v) {
    static_cast<Rows*>(u)->values[it->min] = v;
    return 1;
  }
};

// Twenty toggles; the item's min holds its index (and its bounds).
struct TwentyRows {
  KelvaneRuntimeUiItem items[20];
  Rows rows;
  KelvaneRuntimeUi* ui = nullptr;
  explicit TwentyRows(uint32_t flags = 0) {
    static const char* const ids[20] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9",
                                        "r10", "r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19"};
    for (int i = 0; i < 20; ++i)
      items[i] = {ids[i], "S", ids[i], nullptr, KELVANE_RUNTIME_UI_KIND_RANGE, i, i + 1, 1, nullptr, 0, nullptr};
    for (int i = 0; i < 20; ++i) rows.values[i] = i;
    KelvaneRuntimeUiDesc d{};
    d.items = items;
    d.item_count = 20;
    d.user = &rows;
    d.get = Rows::get;
    d.set = Rows::set;
    d.flags = flags;
    ui = kelvane_runtime_ui_create(&d);
    kelvane_runtime_ui_open_section(ui, "S");
  }
  ~TwentyRows() { kelvane_runtime_ui_destroy(ui); }
};

TEST(SoftwareMenu, AShortStrideOrAZeroSizeDrawsNothing) {
  TwentyRows t;
  std::vector<uint32_t> px(640 * 480, 0x11223344u);
  kelvane_runtime_ui_render_argb8888(t.ui, px.data(), 640, 480, 640 * 4 - 4);
  kelvane_runtime_ui_render_argb8888(t.ui, px.data(), 0, 480, 640 * 4);
  kelvane_runtime_ui_render_argb8888(t.ui, nullptr, 640, 480, 640 * 4);
  for (uint32_t p : px) ASSERT_EQ(p, 0x11223344u);
  // A buffer 223 high draws at scale 1 (panel from y 6), 448 at scale 2
  // (from y 12), 447 at scale 1: the frame's top row shows where it is.
  for (int hgt : {223, 448, 447}) {
    std::vector<uint32_t> b(640 * static_cast<size_t>(hgt), 0xFF000000u);
    kelvane_runtime_ui_render_argb8888(t.ui, b.data(), 640, hgt, 640 * 4);
    const int s = hgt >= 448 ? 2 : 1;
    const int panel_x = (640 - 244 * s) / 2;
    EXPECT_NE(b[static_cast<size_t>(6 * s) * 640 + 320], b[static_cast<size_t>(6 * s - 1) * 640 + 320]) << hgt;
    EXPECT_EQ(b[static_cast<size_t>(6 * s) * 640 + panel_x], b[static_cast<size_t>(6 * s) * 640 + 320]) << hgt;
    EXPECT_NE(b[static_cast<size_t>(6 * s) * 640 + panel_x - 1], b[static_cast<size_t>(6 * s) * 640 + panel_x]) << hgt;
  }
}

// With 20 rows and 10 visible (640 x 480: rows 30 high from y 70 to 394,
// the default hint below them taking two lines), selecting row 15 shows
// rows 6 to 15; a press and a release on the same row selects it, on
// different rows does nothing.
TEST(SoftwareMenu, PointerPressesActOnTheVisibleRowsOnly) {
  TwentyRows t;
  for (int i = 0; i < 15; ++i) kelvane_runtime_ui_handle_input(t.ui, KELVANE_RUNTIME_UI_INPUT_DOWN, 1, 0);
  ASSERT_EQ(kelvane_runtime_ui_view_selected_row(t.ui), 15u);
  // Row 6 is drawn first (y 70..99), row 7 second; row 15, the tenth, is
  // the last (y 340..369).
  EXPECT_EQ(kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 85, 1), 1);
  EXPECT_EQ(kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 115, 0), 1);  // released on row 7
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(t.ui), 15u);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 385, 1);  // below the last row
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 385, 0);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(t.ui), 15u);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 85, 1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 205, 1);  // a second press is ignored
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 85, 0);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(t.ui), 6u);
  EXPECT_EQ(t.rows.values[6], 6);  // a range row is only selected
  // Outside the panel nothing happens; a cancel clears a press.
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 10, 145, 1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 10, 145, 0);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 145, 1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 145, -1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 145, 0);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(t.ui), 6u);
  kelvane_runtime_ui_close(t.ui);
  EXPECT_EQ(kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 300, 145, 1), 0);
}

TEST(SoftwareMenu, TouchBoxesStepTheValue) {
  TwentyRows t(KELVANE_RUNTIME_UI_FLAG_TOUCH);
  // Touch rows are 52 high from y 70 (header 76 - 6); row 0's boxes sit at
  // y 74..117: the plus box at xr - 44 = 504, the minus box at
  // xr - 104 - 12 * (characters of "0") = 432.
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 510, 90, 1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 510, 90, 0);
  EXPECT_EQ(t.rows.values[0], 1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 440, 90, 1);
  kelvane_runtime_ui_handle_pointer(t.ui, 640, 480, 440, 90, 0);
  EXPECT_EQ(t.rows.values[0], 0);
}

}  // namespace
