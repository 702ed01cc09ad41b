// Keyboard profiles from the Controls pages: the adapter of the active
// runner (kb_profiles.h) and the operations on one player's keys. Players
// count from 1; a player is served when the runner has an adapter and the
// player is at most its seats. Not offered at all (0, 6 or an empty text)
// when the game holds the bindings itself (binds_editable), without a
// runner, or for a generic runner whose pad has no buttons.
//
// Results are the profile library's codes 0 to 6. Launcher UI thread only.
#pragma once

#include <stdint.h>

#include "launcher/kb_profiles.h"
#include "launcher/launcher_binds.h"

// Runners without a store of their own: entry i is the generic map's
// button (kelvaneui_keybinds.h) of the adapter's control i.
extern const int32_t kKbIndexSnes[12];
extern const int32_t k3doKbIndex[11];
extern const int32_t kGbaKbIndex[10];

// The runner's adapter or null; *context (when given) becomes the text the
// adapter's functions take (the keybinds path, or "keybinds.ini").
const KvuKbProfileAdapter* kb_adapter(const LauncherBindsModel* model, const char** context);

int launcher_binds_kb_profiles_supported(const LauncherBindsModel* model, int player);
const char* launcher_binds_kb_profiles_dir(const LauncherBindsModel* model);
int launcher_binds_kb_profile_list(const LauncherBindsModel* model, KvuKbProfileName* out, int capacity);
int launcher_binds_kb_profile_in_use(const LauncherBindsModel* model, int player, char* out, int out_size);
// 32-bit FNV-1a over the player's keys (control by control, slot by slot,
// each key's four bytes lowest first): changes whenever they change.
uint32_t launcher_binds_kb_keys_stamp(const LauncherBindsModel* model, int player);
int launcher_binds_kb_profile_save_as(const LauncherBindsModel* model, int player, const char* name, int overwrite);
// Rebuilds every player's labels, also when the load failed.
int launcher_binds_kb_profile_load(LauncherBindsModel* model, int player, const char* name);
int launcher_binds_kb_profile_rename(const LauncherBindsModel* model, const char* old_name, const char* new_name);
int launcher_binds_kb_profile_delete(const LauncherBindsModel* model, const char* name);
int launcher_binds_load_keyboard_file(LauncherBindsModel* model, int player, const char* path);
