// The 8 x 8 glyphs of the on-screen texts: every printable character has a
// glyph of its own that keeps to its cell, a few rows worked out by hand
// from the drawing, and the text drawer's placement, scale, clipping and
// capitals-only form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/font8x8.h"

namespace {

const uint8_t* glyph(char c) { return font8x8_glyph(static_cast<unsigned char>(c)); }

bool blank_row(char c, int r) { return glyph(c)[r] == 0; }

TEST(Font8x8, EveryGlyphIsItsOwnAndKeepsToItsCell) {
  for (int a = 0; a < kFont8x8Glyphs; ++a) {
    const uint8_t* g = kFont8x8[a];
    for (int b = a + 1; b < kFont8x8Glyphs; ++b)
      EXPECT_NE(std::memcmp(g, kFont8x8[b], 8), 0) << "glyphs " << a << " and " << b;
    bool ink = false;
    for (int r = 0; r < 8; ++r) {
      ink |= g[r] != 0;
      EXPECT_EQ(g[r] & 0x80, 0) << "glyph " << a << " row " << r << ": the last column parts the glyphs";
    }
    EXPECT_EQ(ink, a != 0) << "glyph " << a;
    // Only descenders and the underscore reach below the baseline.
    if (a >= kFont8x8Ascii || !std::strchr(",;_gjpqy", ' ' + a)) { EXPECT_EQ(g[7], 0) << "glyph " << a; }
  }
  // Capitals and digits stand the full seven rows; lower case without an
  // ascender starts at the x-height.
  for (const char* s : {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"})
    for (const char* c = s; *c; ++c) EXPECT_TRUE(!blank_row(*c, 0) && !blank_row(*c, 6)) << "'" << *c << "'";
  for (const char* c = "acemnorsuvwxz"; *c; ++c)
    EXPECT_TRUE(blank_row(*c, 0) && blank_row(*c, 1) && !blank_row(*c, 2)) << "'" << *c << "'";
}

// Rows read off the drawing by hand: bit 0 is the leftmost column, so a
// stroke on column 1 is 0x02 and the five columns 1 to 5 are 0x3E.
TEST(Font8x8, HandDrawnRows) {
  const struct {
    char c;
    uint8_t rows[8];
  } cases[] = {
      {'L', {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x3E, 0x00}},
      {'T', {0x3E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00}},
      {'O', {0x1C, 0x22, 0x22, 0x22, 0x22, 0x22, 0x1C, 0x00}},
      {'0', {0x1C, 0x22, 0x32, 0x2A, 0x26, 0x22, 0x1C, 0x00}},  // the slash sets it apart from 'O'
      {'1', {0x08, 0x0C, 0x08, 0x08, 0x08, 0x08, 0x1C, 0x00}},
      {'l', {0x0C, 0x08, 0x08, 0x08, 0x08, 0x08, 0x30, 0x00}},  // the foot sets it apart from '1'
      {'-', {0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00}},
      {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F}},
      {':', {0x00, 0x18, 0x18, 0x00, 0x18, 0x18, 0x00, 0x00}},
  };
  for (const auto& k : cases)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(glyph(k.c)[r], k.rows[r]) << "'" << k.c << "' row " << r;
  // The marks, by code point: the dashes on the middle row (the en dash a
  // column longer than '-', the em dash two), the quotes as raised commas.
  const struct {
    uint32_t code;
    uint8_t rows[8];
  } marks[] = {
      {0x2013, {0, 0, 0, 0x3F, 0, 0, 0, 0}},
      {0x2014, {0, 0, 0, 0x7F, 0, 0, 0, 0}},
      {0x2019, {0x18, 0x10, 0x08, 0, 0, 0, 0, 0}},
      {0x201C, {0x24, 0x12, 0x36, 0, 0, 0, 0, 0}},
      {0x2026, {0, 0, 0, 0, 0, 0, 0x49, 0}},
      {0x00D7, {0, 0x22, 0x14, 0x08, 0x14, 0x22, 0, 0}},
  };
  for (const auto& k : marks)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(font8x8_glyph_of(k.code)[r], k.rows[r]) << std::hex << k.code << " row " << r;
  EXPECT_EQ(font8x8_glyph_of(0x2603), glyph('?'));  // no glyph
  EXPECT_EQ(font8x8_glyph_of('L'), glyph('L'));
  EXPECT_EQ(glyph('\x7F'), glyph('?'));
  EXPECT_EQ(glyph('\n'), glyph('?'));
  EXPECT_EQ(glyph('\xE9'), glyph('?'));
}

// A sheet of the wrong shape is refused before anything is packed.
TEST(Font8x8, TheSheetReaderRefusesAMisshapenSheet) {
  const std::string row = "........\n";
  std::string one;
  for (int r = 0; r < 8; ++r) one += row;
  EXPECT_EQ(font8x8_walk(one.c_str(), nullptr), 1);
  EXPECT_EQ(font8x8_walk((one + one).c_str(), nullptr), 2);
  EXPECT_EQ(font8x8_walk(one.substr(0, 7 * row.size()).c_str(), nullptr), -1) << "seven rows";
  std::string wide = one;
  wide.replace(0, row.size(), "........ ........\n");
  EXPECT_EQ(font8x8_walk(wide.c_str(), nullptr), -1) << "rows of a block with different counts";
  std::string odd = one;
  odd[3] = 'x';
  EXPECT_EQ(font8x8_walk(odd.c_str(), nullptr), -1) << "a character that is neither ink nor paper";
  std::string tabbed = one;
  tabbed.replace(0, row.size(), ".......\t\n");
  EXPECT_EQ(font8x8_walk(tabbed.c_str(), nullptr), -1);
  Font8x8 f{};
  std::string ink = one;
  ink.replace(row.size() * 2, 8, "#......#");
  ASSERT_EQ(font8x8_walk(ink.c_str(), &f), 1);
  EXPECT_EQ(f.rows[0][2], 0x81);
}

struct Picture {
  int w, h;
  std::vector<uint32_t> px;
  Picture(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_), 0) {}
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};

TEST(Font8x8, TextIsPlacedScaledClippedAndOptionallyCapitals) {
  // "L" at scale 2 from (3, 2): its stem is columns 5 and 6, its foot the
  // rows 14 and 15 from column 5 to 14.
  Picture p(24, 24);
  font8x8_text(p.px.data(), p.w, p.h, 3, 2, 2, "L", 0xFFFFFFFFu, 0);
  int inked = 0;
  for (uint32_t v : p.px) inked += v != 0;
  EXPECT_EQ(inked, 11 * 4);  // six stem cells and five foot cells of 2 x 2
  for (int y = 2; y < 16; ++y) EXPECT_EQ(p.at(5, y), 0xFFFFFFFFu) << y;
  for (int x = 5; x < 15; ++x) EXPECT_EQ(p.at(x, 15), 0xFFFFFFFFu) << x;
  EXPECT_EQ(p.at(4, 15), 0u);
  EXPECT_EQ(p.at(15, 15), 0u);
  EXPECT_EQ(p.at(5, 16), 0u);

  // Glyphs are 8 * scale apart; what falls outside the picture (the first
  // T's left end, both feet of the stems) is skipped.
  Picture q(12, 6);
  font8x8_text(q.px.data(), q.w, q.h, -2, 0, 1, "TT", 7u, 0);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(q.at(x, 0) != 0, x <= 3 || x >= 7) << x;
  for (int y = 1; y < 6; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(q.at(x, y) != 0, x == 1 || x == 9) << x << "," << y;

  // The strip's and the slots' form: lower case as capitals, past 'Z' '?'.
  Picture a(32, 8), b(32, 8);
  font8x8_text(a.px.data(), 32, 8, 0, 0, 1, "ok{~", 1u, 1);
  font8x8_text(b.px.data(), 32, 8, 0, 0, 1, "OK??", 1u, 0);
  EXPECT_EQ(a.px, b.px);
  font8x8_text(a.px.data(), 32, 8, 0, 0, 1, nullptr, 9u, 0);
  EXPECT_EQ(a.px, b.px);

  // UTF-8: a mark is one cell, also in the capitals form; a character
  // without a glyph and each byte of a broken sequence are one '?'.
  Picture c(40, 8), d(40, 8);
  font8x8_text(c.px.data(), 40, 8, 0, 0, 1, "a\xE2\x80\x94\xE2\x98\x83\xC3" "b", 1u, 1);
  font8x8_text(d.px.data(), 40, 8, 0, 0, 1, "A", 1u, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) d.px[static_cast<size_t>(y * 40 + x)] = font8x8_glyph_of(0x2014)[y] >> (x - 8) & 1;
  font8x8_text(d.px.data(), 40, 8, 16, 0, 1, "??B", 1u, 0);
  EXPECT_EQ(c.px, d.px);
  EXPECT_EQ(font8x8_length("a\xE2\x80\x94\xE2\x98\x83\xC3" "b"), 5u);
}

}  // namespace
