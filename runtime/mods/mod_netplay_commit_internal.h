// What the netplay commit files share and no other folder sees.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mods/mod_package_manager.h"

namespace TavrunV4 {

// The player's manager while a netplay commit holds it aside, else empty.
std::optional<ModPackageManager>& offline_manager_before_netplay();
// Writes text to the optional error and returns false.
bool netplay_commit_fail(std::string* error, const std::string& text);
// Clears mods for netplay and the profile's session state (inactive, no
// loading choice, no options identity).
void clear_netplay_profile_session(std::string* error);
// Keeps only the player's own-view features (with vanilla_host only those
// that run on the host alone); never fails, at worst leaves no mods.
void commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool vanilla_host);

}  // namespace TavrunV4
