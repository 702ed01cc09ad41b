// The accent composer on small hand-drawn atlases: where each mark lands,
// the glyph moved down for headroom, the inverted turn, and every refusal
// leaving the atlas as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translation/native_text.h"

namespace {

using TavrunV4::NativeFontAtlas;

// Two cells of 8 x 12 side by side (16 x 12 pixels).
NativeFontAtlas atlas(uint32_t cw = 8, uint32_t ch = 12, uint32_t cells = 2) {
  NativeFontAtlas a;
  a.width = cw * cells;
  a.height = ch;
  a.cell_width = cw;
  a.cell_height = ch;
  // Two pixels share a byte, so 16 x 12 pixels take 96 bytes; colour 0 is blank, which leaves
  // every cell empty.
  a.pixels.assign(a.width * a.height / 2, 0);
  return a;
}

// An even x is the low half of its byte, an odd x the high half. Going by x alone needs an even
// atlas width, so that each row starts on a whole byte.
uint8_t get(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
  const uint8_t b = a.pixels[(y * a.width + x) / 2];
  return x & 1 ? b >> 4 : b & 15;
}
// v must be 0..15: at an even x a larger value would spill into the other pixel of the byte.
void put(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
  uint8_t& b = a.pixels[(y * a.width + x) / 2];
  b = x & 1 ? static_cast<uint8_t>((b & 15) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
}

// Cell 1 as rows of characters ('.' blank, digits colours).
std::vector<std::string> cell(const NativeFontAtlas& a, uint32_t index) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < a.cell_height; ++y) {
    std::string r;
    for (uint32_t x = 0; x < a.cell_width; ++x) {
      const uint8_t v = get(a, index * a.cell_width + x, y);
      r += v ? static_cast<char>('0' + v) : '.';
    }
    rows.push_back(r);
  }
  return rows;
}

// Draws from the atlas origin, so into cell 0. Nothing checks the bounds: in an 8-wide cell a
// ninth character other than '.' would fall into cell 1.
void draw(NativeFontAtlas& a, const std::vector<std::string>& rows) {
  for (uint32_t y = 0; y < rows.size(); ++y)
    for (uint32_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] != '.') put(a, x, y, static_cast<uint8_t>(rows[y][x] - '0'));
}

// A capital E in colour 2 (one stroke pixel of colour 3) on rows 1..8.
const std::vector<std::string> kE = {
    "........", ".22222..", ".2......", ".2......", ".2222...", ".2......",
    ".2......", ".2......", ".22223..", "........", "........", "........",
};

// An accent takes two rows plus a blank one, so the glyph's top must be at row 3 or lower: the E
// moves from row 1 by 3 - 1 = 2, and its bottom from row 8 to 10, still inside the cell. The pixel
// of colour 3 keeps its colour.
TEST(NativeFontCompose, AcuteMovesTheEDown) {
  NativeFontAtlas a = atlas();
  draw(a, kE);
  std::string error;
  ASSERT_TRUE(TavrunV4::native_font_compose(a, 0, 1, TavrunV4::Acute, error)) << error;
  // Moved down 2 rows (top row 3); the accent in rows 0 and 1 at the
  // centre column 4, in the glyph's main colour.
  const std::vector<std::string> want = {
      "....22..", "...22...", "........", ".22222..", ".2......", ".2......",
      ".2222...", ".2......", ".2......", ".2......", ".22223..", "........",
  };
  EXPECT_EQ(cell(a, 1), want);
  EXPECT_EQ(cell(a, 0), kE) << "the source stays";
}

// The ring's top is row 4, so the mark has rows 4 - 3 = 1 and 4 - 2 = 2, and row 3 stays blank.
// The acute covers columns 3..5 here as on the wider E: the cell places it, not the glyph.
TEST(NativeFontCompose, MarksWhereTheyLand) {
  // A glyph already low in its cell (rows 4..8): no move.
  const std::vector<std::string> low = {
      "........", "........", "........", "........", "..1111..", "..1..1..",
      "..1..1..", "..1..1..", "..1111..", "........", "........", "........",
  };
  struct Case {
    int mark;
    std::string row1, row2;  // rows 1 and 2 of the result
  } cases[] = {
      {TavrunV4::Acute, "....11..", "...11..."},
      {TavrunV4::Grave, "..11....", "...11..."},
      {TavrunV4::Circumflex, "....11..", "...1..1."},
      {TavrunV4::Tilde, "...11..1", "..1..11."},
      {TavrunV4::Diaeresis, "..11..11", "........"},
      {9, "..11..11", "........"},  // any other value: two dots
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mark);
    // Each mark gets a new atlas, because compose refuses a destination that already holds pixels.
    NativeFontAtlas a = atlas();
    draw(a, low);
    std::string error;
    ASSERT_TRUE(TavrunV4::native_font_compose(a, 0, 1, k.mark, error)) << error;
    const std::vector<std::string> got = cell(a, 1);
    EXPECT_EQ(got[1], k.row1);
    EXPECT_EQ(got[2], k.row2);
    EXPECT_EQ(got[4], "..1111..");
  }
  // The cedilla hangs under the bottom row (8): rows 9..11.
  NativeFontAtlas a = atlas();
  draw(a, low);
  std::string error;
  // 8 + 3 = 11 is the cell's last row, so a glyph ending one row lower has no room.
  ASSERT_TRUE(TavrunV4::native_font_compose(a, 0, 1, TavrunV4::Cedilla, error)) << error;
  const std::vector<std::string> got = cell(a, 1);
  EXPECT_EQ(got[9], "....1...");
  EXPECT_EQ(got[10], ".....1..");
  EXPECT_EQ(got[11], "...11...");
}

// A half turn sends (x, y) to (3 - x, 4 - y): the dot at (2, 4) goes to (1, 0). Five rows are
// enough here, while an accent is refused even in ten.
TEST(NativeFontCompose, InvertedTurnsTheGlyphInAnyCell) {
  NativeFontAtlas a = atlas(4, 5);
  draw(a, {".11.", "...1", "..1.", "....", "..1."});  // a question mark
  std::string error;
  ASSERT_TRUE(TavrunV4::native_font_compose(a, 0, 1, TavrunV4::Inverted, error)) << error;
  EXPECT_EQ(cell(a, 1), (std::vector<std::string>{".1..", "....", ".1..", "1...", ".11."}));
}

TEST(NativeFontCompose, ClearRowsDropsAnExistingMark) {
  NativeFontAtlas a = atlas();
  draw(a, {"...1....", "........", "........", "........", "..1111.."});
  std::string error;
  // The last argument leaves out that many top rows, but the turn still spans the whole cell: row
  // 4 goes to 11 - 4 = 7, and row 0 would go to 11.
  ASSERT_TRUE(TavrunV4::native_font_compose(a, 0, 1, TavrunV4::Inverted, error, 1)) << error;
  EXPECT_EQ(cell(a, 1)[7], "..1111..");
  EXPECT_EQ(cell(a, 1)[11], "........") << "the dot of row 0 left out";
}

TEST(NativeFontCompose, RefusalsLeaveTheAtlas) {
  const std::vector<std::string> bottom = {"........", "........", "........", "........", "..1111..",
                                           "........", "........", "........", "........", "..1111.."};
  // With rows 0..9 filled, the top would have to move down 3 and the bottom would reach row 12,
  // past the last row 11.
  const std::vector<std::string> tall = {"..11....", "..11....", "..11....", "..11....", "..11....", "..11....",
                                         "..11....", "..11....", "..11....", "..11....", "........", "........"};
  struct Case {
    const char* name;
    NativeFontAtlas atlas;
    std::vector<std::string> glyph;
    uint16_t src, dst;
    int mark;
    uint32_t clear;
    const char* error;
  } cases[] = {
      {"onto itself", atlas(), kE, 0, 0, TavrunV4::Acute, 0, "Glyph cell outside native atlas"},
      {"past the last cell", atlas(), kE, 0, 2, TavrunV4::Acute, 0, "Glyph cell outside native atlas"},
      {"clear rows of the whole cell", atlas(), kE, 0, 1, TavrunV4::Acute, 12, "Glyph cell outside native atlas"},
      {"blank source", atlas(), {}, 0, 1, TavrunV4::Acute, 0, "Source font glyph is blank"},
      {"blank after clear rows", atlas(), {"..1....."}, 0, 1, TavrunV4::Acute, 1, "Source font glyph is blank"},
      {"small cell", atlas(8, 10), kE, 0, 1, TavrunV4::Acute, 0, "Native cell too small for an accent"},
      {"no headroom", atlas(), tall, 0, 1, TavrunV4::Acute, 0, "No native-font headroom for accent"},
      {"cedilla at the third-last row", atlas(), bottom, 0, 1, TavrunV4::Cedilla, 0,
       "No native-font room for cedilla"},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The 12 rows of kE fit the 10-row atlas only because its last rows are all '.', which draw
    // skips.
    draw(k.atlas, k.glyph);
    const std::vector<uint8_t> before = k.atlas.pixels;
    std::string error;
    EXPECT_FALSE(TavrunV4::native_font_compose(k.atlas, k.src, k.dst, k.mark, error, k.clear));
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(k.atlas.pixels, before);
  }
  NativeFontAtlas odd = atlas();
  odd.width = 15;
  std::string error;
  EXPECT_FALSE(TavrunV4::native_font_compose(odd, 0, 1, TavrunV4::Acute, error));
  EXPECT_EQ(error, "Invalid native font atlas");
  NativeFontAtlas stray = atlas();
  draw(stray, kE);
  // The far corner of cell 1, which an accented E would leave blank: this single pixel is enough
  // to refuse the cell.
  put(stray, 8 + 7, 11, 5);
  const std::vector<uint8_t> before = stray.pixels;
  EXPECT_FALSE(TavrunV4::native_font_compose(stray, 0, 1, TavrunV4::Acute, error));
  EXPECT_EQ(error, "Destination glyph cell is occupied");
  EXPECT_EQ(stray.pixels, before);
}

}  // namespace
