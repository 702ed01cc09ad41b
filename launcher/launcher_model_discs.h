// The launcher model's game file and disc slots: choosing the file, the
// slot it belongs to, the host's disc check, the Start From choice, the
// guessed sibling discs of a set; and the gates the view asks every frame
// (finish setup, open mods, PLAY, netplay) with the launch sequence.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// The path without the extension of its last part, ASCII lower case, '\'
// as '/'; its length, 0 for an empty path or one over 511 bytes.
size_t lm_path_key(const char* path, char* out, size_t capacity);
// The last part without its extension, ASCII lower case (at most 127 bytes).
size_t lm_path_stem(const char* path, char* out, size_t capacity);
// The path remembered in a sidecar (the current folder first, then the
// program's), when it names a file that opens; 1 with out filled.
int lm_try_cached_rom_name(const char* name, char* out, size_t capacity);

// Chooses the game file (null clears the choice).
void launcher_model_set_rom(LauncherModel* model, const char* path);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_select_start(LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
// Fills the missing slots of a set from the name of a disc that exists
// ("Disc 1" -> "Disc 2", "CD1" -> "CD2"); the number of slots filled.
int launcher_model_autofill_sibling_discs(LauncherModel* model);
int launcher_model_discs_ready_count(const LauncherModel* model);
// The slot's image: the player's choice, else the roster's default.
const char* launcher_model_disc_slot_path(const LauncherModel* model, int index);
void launcher_model_run_verify(LauncherModel* model);
// Prepares (generates from) the disc at path, choosing it first.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
bool launcher_model_disc_refused_by_setup(const LauncherModel* model);

bool launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
bool launcher_model_can_open_mods(const LauncherModel* model);
bool launcher_model_can_launch(const LauncherModel* model);
bool launcher_model_netplay_disc_ok(const LauncherModel* model);
void launcher_model_launch_request(LauncherModel* model);
bool launcher_model_launch_announced(const LauncherModel* model);
bool launcher_model_launch_due(LauncherModel* model);
void launcher_model_launch_finish(LauncherModel* model, bool started);
