// settings.toml: the player's own settings in the executable's folder.
//
// load_user_settings never fails: a missing file gives the defaults, a file
// that does not parse gives the defaults with parse_failed set (start-up then
// moves it aside as "settings.toml.bad"), and a key of a wrong type or out of
// range is skipped and listed in skipped for start-up to name. Every value has a has_* flag telling that the file named
// it; save_user_settings writes flagged values only, in a fixed layout, and
// replaces the file atomically.
//
// Also here: the extra player settings (29 game.toml keys the player may
// override) and the pad-mode codes 1 analog, 2 digital, 3 negcon.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace TavrunV4 {

struct PlayerSettingSpec {
  const char* section;  // video, runtime, audio or controller
  const char* key;
  const char* label;
  const char* group;    // "Display", "PGXP" or "General"
  int32_t type;         // 0 boolean, 1 integer, 2 number, 3 text, 4 choice, 5 resolution floor
  double min;
  double max;
  const char* choices;  // comma-separated, no blanks; "" when not a choice row
  const char* parent;   // label of the parent setting, or nullptr
};

inline constexpr const char* kAutomaticResolution = "Automatic resolution";
inline constexpr size_t kExtraPlayerSettingCount = 29;
extern const std::array<PlayerSettingSpec, kExtraPlayerSettingCount> kExtraPlayerSettings;

// "video.bloom", "controller.select_shortcuts".
std::string player_setting_id(const PlayerSettingSpec& row);
bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text);

inline constexpr int32_t kPadModeAnalog = 1;
inline constexpr int32_t kPadModeDigital = 2;
inline constexpr int32_t kPadModeNegcon = 3;

// game.toml: analog 1, digital 2, other texts the fallback; "hybrid" throws.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
// settings.toml: analog and hybrid 1, digital 2, negcon 3, else the fallback.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
// "digital" for 2, "negcon" for 3, "analog" otherwise.
const char* pad_mode_to_string(int32_t mode);

// A value the reader did not take as written: a wrong TOML type, a value
// outside its rule (skipped, left at the default), or one taken only after
// correcting it (audio.volume clamped, video.fullscreen 5 made 0).
struct SettingSkip {
  std::string id;     // "video.window_width"; "settings_format" at the top
  std::string value;  // as the file wrote it: 99999, "banana", nan
  std::string rule;   // what the key takes: "an integer from 320 to 7680"
};

struct UserSettings {
  bool has_volume = false;
  int32_t volume = 100;
  std::map<std::string, std::string> extra_player_settings;  // id -> text value
  bool parse_failed = false;
  // Why: "<name> has a TOML syntax error", or the bound the file broke
  // ("<name> is 2,000,000 bytes, more than the 1,048,576 a configuration
  // file may hold").
  std::string parse_failure;
  int32_t settings_format = 0;
  bool legacy_boot_lines_dropped = false;
  bool has_renderer = false;
  int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
  bool has_window_width = false;
  int32_t window_width = 1280;
  bool has_fov_scale = false;
  double fov_scale = 1.0;
  bool has_auto_skip_fmv = false;
  bool auto_skip_fmv = false;
  bool has_turbo_loads = false;
  bool turbo_loads = false;
  bool has_fast_boot = false;
  bool fast_boot = false;
  bool has_bios_hle = false;
  bool bios_hle = false;
  bool has_fullscreen = false;
  int32_t fullscreen = 0;  // 0..2
  bool has_low_latency_input = false;
  bool low_latency_input = true;
  bool has_render_thread = false;
  bool render_thread = false;
  bool has_present_thread = false;
  bool present_thread = false;
  bool has_frame_generation = false;
  bool frame_generation = false;
  bool has_vsync = false;
  int32_t vsync = 1;  // 1 on, 0 immediate, -1 adaptive, 2 vrr
  bool has_frame_interpolation = false;
  bool frame_interpolation = false;
  bool has_frame_interpolation_fps = false;
  int32_t frame_interpolation_fps = 0;
  bool has_skip_launcher = false;
  bool skip_launcher = false;
  bool has_player_name = false;
  std::string player_name;
  bool has_lobby_url = false;
  std::string lobby_url;
  bool has_aspect_ratio = false;
  int32_t aspect_w = 4;
  int32_t aspect_h = 3;
  bool has_adaptive_view = false;
  bool adaptive_view = false;
  bool has_rewind_pad = false;
  int32_t rewind_pad = 1272;
  bool has_save_state_menu_pad = false;
  int32_t save_state_menu_pad = 2040;
  bool has_fast_forward_pad = false;
  int32_t fast_forward_pad = 1528;
  bool has_fast_forward_speed = false;
  double fast_forward_speed = 4.0;
  bool has_fast_forward_mode = false;
  bool fast_forward_toggle = false;
  bool has_fast_forward_toggle_pad = false;
  int32_t fast_forward_toggle_pad = 0;
  bool has_bios_path = false;
  std::filesystem::path bios_path;
  bool has_disc_path = false;
  std::filesystem::path disc_path;
  bool has_disc_selected = false;
  int32_t disc_selected = 1;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_card1 = false;
  std::filesystem::path card1;
  bool has_card2 = false;
  std::filesystem::path card2;
  bool has_enable1 = false;
  bool enable1 = true;
  bool has_enable2 = false;
  bool enable2 = true;
  std::array<bool, 5> has_device{};
  std::array<std::string, 5> device{"keyboard", "none", "none", "none", "none"};
  std::array<bool, 5> has_mode{};
  std::array<int32_t, 5> mode{1, 1, 1, 1, 1};
  std::array<bool, 5> has_player_deadzone{};
  std::array<int32_t, 5> player_deadzone{3277, 3277, 3277, 3277, 3277};
  bool has_deadzone = false;
  int32_t deadzone = 3277;
  bool has_multitap = false;
  bool multitap = true;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_mouse_sensitivity = false;
  double mouse_sensitivity = 1.0;
  bool has_mouse_capture = false;
  bool mouse_capture = true;
  bool has_jogcon_force_feedback = false;
  bool jogcon_force_feedback = false;
  bool has_language = false;
  std::string language = "en";
  bool has_quendle_mode = false;
  std::string quendle_mode = "stock";
  bool has_extra_early = false;
  int32_t extra_early = 0;
  bool has_extra_late = false;
  int32_t extra_late = 0;
  std::vector<SettingSkip> skipped;  // in reading order, each key once
};

// "tavrun: settings.toml [video] window_width = 99999 skipped (must be an
// integer from 320 to 7680); keeping 1280".
std::string setting_skip_line(const SettingSkip& skip, const std::string& kept);

UserSettings load_user_settings(const std::filesystem::path& path);

// True when the whole file was written and moved into place. On false the
// previous file is untouched; error (when given) says why.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings,
                        std::string* error = nullptr);

// The install root against which memory-card paths may be written relative
// ("../saves/card1.mcd" when settings.toml sits one folder below it).
void set_user_settings_install_root(const std::filesystem::path& path);

// p relative to folder when it lies inside it (or, for a non-empty root that
// is folder's parent, inside root); otherwise p unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& p,
                                         const std::filesystem::path& folder,
                                         const std::filesystem::path& root);

// Start-up's handling of a settings.toml that does not parse: the file is
// renamed to "<path>.bad"; an older "<path>.bad" first moves to the first
// free "<path>.bad.<n>", n from 1 to kMaxBrokenSettingsKept. Returns true
// when the file was moved (false, and nothing lost, when all names are
// taken or a rename fails); bad_path receives the new name, *older_path
// (may be null) the numbered name of the older file, or empty.
constexpr int kMaxBrokenSettingsKept = 99;
bool set_aside_broken_settings(const std::filesystem::path& path, std::filesystem::path& bad_path,
                               std::filesystem::path* older_path = nullptr);

}  // namespace TavrunV4
