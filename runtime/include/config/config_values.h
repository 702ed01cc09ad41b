// Small readers shared by the configuration files: the project folder that
// relative paths are taken against, the default output stem of generated
// code, aspect ratios written "W:H", and TOML numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace TavrunV4 {

// The project folder of a configuration file: the file's folder when it holds
// licenses/tavrun-LICENSE, else the nearest of that folder and its ancestors
// (eight folders in all) holding .gitignore, .git or CMakeLists.txt, else the
// file's folder. Throws std::filesystem::filesystem_error when a status query
// fails for a reason other than "not found".
std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// "SLUS_123.45" stays as it is; "GAME.EXE" and "boot.bin" lose the suffix.
std::string derive_out_stem(const std::string& name);

// "16:9" -> 16, 9. Both 1..99, ratio between 4:3 and 32:9 inclusive. Nothing
// is stored on failure.
bool parse_aspect_ratio(const std::string& text, int32_t& w, int32_t& h);

}  // namespace TavrunV4
