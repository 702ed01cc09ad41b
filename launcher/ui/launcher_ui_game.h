// The game page: the dashboard panel with the cover, what the launcher
// knows about the chosen disc image, and the button that chooses one.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The cover's height for a page shown `visible_h` high with vertical window
// padding `pad_y`: what the rows below the cover leave, at most 368; 0 when
// less than 96 is left (the cover is then left out).
float game_cover_height(const LauncherModel* model, float visible_h, float pad_y, bool native_picker, float extra);
// The page's content, drawn into the panel the dashboard opens for it.
void draw_game_page(LauncherModel* model, const LauncherTheme& theme, unsigned boxart, int boxart_w, int boxart_h);
