// The native font accent composer. The game's font has no accented Latin
// letters; one is made from an existing glyph copied into a free cell,
// with an accent drawn above it (the glyph moved down when the cell has
// no three rows of headroom), a cedilla below it, or the glyph turned by
// 180 degrees for inverted punctuation. The marks take the glyph's own
// most used colour so that they shade like its strokes.
#include <algorithm>
#include <cstddef>

#include "translation/native_text.h"

namespace TavrunV4 {
namespace {

// Two 4-bit pixels share a byte, the even x in the low half.
uint8_t pixel_at(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
  const uint8_t b = a.pixels[(static_cast<size_t>(y) * a.width + x) / 2];
  return x & 1 ? b >> 4 : b & 0x0F;
}

void set_pixel(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
  uint8_t& b = a.pixels[(static_cast<size_t>(y) * a.width + x) / 2];
  b = x & 1 ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
}

// The width must be even because the half of the byte is chosen from x alone; with an odd width,
// every second row would begin in the middle of a byte.
bool atlas_valid(const NativeFontAtlas& a) {
  return a.width && a.height && a.cell_width && a.cell_height && a.width % 2 == 0 && a.cell_width <= 64 &&
         a.cell_height <= 64 && a.width % a.cell_width == 0 && a.height % a.cell_height == 0 &&
         a.pixels.size() == static_cast<size_t>(a.width) * a.height / 2;
}

}  // namespace

// All work is done in a private copy of the cell and the atlas is written only at the end, so a
// failure leaves it unchanged.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t dest_cell, int mark,
                         std::string& error, uint32_t clear_rows) {
  error.clear();
  auto fail = [&](const char* why) {
    error = why;
    return false;
  };
  if (!atlas_valid(atlas)) return fail("Invalid native font atlas");
  const uint32_t cw = atlas.cell_width, ch = atlas.cell_height, columns = atlas.width / cw;
  const uint32_t cells = columns * (atlas.height / ch);
  if (clear_rows >= ch || source_cell == dest_cell || source_cell >= cells || dest_cell >= cells)
    return fail("Glyph cell outside native atlas");
  // Cells are numbered row by row. In an atlas 256 wide with 16x16 cells, cell 35 is column 3, row
  // 2, so its corner is at (48, 32).
  const uint32_t sx = source_cell % columns * cw, sy = source_cell / columns * ch;
  const uint32_t dx = dest_cell % columns * cw, dy = dest_cell / columns * ch;

  std::vector<uint8_t> cell(static_cast<size_t>(cw) * ch);
  uint32_t counts[16] = {};
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      if (pixel_at(atlas, dx + x, dy + y) != 0) return fail("Destination glyph cell is occupied");
      const uint8_t v = pixel_at(atlas, sx + x, sy + y);
      cell[y * cw + x] = v;
      ++counts[v];
    }
  // Blanked before the glyph's extent is measured, so that whatever stood in these rows no longer
  // counts towards top.
  std::fill(cell.begin(), cell.begin() + static_cast<size_t>(clear_rows) * cw, 0);
  int top = -1, bottom = -1;
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x)
      if (cell[y * cw + x]) {
        if (top < 0) top = static_cast<int>(y);
        bottom = static_cast<int>(y);
      }
  if (top < 0) return fail("Source font glyph is blank");
  // Value 0 is the empty background and is left out. On a tie the lower value stays.
  uint8_t colour = 1;
  for (uint8_t v = 1; v < 16; ++v)
    if (counts[v] > counts[colour]) colour = v;

  const int c = static_cast<int>(cw / 2);
  auto put = [&](int row, int col) { cell[static_cast<size_t>(row) * cw + static_cast<size_t>(col)] = colour; };
  if (mark == Inverted) {
    // Reversing the row-major cell swaps (x, y) with (cw-1-x, ch-1-y), which is a half turn.
    std::reverse(cell.begin(), cell.end());
  } else if (mark == Cedilla) {
    if (cw < 8 || ch < 12 || static_cast<uint32_t>(bottom + 3) >= ch) return fail("No native-font room for cedilla");
    put(bottom + 1, c), put(bottom + 2, c + 1), put(bottom + 3, c), put(bottom + 3, c - 1);
  } else {
    if (cw < 8 || ch < 12) return fail("Native cell too small for an accent");
    if (top <= 2) {
      // With top 1 and bottom 12 in a 16-row cell, the shift is 2 and the glyph ends on row 14,
      // within the cell.
      const int shift = 3 - top;
      if (static_cast<uint32_t>(bottom - top + 3) >= ch) return fail("No native-font headroom for accent");
      // Source and target overlap and the data moves towards the end, so it must be copied from
      // the back.
      std::copy_backward(cell.begin(), cell.end() - static_cast<std::ptrdiff_t>(shift) * cw, cell.end());
      std::fill(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(shift) * cw, 0);
      top = 3;
    }
    // The accent fills rows a and r, and row top-1 stays blank as a gap. Columns run from c-2 to
    // c+3, which in a cell 8 wide is 2 to 7; a narrower cell would let a mark spill into the next
    // row.
    const int a = top - 3, r = top - 2;
    switch (mark) {
      case Acute: put(a, c), put(a, c + 1), put(r, c - 1), put(r, c); break;
      case Grave: put(a, c - 2), put(a, c - 1), put(r, c - 1), put(r, c); break;
      case Circumflex: put(a, c), put(a, c + 1), put(r, c - 1), put(r, c + 2); break;
      case Tilde: put(r, c - 2), put(a, c - 1), put(a, c), put(r, c + 1), put(r, c + 2), put(a, c + 3); break;
      // Any mark not named above gets two pairs of dots on the upper row.
      default: put(a, c - 2), put(a, c - 1), put(a, c + 2), put(a, c + 3); break;
    }
  }
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) set_pixel(atlas, dx + x, dy + y, cell[y * cw + x]);
  return true;
}

}  // namespace TavrunV4
