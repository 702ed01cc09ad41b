// The player's runtime settings as mod features: three pages ("General",
// "Display", "PGXP") of the pseudo-package "psx.runtime.settings" spliced
// into a copy of the mod runtime's provider table, so that the launcher edits
// them like mod options. An edit is checked, written to settings.toml at once
// and kept in a cache of shown values; start-up applies the extra settings to
// the session's variables when a game starts.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "config/user_settings.h"
#include "mods/mod_provider.h"

namespace TavrunV4 {

inline constexpr const char* kPlayerSettingsPackage = "psx.runtime.settings";

// Setting id -> the value text shown for it.
using PlayerSettingsMap = std::map<std::string, std::string>;

// All 36 settings, the seven typed members of UserSettings first, then the
// extra ones; visit returns false to stop.
void each_player_setting(const std::function<bool(const PlayerSettingSpec&)>& visit);
// The row of "video.dithering", or null.
const PlayerSettingSpec* player_setting_named(const std::string& id);

// A setting's value in a settings record: false when the record holds none.
bool player_setting_typed_get(const UserSettings& settings, const std::string& id, std::string& out);
void player_setting_typed_set(UserSettings& settings, const std::string& id, const std::string& value);
// %.17g, so a float shows its widened value (0.3f is 0.30000001192092896).
std::string player_setting_text(double value);
std::string player_setting_text(float value);
std::string player_setting_text(int value);

// A copy of original with the seven feature slots replaced; every call that
// is not about the player's settings goes on to original. Made again on each
// call; the copy lives for the process.
const KelvaneLauncherCModProvider* player_settings_provider(const KelvaneLauncherCModProvider* original);

// The extra settings of a record into the session's variables; a value that
// fails its check is skipped and the variable keeps its value.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro, int& audio_buffer_ms);
// The session's current values as texts, one per setting id.
PlayerSettingsMap player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro, int audio_buffer_ms,
                                           const std::filesystem::path& memcard_dir);
// The file edits are saved to, and the cache: the baseline (taken over,
// left empty) under what the file holds now.
void player_settings_configure(const std::filesystem::path& settings_path, PlayerSettingsMap& baseline);
// What settings.toml holds now into the launcher's snapshot: the 36 values
// it names, and adaptive_view and the timing keys whole.
void player_settings_merge(UserSettings& snapshot);
// The cache of shown values (for the in-game menu and tests).
const PlayerSettingsMap& player_settings_values();

}  // namespace TavrunV4
