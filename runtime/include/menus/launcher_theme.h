// The look the in-game menus share with the launcher: sixteen RGBA colours
// (floats 0..1) and the metrics of rows and windows. This build has no
// launcher of its own, so the looks are the menus' built-in ones: the
// PlayStation look for the keys "psx", "ps1", "psx1" and "playstation", the
// default look for every other key.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherColor {
  float r, g, b, a;
} LauncherColor;

typedef struct LauncherTheme {
  LauncherColor background, background2, panel, panel_hovered, control, control_hovered, border, accent,
      accent_dim, accent_text, accent2, text, text_muted, good, warn, focus_ring;
  float gap;              // 8 in the built-in looks
  float text_inset;       // 16
  float window_pad;       // 24
  float rounding;         // 6
  float window_rounding;  // 14
  float row_height;       // 44
} LauncherTheme;

// Fills the whole theme for a platform key (null or unknown: the default
// look). Never fails.
LauncherTheme* launcher_theme_for_game(LauncherTheme* out, const char* key);

#ifdef __cplusplus
}
#endif
