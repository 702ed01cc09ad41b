// The first-run setup wizard: the modal "First-run setup" that gathers the
// player's BIOS and disc, offers generation from the disc and the build
// tools page, and ends through the model's finish; while a launcher job
// runs the same entry shows the progress modal instead. It keeps no state
// of its own: every choice lives in the model.
#pragma once

#include <string>

struct LauncherModel;
struct LauncherTheme;
struct LauncherUiModel;

// Drawn every frame by the launcher's frame: nothing unless setup is
// offered and open, or a job runs.
void draw_setup_wizard_modal(LauncherUiModel* model, const LauncherTheme& theme);

// ASCII letters compared without case; true when word occurs in text.
bool setup_plat_contains_ci(const char* text, const char* word);

// What the main page is drawn from.
enum SetupPlatform { SETUP_PLAT_PSX, SETUP_PLAT_GBA, SETUP_PLAT_SNES, SETUP_PLAT_OTHER };
SetupPlatform setup_platform_class(const char* platform_name);
// The disc row reads "Needed" (else "OK").
bool setup_disc_needed(const LauncherModel* model);
// The finish button's tooltip while it is disabled (empty: none).
std::string setup_finish_tooltip(const LauncherModel* model);
// The track-image warning for a chosen .bin or .img (empty: none).
std::string setup_track_image_warning(const LauncherModel* model);
