// The launcher's own settings in the game's INI file, for a game whose
// host keeps none of its own. Only the "SUPER NINTENDO" profile uses it;
// for every other platform both calls return at once.
#pragma once

#include <string>

#include "launcher/launcher_ng_capi.h"

void launcher_settings_load(KelvaneLauncherCSettings* settings, const KelvaneLauncherCGameInfo* game);
// Writes every value that differs from previous, and the gamepad switches
// when a player's source changed.
void launcher_settings_save(const KelvaneLauncherCSettings* settings, const KelvaneLauncherCSettings* previous,
                            const KelvaneLauncherCGameInfo* game);
int launcher_settings_supported(const KelvaneLauncherCGameInfo* game);

