// The launcher's and the in-game menu's ImGui fonts (see the header).
#include "menus/imgui_fonts.h"

#include <imgui.h>

#include <cstdio>

namespace {

// Latin-1 and the general punctuation the texts use (dashes, quotes, "…").
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
// Arrows, technical signs, enclosed numbers, shapes, symbols, dingbats ("✓").
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

// Probes the file first, because ImGui asserts on a font file it cannot open; an absent font is
// thus skipped quietly.
bool readable(const std::string& path) {
  if (path.empty()) return false;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

}  // namespace

// Adds a slash only where one is missing; an empty folder stays empty, so the names resolve
// against the working directory.
ImguiFontFiles imgui_font_files_in(const std::string& folder) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  return {base + kImguiFontMain, base + kImguiFontJapanese, base + kImguiFontSymbols};
}

ImFont* imgui_fonts_add(ImFontAtlas* atlas, const ImguiFontFiles& files, float size, float density) {
  if (!atlas) return nullptr;
  if (density <= 0) density = 1.0f;
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  // AddFontDefault takes no size argument and reads it from here: size 13 at density 2 gives 26
  // pixels.
  cfg.SizePixels = size * density;
  ImFont* font = readable(files.main) ? atlas->AddFontFromFileTTF(files.main.c_str(), size * density, &cfg, kRanges)
                                      : nullptr;
  if (!font) font = atlas->AddFontDefault(&cfg);
  const struct {
    const std::string& path;
    const ImWchar* ranges;
    bool snap;
  } merges[] = {
      {files.japanese, atlas->GetGlyphRangesJapanese(), false},
      {files.symbols, kSymbolRanges, true},
  };
  // Merging adds glyphs to the font added last, so the main or default font must already be in the
  // atlas. An unreadable file costs only its own glyphs.
  for (const auto& mf : merges) {
    if (!readable(mf.path)) continue;
    ImFontConfig m;
    m.MergeMode = true;
    m.OversampleH = m.OversampleV = 2;
    m.PixelSnapH = mf.snap;
    atlas->AddFontFromFileTTF(mf.path.c_str(), size * density, &m, mf.ranges);
  }
  // Null only for a null atlas or if even the default font failed.
  return font;
}
