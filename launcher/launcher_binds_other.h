// The binds interface's groups for other consoles: the NES light-gun
// switches and camera keys, the text of a Genesis gamepad source, and the
// N64 gamepad records. Camera operations act for "nes" when the game does
// not hold the binds itself; the N64 ones for "n64". Players count from 1.
// Launcher UI thread only.
#pragma once

#include <stdint.h>

#include "launcher/launcher_binds.h"

// Writes both switches to the NES keybinds file (any runner).
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherBindsModel* model, int index, int32_t key);
void launcher_binds_reset_camera(LauncherBindsModel* model);
void launcher_binds_refresh_camera(LauncherBindsModel* model);
// SDL's name of a gamepad button (kind 1) or an axis with its direction
// (kind 2, "leftx-"); "(unbound)" otherwise. label holds 32 bytes.
void genesis_pad_label(int kind, int code, int value, char* label);
void launcher_binds_save_n64_gamepad(LauncherBindsModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherBindsModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherBindsModel* model, int player);
