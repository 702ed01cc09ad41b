// What the binds interface's files share.
#pragma once

#include <cstddef>

#include "launcher/launcher_binds.h"

// Copies text into out, cut to out_size - 1 bytes and always ended.
void launcher_binds_copy(char* out, size_t out_size, const char* text);
bool launcher_binds_runner_is(const LauncherBindsModel* model, const char* id);
// The consoles whose own stores are not part of this build ("nes",
// "genesis", "gb", "gbc", "n64"): no keys, no profiles.
bool launcher_binds_store_missing(const LauncherBindsModel* model);
// "psx" or "ps2".
bool launcher_binds_is_psx(const LauncherBindsModel* model);
// The assist keys in use: assist_count held to 0 to 4.
int launcher_binds_assist_count(const LauncherBindsModel* model);
