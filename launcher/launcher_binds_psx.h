// PlayStation gamepad players: which connected controller each one holds
// (by SDL joystick GUID), kept sensible every launcher frame and settled
// at PLAY, when each gamepad player's controller record (name, whether the
// player chose it, dead zone) is written to input.ini for the runtime to
// read at start; and the operations that save, rename, forget and list
// those records.
//
// A controller is held by a player whose source is a gamepad and whose
// GUID equals the controller's, byte for byte. A name that is empty or
// "Gamepad" shows as "Controller …" and the GUID's last 8 characters
// ("Controller" and the whole GUID when it is shorter; "Controller" alone
// for no GUID).
//
// Runners "psx" and "ps2"; the per-frame sync and the PLAY preparation
// serve "psx" alone, the record listing any runner. Launcher UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_binds.h"
#include "launcher/platform/launcher_input.h"

// The display name of a GUID without a name, as above.
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t out_size);

// Every frame after the controller poll (entries in SDL's order; null or a
// count below 1: nothing connected). Gives each visible gamepad player
// without a controller the first connected one no other player holds (all
// held: the first), or with nothing connected a record of input.ini; keeps
// display names and instance ids current. It reads the store's cache and
// writes input.ini only when a device's name changed; it allocates nothing.
void launcher_binds_sync_psx_pad_sources(LauncherBindsModel* model, const LauncherPadInfo* entries, int count);
// Once at PLAY: the same assignment for all eight slots and each gamepad
// player's record written with its dead zone held to 0 to 100.
void launcher_binds_prepare_psx_launch(LauncherBindsModel* model, const LauncherPadInfo* entries, int count);
// Empty or "Gamepad" display names of gamepad players from input.ini.
void launcher_binds_hydrate_psx_pad_names(LauncherBindsModel* model);
// index 0 to 7 (held there): the record's name and dead zone.
void launcher_binds_apply_psx_pad_profile(LauncherBindsModel* model, int index);
// Players 1 to 8.
void launcher_binds_save_psx_gamepad(LauncherBindsModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherBindsModel* model, int player, const char* name);
// Forgets the record and moves every player holding it to the keyboard.
void launcher_binds_delete_psx_gamepad(LauncherBindsModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherBindsModel* model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
