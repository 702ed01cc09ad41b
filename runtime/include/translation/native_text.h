// The native text path: a JSON catalog from message identifiers to
// translated texts, an encoder that turns a translated text into the
// game's own 16-bit glyph codes (words wrapped into lines, lines into
// pages), and a composer that makes accented letters for the game's 4-bit
// font from the glyphs it has. A library of its own, independent of the
// translation tables; nothing reports through logs, every failure comes
// back as false with its message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TavrunV4 {

struct NativeTextEntry {
  std::string id, original, translation, source_sha256;
};

class NativeTextCatalog {
 public:
  // Replaces the catalog with the entries of text (at most 8 MiB of JSON:
  // "schema" 1, a "language" equal to language unless that is empty, and
  // "entries"). On failure the catalog is empty and error says why.
  bool load(std::string_view text, const std::string& language, std::string& error);
  // The entry, or null.
  const NativeTextEntry* find(const std::string& id) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
  uint32_t line_width = 0;      // glyphs per line, 1..1024
  uint32_t lines_per_page = 0;  // 1..128
  uint16_t space_glyph = 0;
  uint16_t line_break_flag = 0;  // on the last glyph of a line that ends within a page
  uint16_t page_break_flag = 0;  // on the last glyph of a page
  uint16_t end_flag = 0;         // on the last glyph of the message
  uint16_t glyph_flags_a = 0;    // on every glyph
  uint16_t glyph_flags_b = 0;    // on every glyph
};

using NativeGlyphMap = std::map<uint32_t, uint16_t>;

// Strict UTF-8 into code points (those before an error stay in the output).
bool native_text_utf8(std::string_view text, std::vector<uint32_t>& code_points, std::string& error);
// A translated message as glyph codes.
bool native_text_encode(std::string_view text, const NativeGlyphMap& glyph_map, const NativeTextLayout& layout,
                        std::vector<uint16_t>& glyphs, std::string& error);

// The game's 4-bit font atlas: two pixels per byte, the even x in the low
// nibble; colour index 0 is blank.
struct NativeFontAtlas {
  uint32_t width = 0, height = 0;
  uint32_t cell_width = 0, cell_height = 0;  // 1..64, dividing width and height
  std::vector<uint8_t> pixels;               // width * height / 2 bytes
};

enum NativeGlyphMark : int {
  Acute = 0,
  Tilde = 1,
  Diaeresis = 2,  // also any value not listed
  Inverted = 3,
  Grave = 4,
  Circumflex = 5,
  Cedilla = 6,
};

// Copies source_cell into the blank dest_cell with the mark (leaving out
// the top clear_rows rows of the source). On failure the atlas is
// unchanged and error says why.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t dest_cell, int mark,
                         std::string& error, uint32_t clear_rows = 0);

}  // namespace TavrunV4
