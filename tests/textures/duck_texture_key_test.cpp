// The DuckStation-layout name grammar: formats written by hand from the
// layout's two printf formats, and tables of names it must accept or refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../runtime/textures/duck_texture_internal.h"
#include "textures/duck_texture_key.h"

namespace {

// Arguments follow the order of fields in a name: texture size in VRAM words, then offset and
// applied size in texels, then the palette range. Nothing is checked here, so the refusal tests
// can build invalid keys too.
DuckTextureKey make_key(uint8_t kind, uint8_t mode, uint8_t st, uint64_t th, uint64_t ph, uint16_t w,
                        uint16_t h, uint16_t ox, uint16_t oy, uint16_t aw, uint16_t ah, uint8_t pmin,
                        uint8_t pmax) {
  DuckTextureKey k;
  // Clears the whole record first, so that bytes no assignment below reaches do not hold stack
  // garbage. same_key compares raw memory and would see it.
  std::memset(&k, 0, sizeof k);
  k.kind = kind;
  k.mode = mode;
  k.semi_transparent = st;
  k.texture_hash = th;
  k.palette_hash = ph;
  k.width = w;
  k.height = h;
  k.offset_x = ox;
  k.offset_y = oy;
  k.apply_width = aw;
  k.apply_height = ah;
  k.palette_min = pmin;
  k.palette_max = pmax;
  return k;
}

// Compares each byte, including any padding, so both records need a known fill before their fields
// are set.
bool same_key(const DuckTextureKey& a, const DuckTextureKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A key and its one canonical spelling, used in both directions: formatting must give the name,
// parsing must give the key.
struct Named {
  DuckTextureKey key;
  const char* name;
};

// Other tests pick entries 0 and 1 by index, so append new ones at the end. Modes 0, 1 and 2 are
// spelled P4, P8 and C16, and C16 names carry neither palette hash nor P range. Several entries
// sit on a limit: in the third, 128 words of 8-bit texels are 256 across, and offset 2 plus 254
// ends exactly there.
const Named kNamed[] = {
    {make_key(0, 0, 0, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 64, 64, 0, 0, 256, 64, 0, 15),
     "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15"},
    {make_key(1, 2, 1, 0xA, 0, 256, 256, 16, 32, 64, 32, 0, 0), "texpage-STC16-000000000000000A-256x256-16-32-64x32"},
    {make_key(1, 1, 1, 0xDEADBEEF, 1, 128, 256, 2, 0, 254, 256, 3, 200),
     "texpage-STP8-00000000DEADBEEF-0000000000000001-128x256-2-0-254x256-P3-200"},
    {make_key(0, 2, 0, UINT64_MAX, 0, 1024, 512, 1023, 511, 1, 1, 0, 0),
     "texupload-C16-FFFFFFFFFFFFFFFF-1024x512-1023-511-1x1"},
};

TEST(DuckTextureNames, FormatsAndParsesBothForms) {
  for (const Named& n : kNamed) {
    char buf[kDuckTextureNameMax];
    ASSERT_EQ(duck_texture_format_name(&n.key, buf, sizeof buf), 1) << n.name;
    EXPECT_STREQ(buf, n.name);
    EXPECT_EQ(duck_tex::stem(n.key), n.name);

    // An image extension is optional, matches in either letter case and may be doubled, as in
    // ".png.webp".
    for (std::string ext : {"", ".png", ".PNG", ".jpg", ".jpeg", ".WebP", ".png.webp"}) {
      DuckTextureKey parsed;
      // The nonzero fill shows that a successful parse sets the complete record: a byte left at
      // 0x5A would fail same_key.
      std::memset(&parsed, 0x5A, sizeof parsed);
      ASSERT_EQ(duck_texture_parse_name((n.name + ext).c_str(), &parsed), 1) << n.name << ext;
      EXPECT_TRUE(same_key(parsed, n.key)) << n.name << ext;
    }
  }
}

// Hex digits may be lower case and decimal numbers may have leading zeros, so several file names
// can mean one key. Formatting the parsed key brings them back to one spelling: 064x064 becomes
// 64x64, and P00-015 becomes P0-15.
TEST(DuckTextureNames, LooseSpellingsShareTheCanonicalStem) {
  const char* canonical = kNamed[0].name;
  DuckTextureKey k;
  ASSERT_EQ(duck_texture_parse_name("texupload-P4-0123456789abcdef-fedcba9876543210-064x064-00-0-256x064-P00-015.png",
                                    &k),
            1);
  EXPECT_EQ(duck_tex::stem(k), canonical);
}

TEST(DuckTextureNames, RefusesMalformedNamesAndLeavesTheRecord) {
  const std::string h = "0123456789ABCDEF";
  // A valid 4-bit name up to its palette range; adding "P0-15" would complete it.
  const std::string p4 = "texupload-P4-" + h + "-" + h + "-64x64-0-0-256x64-";
  const std::string c16 = "texupload-C16-" + h + "-";
  // Most names depart from a valid one in a single place, so that one rule decides. With 4 texels
  // to a word, offset 2 with width 252 ends at 254 of 256 and fails only on alignment, while
  // offset 4 with width 256 is aligned but ends at 260.
  const std::string refused[] = {
      p4 + "P0-16",                                  // 4-bit palette index above 15
      p4 + "P5-4",                                   // min above max
      p4 + "P0-256",                                 // palette index beyond a byte
      p4 + "0-15",                                   // no "P"
      "texupload-P4-" + h + "-" + h + "-64X64-0-0-256x64-P0-15",  // capital X
      "texupload-P4-" + h.substr(1) + "-" + h + "-64x64-0-0-256x64-P0-15",  // 15 digits
      "texupload-P4-" + h + "-" + h + "-64x64-2-0-252x64-P0-15",  // offset not on a word
      "texupload-P4-" + h + "-" + h + "-64x64-4-0-256x64-P0-15",  // past the texture's right edge
      "texupload-P4-" + h + "-" + h + "-64x64-0-1-256x64-P0-15",  // past its bottom
      "texupload-P4-" + h + "-" + h + "-0x64-0-0-256x64-P0-15",   // zero width
      "texupload-P4-" + h + "-" + h + "-1025x64-0-0-256x64-P0-15",
      "texupload-P4-" + h + "-" + h + "-64x64-+0-0-256x64-P0-15",  // sign
      "texupload-P4-" + h + "-" + h + "-64x64-65536-0-256x64-P0-15",
      "texupload-P4-" + h + "-64x64-0-0-256x64",     // 4-bit with seven parts
      "texupload-ST-" + h + "-64x64-0-0-64x64",      // a marker with no mode
      "texupload-st" "C16-" + h + "-64x64-0-0-64x64",  // marker in small letters
      "texupload-C8-" + h + "-64x64-0-0-64x64",
      "TexUpload-C16-" + h + "-64x64-0-0-64x64",
      c16 + h + "-64x64-0-0-64x64-P0-0",             // 15-bit with ten parts
      c16 + "64x64-0-0-64x64.webp.txt",
      c16 + "64x64-0-0-64x64.txt",
      c16 + "64x64--0-64x64",                        // empty part
      c16 + "64x64-0-0-64x64-",
      "pack/" + c16 + "64x64-0-0-64x64.png",
      "pack\\" + c16 + "64x64-0-0-64x64.png",
      "texpage-P4-" + h + "-" + h + "-128x256-0-0-256x256-P0-15",  // not a 4-bit page
      "texpage-C16-" + h + "-256x256-0-0-256x257",
      c16 + "64x64-0-0-64x64" + std::string(192, ' '),
      "",
  };
  for (const std::string& name : refused) {
    DuckTextureKey k;
    // A recognisable fill, compared afterwards, proves that a refused name writes nothing, even
    // when the parser fails at the last part.
    std::memset(&k, 0xA5, sizeof k);
    DuckTextureKey before = k;
    EXPECT_EQ(duck_texture_parse_name(name.c_str(), &k), 0) << name;
    EXPECT_TRUE(same_key(k, before)) << name;
  }
  DuckTextureKey k;
  EXPECT_EQ(duck_texture_parse_name(nullptr, &k), 0);
  EXPECT_EQ(duck_texture_parse_name(kNamed[0].name, nullptr), 0);
}

TEST(DuckTextureNames, LengthLimitOf192Characters) {
  // Zeros in front of the offsets stretch a valid name to the limit.
  const std::string head = "texupload-C16-0123456789ABCDEF-64x64-";
  const std::string tail = "-0-64x64";
  // The head has 37 characters and the tail 8, so 147 zeros fill the gap. They form the x offset,
  // which still reads as 0.
  const std::string at = head + std::string(192 - head.size() - tail.size(), '0') + tail;
  ASSERT_EQ(at.size(), 192u);
  DuckTextureKey k;
  EXPECT_EQ(duck_texture_parse_name(at.c_str(), &k), 1);
  EXPECT_EQ(duck_texture_parse_name(("0" + at).c_str(), &k), 0);
  // The extension counts towards the limit: the stem alone is accepted at 192, but with ".png" the
  // name has 196.
  EXPECT_EQ(duck_texture_parse_name((at + ".png").c_str(), &k), 0);
}

TEST(DuckTextureNames, FormatRefusesShortBuffersAndInvalidKeys) {
  const Named& n = kNamed[1];
  const size_t len = std::strlen(n.name);
  char buf[kDuckTextureNameMax];
  // This name has 50 characters. A buffer of 50 has no room for the terminating NUL and is refused
  // rather than truncated; 51 is enough.
  EXPECT_EQ(duck_texture_format_name(&n.key, buf, len), 0);
  EXPECT_EQ(duck_texture_format_name(&n.key, buf, len + 1), 1);
  EXPECT_STREQ(buf, n.name);
  EXPECT_EQ(duck_texture_format_name(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(duck_texture_format_name(&n.key, nullptr, sizeof buf), 0);
  EXPECT_EQ(duck_texture_format_name(&n.key, buf, 0), 0);

  // A 15-bit key must keep its palette fields at zero because its name has no place for them;
  // otherwise two different keys would share a name. In the last key, 200 + 64 = 264 runs past the
  // 256-texel page.
  const DuckTextureKey invalid[] = {
      make_key(2, 2, 0, 1, 0, 64, 64, 0, 0, 64, 64, 0, 0),     // kind
      make_key(0, 3, 0, 1, 0, 64, 64, 0, 0, 64, 64, 0, 0),     // mode
      make_key(0, 2, 2, 1, 0, 64, 64, 0, 0, 64, 64, 0, 0),     // marker
      make_key(0, 2, 0, 1, 7, 64, 64, 0, 0, 64, 64, 0, 0),     // 15-bit with a palette hash
      make_key(0, 2, 0, 1, 0, 64, 64, 0, 0, 64, 64, 0, 1),     // 15-bit with a palette range
      make_key(0, 1, 0, 1, 1, 64, 64, 0, 0, 129, 64, 0, 255),  // odd 8-bit width
      make_key(0, 2, 0, 1, 0, 64, 513, 0, 0, 64, 1, 0, 0),     // taller than VRAM
      make_key(0, 2, 0, 1, 0, 64, 64, 0, 0, 0, 64, 0, 0),      // nothing applied
      make_key(1, 2, 0, 1, 0, 256, 256, 200, 0, 64, 64, 0, 0), // outside the page
  };
  // Validity is asked in three ways that must agree: the check itself, the formatter's 0 and the
  // empty stem.
  for (const DuckTextureKey& k : invalid) {
    EXPECT_FALSE(duck_tex::valid_key(k));
    EXPECT_EQ(duck_texture_format_name(&k, buf, sizeof buf), 0);
    EXPECT_EQ(duck_tex::stem(k), "");
  }
}

TEST(DuckTextureNames, ImageExtensions) {
  // The text after the last dot of the file name decides, in either letter case. A dot in a
  // directory name does not count, nor does a bare "png" without one.
  struct Case {
    const char* path;
    bool image;
  } cases[] = {
      {"a.png", true},    {"a.JPG", true},     {"dir/a.Jpeg", true}, {"a.webp", true},
      {"a.png.txt", false}, {"a.gif", false},  {"png", false},       {"a.", false},
      {"dir.png/a", false}, {"a.pngx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(duck_tex::image_extension(c.path), c.image) << c.path;
}

}  // namespace
