// Game-mode detection: the command line, then PSX_GAME_MODE, then the
// signs of a gamescope or Steam gamepad session. The first rule that
// applies decides.
#include <cstring>

#include "app/game_mode.h"

extern "C" int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason) {
  const char* why = "desktop";
  int result = 0;
  if (!env) {
    why = "no environment";
  } else if (env->cli_choice >= 0) {
    why = env->cli_choice ? "--game-mode" : "--no-game-mode";
    result = env->cli_choice;
  } else if (env->psx_game_mode && *env->psx_game_mode) {
    why = "PSX_GAME_MODE";
    result = std::strcmp(env->psx_game_mode, "0") == 0 ? 0 : 1;  // "00" or "no" mean on
  } else if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
             (env->gamescope_wayland_display && *env->gamescope_wayland_display)) {
    why = "gamescope session";
    result = 1;
  } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
    why = "Steam gamepad session";
    result = 1;
  }
  if (reason) *reason = why;
  return result;
}
