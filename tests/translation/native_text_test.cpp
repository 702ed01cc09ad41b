// The native text catalog's rules and messages, strict UTF-8, and the
// glyph encoder's wrapping, flags and limits, against hand-worked glyph
// sequences.
#include <gtest/gtest.h>

#include <string>

#include "translation/native_text.h"

namespace {

using TavrunV4::NativeGlyphMap;
using TavrunV4::NativeTextCatalog;
using TavrunV4::NativeTextLayout;

// Load judges the hash by its form here: the same 64 lowercase characters pass for entries with
// different originals.
const std::string kSha(64, 'a');

// The schema and the entries are pasted in as raw JSON, so a case can pass an entry that is no
// object; the caller puts the commas between entries.
std::string catalog(const std::string& entries, const char* language = "fr", const char* schema = "1") {
  return std::string("{\"schema\":") + schema + ",\"language\":\"" + language + "\",\"entries\":[" + entries + "]}";
}

std::string entry(const std::string& id, const std::string& original = "\\u3042", const std::string& translation = "A",
                  const std::string& sha = kSha) {
  return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\",\"translation\":\"" + translation +
         "\",\"source_sha256\":\"" + sha + "\"}";
}

TEST(NativeTextCatalog, LoadsAndFinds) {
  NativeTextCatalog c;
  // Filled beforehand to show that a successful load clears the message.
  std::string error = "stale";
  ASSERT_TRUE(c.load(catalog(entry("menu.start") + "," + entry("menu.quit", "\\u3044", "")), "fr", error)) << error;
  EXPECT_EQ(error, "");
  ASSERT_NE(c.find("menu.start"), nullptr);
  EXPECT_EQ(c.find("menu.start")->original, "\xE3\x81\x82");
  EXPECT_EQ(c.find("menu.quit")->translation, "") << "an empty translation is allowed";
  EXPECT_EQ(c.find("menu.none"), nullptr);
  // Any language when none is asked for.
  EXPECT_TRUE(c.load(catalog(entry("x"), "de"), "", error)) << error;
}

// An entry with neither a string translation nor a hash is reported by its ID, so the hash is
// looked at last. The message repeats the ID as read, or nothing when the entry is not an object.
TEST(NativeTextCatalog, RefusalsLeaveItEmpty) {
  const std::string schema = "Expected native-text schema 1 and the selected language";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"schema 2", catalog(entry("a"), "fr", "2"), schema},
      {"another language", catalog(entry("a"), "de"), schema},
      {"not an object", "[1]", schema},
      {"entries not an array", "{\"schema\":1,\"language\":\"fr\",\"entries\":{}}", schema},
      {"duplicate id", catalog(entry("a") + "," + entry("a")), "Invalid or duplicate translation ID: a"},
      {"empty id", catalog(entry("")), "Invalid or duplicate translation ID: "},
      {"id of 161 bytes", catalog(entry(std::string(161, 'i'))),
       "Invalid or duplicate translation ID: " + std::string(161, 'i')},
      {"empty original", catalog(entry("a", "")), "Invalid or duplicate translation ID: a"},
      {"translation not a string", catalog("{\"id\":\"a\",\"original\":\"x\",\"translation\":5}"),
       "Invalid or duplicate translation ID: a"},
      {"entry not an object", catalog("7"), "Invalid or duplicate translation ID: "},
      {"uppercase hash", catalog(entry("a", "x", "y", std::string(64, 'A'))), "Missing source SHA-256: a"},
      {"short hash", catalog(entry("a", "x", "y", "abc")), "Missing source SHA-256: a"},
      // The parser itself refuses ill-formed UTF-8; an escaped NUL reaches
      // the strict decoder.
      {"NUL in a translation", catalog(entry("a", "x", "y\\u0000")), "a: Invalid UTF-8 text"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NativeTextCatalog c;
    std::string error;
    // A good catalog goes in first, so a size of 0 afterwards shows that the failed load also
    // dropped the earlier entry, and that a duplicate does not leave its first copy behind.
    ASSERT_TRUE(c.load(catalog(entry("keep")), "fr", error));
    EXPECT_FALSE(c.load(k.text, "fr", error));
    EXPECT_EQ(error, k.message);
    EXPECT_EQ(c.size(), 0u);
  }
  NativeTextCatalog c;
  std::string error;
  EXPECT_FALSE(c.load("{\"schema\":", "fr", error));
  EXPECT_FALSE(error.empty()) << "the parser's message";
  // 8,388,609 spaces, one byte over the limit: getting the size message, not a parser one, shows
  // that the length is checked before parsing.
  EXPECT_FALSE(c.load(std::string((8u << 20) + 1, ' '), "fr", error));
  EXPECT_EQ(error, "Translation catalog exceeds 8 MiB");
  // 160 bytes is still an id.
  EXPECT_TRUE(c.load(catalog(entry(std::string(160, 'i'))), "fr", error)) << error;
}

// Code points decoded before the fault stay in the output: "A" and then a NUL fails with 0x41
// kept. Bytes of the right pattern can still give a refused value: ED A0 80 makes 0xD800, and F4
// 90 80 80 makes 0x110000, one past the last code point.
TEST(NativeTextUtf8, StrictDecoding) {
  struct Case {
    std::string bytes;
    const char* error;  // "" when valid
    std::vector<uint32_t> cps;
  } cases[] = {
      {"A\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", "", {0x41, 0xE9, 0x3042, 0x1F600}},
      {std::string("\xC0\x80", 2), "Invalid UTF-8 text", {}},  // overlong NUL: no lead byte
      {std::string("A\0", 2), "Invalid UTF-8 text", {0x41}},
      {"\x80", "Invalid UTF-8 text", {}},
      {"\xF5\x80\x80\x80", "Invalid UTF-8 text", {}},
      {"\xE3\x81", "Truncated UTF-8 text", {}},
      {"\xC3\x41", "Invalid UTF-8 continuation", {}},
      {"\xE0\x80\x80", "Invalid Unicode scalar", {}},  // overlong
      {"\xED\xA0\x80", "Invalid Unicode scalar", {}},  // surrogate
      {"\xF4\x90\x80\x80", "Invalid Unicode scalar", {}},
  };
  for (const Case& k : cases) {
    std::vector<uint32_t> cps;
    std::string error;
    EXPECT_EQ(TavrunV4::native_text_utf8(k.bytes, cps, error), k.error[0] == '\0');
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(cps, k.cps);
  }
}

// Glyphs 0x10.. for A..Z; flags in the high bits.
NativeGlyphMap letters() {
  NativeGlyphMap m;
  // A..Z become 0x10..0x29, all below the lowest flag bit 0x0100. The space is left out because
  // the layout supplies its glyph.
  for (uint32_t c = 'A'; c <= 'Z'; ++c) m[c] = static_cast<uint16_t>(0x10 + c - 'A');
  return m;
}

NativeTextLayout layout(uint32_t width, uint32_t lines) {
  // Each flag has a bit of its own, so an expected glyph is a plain OR: A is 0x10 | 0x1000 |
  // 0x2000 = 0x3010, and a space is 0x3001.
  NativeTextLayout l;
  l.line_width = width;
  l.lines_per_page = lines;
  l.space_glyph = 0x01;
  l.line_break_flag = 0x0100;
  l.page_break_flag = 0x0200;
  l.end_flag = 0x0400;
  l.glyph_flags_a = 0x1000;
  l.glyph_flags_b = 0x2000;
  return l;
}

constexpr uint16_t kA = 0x3010, kB = 0x3011, kC = 0x3012, kD = 0x3013, kE = 0x3014, kF = 0x3015;

// Breaks take no glyph of their own; they are flags on the glyph before them. "AB CD" needs 2 + 1
// + 2 = 5 places, so at width 4 the space gives way to 0x100 on B. A page break replaces the line
// break instead of joining it, and the last glyph carries page break and end: 0x200 | 0x400 =
// 0x600.
TEST(NativeTextEncode, WrapsWordsIntoLinesAndPages) {
  struct Case {
    const char* text;
    uint32_t width, lines;
    std::vector<uint16_t> glyphs;
  } cases[] = {
      // The space becomes the wrap: B ends the first line.
      {"AB CD", 4, 2, {kA, kB | 0x100, kC, kD | 0x600}},
      {"AB CD", 5, 2, {kA, kB, 0x3001, kC, kD | 0x600}},
      // Three lines, two per page: the second line ends the page.
      {"A\nB\nC", 4, 2, {kA | 0x100, kB | 0x200, kC | 0x600}},
      {"AB\fCD", 4, 8, {kA, kB | 0x200, kC, kD | 0x600}},
      // Spaces at the start of a line are dropped; a space that fits at
      // the end is kept.
      {"AB  CD E", 2, 4, {kA, kB | 0x100, kC, kD | 0x100, kE | 0x600}},
      {"ABC ", 5, 1, {kA, kB, kC, 0x3001 | 0x600}},
      {"ABCD EF", 4, 1, {kA, kB, kC, kD | 0x200, kE, kF | 0x600}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<uint16_t> glyphs;
    std::string error;
    EXPECT_TRUE(TavrunV4::native_text_encode(k.text, letters(), layout(k.width, k.lines), glyphs, error)) << error;
    EXPECT_EQ(glyphs, k.glyphs);
  }
}

// An empty line would have no glyph to carry its break flag, and is refused. "ABCD " ends with one
// at width 4: the space does not fit and becomes a wrap with nothing after it, while "ABC " at
// width 5 keeps its space.
TEST(NativeTextEncode, Refusals) {
  struct Case {
    std::string text;
    uint32_t width, lines;
    std::string error;
  } cases[] = {
      {"A", 0, 1, "Invalid native text layout"},
      {"A", 1025, 1, "Invalid native text layout"},
      {"A", 4, 0, "Invalid native text layout"},
      {"A", 4, 129, "Invalid native text layout"},
      {"", 4, 1, "Empty translated message"},
      {"\nA", 4, 1, "Empty translated line/page"},
      {"A\n\nB", 4, 1, "Empty translated line/page"},
      {"ABCDE", 4, 1, "A translated word exceeds the native line width"},
      {"A BCDEF", 4, 1, "A translated word exceeds the native line width"},
      {"Ab", 4, 1, "Unsupported native glyph U+0062"},
      {"A\r", 4, 1, "Unsupported native glyph U+000D"},
      {"A\n", 4, 1, "Translation ends with an empty line/page"},
      {" ", 4, 1, "Translation ends with an empty line/page"},
      {"ABCD ", 4, 1, "Translation ends with an empty line/page"},
      {"\xC3", 4, 1, "Truncated UTF-8 text"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<uint16_t> glyphs;
    std::string error;
    EXPECT_FALSE(TavrunV4::native_text_encode(k.text, letters(), layout(k.width, k.lines), glyphs, error));
    EXPECT_EQ(error, k.error);
  }
  // 32,768 glyphs fit; one more does not.
  std::string many;
  // 8,192 lines of 4 glyphs make exactly 32,768, as the line feeds cost none.
  for (int i = 0; i < 32768 / 4; ++i) many += "ABCD\n";
  // The last line feed has to go, or the text would be refused for ending with an empty line.
  many.pop_back();
  std::vector<uint16_t> glyphs;
  std::string error;
  EXPECT_TRUE(TavrunV4::native_text_encode(many, letters(), layout(4, 128), glyphs, error)) << error;
  EXPECT_EQ(glyphs.size(), 32768u);
  EXPECT_FALSE(TavrunV4::native_text_encode(many + "\nA", letters(), layout(4, 128), glyphs, error));
  EXPECT_EQ(error, "Translated message exceeds native buffer limit");
}

}  // namespace
