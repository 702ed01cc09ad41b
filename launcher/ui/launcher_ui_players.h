// The dashboard's controller panel (the player strip and each player's
// card) and the input panel with the multitap switches.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// One entry of the pad-type choice.
struct PadModeOpt {
  int32_t mode;
  const char* label;
};
enum { PAD_MODE_OPTS_MAX = 9 };
// Fills the pad-type choice (at most PAD_MODE_OPTS_MAX) and returns its
// length.
int pad_mode_options(const LauncherModel* model, PadModeOpt* out);
// The columns of a strip of count tabs whose widest label needs label_w:
// min(count, 4) when the tabs fit, else 2, else 1.
int player_strip_columns(int count, float avail_w, float label_w);
// A gamepad press of the strip: the tab after R1 (+1) or L1 (-1), modulo
// count; both or neither keep current.
int player_strip_step(int current, int count, bool r1, bool l1);

// The pad pictures of the run: 0 generic, 1 analog, 2 digital (id 0: none).
void launcher_ui_set_pad_image(int which, unsigned id, int width, int height);

void panel_controller_draw(LauncherModel* model, const LauncherTheme& theme);
int draw_player_strip(LauncherModel* model, const LauncherTheme& theme);
void draw_player_card(LauncherModel* model, const LauncherTheme& theme, int player, float width);
void draw_player_panel(LauncherModel* model, const LauncherTheme& theme, int player, float width);

void panel_input_draw(LauncherModel* model, const LauncherTheme& theme);
void draw_input_controls(LauncherModel* model, const LauncherTheme& theme);
