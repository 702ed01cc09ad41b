// The on-screen display on an injected clock: the toast's lines read back
// from its image through the glyph table, wrapping and cutting, expiry
// across the 32-bit wrap, the clear request, the diagnostics and the volume
// bar's rows.
#include <gtest/gtest.h>
#include <SDL.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/font8x8.h"
#include "menus/host_osd.h"
#include "menus/menus_host.h"

namespace {

uint32_t s_now = 0;
const MenusHostServices kClock = [] {
  MenusHostServices h{};
  h.ticks_ms = [](void*) { return s_now; };
  return h;
}();

class Osd : public testing::Test {
 protected:
  void SetUp() override {
    s_now = 1000;
    menus_set_host_services(&kClock);
    host_osd_clear();
    host_osd_present_done();
    host_volume_set(100);
  }
  void TearDown() override {
    host_osd_clear();
    menus_set_host_services(nullptr);
  }
};

struct Image {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
};

Image text_image() {
  Image i;
  EXPECT_EQ(host_osd_image(&i.px, &i.w, &i.h), 1);
  return i;
}

std::string utf8(uint32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  return {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// The characters of line j (cells 16 x 16 at 4 + 16k, 4 + pitch * j): each
// cell must be exactly one glyph at twice its size, white on the backing.
std::string read_line(const Image& im, int j, int pitch) {
  std::string s;
  for (int k = 0; 4 + 16 * (k + 1) <= im.w - 4; ++k) {
    const int x0 = 4 + 16 * k, y0 = 4 + pitch * j;
    std::string found;
    for (int i = 0; i < kFont8x8Glyphs && found.empty(); ++i) {
      const uint8_t* g = kFont8x8[i];
      bool same = true;
      for (int y = 0; y < 16 && same; ++y)
        for (int x = 0; x < 16 && same; ++x) {
          const bool ink = g[y / 2] >> (x / 2) & 1;
          same = im.px[(y0 + y) * im.w + x0 + x] == (ink ? 0xFFFFFFFFu : 0xFF202020u);
        }
      if (same) found = i < kFont8x8Ascii ? std::string(1, static_cast<char>(' ' + i)) : utf8(kFont8x8Marks[i - kFont8x8Ascii]);
    }
    if (found.empty()) return s + "<unreadable>";
    s += found;
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> lines(int pitch = 20) {
  const Image im = text_image();
  const int n = pitch == 20 ? (im.h == 24 ? 1 : (im.h == 44 ? 2 : 3)) : (im.h - 8) / 16;
  std::vector<std::string> out;
  for (int j = 0; j < n; ++j) out.push_back(read_line(im, j, pitch));
  return out;
}

TEST_F(Osd, AToastOf38CharactersIsOneLineAndLongerOnesWrap) {
  const std::string m38 = "Quick saved to slot one of twelve okay";
  ASSERT_EQ(m38.size(), 38u);
  host_osd_push(m38.c_str(), 0);
  Image im = text_image();
  EXPECT_EQ(im.w, 616);
  EXPECT_EQ(im.h, 24);
  EXPECT_EQ(lines(), (std::vector<std::string>{m38}));
  host_osd_push("Quick saved to slot one of twelve okay!", 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Quick saved to slot one of twelve", "okay!"}));
  // A colon within the first 38 characters, followed by text, ends line 1.
  host_osd_push("Disc changed: the new disc is read from its image and its lid is shut again", 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Disc changed:", "the new disc is read from its image",
                                               "and its lid is shut again"}));
  // Too long for three lines: the third is cut to 35 characters and "...".
  host_osd_push(
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen "
      "eighteen nineteen twenty",
      0);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "one two three four five six seven");
  EXPECT_EQ(l[1], "eight nine ten eleven twelve thirteen");
  EXPECT_EQ(l[2], "fourteen fifteen sixteen seventeen...");
  // A word longer than a line is split after 38 characters.
  host_osd_push("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"abcdefghijklmnopqrstuvwxyzabcdefghijkl", "mnopqrstuvwxyz"}));
}

// The program's notices carry dashes, curly quotes and the ellipsis: each
// is one cell of its own glyph, counted as one character for the width and
// the wrap (the rewind notice, 37 characters, stays one line 600 wide;
// counted in bytes it was 39 and wrapped, each mark three '?').
TEST_F(Osd, TypographicMarksDrawInOneCellOfTheirOwn) {
  host_osd_push("Rewind is off \xE2\x80\x94 enable it in Settings", 0);
  Image im = text_image();
  EXPECT_EQ(im.w, 37 * 16 + 8);
  EXPECT_EQ(im.h, 24);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Rewind is off \xE2\x80\x94 enable it in Settings"}));
  // The em dash's cell (the 15th) by hand: row 3 inked on columns 0 to 6,
  // twice the size, so pixel rows 6 and 7 of the cell from x 0 to 13.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool ink = (y == 6 || y == 7) && x < 14;
      EXPECT_EQ(im.px[(4 + y) * im.w + 4 + 16 * 14 + x], ink ? 0xFFFFFFFFu : 0xFF202020u) << x << "," << y;
    }
  host_osd_push("\xE2\x80\x9C" "Disc 2\xE2\x80\x9D isn\xE2\x80\x99t ready\xE2\x80\xA6 1\xC3\x97 \xE2\x80\x93 ok", 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "\xE2\x80\x9C" "Disc 2\xE2\x80\x9D isn\xE2\x80\x99t ready\xE2\x80\xA6 1\xC3\x97 \xE2\x80\x93 ok"}));
  // A character without a glyph, and a broken sequence, are one '?' each.
  host_osd_push("a\xE2\x98\x83" "b\xE2\x80" "c", 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"a?b??c"}));
  // Wrapping counts characters: 36 em dashes and a word of three wrap
  // after the dashes, not inside them.
  std::string dashes;
  for (int i = 0; i < 36; ++i) dashes += "\xE2\x80\x94";
  host_osd_push((dashes + " abc").c_str(), 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{dashes, "abc"}));
}

TEST_F(Osd, AToastExpiresAtItsTimeAcrossTheCounterWrap) {
  s_now = 0xFFFFFF00u;
  host_osd_push("Quick saved", 0);  // 2000 ms
  EXPECT_STREQ(host_osd_message(), "Quick saved");
  s_now += 1999;  // wrapped past zero
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_STREQ(host_osd_message(), "Quick saved");
  s_now += 1;
  EXPECT_EQ(host_osd_needs_present(), 1);  // expired now: one more present clears it
  EXPECT_STREQ(host_osd_message(), "");
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(host_osd_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(host_osd_present_done(), 0);
  EXPECT_EQ(host_osd_needs_present(), 0);
  // An empty text changes nothing.
  host_osd_push("", 500);
  host_osd_push(nullptr, 500);
  EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(Osd, TheStatusLineAndDiagnosticsShowUntilCleared) {
  EXPECT_EQ(host_osd_set_status("Game 60 FPS"), 11);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Game 60 FPS"}));
  host_osd_push("Saved slot 3", 1000);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Saved slot 3"}));  // the toast covers the status
  s_now += 1000;
  EXPECT_EQ(lines(), (std::vector<std::string>{"Game 60 FPS"}));
  EXPECT_EQ(host_osd_set_status(nullptr), 1);
  EXPECT_EQ(host_osd_set_status(nullptr), 0);
  EXPECT_EQ(host_osd_needs_present(), 1);
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);
  // Diagnostics: the message, then the two lines, 16 pixels apart.
  host_osd_set_status("Paused");
  EXPECT_NE(host_osd_set_diagnostics("cycles 1234", "gp0 55"), 0);
  EXPECT_EQ(host_osd_set_diagnostics("cycles 1234", "gp0 55"), 0);
  const Image im = text_image();
  EXPECT_EQ(im.h, 3 * 16 + 8);
  EXPECT_EQ(im.w, 11 * 16 + 8);
  EXPECT_EQ(lines(16), (std::vector<std::string>{"Paused", "cycles 1234", "gp0 55"}));
  EXPECT_EQ(host_osd_set_diagnostics(nullptr, nullptr), 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Paused"}));
}

TEST_F(Osd, TheVolumeBarFillsItsInnerRowsFromTheBottom) {
  for (int percent : {0, 50, 100}) {
    host_osd_show_volume(percent, 0);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 240);
    const int rows = (percent * 232 + 50) / 100;  // 0, 116, 232
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool frame = x < 4 || x >= 28 || y < 4 || y >= 236;
        const bool level = !frame && y > 235 - rows;
        const uint32_t want = frame ? 0xFFE0E0E0u : (level ? 0xFFFFFFFFu : 0xFF202020u);
        wrong += px[y * 32 + x] != want;
      }
    EXPECT_EQ(wrong, 0) << percent;
  }
  host_volume_set(95);
  EXPECT_EQ(host_volume_adjust(10), 100);
  EXPECT_EQ(host_volume_adjust(-120), 0);
  host_volume_set(250);
  EXPECT_EQ(host_volume_get(), 100);
  // The bar lasts 2000 ms and is still reported in the call that expires it.
  s_now += 2000;
  EXPECT_EQ(host_osd_needs_present(), 1);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
}

}  // namespace

namespace {

// The SDL composition on a software renderer over a surface: the text
// image 8s pixels in from the top-left corner at s times its size, the
// volume bar 8s from the right edge and centred, s = output height / 480.
TEST_F(Osd, TheSdlCompositionPlacesTheImagesByTheOutputHeight) {
  for (auto [w, h, s] : {std::tuple{640, 480, 1}, std::tuple{1440, 1080, 2}}) {
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surf, nullptr) << SDL_GetError();
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surf);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(r, 0, 0, 255, 255);
    SDL_RenderClear(r);
    host_osd_push("OK", 0);
    host_osd_show_volume(100, 0);
    host_osd_draw_sdl(r);
    SDL_RenderPresent(r);
    const Image text = text_image();
    const uint32_t* vol = nullptr;
    int vw = 0, vh = 0;
    ASSERT_EQ(host_osd_volume_image(&vol, &vw, &vh), 1);
    auto at = [&](int x, int y) { return static_cast<const uint32_t*>(surf->pixels)[y * (surf->pitch / 4) + x] | 0xFF000000u; };
    int wrong = 0;
    const int m = 8 * s;
    for (int y = 0; y < text.h * s; ++y)
      for (int x = 0; x < text.w * s; ++x) wrong += at(m + x, m + y) != text.px[(y / s) * text.w + x / s];
    const int vx = w - m - vw * s, vy = (h - vh * s) / 2;
    for (int y = 0; y < vh * s; ++y)
      for (int x = 0; x < vw * s; ++x) wrong += at(vx + x, vy + y) != vol[(y / s) * vw + x / s];
    EXPECT_EQ(wrong, 0) << h;
    // Around them the picture is untouched.
    EXPECT_EQ(at(m - 1, m), 0xFF0000FFu);
    EXPECT_EQ(at(m + text.w * s, m), 0xFF0000FFu);
    EXPECT_EQ(at(vx - 1, vy), 0xFF0000FFu);
    EXPECT_EQ(at(vx, vy - 1), 0xFF0000FFu);
    host_osd_release_sdl();
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surf);
  }
}

}  // namespace
