// The game's binding to the project tools: the binding record of the game
// this program is built for and the three calls start-up makes.
#pragma once

#include "launcher/launcher_ng_capi.h"
#include "launcher/tavrun_codegen_host.h"

// The binding record in use: the demo's, or Vellum Tide's when the program
// is configured with -DTAVRUN_CODEGEN_GAME=vellum_tide.
extern const TavrunCodegenConfig kCodegenConfig;

// After start-up filled the launcher's game record, before the launcher runs.
void psx_game_codegen_setup_apply(KelvaneLauncherCGameInfo* game);
// Early in start-up: answers "--setup-selfcheck" and ends the process;
// otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// When the launcher ended for a relaunch after a rebuild; does not return.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);
