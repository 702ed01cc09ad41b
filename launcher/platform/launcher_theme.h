// The launcher's look: sixteen named colours per console family, shared
// metrics, and per-game colour overrides from theme_game.ini.
#pragma once

#include <cstdint>

struct DavColor {
  float r, g, b, a;
};

struct LauncherTheme {
  DavColor background, background2, panel, panel_hovered, control, control_hovered, border, accent, accent_dim,
      accent_text, accent2, text, text_muted, good, warn, focus_ring;
  DavColor scanline_color;
  float space_xs, space_sm, space_md, space_lg;
  float frame_rounding;
  float window_rounding;
  float layout_size_1;
  float font_size;
  float layout_size_2, layout_size_3, layout_size_4;
  int backdrop;   // 0 gradient, 1 the animated PS2 scene
  int scanlines;  // thin lines over the interface
};

// Bit i: colour i (background = 0 ... focus_ring = 15) is overridden.
struct LauncherThemeOverrides {
  uint32_t mask;
  DavColor colors[16];
};

void launcher_theme_for_game(LauncherTheme* out, const char* system_id);
// Reads the file once per process (missing counts as empty, at most 64 KiB
// read); the number of colours taken.
int launcher_theme_load_game_overrides(const char* path);
int launcher_theme_game_overrides_loaded(void);
// Lines that are not comments but are no valid colour inside [colors] are
// reported on standard error and skipped.
int launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* out);
uint32_t launcher_theme_overrides_apply(const LauncherThemeOverrides* overrides, LauncherTheme* theme);
const LauncherThemeOverrides* launcher_theme_game_overrides(void);
uint32_t launcher_theme_apply_game_overrides(LauncherTheme* theme);
// For tests: forget the loaded overrides.
void launcher_theme_reset_game_overrides(void);
