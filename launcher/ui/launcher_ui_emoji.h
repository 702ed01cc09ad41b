// Colour emoji in the launcher's text. The fonts cannot draw emoji, so
// every emoji sequence of a text is replaced by one private-use character
// whose glyph is a colour sprite in the font atlas. Dear ImGui here has a
// 16-bit ImWchar, so the placeholders are U+E000 + sprite index (3 bytes of
// UTF-8), for at most 1,024 sprites. Indices never change while the process
// runs, so a placeholder stays valid until the program ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/services/kelvane_emoji.h"

struct ImFontAtlas;
struct ImFont;
struct ImGuiInputTextCallbackData;

constexpr uint32_t kEmojiFirstPlaceholder = 0xE000;
constexpr int kEmojiMaxSprites = 1024;
constexpr uint64_t kEmojiByteBudget = 0x7fffff;

// The scanner and renderer the cache uses (the core's emoji service unless
// replaced).
struct LauncherEmojiServices {
  int (*scan)(const char* text, size_t length, size_t start, size_t* offset, size_t* out_length);
  int (*render)(const char* text, size_t length, int32_t pixel_size, KelvaneEmojiBitmap* out);
  void (*release)(KelvaneEmojiBitmap* bitmap);
};
// Null restores the core's service.
void emoji_set_services(const LauncherEmojiServices* services);

// The placeholder form of `text` in `out` (at most out_size - 1 bytes and
// the terminator); returns the terminator's position.
char* emoji_display(const char* text, char* out, size_t out_size);
// The plain UTF-8 form of a placeholder text in `out` (at most out_size - 1
// bytes, cut only between whole characters); returns the written length.
size_t emoji_restore(const char* text, char* out, size_t out_size);
// Input-text callback for ImGuiInputTextFlags_CallbackEdit: keeps the field
// in placeholder form while the player types. Always 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// The font build's part. emoji_set_pixel_size renders every sprite again
// when the size changes (placeholders stay); emoji_font_add_glyphs adds a
// glyph rectangle per rendered sprite to `font` before the atlas is built;
// emoji_font_copy_pixels copies the sprites into the built atlas.
void emoji_set_pixel_size(int pixel_size);
void emoji_font_add_glyphs(ImFontAtlas* atlas, ImFont* font, float font_size);
void emoji_font_copy_pixels(ImFontAtlas* atlas, ImFont* font);
// A sprite was rendered since the atlas was last built.
bool emoji_atlas_dirty();

// What the cache holds (for the font build's log line and for tests).
int emoji_sprite_count();
uint64_t emoji_sprite_bytes();
// Empties the cache (tests only: the program keeps it for its whole run).
void emoji_cache_clear();
