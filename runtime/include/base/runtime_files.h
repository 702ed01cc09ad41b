// Files the runtime keeps beside itself. Every one of them (game.toml and
// its per-executable variant, settings.toml, bios.cfg, disc.cfg, mods,
// keybinds.ini, input.ini, the memory-card folder, tools) is found from the
// folder of the running executable. Absence and errors give an empty path
// or false, never an exception, except TavrunV4::host_resolve.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace TavrunV4 {

bool host_path_is_absolute(const std::filesystem::path& p);
// p when absolute, else its absolute form against the current folder; the
// failure goes to ec.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);
// base/p (or p when absolute), made absolute; throws filesystem_error when
// it cannot be.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p);

}  // namespace TavrunV4

// The AppImage file the program runs from (start-up passes APPIMAGE; null
// or empty: none).
void runtime_files_set_appimage(const char* path);
// The executable folder: the running executable's own path, else the
// folder of that AppImage file, else the folder of argv0 (may be null),
// else ".".
std::filesystem::path exe_dir_from_argv(const char* argv0);
// p on the executable folder; empty for an empty p.
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& p);
// Memory-card paths: empty stays empty, absolute stays as it is, relative
// is anchored and made lexically normal.
std::filesystem::path anchor_card_path(const char* argv0, const std::filesystem::path& p);
// The executable folder joined with name.
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// The first folder from start upward that holds name (any kind of entry),
// or empty. A start that is not a folder begins at its parent.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& name);
// An existing name: relative ones in the executable folder, then upward
// from it; absolute ones as they are. Empty when not found.
std::filesystem::path resolve_existing_runtime_path(const char* name, const char* argv0);
// "<executable stem>.game.toml" in the executable folder when it is a
// regular file, else empty.
std::filesystem::path exe_specific_game_config(const char* argv0);
// The first line of a side file (bios.cfg, disc.cfg), anchored on the
// executable folder; empty when missing, unreadable or blank.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Stores path as the side file's one line ("\n"-ended, '/' separators,
// relative to the executable folder when inside it), replacing the file
// atomically. A failure is logged; true when stored.
bool write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
// For tests: stand in for the running executable's path (null: use the
// real one; "": behave as if it could not be found).
void runtime_files_set_module_path(const char* path);
