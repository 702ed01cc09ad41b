// Emoji placeholders without a window: the round trip through the core's
// scanner, buffer edges, the sprite limits, re-rendering at a new size, the
// edit-field callback and the sprites' place in a built font atlas. The
// renderer is a fake that paints each sprite with its own colour.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui_emoji.h"

namespace {

struct FakeRenderer {
  int calls = 0;
  int last_size = 0;
  int side = 0;  // 0: pixel_size square; else this side
  std::string refuse;  // a sequence it cannot draw
};
FakeRenderer* g_fake = nullptr;

int fake_render(const char* text, size_t length, int32_t px, KelvaneEmojiBitmap* out) {
  ++g_fake->calls;
  g_fake->last_size = px;
  if (std::string(text, length) == g_fake->refuse) return 0;
  const int side = g_fake->side ? g_fake->side : px;
  out->width = out->height = side;
  out->pixels = new uint8_t[static_cast<size_t>(side) * side * 4];
  for (int i = 0; i < side * side; ++i) {
    out->pixels[i * 4] = static_cast<uint8_t>(length);  // red tells the sprites apart
    out->pixels[i * 4 + 1] = 0x40;
    out->pixels[i * 4 + 2] = static_cast<uint8_t>(i);
    out->pixels[i * 4 + 3] = 0xFF;
  }
  return 1;
}
void fake_free(KelvaneEmojiBitmap* b) {
  delete[] b->pixels;
  b->pixels = nullptr;
}
// Every 4-byte character is an emoji (for sequences by the thousand).
int fake_scan(const char* text, size_t length, size_t start, size_t* offset, size_t* out_length) {
  for (size_t i = start; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xF8) == 0xF0) {
      *offset = i;
      *out_length = 4;
      return 1;
    }
  return 0;
}

std::string four_byte(uint32_t cp) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(0xF0 | (cp >> 18));
  s[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  s[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

// U+E000 + index as UTF-8, worked by hand: EE 80 80 is U+E000, EE 8F BF U+E3FF.
std::string placeholder(int index) {
  const uint32_t cp = 0xE000 + static_cast<uint32_t>(index);
  std::string s(3, '\0');
  s[0] = static_cast<char>(0xE0 | (cp >> 12));
  s[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

// Man, woman, girl, boy joined by zero-width joiners: 25 bytes.
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
const std::string kGrin = "\xF0\x9F\x98\x80";

class Emoji : public testing::Test {
 protected:
  void SetUp() override {
    emoji_cache_clear();
    g_fake = &fake;
    services = {&kelvane_emoji_scan, &fake_render, &fake_free};
    emoji_set_services(&services);
    emoji_set_pixel_size(18);
  }
  void TearDown() override {
    emoji_set_services(nullptr);
    emoji_cache_clear();
    g_fake = nullptr;
  }
  std::string shown(const std::string& text, size_t size = 1024) {
    std::vector<char> out(size);
    char* end = emoji_display(text.c_str(), out.data(), size);
    EXPECT_EQ(static_cast<size_t>(end - out.data()), std::strlen(out.data()));
    return out.data();
  }
  std::string restored(const std::string& text, size_t size = 1024) {
    std::vector<char> out(size);
    const size_t n = emoji_restore(text.c_str(), out.data(), size);
    EXPECT_EQ(n, std::strlen(out.data()));
    return out.data();
  }
  FakeRenderer fake;
  LauncherEmojiServices services{};
};

TEST_F(Emoji, AJoinedFamilyIsOnePlaceholderAndComesBackByteForByte) {
  ASSERT_EQ(kFamily.size(), 25u);
  const std::string text = "hi " + kFamily + " and " + kGrin + "!";
  const std::string s = shown(text);
  EXPECT_EQ(s, "hi " + placeholder(0) + " and " + placeholder(1) + "!");
  EXPECT_EQ(restored(s), text);
  EXPECT_EQ(emoji_sprite_count(), 2);
  // Known sequences are not rendered again.
  EXPECT_EQ(shown(text), s);
  EXPECT_EQ(fake.calls, 2);
  // Plain text passes unchanged, and so does everything before the fonts
  // are built.
  const std::string plain = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC / 100%";
  EXPECT_EQ(shown(plain), plain);
  EXPECT_EQ(restored(plain), plain);
  emoji_cache_clear();
  EXPECT_EQ(shown(text), text);
  EXPECT_EQ(fake.calls, 2);
}

TEST_F(Emoji, BufferEdgesKeepWholeCharacters) {
  const std::string once = shown(kFamily);  // sprite 0
  const struct {
    bool restore;
    std::string text;
    size_t size;
    std::string want;
  } cases[] = {
      // The 3-byte placeholder and the terminator fit in 4; not in 3.
      {false, kGrin, 4, placeholder(1)},
      {false, kGrin, 3, ""},
      {false, kGrin, 1, ""},
      // Plain text is cut before a character that does not fit.
      {false, "a\xC3\xA9", 3, "a"},
      {false, "ab\xC3\xA9", 4, "ab"},
      // The family's 25 bytes need 26; a shorter buffer ends before it.
      {true, "x" + once, 27, "x" + kFamily},
      {true, "x" + once, 26, "x"},
      {true, "\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::string got = c.restore ? restored(c.text, c.size) : shown(c.text, c.size);
    EXPECT_EQ(got, c.want) << c.size;
  }
}

TEST_F(Emoji, RestoreLeavesOtherCharactersAsTheyAre) {
  shown(kGrin);  // one sprite: only U+E000 is a placeholder
  for (const std::string& text : {placeholder(1), placeholder(1023), std::string("\xEE\x80"), std::string("\xC3"),
                                  std::string("a\xED\xA0\x80z"), std::string("\xF4\x90\x80\x80"),
                                  std::string("\xFF\xFE")})
    EXPECT_EQ(restored(text), text);
  EXPECT_EQ(restored(placeholder(0) + placeholder(1)), kGrin + placeholder(1));
}

TEST_F(Emoji, AnUnrenderableSequenceStaysTextAndIsNotTriedAgain) {
  fake.refuse = kGrin;
  EXPECT_EQ(shown("a" + kGrin), "a" + kGrin);
  EXPECT_EQ(shown("b" + kGrin), "b" + kGrin);
  EXPECT_EQ(fake.calls, 1);
  // Its index is taken: the next sequence gets the second placeholder.
  EXPECT_EQ(shown(kFamily), placeholder(1));
}

TEST_F(Emoji, SpriteAndByteLimits) {
  services.scan = &fake_scan;
  emoji_set_services(&services);
  fake.side = 1;
  std::string text;
  for (uint32_t i = 0; i < 1025; ++i) text += four_byte(0x10000 + i);
  const std::string s = shown(text, 8192);
  // 1,024 placeholders, the last U+E3FF, then the 1,025th as it came.
  EXPECT_EQ(s.substr(1023 * 3, 3), "\xEE\x8F\xBF");
  EXPECT_EQ(s.substr(1024 * 3), four_byte(0x10000 + 1024));
  EXPECT_EQ(emoji_sprite_count(), 1024);
  // 1024 x 1024 sprites hold 4 MiB each: the second is taken (4 MiB before
  // it is under the 8 MiB - 1 budget), the third is not (8 MiB after two).
  emoji_cache_clear();
  emoji_set_pixel_size(18);
  fake.side = 1024;
  const std::string three = four_byte(0x20000) + four_byte(0x20001) + four_byte(0x20002);
  EXPECT_EQ(shown(three), placeholder(0) + placeholder(1) + four_byte(0x20002));
  EXPECT_EQ(emoji_sprite_bytes(), 8388608u);
}

TEST_F(Emoji, ANewSizeRendersEverySpriteAgainUnderTheSamePlaceholder) {
  const std::string text = kGrin + kFamily;
  const std::string before = shown(text);
  EXPECT_EQ(fake.last_size, 18);
  EXPECT_EQ(emoji_sprite_bytes(), 2u * 18 * 18 * 4);
  emoji_set_pixel_size(24);
  EXPECT_EQ(fake.calls, 4);
  EXPECT_EQ(fake.last_size, 24);
  EXPECT_EQ(emoji_sprite_bytes(), 2u * 24 * 24 * 4);
  EXPECT_EQ(shown(text), before);
  EXPECT_TRUE(emoji_atlas_dirty());
}

TEST_F(Emoji, TypingAnEmojiMidLineConvertsItAndKeepsTheCursorAfterIt) {
  shown(kFamily);  // sprite 0 exists; the typed grin becomes sprite 1
  const struct {
    std::string before;
    int cursor;
    std::string after;
    int cursor_after;
    std::string sent;
  } cases[] = {
      // "ab" + grin typed + "cd": the cursor was after the 4 typed bytes.
      {"ab" + kGrin + "cd", 6, "ab" + placeholder(1) + "cd", 5, "ab" + kGrin + "cd"},
      // Already in placeholder form: nothing changes, the cursor stays.
      {"x" + placeholder(0) + "y", 2, "x" + placeholder(0) + "y", 2, "x" + kFamily + "y"},
      {placeholder(0) + kGrin, 7, placeholder(0) + placeholder(1), 6, kFamily + kGrin},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.before.c_str());
    ImGuiInputTextCallbackData d;
    d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    d.Flags = ImGuiInputTextFlags_CallbackEdit;
    d.Buf = buf;
    d.BufSize = sizeof buf;
    d.BufTextLen = static_cast<int>(c.before.size());
    d.CursorPos = d.SelectionStart = c.cursor;
    d.SelectionEnd = c.cursor + 1;
    EXPECT_EQ(emoji_input_callback(&d), 0);
    EXPECT_EQ(std::string(buf), c.after);
    EXPECT_EQ(d.CursorPos, c.cursor_after);
    if (c.before != c.after) { EXPECT_EQ(d.SelectionEnd, c.cursor_after); }
    // Sending the line restores what was typed.
    EXPECT_EQ(restored(buf), c.sent);
  }
  // Other events pass by.
  char buf[16] = "a";
  ImGuiInputTextCallbackData d;
  d.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  d.Buf = buf;
  EXPECT_EQ(emoji_input_callback(&d), 0);
}

TEST_F(Emoji, SpritesBecomeUntintedGlyphsOfTheMainFont) {
  fake.side = 12;
  shown(kGrin);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  ImFont* font = io.Fonts->AddFontDefault();
  emoji_font_add_glyphs(io.Fonts, font, 18.0f);
  ASSERT_TRUE(io.Fonts->Build());
  emoji_font_copy_pixels(io.Fonts, font);
  EXPECT_FALSE(emoji_atlas_dirty());
  const ImFontGlyph* g = font->FindGlyphNoFallback(0xE000);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->AdvanceX, 13.0f);
  EXPECT_EQ(g->Y0, 3.0f);  // (18 - 12) / 2: centred on the line
  EXPECT_EQ(g->X1 - g->X0, 12.0f);
  EXPECT_TRUE(g->Colored);
  unsigned char* tex;
  int tw, th;
  io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
  // The glyph's texture corner holds the sprite's first and last pixels.
  const int x = static_cast<int>(g->U0 * tw + 0.5f), y = static_cast<int>(g->V0 * th + 0.5f);
  const unsigned char* first = tex + (static_cast<size_t>(y) * tw + x) * 4;
  EXPECT_EQ(first[0], 4);  // red: the grin's 4 bytes
  EXPECT_EQ(first[1], 0x40);
  EXPECT_EQ(first[2], 0);
  const unsigned char* last = tex + (static_cast<size_t>(y + 11) * tw + x + 11) * 4;
  EXPECT_EQ(last[2], 143);  // pixel 11 * 12 + 11
  ImGui::DestroyContext();
}

}  // namespace
