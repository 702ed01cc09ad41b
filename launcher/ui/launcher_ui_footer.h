// The launcher's footer: the skip switch on the dashboard, and at the right
// end PLAY (RESUME in game) with the texts that say why it is disabled, and
// QUIT GAME. launch_play_now performs a launch: it commits the mod
// selections and asks the window to end with "play".
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

struct LauncherTheme;
struct LauncherUiModel;

// The mod provider's commit, as the footer calls it: nonzero when the
// selections were committed for the disc at `path`; `error` gives the
// provider's reason for a refusal (may be null or empty).
struct LauncherUiModCommit {
  int (*commit)(void* ctx, const char* path);
  const char* (*error)(void* ctx);
  void* ctx;
};
// Installs the commit the footer uses (null: no provider, nothing to commit).
void launcher_ui_set_mod_commit(const LauncherUiModCommit* commit);

// The first reason PLAY is disabled, written into `out` (always terminated).
void footer_play_tooltip(const LauncherModel* model, char* out, size_t out_size);
void draw_footer(LauncherUiModel* model, const LauncherTheme& theme);
// true when the launch went ahead; a refusal shows the Mods view with the
// provider's reason.
bool launch_play_now(LauncherUiModel* model);
