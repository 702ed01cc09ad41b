// The 640 x 480 pictures of the fallback menu and the save-state slot menu,
// compared pixel for pixel with a model of this test's own: the layout
// numbers worked out by hand for that size (scale 2 for the menu), the
// glyph tables and the look's colours, drawn with plain loops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/font8x8.h"
#include "menus/font5x7.h"
#include "menus/launcher_theme.h"
#include "menus/menus_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"

namespace {

constexpr int W = 640, H = 480;

struct Pic {
  std::vector<uint32_t> px = std::vector<uint32_t>(W * H, 0);
  void put(int x, int y, uint32_t c) {
    if (x >= 0 && x < W && y >= 0 && y < H) px[y * W + x] = c;
  }
  // Inclusive corners.
  void fill(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) put(x, y, c);
  }
  void blend(int x0, int y0, int x1, int y1, uint32_t rgb, int a) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const uint32_t d = px[y * W + x];
        uint32_t out = 0xFF000000u;
        for (int sh = 0; sh <= 16; sh += 8)
          out |= (((rgb >> sh & 0xFF) * a + (d >> sh & 0xFF) * (255 - a)) / 255) << sh;
        px[y * W + x] = out;
      }
  }
  // 5 x 7 glyphs at scale 2 (10 pixels wide, 12 apart), cut before a glyph
  // that would pass the limit.
  void text5(int x, int y, uint32_t c, const char* s, int limit) {
    for (; *s; ++s, x += 12) {
      if (x + 10 > limit) return;
      const uint64_t g = font5x7_glyph(static_cast<unsigned char>(*s));
      for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 5; ++col)
          if (g >> (5 * r + 4 - col) & 1) fill(x + 2 * col, y + 2 * r, x + 2 * col + 1, y + 2 * r + 1, c);
    }
  }
  void text8(int x, int y, uint32_t c, const char* s, int size = 1) {
    for (; *s; ++s, x += 8 * size) {
      char ch = *s;
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      if (ch > 'Z') ch = '?';
      const uint8_t* g = kFont8x8[ch - ' '];
      for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b)
          if (g[r] >> b & 1) fill(x + b * size, y + r * size, x + b * size + size - 1, y + r * size + size - 1, c);
    }
  }
};

uint32_t rgb(const LauncherColor& c) {
  return 0xFF000000u | static_cast<uint32_t>(c.r * 255.0f) << 16 | static_cast<uint32_t>(c.g * 255.0f) << 8 |
         static_cast<uint32_t>(c.b * 255.0f);
}

int mismatches(const uint32_t* got, const Pic& want, std::string* first) {
  int n = 0;
  for (int i = 0; i < W * H; ++i)
    if (got[i] != want.px[i]) {
      if (n++ == 0 && first) {
        char t[96];
        std::snprintf(t, sizeof t, "first at (%d, %d): got %08X want %08X", i % W, i / W, got[i], want.px[i]);
        *first = t;
      }
    }
  return n;
}

// ---- The fallback menu on a single-disc game with the shell's settings ----

struct Settings {
  int values[3] = {0, 2, 100};
} s_settings;

int host_get(void*, int i, int* out) {
  *out = s_settings.values[i];
  return 1;
}
int host_set(void*, int i, int v) {
  s_settings.values[i] = v;
  return 1;
}
const PsxRuntimeMenuHost kHost = {nullptr, host_get, host_set, nullptr};

// The frame of every open-menu picture at 640 x 480: scale 2, panel 488
// wide at x 76, y 12, 456 high; text from x 92 to 548 (38 characters);
// header rule at y 60; rows 30 high from y 70. The footer holds the help
// text and the status flash, each wrapped at spaces: one help line and one
// status line take the footer rule at y 404, help at y 418 and the status
// at y 444; every further line (this menu's helps take two) raises the rule
// and the help by 18, so here the rule is at y 386 and help lines are at
// y 400 and 418.
struct MenuModel {
  LauncherTheme t{};
  Pic p;
  uint32_t panel, hovered, border, accent2, text, muted;
  int rule = 386;  // the footer rule's top row
  explicit MenuModel(int more_lines = 1, const char* subtitle = "Paused") : rule(404 - 18 * more_lines) {
    launcher_theme_for_game(&t, "psx");
    panel = rgb(t.panel), hovered = rgb(t.control_hovered), border = rgb(t.border);
    accent2 = rgb(t.accent2), text = rgb(t.text), muted = rgb(t.text_muted);
    p.fill(0, 0, W - 1, H - 1, 0xFF10151Cu);
    p.blend(0, 0, W - 1, H - 1, 0xFF000000u, 130);  // the default dim
    p.blend(76, 12, 563, 467, panel, 238);  // full opacity
    p.fill(76, 12, 563, 13, accent2);
    p.fill(76, 466, 563, 467, accent2);
    p.fill(76, 12, 77, 467, accent2);
    p.fill(562, 12, 563, 467, accent2);
    p.text5(92, 28, accent2, "Game menu", 548);
    // 12 * (9 + 15) + 4 fits in 456: the subtitle shares the title's line.
    p.text5(548 - 12 * static_cast<int>(std::strlen(subtitle)), 28, muted, subtitle, 548);
    p.fill(92, 60, 547, 61, border);
    p.fill(92, rule, 547, rule + 1, border);
  }
  void row_bar(int k) { p.fill(84, 70 + 30 * k, 84 + 472 - 1, 70 + 30 * k + 29, hovered); }
  void list_row(int k, const char* name, bool selected) {
    if (selected) row_bar(k);
    p.text5(92, 76 + 30 * k, selected ? text : muted, name, 524);
    p.text5(538, 76 + 30 * k, selected ? accent2 : muted, ">", 548);
  }
  void item_row(int k, const char* label, const char* value, bool selected) {
    if (selected) row_bar(k);
    const int vx = 548 - 12 * static_cast<int>(std::strlen(value));
    p.text5(vx, 76 + 30 * k, selected ? accent2 : muted, value, 548);
    p.text5(92, 76 + 30 * k, selected ? text : muted, label, vx - 16);
  }
  void help(std::initializer_list<const char*> lines) {
    int y = rule + 14;
    for (const char* l : lines) p.text5(92, y, muted, l, 548), y += 18;
  }
  // Status lines right-aligned at x 548, the last at y 444.
  void status(std::initializer_list<const char*> lines) {
    int y = 444 - 18 * static_cast<int>(lines.size() - 1);
    for (const char* l : lines) p.text5(548 - 12 * static_cast<int>(std::strlen(l)), y, accent2, l, 548), y += 18;
  }
};

class FallbackMenu : public testing::Test {
 protected:
  void SetUp() override {
    menus_set_host_services(nullptr);  // no disc tray: a single-disc game
    s_settings = Settings{};
    psx_runtime_menu_set_host(&kHost);
    psx_runtime_menu_init();
  }
  void TearDown() override {
    psx_runtime_menu_close();
    psx_runtime_menu_set_host(nullptr);
    psx_runtime_menu_init();
  }
  const uint32_t* image() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    return px;
  }
};

TEST_F(FallbackMenu, TheSectionListPictureEqualsTheModel) {
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  MenuModel m;
  m.list_row(0, "Display", true);
  m.list_row(1, "Audio", false);
  m.list_row(2, "Game", false);
  m.help({"UP/DOWN SELECT  LEFT/RIGHT CHANGE", "ENTER ACCEPT"});  // 47 characters: two lines
  std::string first;
  EXPECT_EQ(mismatches(image(), m.p, &first), 0) << first;
}

TEST_F(FallbackMenu, ThePagePicturesEqualTheModel) {
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  psx_runtime_menu_input(6, 0);  // Display
  {
    MenuModel m;
    m.item_row(0, "Fullscreen", "Windowed", true);
    m.item_row(1, "Window size", "2x", false);
    m.help({"Windowed, borderless or exclusive", "fullscreen."});
    std::string first;
    EXPECT_EQ(mismatches(image(), m.p, &first), 0) << first;
  }
  psx_runtime_menu_input(1, 0);  // back to the list
  psx_runtime_menu_input(3, 0);  // Audio
  psx_runtime_menu_input(6, 0);
  psx_runtime_menu_input(4, 0);  // volume 100 -> 95
  EXPECT_EQ(s_settings.values[2], 95);
  {
    MenuModel m;
    m.item_row(0, "Volume", "95", true);
    m.help({"Host output volume."});
    m.status({"Saved"});
    std::string first;
    EXPECT_EQ(mismatches(image(), m.p, &first), 0) << first;
  }
  // The flash lasts 90 drawn frames.
  for (int i = 1; i < 90; ++i) image();
  MenuModel m;
  m.item_row(0, "Volume", "95", true);
  m.help({"Host output volume."});
  std::string first;
  EXPECT_EQ(mismatches(image(), m.p, &first), 0) << first;
}

// A game of two discs, disc 1 in the drive, whose images cannot be opened.
const MenusHostServices kTwoDiscs = [] {
  MenusHostServices h{};
  h.disc_count = [](void*) { return 2; };
  h.disc_mounted = [](void*) { return 1; };
  h.disc_cycle = [](void*, int, int) { return 4; };  // the image cannot be opened
  return h;
}();

TEST_F(FallbackMenu, RowsFollowTheDiscTrayAndTheHost) {
  // Single disc with a host: four rows, "Paused".
  KelvaneRuntimeUi* ui = psx_runtime_menu_model();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(kelvane_runtime_ui_section_count(ui), 3u);
  // Window size wraps from 4 to 1.
  s_settings.values[1] = 4;
  psx_runtime_menu_open();
  psx_runtime_menu_input(6, 0);
  psx_runtime_menu_input(3, 0);
  psx_runtime_menu_input(5, 0);
  EXPECT_EQ(s_settings.values[1], 1);
  psx_runtime_menu_close();
  // Two discs and no host: disc, insert, resume.
  menus_set_host_services(&kTwoDiscs);
  psx_runtime_menu_set_host(nullptr);
  psx_runtime_menu_init();
  ui = psx_runtime_menu_model();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(kelvane_runtime_ui_section_count(ui), 2u);  // Disc, Game
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
  EXPECT_EQ(psx_runtime_menu_select_disc(3), 0);
  EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
  EXPECT_EQ(psx_runtime_menu_insert(), 0);
  EXPECT_EQ(psx_runtime_menu_is_open(), 1);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Could not open that disc. Check its image files and try again.");
  // Forbidden while a provider is attached.
  psx_runtime_menu_set_fallback_enabled(0);
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
  EXPECT_EQ(psx_runtime_menu_open(), 0);
  psx_runtime_menu_set_fallback_enabled(1);
  // No disc choice and no host: no menu at all.
  menus_set_host_services(nullptr);
  psx_runtime_menu_init();
  EXPECT_EQ(psx_runtime_menu_model(), nullptr);
  EXPECT_EQ(psx_runtime_menu_open(), 0);
}

// A failed insertion on the two-disc menu: the Disc page's help and the
// status each take two lines, whole; the footer rises by two lines.
TEST_F(FallbackMenu, AFailedInsertionShowsItsHelpAndStatusWhole) {
  menus_set_host_services(&kTwoDiscs);
  psx_runtime_menu_set_host(nullptr);
  psx_runtime_menu_init();
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  psx_runtime_menu_input(6, 0);  // Disc
  {
    MenuModel m(1, "Mounted: Disc 1");
    m.item_row(0, "Selected disc", "1", true);
    m.item_row(1, "Insert disc and resume", ">", false);
    m.help({"Choose a disc, then select Insert disc", "and resume."});  // 38 + 11 characters
    std::string first;
    EXPECT_EQ(mismatches(image(), m.p, &first), 0) << first;
  }
  psx_runtime_menu_input(5, 0);  // disc 2
  psx_runtime_menu_input(3, 0);
  psx_runtime_menu_input(6, 0);  // insert: refused
  ASSERT_EQ(psx_runtime_menu_is_open(), 1);
  MenuModel m(2, "Mounted: Disc 1");
  m.item_row(0, "Selected disc", "2", false);
  m.item_row(1, "Insert disc and resume", ">", true);
  m.help({"Change the disc while keeping your", "game running."});
  m.status({"Could not open that disc. Check its", "image files and try again."});
  std::string first;
  EXPECT_EQ(mismatches(image(), m.p, &first), 0) << first;
  psx_runtime_menu_close();
  menus_set_host_services(nullptr);
}

// ---- The save-state slot menu ----

uint32_t thumb_pixel(int slot, int x, int y) {
  return 0x00000000u | static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(y * 2) << 8 |
         static_cast<uint32_t>(slot * 40);
}

// Slots 1 and 3 hold states: slot 1 saved on disc 1, slot 3 (index 2) on
// disc 2 while disc 1 is in the drive. The thumbnail's alpha is 0 in the
// file; the menu shows it opaque.
const MenusHostServices kSlots = [] {
  MenusHostServices h{};
  h.slot_thumb = [](void*, int slot, uint32_t* argb, int w, int hh) {
    if (slot != 1 && slot != 2) return 0;
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < w; ++x) argb[y * w + x] = thumb_pixel(slot, x, y);
    return 1;
  };
  h.slot_mtime = [](void*, int slot, int64_t* out) {
    if (slot != 1 && slot != 2) return 0;
    *out = slot == 1 ? 1700000000 : 1600000000;  // 2023-11-14 22:13 and 2020-09-13 12:26 UTC
    return 1;
  };
  h.slot_disc = [](void*, int slot) { return slot == 2 ? 2 : 1; };
  h.disc_scope = [](void*) { return 1; };
  h.hotkey_label = [](void*, int action, char* out, size_t size) {
    std::snprintf(out, size, "%s", action == 6 ? "F7" : "");
    return 1;
  };
  return h;
}();

struct SlotModel {
  Pic p;
  SlotModel(int selected, const char* unavailable) {
    const uint32_t gold = 0xFFFFD24D, band = 0xFF171B25;
    p.fill(0, 0, 639, 479, 0xFF0F1118);
    p.fill(0, 0, 639, 45, band);
    p.text8(24, 14, gold, "SAVE STATES", 2);
    p.text8(432, 18, 0xFFB8BDC8, "F7 MENU");
    const int first = selected <= 0 ? 0 : (selected >= 11 ? 9 : selected - 1);
    char line[64];
    std::snprintf(line, sizeof line, "%02d-%02d / 12", first + 1, first + 3);
    p.text8(24, 42, 0xFF7F8796, line);
    for (int r = 0; r < 3; ++r) {
      const int slot = first + r, y0 = 58 + 114 * r;
      const bool sel = slot == selected;
      p.fill(28, y0, 611, y0 + 107, sel ? 0xFF2B2830 : 0xFF191D27);
      const uint32_t edge = sel ? gold : 0xFF303746;
      p.fill(28, y0, 611, y0, edge);
      p.fill(28, y0 + 107, 611, y0 + 107, edge);
      p.fill(28, y0, 28, y0 + 107, edge);
      p.fill(611, y0, 611, y0 + 107, edge);
      std::snprintf(line, sizeof line, "SLOT %02d", slot + 1);
      p.text8(46, y0 + 18, sel ? gold : 0xFFE2E5EB, line);
      const bool saved = slot == 1 || slot == 2;
      if (saved) {
        for (int dy = 0; dy < 102; ++dy)
          for (int dx = 0; dx < 136; ++dx)
            p.put(146 + dx, y0 + 3 + dy, 0xFF000000u | thumb_pixel(slot, dx * 128 / 136, dy * 96 / 102));
      } else {
        p.fill(146, y0 + 3, 281, y0 + 104, 0xFF242A35);
        p.fill(146, y0 + 3, 281, y0 + 3, 0xFF3A4352);
        p.fill(146, y0 + 104, 281, y0 + 104, 0xFF3A4352);
        p.fill(146, y0 + 3, 146, y0 + 104, 0xFF3A4352);
        p.fill(281, y0 + 3, 281, y0 + 104, 0xFF3A4352);
        p.text8(197, y0 + 46, 0xFF707887, "NEW");
      }
      const uint32_t date = sel ? 0xFFFFFFFF : 0xFFB2B8C2;
      p.text8(306, y0 + 42, date, slot == 1 ? "2023-11-14 22:13" : (slot == 2 ? "2020-09-13 12:26" : "NEW SLOT"));
      if (slot == 2) p.text8(306, y0 + 62, date, "DISC 2");
      if (sel) p.text8(524, y0 + 82, gold, "SELECT");
    }
    p.fill(0, 410, 639, 479, band);
    const uint32_t label = 0xFFE2E5EB, action = unavailable ? 0xFF707887 : label;
    p.fill(39, 426, 43, 440, 0xFFD7DCE6);
    p.fill(34, 431, 48, 435, 0xFFD7DCE6);
    p.text8(56, 428, label, "SLOT");
    for (int k = 0; k <= 10; ++k) {
      p.fill(135 + k, 427 + k, 136 + k, 428 + k, 0xFF5FA8FF);
      p.fill(145 - k, 427 + k, 146 - k, 428 + k, 0xFF5FA8FF);
    }
    p.text8(156, 428, action, "LOAD");
    for (int o = 0; o < 2; ++o) {  // the 13 x 13 square at (233, 427) and the 11 x 11 inside it
      const int x0 = 233 + o, y0 = 427 + o, x1 = 245 - o, y1 = 439 - o;
      p.fill(x0, y0, x1, y0, 0xFFFF7EB6);
      p.fill(x0, y1, x1, y1, 0xFFFF7EB6);
      p.fill(x0, y0, x0, y1, 0xFFFF7EB6);
      p.fill(x1, y0, x1, y1, 0xFFFF7EB6);
    }
    p.text8(254, 428, action, "SAVE");
    for (int y = 420; y < 446; ++y)
      for (int x = 325; x < 350; ++x) {
        const int d = (x - 337) * (x - 337) + (y - 433) * (y - 433);
        if (d <= 64) p.put(x, y, d <= 25 ? band : 0xFFFF6B6B);
      }
    p.text8(352, 428, label, "BACK");
    if (unavailable) p.text8(32, 454, gold, unavailable);
    else p.text8(32, 454, 0xFFB8BDC8, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK");
  }
};

class SlotMenu : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    menus_set_host_services(&kSlots);
    psx_savestate_menu_set_unavailable(nullptr);
  }
  void TearDown() override {
    psx_savestate_menu_set_state(0, 0);
    psx_savestate_menu_set_unavailable(nullptr);
    menus_set_host_services(nullptr);
  }
  const uint32_t* image() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    return px;
  }
};

TEST_F(SlotMenu, PicturesOfTheFirstMiddleAndLastSlotsEqualTheModel) {
  for (int selected : {0, 1, 5, 11}) {
    psx_savestate_menu_set_state(1, selected);
    std::string first;
    EXPECT_EQ(mismatches(image(), SlotModel(selected, nullptr).p, &first), 0) << "slot " << selected << ": " << first;
  }
}

TEST_F(SlotMenu, AnUnavailableTextGreysLoadAndSaveAndShowsInGold) {
  const char* text = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
  EXPECT_EQ(psx_savestate_menu_set_unavailable(text), static_cast<int>(std::strlen(text)));
  EXPECT_EQ(psx_savestate_menu_set_unavailable(text), 0);  // the same text again changes nothing
  psx_savestate_menu_set_state(1, 2);
  std::string first;
  EXPECT_EQ(mismatches(image(), SlotModel(2, text).p, &first), 0) << first;
  int unavailable = 0;
  psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
  EXPECT_EQ(unavailable, 1);
}

TEST_F(SlotMenu, StateClampsAndThePictureIsRedrawnOnlyAfterAChange) {
  EXPECT_EQ(psx_savestate_menu_set_state(1, 20), 1);
  int open = 0, slot = -1;
  psx_savestate_menu_get_state(&open, &slot, nullptr);
  EXPECT_EQ(slot, 11);
  psx_savestate_menu_set_state(1, -3);
  psx_savestate_menu_get_state(&open, &slot, nullptr);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
  // The picture is kept: drawing into it behind the module's back shows
  // up until something marks it for a redraw.
  uint32_t* px = const_cast<uint32_t*>(image());
  px[0] = 0x12345678u;
  EXPECT_EQ(image()[0], 0x12345678u);
  psx_savestate_menu_note_slots_changed();
  EXPECT_EQ(image()[0], 0xFF171B25u);
  // Closed: nothing.
  psx_savestate_menu_set_state(0, 0);
  const uint32_t* none = reinterpret_cast<const uint32_t*>(1);
  int w = -1, h = -1;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&none, &w, &h), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

}  // namespace
