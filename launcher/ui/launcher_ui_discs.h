// The disc checklist: whether the chosen disc image is the one this build
// was made from. A headline with a verdict icon, optionally the choice of
// the disc to boot, a table of checked properties (serial, region, image
// header, tracks) with ticks and crosses, and the note that explains a
// serial mismatch or a track problem. Every value comes from the model's
// disc verdict; the block only reads it.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_platform.h"

struct LauncherTheme;

// The verdict icons (loaded by the window loop; id 0 when missing).
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
// A note shown for the first time, with its screen extent, for the router
// to scroll into view.
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

// The failure colour of a refused disc and of serial problems.
inline constexpr float kDiscFailColour[4] = {0.945f, 0.322f, 0.322f, 1.0f};

// The headline of the model's verdict.
const char* verdict_headline(const LauncherModel* model);
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width, bool show_disc_selection,
                        bool reveal_note);
