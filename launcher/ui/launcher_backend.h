// The launcher window's loop: Dear ImGui over SDL2 and OpenGL 3.3 with the
// theme's fonts and style, input into logical units, the scripted driver
// once per frame, the footer with PLAY, and the exit request (closing the
// window, the smoke-frame limit, a launch, or the script's end).
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"

struct LauncherPlatform;
struct LauncherTheme;

// What the window shows and edits for one call of the entry.
struct LauncherUiModel {
  LauncherModel jobs;
  KelvaneLauncherCSettings settings;  // the copy the window edits
  const KelvaneLauncherCGameInfo* game;
  int view;          // 0 dashboard, 1 settings, 2 controller, 3 netplay, 4 mods, 5 assist, 6 credits, 7 lobby, 8 netplay mode
  int exit_action;   // 0 running, 1 play, 2 close, 3 relaunch
  int regional_handoff;
  int selected_feature;
  int player;
  int player_tab, start_entry, disc_slot, card_tab;
  int capture_kind;  // 0 none, 1 key, 2 pad, 3 hotkey, 4 assist
  int capture_index;
  int capture_pad;
  char disc_path[1024];
};

// The model from the caller's records (game may be null).
void launcher_ui_model_init(LauncherUiModel* model, const KelvaneLauncherCSettings* settings,
                            const KelvaneLauncherCGameInfo* game, const char* disc_path);
// The model's settings into the caller's record.
void launcher_ui_model_commit(const LauncherUiModel* model, KelvaneLauncherCSettings* settings);

// Runs the window until an exit is asked; 1 play, 2 closed, 3 relaunch
// after a rebuild, 0 when a job of the model still ran.
int launcher_ui_run(LauncherPlatform* platform, LauncherUiModel* model, const LauncherTheme* theme);
// The folder the interface loads its pictures and fonts from (null: none).
void launcher_ui_set_assets_dir(const char* dir);

const char* launcher_backend_name(void);
// A hook called each frame with phase 0 after input (while no job runs)
// and phase 1 after drawing, before present (null: none).
typedef void (*LauncherHostFrameHook)(void* context, LauncherModel* model, LauncherPlatform* platform, int phase);
void kelvane_launcher_set_host_frame_hook(LauncherHostFrameHook hook, void* context);
