// Helpers private to the configuration readers and writers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "config/toml_text.h"

namespace TavrunV4 {

// The resolution presets of [video] internal_resolution and the player's
// resolution floor: -101..-132 scale factors, 1 native, lines, -1 display,
// -2 auto.
struct IrPreset {
  const char* name;
  const char* label;
  int32_t value;
};
extern const IrPreset k_psx_ir_presets[41];

// A preset name (ASCII case folded) or 2..8640 decimal lines.
bool psx_ir_parse(const char* text, int32_t* value);

// Hexadecimal word as game.toml writes it: optional blanks, sign and 0x, then
// digits up to the first non-digit; at most 32 bits; "-1" gives 0xFFFFFFFF.
bool hex_word_from_text(std::string_view text, uint32_t& out);
// The same, throwing "config field '<field>': expected hex string, got ...".
uint32_t parse_hex(const std::string& text, const std::string& field);

// A TOML integer (as a double) or float; other types get toml11's type error.
double toml_number(const toml::value& table, const std::string& key);

// strtod in the C locale, whole text used, no range error. Leading blanks are
// accepted as strtod accepts them.
bool c_locale_strtod(const std::string& text, double& out);

// Blank test of the C locale (space, \t, \n, \v, \f, \r).
inline bool c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string ascii_lower(std::string_view s);

// Path joining for configuration files (host_resolve): an absolute path is
// kept; a relative one is joined to base and made absolute.
std::filesystem::path resolve_config_path(const std::filesystem::path& base,
                                          const std::filesystem::path& p);

// psx::atomic_write_file (temporary file, sync, rename), so a crash leaves
// either the old or the new file; creates missing parent folders first when
// make_parents is set.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           bool make_parents, std::string& error);


struct GameConfig;
struct UserSettings;

// The game.toml reader after the file was read: text is the file's content,
// path its absolute path, project_root the folder found for it.
GameConfig game_config_from_text(const std::string& text, const std::filesystem::path& path,
                                 const std::filesystem::path& project_root);

// settings.toml from its text (name labels parse errors), and the writer's
// text for a record to be saved at path.
UserSettings user_settings_from_text(const std::string& text, const std::string& name);
std::string format_user_settings(const std::filesystem::path& path, const UserSettings& settings);

}  // namespace TavrunV4
