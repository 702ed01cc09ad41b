// The Dear ImGui fonts of the launcher and of the in-game menu: one main
// Latin font with two merged ones (Japanese, symbols), all at one size.
// Each is read from a file of the fonts folder (the build links Debian's
// Lato, Noto Sans CJK and Noto Sans Symbols 2 there); a missing main font
// gives ImGui's own font, a missing merge font is skipped. The packaged
// ImGui keeps 16-bit glyph codes, so no font can carry the emoji of plane
// 1: those are drawn as colour sprites (launcher_ui_emoji.h).
#pragma once

#include <string>

struct ImFont;
struct ImFontAtlas;

// The font files, in the order they are added.
inline constexpr const char* kImguiFontMain = "LatoLatin-Regular.ttf";
inline constexpr const char* kImguiFontJapanese = "NotoSansJP-Subset.ttf";
inline constexpr const char* kImguiFontSymbols = "NotoSansSymbols2-Regular.ttf";

struct ImguiFontFiles {
  std::string main, japanese, symbols;  // full paths; empty for none
};

// The files inside `folder` (a trailing slash is optional).
ImguiFontFiles imgui_font_files_in(const std::string& folder);

// Adds the main font at `size` pixels (rasterised at size x density) with
// the merge fonts whose files open, and returns it (ImGui's default font
// at that size when the main file does not load). The atlas is not built.
ImFont* imgui_fonts_add(ImFontAtlas* atlas, const ImguiFontFiles& files, float size, float density);
