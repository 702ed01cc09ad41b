// The launcher theme: palette by system id and the per-game overrides.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/platform/launcher_theme.h"

namespace {

// Each check is non-fatal, so one call can report several wrong channels. EXPECT_FLOAT_EQ allows a
// difference of 4 ULPs, which absorbs rounding in values such as 17 / 255.
void expect_color(const DavColor& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

TEST(LauncherTheme, PaletteBySystemId) {
  // Overrides outlive a single call and would be applied over the palette, so they are cleared
  // before built-in colors are compared.
  launcher_theme_reset_game_overrides();
  LauncherTheme upper{}, lower{}, psx{}, none{}, cdi{}, gba{}, gb{}, nes{};
  launcher_theme_for_game(&upper, "PS2");
  launcher_theme_for_game(&lower, "ps2");
  launcher_theme_for_game(&psx, "psx");
  // A null id is accepted and yields a palette of its own, with scanlines on.
  launcher_theme_for_game(&none, nullptr);
  launcher_theme_for_game(&cdi, "cdi");
  launcher_theme_for_game(&gba, "gba");
  launcher_theme_for_game(&gb, "GB");
  launcher_theme_for_game(&nes, "nes");
  // "PS2" is the PlayStation palette; only lower-case "ps2" is the PS2 one.
  expect_color(upper.accent, 0.18f, 0.49f, 1.0f, 1.0f);
  expect_color(lower.accent, 0.26f, 0.58f, 1.0f, 1.0f);
  expect_color(lower.panel, 0.025f, 0.055f, 0.115f, 0.94f);
  EXPECT_EQ(lower.backdrop, 1);
  EXPECT_EQ(upper.backdrop, 0);
  expect_color(psx.background, 0.039f, 0.047f, 0.078f, 1.0f);
  expect_color(none.accent, 0.604f, 0.361f, 1.0f, 1.0f);
  EXPECT_EQ(none.scanlines, 1);
  EXPECT_EQ(psx.scanlines, 0);
  EXPECT_EQ(nes.scanlines, 1);
  expect_color(cdi.focus_ring, 0.941f, 0.757f, 0.388f, 1.0f);
  expect_color(gba.accent, 0.463f, 0.427f, 0.945f, 1.0f);
  expect_color(gb.accent_text, 0.043f, 0.055f, 0.031f, 1.0f);
  expect_color(psx.scanline_color, 0, 0, 0, 0.18f);
  EXPECT_FLOAT_EQ(psx.font_size, 18);
  EXPECT_FLOAT_EQ(psx.window_rounding, 14);
}

TEST(LauncherTheme, OverridesAndBadLinesReported) {
  LauncherThemeOverrides o{};
  // Capture has to begin before the parse, because the skipped-line messages are written to stderr
  // while it runs.
  testing::internal::CaptureStderr();
  const int n = launcher_theme_overrides_parse(
      "; comment\nbackground = #112233\n[colors]\n  background = #112233  \naccent = #FF000080\n"
      "accent2 = #F00\nAccent = #FF0000\ntext = #FFFFFF ; white\ntext_muted = #FFFFFF#comment\nnoequals\n"
      "[other]\nwarn = #000000\n",
      &o);
  const std::string err = testing::internal::GetCapturedStderr();
  // The three accepted entries are background, accent and text, all inside [colors]. The
  // background line before the section header is not counted.
  EXPECT_EQ(n, 3);
  // Bit i of the mask marks colors[i] as set: 0 is background, 7 is accent and 11 is text.
  EXPECT_EQ(o.mask, (1u << 0) | (1u << 7) | (1u << 11));
  // Hex pairs are scaled by 255, so 0x11 becomes 17 / 255. Six digits give alpha 1, while eight
  // digits carry alpha last, so 0x80 becomes 128 / 255.
  expect_color(o.colors[0], 17 / 255.0f, 34 / 255.0f, 51 / 255.0f, 1.0f);
  expect_color(o.colors[7], 1.0f, 0, 0, 128 / 255.0f);
  // The comparison is exact, so it also proves that the comment, the early background line and the
  // [other] section are passed over silently.
  EXPECT_EQ(err,
            "kelvane-ui: theme_game.ini: skipped \"accent2 = #F00\"\n"
            "kelvane-ui: theme_game.ini: skipped \"Accent = #FF0000\"\n"
            "kelvane-ui: theme_game.ini: skipped \"text_muted = #FFFFFF#comment\"\n"
            "kelvane-ui: theme_game.ini: skipped \"noequals\"\n");

  // Loaded once per process, then applied over the palette.
  const auto path = std::filesystem::temp_directory_path() / "launcher_theme_game.ini";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(path) << "[colors]\naccent = #00FF00\n";
  launcher_theme_reset_game_overrides();
  EXPECT_EQ(launcher_theme_game_overrides_loaded(), 0);
  EXPECT_EQ(launcher_theme_load_game_overrides(path.c_str()), 1);
  EXPECT_EQ(launcher_theme_game_overrides_loaded(), 1);
  LauncherTheme t{};
  launcher_theme_for_game(&t, "psx");
  expect_color(t.accent, 0, 1.0f, 0, 1.0f);
  // Only accent was overridden, so background keeps its psx palette value.
  expect_color(t.background, 0.039f, 0.047f, 0.078f, 1.0f);
  std::filesystem::remove(path);
  // The reset clears the loaded state, so the missing path is really tried.
  launcher_theme_reset_game_overrides();
  EXPECT_EQ(launcher_theme_load_game_overrides("/nonexistent/theme_game.ini"), 0);
  // Leaves no override state behind for tests that run later in the same process.
  launcher_theme_reset_game_overrides();
}

}  // namespace
