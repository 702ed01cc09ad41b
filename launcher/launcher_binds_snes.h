// SNES gamepad layout in the runner's config.ini: per player, twelve
// gamepad control tokens in the runner's order ([GamepadMap] "Controls",
// "ControlsP2" .. "ControlsP8"), and per controller a profile
// ([Controller.<GUID>]: Controls, Deadzone, Name, NameCustom). Keyboard
// keys stay in the generic keyboard map. Everything here does nothing
// unless the runner is "snes". Every read goes to config.ini and every
// change goes through the one INI key writer. Launcher UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_binds.h"
#include "launcher/platform/launcher_input.h"

enum { SNES_GAMEPAD_CONTROLS = 12, SNES_GAMEPAD_TOKEN = 48 };

typedef char SnesGamepadOrder[SNES_GAMEPAD_CONTROLS][SNES_GAMEPAD_TOKEN];

// The default order: DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start,
// B, A, Y, X, Lb, Rb.
extern const char* const kSnesGamepadDefaultControls[SNES_GAMEPAD_CONTROLS];
// Screen index (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to
// config index.
extern const int32_t kSnesUiToGamepadConfig[SNES_GAMEPAD_CONTROLS];

// p counts from 0. The defaults, overwritten by the player's line.
void snes_gamepad_read_config_order(int p, SnesGamepadOrder order);
void snes_gamepad_write_config_order(int p, const SnesGamepadOrder order);
void snes_gamepad_reset_player(int p);
// One control from an SDL gamepad source (LAUNCHER_PAD_*), and its label.
void snes_gamepad_set_button(LauncherBindsModel* model, int p, int screen_index, int kind, int code, int value);
// "Lb" and "L1" show "L1", "DpadUp" "D-Pad Up", ...; others unchanged.
void snes_gamepad_label(const char* token, char* out, size_t out_size);
// 1 and the value of key in [Controller.<guid>] when non-empty, else 0.
int snes_profile_get(const char* guid, const char* key, char* out, size_t out_size);

// Players count from 1.
void launcher_binds_save_snes_gamepad(LauncherBindsModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherBindsModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherBindsModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherBindsModel* model, int player);
int launcher_binds_snes_profile_exists(const LauncherBindsModel* model, int player);
// Every frame: ties SNES gamepad players to connected controllers.
void launcher_binds_hydrate_snes_pad_names(LauncherBindsModel* model, const LauncherPadInfo* entries, int count);
// The player's twelve gamepad labels in screen order.
void launcher_binds_snes_pad_labels(LauncherBindsModel* model, int player);
