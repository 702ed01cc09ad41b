// Game-mode detection: whether the session runs in a console-like desktop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The input of game-mode detection (environment values may be null).
typedef struct PsxGameModeEnv {
  const char* psx_game_mode;              // PSX_GAME_MODE
  const char* xdg_current_desktop;        // XDG_CURRENT_DESKTOP
  const char* gamescope_wayland_display;  // GAMESCOPE_WAYLAND_DISPLAY
  const char* steam_gamepad_ui;           // SteamGamepadUI
  int32_t cli_choice;  // -1 none, 1 "--game-mode", 0 "--no-game-mode"
} PsxGameModeEnv;

// Non-zero means game mode. reason (may be null) receives a static text
// naming the rule that decided.
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);

#ifdef __cplusplus
}
#endif
