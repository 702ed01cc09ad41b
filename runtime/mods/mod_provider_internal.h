// What the launcher table's getters (mod_provider.cpp) and its edits
// (mod_provider_edits.cpp) share: the cache of texture-pack folder checks
// and the check itself. Everything here is touched under the runtime lock.
#pragma once

#include <map>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_provider.h"

namespace TavrunV4 {

struct TextureInstallStatus {
  bool ok = false;
  std::string message;
};

// Key: texture game id, a line feed, the pack path in UTF-8. Keeps drawing
// the launcher from scanning folders every frame; emptied whenever a
// texture resource gets a new path.
std::map<std::string, TextureInstallStatus>& texture_install_status();

// One run of the folder check; folder receives the folder the checker
// identified as the pack.
bool run_texture_install_check(const std::string& path, const std::string& game_id, std::string& folder,
                               std::string& message);

// The game whose pack a texture resource's folder must hold: its
// texture_game_id, or for the HD-textures package's "pack" folder the
// running game (game_id); empty when the resource is no texture pack.
std::string texture_check_game(const std::string& game_id, const ModPackage& p, const ModResource& r);

struct RuntimeMods;
// The folder check of package p's texture-pack feature; false with its
// message in error. recheck scans again instead of using a cached verdict.
bool texture_install_check(RuntimeMods& m, const ModPackage& p, const std::string& feature, std::string& error,
                           bool recheck);
// A refusal of the folder check as the player reads it: what the feature
// needs and why its folder does not serve ("HD textures needs a texture
// pack while "Use replacements" is on: No texture pack installed").
std::string texture_refusal(const ModPackage& p, const std::string& feature, const std::string& message);
// Whether a texture resource must hold a pack now: its feature's
// replacements are on (the default), so the folder check applies.
bool texture_pack_needed(RuntimeMods& m, const ModPackage& p, const ModResource& r);

// Copies text into a field of n bytes, cut to n - 1 and terminated.
void copy_field(char* field, size_t n, const std::string& text);
template <size_t N>
void copy_field(char (&field)[N], const std::string& text) {
  copy_field(field, N, text);
}

}  // namespace TavrunV4
