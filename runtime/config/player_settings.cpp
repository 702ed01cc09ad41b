// The extra player settings (game.toml keys the player may override from
// settings.toml) and the pad-mode texts.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "config_internal.h"
#include "config/user_settings.h"

namespace TavrunV4 {

// Describes the extra settings as rows of a table, checks a text against one row, and converts
// pad-mode words to codes and back. A row's fifth column is a type code that player_setting_valid
// switches on: 0 is a boolean, 1 a whole number, 2 a number, 3 free text, 4 a choice and 5 a
// resolution. The min and max columns count only for types 1 and 2, the comma-separated choices
// only for type 4. More rows than the declared count do not compile; fewer leave default rows at
// the end.
const std::array<PlayerSettingSpec, kExtraPlayerSettingCount> kExtraPlayerSettings = {{
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", 4, 0, 0, "off,fxaa,fxaa_hq", nullptr},
    {"video", "bloom", "Bloom strength (0-2)", "Display", 2, 0, 2, "", nullptr},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", 3, 0, 0, "", nullptr},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", 2, -1, 1000000000000.0, "", nullptr},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", 0, 0, 1, "", nullptr},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", 0, 0, 1, "", nullptr},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", 0, 0, 1, "", nullptr},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", 0, 0, 1, "", nullptr},
    {"video", "texture_lod", "Texture mipmaps", "Display", 4, 0, 0, "off,mipmap", nullptr},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 1, 16, "", nullptr},
    {"video", "accurate_blending", "Accurate blending", "Display", 0, 0, 1, "", nullptr},
    {"video", "dithering", "Dithering", "Display", 4, 0, 0, "off,on,fine", nullptr},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", 0, 0, 1, "", nullptr},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", 4, 0, 0, "off,fine,wide", nullptr},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 2, 0, 1000000000000.0, "", nullptr},
    {"video", "texture_window_batching", "Texture-window batching", "Display", 0, 0, 1, "", nullptr},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", 4, 0, 0, "redraw,reprojection", nullptr},
    {"video", "dynamic_resolution", "Automatic resolution", "Display", 0, 0, 1, "", kAutomaticResolution},
    {"video", "dynamic_resolution_min", "Lowest resolution (floor)", "Display", 5, 0, 0, "", kAutomaticResolution},
    {"video", "match_display_max_lines", "Highest display lines (ceiling, 0=none)", "Display", 1, 0, 8640, "", kAutomaticResolution},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", 2, 1, 4, "", kAutomaticResolution},
    {"video", "supersample_disable_at_lines", "Disable supersampling at display lines (0=never)", "Display", 1, 0, 8640, "", kAutomaticResolution},
    {"video", "geometry_correction", "PGXP vertex correction", "PGXP", 0, 0, 1, "", nullptr},
    {"video", "perspective_texturing", "Perspective-correct textures", "PGXP", 0, 0, 1, "", nullptr},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", 0, 0, 1, "", nullptr},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 1, 30, 500, "", nullptr},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 1, 0, 32767, "", nullptr},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", 0, 0, 1, "", nullptr},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", 0, 0, 1, "", nullptr},
}};

// The section is part of the id, as in "video.bloom", so equal keys in two sections stay distinct.
std::string player_setting_id(const PlayerSettingSpec& row) {
  return std::string(row.section) + "." + row.key;
}

bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text) {
  // Applies to every type before the switch: at most 255 bytes on a single line. For free text
  // (type 3) this is the only check.
  if (text.size() >= 256 || text.find_first_of("\r\n") != std::string::npos) return false;
  switch (row.type) {
  case 0:
    // Exact lower-case words only; "True" and "1" are refused.
    return text == "true" || text == "false";
  case 3:
    return true;
  case 4: {
    // Without this an empty text would match an empty choices column, whose single item is the
    // empty string.
    if (text.empty()) return false;
    std::string_view choices = row.choices;
    size_t start = 0;
    // Compares whole items. For "off,mipmap" the first pass tests "off", the second finds no comma
    // and tests "mipmap", and start then becomes 11, past the length of 10, which ends the loop.
    while (start <= choices.size()) {
      size_t end = choices.find(',', start);
      if (end == std::string_view::npos) end = choices.size();
      if (choices.substr(start, end - start) == text) return true;
      start = end + 1;
    }
    return false;
  }
  case 5: {
    // A resolution floor may be any preset but "auto". A NUL inside the text
    // would cut it short for the C-string parser.
    int32_t v = 0;
    return text.find('\0') == std::string::npos && psx_ir_parse(text.c_str(), &v) && v != -2;
  }
  case 1:
  case 2: {
    double v = 0;
    // NaN compares false with both bounds and would slip through the range test below, so it has
    // to be refused here.
    if (!c_locale_strtod(text, v) || !std::isfinite(v)) return false;
    if (v < row.min || v > row.max) return false;
    // Tests the value and not the spelling: "30.0" counts as whole, "30.5" does not.
    if (row.type == 1 && std::floor(v) != v) return false;
    // These two rows have a gap that min and max cannot express: 0 turns the limit off, 1 to 239
    // are refused, and 240 up to the row's maximum is accepted.
    if ((std::strcmp(row.key, "match_display_max_lines") == 0 ||
         std::strcmp(row.key, "supersample_disable_at_lines") == 0) &&
        v != 0 && v < 240)
      return false;
    return true;
  }
  default:
    return false;
  }
}

// Ignores ASCII case. "hybrid" throws instead of taking the fallback, so callers must expect an
// exception; other unknown words, "negcon" among them, return the fallback.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
  std::string s = ascii_lower(text);
  if (s == "analog") return kPadModeAnalog;
  if (s == "digital") return kPadModeDigital;
  if (s == "hybrid")
    throw std::runtime_error(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
        "not a game.toml value. Use \"analog\" or \"digital\" here.");
  return fallback;
}

// Accepts more than the game.toml parser: "hybrid" is read as analog instead of throwing, and
// "negcon" is a valid mode.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
  std::string s = ascii_lower(text);
  if (s == "analog" || s == "hybrid") return kPadModeAnalog;
  if (s == "digital") return kPadModeDigital;
  if (s == "negcon") return kPadModeNegcon;
  return fallback;
}

// Codes other than digital and negcon come out as "analog". A settings text of "hybrid" therefore
// turns into "analog" once it has been parsed and written back.
const char* pad_mode_to_string(int32_t mode) {
  if (mode == kPadModeDigital) return "digital";
  if (mode == kPadModeNegcon) return "negcon";
  return "analog";
}

}  // namespace TavrunV4
