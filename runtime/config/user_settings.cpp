// settings.toml reader (lenient: a bad key is skipped, a broken file is
// reported through parse_failed) and writer (fixed layout, flagged values
// only, replaced atomically).
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config_internal.h"
#include "base/log.h"
#include "config/read_limits.h"
#include "config/config_values.h"
#include "config/user_settings.h"
#include "toml_access.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Converts between settings.toml and UserSettings. Loading goes from load_user_settings through
// user_settings_from_text to read_settings, which visits the known keys through SettingsReader; a
// key that fails is noted in skipped and its has_ flag stays down. Saving goes through
// format_settings, which prints sections in a fixed order and consults those flags, and then
// replaces the file. Both directions use the same key tables and the rows of kExtraPlayerSettings.
// The install root below is process-wide state read when memory card paths are formatted, so it
// has to be set before the first save.
fs::path g_user_settings_install_root;

// The index is the player number minus one and matches the five-element arrays in UserSettings, so
// these tables must stay the same length and order. The analog keys are only read; the writer
// expresses the same choice through the mode keys.
constexpr const char* kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
constexpr const char* kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
constexpr const char* kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
constexpr const char* kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

// The largest code a pad hotkey may hold. kPadCodeRule repeats the number in its text, so the two
// must change together.
constexpr int64_t kMaxPadCode = 2098151;

// Reports a number that does not fit instead of letting the cast wrap it. A value that is not an
// integer still throws, and SettingsReader::key turns that into a skipped key.
bool int32_of(const toml::value& v, int32_t& out) {
  int64_t n = toml_int(v);
  if (n < INT32_MIN || n > INT32_MAX) return false;
  out = static_cast<int32_t>(n);
  return true;
}

// toml::get<double> refuses a TOML integer, so without the first branch a hand-written
// fast_forward_speed = 2 would be skipped while 2.0 worked.
double number_of(const toml::value& v) {
  if (v.is_integer()) return static_cast<double>(v.as_integer());
  return toml::get<double>(v);
}

// Settings written on Windows use backslashes; both separators are accepted.
fs::path settings_path(const std::string& text) {
  // Outside Windows a backslash is an ordinary character in a name, so cards\a.mcd would otherwise
  // be one file name instead of a folder and a file.
  std::string s = text;
  for (char& c : s)
    if (c == '\\') c = '/';
  return fs::path(s);
}

// Gives the text form in which extra settings are held, or false when the TOML type does not suit
// the row. It does not judge the value itself: the caller passes the text on to
// player_setting_valid.
bool extra_value_text(const PlayerSettingSpec& row, const toml::value& v, std::string& out) {
  switch (row.type) {
  case 0:
    if (!v.is_boolean()) return false;
    out = v.as_boolean() ? "true" : "false";
    return true;
  case 3:
  case 4:
    if (!v.is_string()) return false;
    out = toml_str(v);
    return true;
  // Type 5 takes a text or a number. The text is tried first, and anything else falls through to
  // the numeric branches below.
  case 5:
    if (v.is_string()) {
      out = toml_str(v);
      return true;
    }
    [[fallthrough]];
  case 1:
  case 2:
    if (v.is_integer()) {
      out = fmt::format("{}", v.as_integer());
      return true;
    }
    if (v.is_floating()) {
      // 17 significant digits are enough to bring back the same double when the text is parsed
      // again.
      out = fmt::format("{:.17g}", v.as_floating());
      return true;
    }
    return false;
  default:
    return false;
  }
}

// A value as the file wrote it, for the line that names it.
std::string value_text(const toml::value& v) {
  if (v.is_string()) {
    std::string t = toml_str(v);
    // 57 bytes and three dots keep the quoted part at 60, so an 80-byte text does not flood the
    // log line.
    if (t.size() > 60) t = t.substr(0, 57) + "...";
    // A line break or other control character becomes a space, which keeps the message on one
    // line.
    for (char& c : t)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "\"" + t + "\"";
  }
  if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
  if (v.is_integer()) return fmt::format("{}", v.as_integer());
  if (v.is_floating()) {
    const double d = v.as_floating();
    // Tested apart from the general case so that a NaN reads "nan" whatever its sign bit, which is
    // also how TOML spells it.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return fmt::format("{}", d);
  }
  if (v.is_table()) return "a table";
  if (v.is_array()) return "an array";
  // After the tests above, what remains of a parsed value is one of the TOML date and time types.
  return "a date";
}

// One section of the file and its name ("" for the top level).
struct Section {
  const toml::value* table;
  const char* name;
};

// Reads the keys one by one. A key of a wrong TOML type or whose value
// breaks its rule is left at its default and noted in skipped, with the
// rule, so that start-up can name it; reading goes on.
class SettingsReader {
 public:
  // Holds references to both arguments, so the root and the settings must outlive the reader.
  SettingsReader(const toml::value& root, UserSettings& s) : root_(root), s_(s) {}
  Section top() const { return {&root_, ""}; }
  Section section(const char* name) const { return {toml_opt_table(root_, name), name}; }

  // f returns true when it took the value.
  template <typename F>
  void key(Section sec, const char* key, const std::string& rule, F f) {
    // No note is made for a missing section or a missing key: both simply leave the default, and
    // only a value that is present can be reported.
    if (!sec.table) return;
    const toml::value* v = toml_opt(*sec.table, key);
    if (!v) return;
    bool taken = false;
    try {
      // The lambdas may throw from toml_int, toml_str and the like; the catch treats this as a
      // refusal. Nothing undoes what f has already written, so a lambda has to finish its checks
      // before it stores a value or raises a flag.
      taken = f(*v);
    } catch (const std::exception&) {
      taken = false;
    }
    if (!taken) note(sec, key, *v, rule);
  }
  // A value taken only after correcting it (clamped, replaced by the
  // nearest allowed one) is named too.
  void note(Section sec, const char* key, const toml::value& v, const std::string& rule) {
    // The id is "video.vsync" for a key in a section and just "settings_format" at the top level.
    // setting_skip_line splits it again at the first dot, so the two must agree on this form.
    s_.skipped.push_back({sec.name[0] ? std::string(sec.name) + "." + key : std::string(key), value_text(v), rule});
  }

 private:
  const toml::value& root_;
  UserSettings& s_;
};

constexpr const char* kBool = "true or false";
constexpr const char* kText = "a text that is not empty";
constexpr const char* kPadCodeRule = "an integer from 0 to 2098151";
constexpr const char* kDeadzoneRule = "an integer from 0 to 32767";

// "off, fxaa or fxaa_hq" from "off,fxaa,fxaa_hq".
std::string choice_list(const char* choices) {
  std::string out, item;
  std::vector<std::string> items;
  // The loop has no condition because the terminating NUL must be handled as a separator first;
  // otherwise the last item would be lost. The break follows once that item is stored.
  for (const char* c = choices;; ++c) {
    if (*c == ',' || *c == '\0') {
      items.push_back(item);
      item.clear();
      if (*c == '\0') break;
    } else {
      item += *c;
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // The last item gets " or " before it, the ones between get a comma, and the first gets
    // nothing, so a single choice comes out as one quoted word.
    if (i) out += i + 1 == items.size() ? " or " : ", ";
    out += "\"" + items[i] + "\"";
  }
  return out;
}

// Produces only the wording for the message. player_setting_valid makes the decision, so a changed
// limit has to be reflected in both.
std::string extra_rule(const PlayerSettingSpec& row) {
  switch (row.type) {
  case 0: return kBool;
  case 1:
    // These two keys accept 0 beside a band that starts at 240, which a plain min-to-max sentence
    // could not express.
    if (std::strcmp(row.key, "match_display_max_lines") == 0 || std::strcmp(row.key, "supersample_disable_at_lines") == 0)
      return fmt::format("0, or an integer from 240 to {}", row.max);
    return fmt::format("an integer from {} to {}", row.min, row.max);
  case 2: return fmt::format("a number from {} to {}", row.min, row.max);
  case 3: return "a text";
  case 4: return choice_list(row.choices);
  case 5: return "a resolution other than \"auto\"";
  default: return "a value";
  }
}

void read_settings(const toml::value& root, UserSettings& s) {
  SettingsReader r(root, s);
  // Must be read before the [video] boot lines, because the check after them depends on the format
  // number.
  r.key(r.top(), "settings_format", "an integer from 1 to 999", [&](const toml::value& v) {
    int64_t n = toml_int(v);
    if (n < 1 || n > 999) return false;
    s.settings_format = static_cast<int32_t>(n);
    return true;
  });

  const Section video = r.section("video");
  r.key(video, "renderer", R"("software", "opengl" or "vulkan")", [&](const toml::value& v) {
    std::string t = toml_str(v);
    // -1 stands for an unknown word and is never stored; the codes match those that
    // format_settings turns back into words.
    int32_t code = t == "software" ? 0 : t == "opengl" ? 1 : t == "vulkan" ? 2 : -1;
    if (code < 0) return false;
    s.renderer = code;
    s.has_renderer = true;
    return true;
  });
  r.key(video, "window_width", "an integer from 320 to 7680", [&](const toml::value& v) {
    int64_t n = toml_int(v);
    if (n < 320 || n > 7680) return false;
    s.window_width = static_cast<int32_t>(n);
    s.has_window_width = true;
    return true;
  });
  // Any number: start-up checks the range.
  r.key(video, "fov_scale", "a number above 0 and at most 8", [&](const toml::value& v) {
    s.fov_scale = number_of(v);
    s.has_fov_scale = true;
    return true;
  });
  // Shared by the plain boolean keys. toml_bool throws on another type before either reference is
  // written, so a bad line leaves value and flag alone.
  auto flag = [&](Section sec, const char* key, bool& value, bool& has) {
    r.key(sec, key, kBool, [&](const toml::value& v) {
      value = toml_bool(v);
      has = true;
      return true;
    });
  };
  flag(video, "auto_skip_fmv", s.auto_skip_fmv, s.has_auto_skip_fmv);
  flag(video, "turbo_loads", s.turbo_loads, s.has_turbo_loads);
  flag(video, "fast_boot", s.fast_boot, s.has_fast_boot);
  flag(video, "bios_hle", s.bios_hle, s.has_bios_hle);
  // Earlier launchers wrote these two lines on their own; without a format
  // of 2 or more they are not the player's choice.
  if (s.settings_format <= 1 && (s.has_fast_boot || s.has_bios_hle)) {
    // Only the flags are lowered. With settings_format = 1 and fast_boot = true, the member still
    // holds true, so readers of these values must look at the flag first.
    s.has_fast_boot = false;
    s.has_bios_hle = false;
    s.legacy_boot_lines_dropped = true;
  }
  r.key(video, "fullscreen", "0 (window), 1 (desktop), 2 (exclusive) or a boolean", [&](const toml::value& v) {
    // Accepts a boolean as well: true becomes 1 (desktop) and false 0 (window).
    int64_t n = v.is_boolean() ? (v.as_boolean() ? 1 : 0) : toml_int(v);
    // An out-of-range number is corrected, not skipped: 5 gives 0 with the flag up, plus a note.
    // The test runs on the 64-bit value, so a huge number cannot wrap into 0..2.
    s.fullscreen = (n >= 0 && n <= 2) ? static_cast<int32_t>(n) : 0;
    s.has_fullscreen = true;
    if (n < 0 || n > 2) r.note(video, "fullscreen", v, "0 (window), 1 (desktop), 2 (exclusive) or a boolean");
    return true;
  });
  flag(video, "low_latency_input", s.low_latency_input, s.has_low_latency_input);
  flag(video, "render_thread", s.render_thread, s.has_render_thread);
  flag(video, "present_thread", s.present_thread, s.has_present_thread);
  flag(video, "frame_generation", s.frame_generation, s.has_frame_generation);
  r.key(video, "vsync", R"("on", "off", "adaptive" or "vrr")", [&](const toml::value& v) {
    std::string t = toml_str(v);
    int32_t code = 0;
    // "vsync" and "immediate" are accepted as aliases though the rule text leaves them out. The
    // writer itself emits "immediate" for 0, so that alias must stay readable.
    if (t == "on" || t == "vsync") code = 1;
    else if (t == "off" || t == "immediate") code = 0;
    else if (t == "adaptive") code = -1;
    else if (t == "vrr") code = 2;
    else return false;
    s.vsync = code;
    s.has_vsync = true;
    return true;
  });
  flag(video, "frame_interpolation", s.frame_interpolation, s.has_frame_interpolation);
  r.key(video, "frame_interpolation_fps", "0, or an integer of 90 or more", [&](const toml::value& v) {
    int32_t n = 0;
    // int32_of comes first, as n is meaningful only when it succeeds. 0 and 90 pass, 60 does not.
    if (!int32_of(v, n) || !(n == 0 || n >= 90)) return false;
    s.frame_interpolation_fps = n;
    s.has_frame_interpolation_fps = true;
    return true;
  });
  r.key(video, "aspect_ratio", R"(a ratio such as "4:3")", [&](const toml::value& v) {
    if (!parse_aspect_ratio(toml_str(v), s.aspect_w, s.aspect_h)) return false;
    s.has_aspect_ratio = true;
    return true;
  });
  flag(video, "adaptive_view", s.adaptive_view, s.has_adaptive_view);

  const Section audio = r.section("audio");
  r.key(audio, "volume", "an integer from 0 to 100", [&](const toml::value& v) {
    int64_t n = toml_int(v);
    // Clamped rather than skipped: 130 is taken as 100 and -5 as 0, and the correction is noted
    // below.
    s.volume = static_cast<int32_t>(n < 0 ? 0 : n > 100 ? 100 : n);
    s.has_volume = true;
    if (n < 0 || n > 100) r.note(audio, "volume", v, "an integer from 0 to 100");
    return true;
  });

  const Section hotkeys = r.section("hotkeys");
  // Used for the four pad hotkeys. The limit is tested before the cast, and a refused code leaves
  // the hotkey at its default.
  auto pad = [&](const char* key, int32_t& value, bool& has) {
    r.key(hotkeys, key, kPadCodeRule, [&](const toml::value& v) {
      int64_t n = toml_int(v);
      if (n < 0 || n > kMaxPadCode) return false;
      value = static_cast<int32_t>(n);
      has = true;
      return true;
    });
  };
  pad("rewind_pad", s.rewind_pad, s.has_rewind_pad);
  pad("save_state_menu_pad", s.save_state_menu_pad, s.has_save_state_menu_pad);
  r.key(hotkeys, "fast_forward_speed", "a number from 1 to 5", [&](const toml::value& v) {
    double d = number_of(v);
    if (!std::isfinite(d) || d < 1.0 || d > 5.0) return false;
    // Rounds to one decimal: 2.34 becomes 23.4, then 23.9 after adding 0.5, then 23, then 2.3. The
    // writer rounds in the same way, so loading and saving again does not move the value.
    s.fast_forward_speed = std::floor(d * 10.0 + 0.5) / 10.0;
    s.has_fast_forward_speed = true;
    return true;
  });
  r.key(hotkeys, "fast_forward_mode", R"("hold" or "toggle")", [&](const toml::value& v) {
    std::string m = toml_str(v);
    if (m != "hold" && m != "toggle") return false;
    s.fast_forward_toggle = m == "toggle";
    s.has_fast_forward_mode = true;
    return true;
  });
  pad("fast_forward_pad", s.fast_forward_pad, s.has_fast_forward_pad);
  pad("fast_forward_toggle_pad", s.fast_forward_toggle_pad, s.has_fast_forward_toggle_pad);

  flag(r.section("launcher"), "skip_launcher", s.skip_launcher, s.has_skip_launcher);

  auto text = [&](Section sec, const char* key, std::string& value, bool& has) {
    r.key(sec, key, kText, [&](const toml::value& v) {
      std::string t = toml_str(v);
      // An empty text is refused, which adds a note and keeps the default. The writer leaves out
      // an empty player name or lobby address for the same reason.
      if (t.empty()) return false;
      value = t;
      has = true;
      return true;
    });
  };
  // Works like text, but converts the separators. The path is kept as written and is not made
  // absolute here.
  auto path = [&](Section sec, const char* key, fs::path& value, bool& has) {
    r.key(sec, key, kText, [&](const toml::value& v) {
      std::string t = toml_str(v);
      if (t.empty()) return false;
      value = settings_path(t);
      has = true;
      return true;
    });
  };
  const Section netplay = r.section("netplay");
  text(netplay, "player_name", s.player_name, s.has_player_name);
  text(netplay, "lobby_url", s.lobby_url, s.has_lobby_url);
  path(r.section("bios"), "path", s.bios_path, s.has_bios_path);
  const Section disc = r.section("disc");
  path(disc, "path", s.disc_path, s.has_disc_path);
  r.key(disc, "selected", "an integer of 1 or more", [&](const toml::value& v) {
    int64_t n = toml_int(v);
    // Clamped at both ends before the cast: 0 and negative numbers become 1, and anything above
    // the int32_t range becomes its maximum.
    s.disc_selected = static_cast<int32_t>(n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : n);
    s.has_disc_selected = true;
    if (n < 1 || n > INT32_MAX) r.note(disc, "selected", v, "an integer of 1 or more");
    return true;
  });
  const Section memcard = r.section("memcard");
  path(memcard, "dir", s.memcard_dir, s.has_memcard_dir);
  path(memcard, "card1", s.card1, s.has_card1);
  path(memcard, "card2", s.card2, s.has_card2);
  flag(memcard, "enable1", s.enable1, s.has_enable1);
  flag(memcard, "enable2", s.enable2, s.has_enable2);
  text(r.section("localization"), "language", s.language, s.has_language);

  const Section quendle = r.section("quendle_timing");
  r.key(quendle, "mode", R"("stock", "off", "medium", "permissive", "easy" or "custom")", [&](const toml::value& v) {
    // Lower-cased before the compare, so "Easy" matches and is stored as "easy".
    std::string m = ascii_lower(toml_str(v));
    for (const char* ok : {"stock", "off", "medium", "permissive", "easy", "custom"})
      if (m == ok) {
        s.quendle_mode = m;
        s.has_quendle_mode = true;
        return true;
      }
    return false;
  });
  auto window = [&](const char* key, int32_t& value, bool& has) {
    r.key(quendle, key, "an integer from 0 to 60", [&](const toml::value& v) {
      int64_t n = toml_int(v);
      if (n < 0 || n > 60) return false;
      value = static_cast<int32_t>(n);
      has = true;
      return true;
    });
  };
  window("extra_early", s.extra_early, s.has_extra_early);
  window("extra_late", s.extra_late, s.has_extra_late);

  const Section ctl = r.section("controller");
  for (int p = 0; p < 5; ++p) {
    text(ctl, kDevKeys[p], s.device[p], s.has_device[p]);
    // Read before the mode key of the same player, so that a mode text overrides the older boolean
    // when the file has both.
    r.key(ctl, kAnalogKeys[p], kBool, [&](const toml::value& v) {
      s.mode[p] = toml_bool(v) ? kPadModeAnalog : kPadModeDigital;
      s.has_mode[p] = true;
      return true;
    });
    r.key(ctl, kModeKeys[p], R"("analog", "digital" or "negcon")", [&](const toml::value& v) {
      const std::string t = toml_str(v);
      s.mode[p] = pad_mode_from_settings_string(t, kPadModeAnalog);
      s.has_mode[p] = true;
      // An unknown word is taken as analog.
      if (pad_mode_from_settings_string(t, 0) == 0) r.note(ctl, kModeKeys[p], v, R"("analog", "digital" or "negcon")");
      return true;
    });
    r.key(ctl, kDzKeys[p], kDeadzoneRule, [&](const toml::value& v) {
      int64_t n = toml_int(v);
      if (n < 0 || n > 32767) return false;
      s.player_deadzone[p] = static_cast<int32_t>(n);
      s.has_player_deadzone[p] = true;
      return true;
    });
  }
  flag(ctl, "multitap", s.multitap, s.has_multitap);
  flag(ctl, "multitap_analog", s.multitap_analog, s.has_multitap_analog);
  r.key(ctl, "mouse_sensitivity", "a number from 0.05 to 10", [&](const toml::value& v) {
    double d = number_of(v);
    // The negated form also refuses NaN, for which both compares are false.
    if (!(d >= 0.05 && d <= 10.0)) return false;
    s.mouse_sensitivity = d;
    s.has_mouse_sensitivity = true;
    return true;
  });
  flag(ctl, "mouse_capture", s.mouse_capture, s.has_mouse_capture);
  flag(ctl, "jogcon_force_feedback", s.jogcon_force_feedback, s.has_jogcon_force_feedback);
  r.key(ctl, "deadzone", kDeadzoneRule, [&](const toml::value& v) {
    int64_t n = toml_int(v);
    if (n < 0 || n > 32767) return false;
    s.deadzone = static_cast<int32_t>(n);
    s.has_deadzone = true;
    // The common value fills in only for players without a valid key of their own. With
    // p2_deadzone = 5000 and deadzone = 8000, the five players get 8000, 5000, 8000, 8000 and
    // 8000, and all five flags are then up.
    for (int p = 0; p < 5; ++p)
      if (!s.has_player_deadzone[p]) {
        s.player_deadzone[p] = s.deadzone;
        s.has_player_deadzone[p] = true;
      }
    return true;
  });

  // Table-driven part: a new row in kExtraPlayerSettings is read here and written by write_extras
  // with no further code, provided format_settings calls write_extras for its section.
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    r.key(r.section(row.section), row.key, extra_rule(row), [&](const toml::value& v) {
      std::string t;
      // First the TOML type, then the value. Only a text that passes both enters the map, keyed by
      // the id of the row.
      if (!extra_value_text(row, v, t) || !player_setting_valid(row, t)) return false;
      s.extra_player_settings[player_setting_id(row)] = t;
      return true;
    });
  }
}

// A TOML basic string. Control characters are escaped too, so that a name
// or path holding one still gives a file that parses again.
std::string toml_quoted(const std::string& text) {
  std::string out = "\"";
  // The loop variable is unsigned so that UTF-8 bytes of 0x80 and above do not turn negative and
  // land in the control character branch; they are copied unchanged.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Order matters: the path is shortened first, then given forward slashes, then quoted. Quoting
// before the replacement would double the backslashes, and each pair would turn into two slashes.
std::string path_text(const fs::path& p, const fs::path& folder, const fs::path& root) {
  std::string s = relative_to_folder(p, folder, root).string();
  for (char& c : s)
    if (c == '\\') c = '/';
  return toml_quoted(s);
}

const char* b(bool v) { return v ? "true" : "false"; }

// Lets format_settings decide on a section header before printing it. It does not validate, so a
// header may be followed by no lines if write_extras drops the value; an empty table is still
// valid TOML.
bool section_has_extra(const UserSettings& s, const char* section) {
  for (const PlayerSettingSpec& row : kExtraPlayerSettings)
    if (std::string_view(row.section) == section && s.extra_player_settings.count(player_setting_id(row)))
      return true;
  return false;
}

void write_extras(std::string& out, const UserSettings& s, const char* section) {
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    if (std::string_view(row.section) != section) continue;
    auto it = s.extra_player_settings.find(player_setting_id(row));
    // Validated again because a UserSettings can be filled in without going through the reader. An
    // invalid value is left out rather than written and then skipped at the next load.
    if (it == s.extra_player_settings.end() || !player_setting_valid(row, it->second)) continue;
    const std::string& v = it->second;
    std::string text;
    double d = 0;
    switch (row.type) {
    case 0: text = v; break;
    case 1:
      c_locale_strtod(v, d);
      // Goes through a double and drops any fraction, so the file holds a bare TOML integer.
      text = fmt::format("{}", static_cast<long long>(d));
      break;
    case 2:
      c_locale_strtod(v, d);
      // A whole number such as 2.0 is printed as 2, which TOML reads as an integer;
      // extra_value_text accepts that for this type.
      text = fmt::format("{:.17g}", d);
      break;
    // Covers the text types and type 5. A resolution read as the number 720 is therefore written
    // back as the text "720".
    default: text = toml_quoted(v); break;
    }
    out += fmt::format("{} = {}\n", row.key, text);
  }
}

// Builds the text only and touches no settings file. The file name is needed for its folder,
// against which stored paths are shortened.
std::string format_settings(const fs::path& file, const UserSettings& s) {
  const fs::path folder = file.parent_path();
  const fs::path& root = g_user_settings_install_root;
  std::string o;
  o += "# tavrun user settings - written by the launcher. Safe to hand-edit.\n";
  o += "# Overrides the bundled game.toml; the command line overrides this file.\n";
  // Written as 2 whatever number was loaded. With 1, the next load would lower the fast_boot and
  // bios_hle flags and lose what is printed below.
  o += "settings_format = 2\n";

  o += "\n[video]\n";
  if (s.has_renderer)
    o += fmt::format("renderer          = \"{}\"\n",
                     s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software");
  if (s.has_window_width) o += fmt::format("window_width      = {}\n", s.window_width);
  if (s.has_fov_scale) o += fmt::format("fov_scale         = {:g}\n", s.fov_scale);
  if (s.has_auto_skip_fmv) o += fmt::format("auto_skip_fmv     = {}\n", b(s.auto_skip_fmv));
  if (s.has_fast_boot) o += fmt::format("fast_boot         = {}\n", b(s.fast_boot));
  if (s.has_bios_hle) o += fmt::format("bios_hle          = {}\n", b(s.bios_hle));
  if (s.has_fullscreen) o += fmt::format("fullscreen        = {}\n", s.fullscreen);
  if (s.has_low_latency_input) o += fmt::format("low_latency_input = {}\n", b(s.low_latency_input));
  if (s.has_render_thread) o += fmt::format("render_thread = {}\n", b(s.render_thread));
  if (s.has_present_thread) o += fmt::format("present_thread = {}\n", b(s.present_thread));
  if (s.has_frame_generation) o += fmt::format("frame_generation = {}\n", b(s.frame_generation));
  // Any value other than 0, 2 or a negative one is written as "on", so an unexpected code still
  // gives a word that the reader accepts.
  if (s.has_vsync)
    o += fmt::format("vsync             = \"{}\"\n",
                     s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on");
  if (s.has_frame_interpolation) o += fmt::format("frame_interpolation = {}\n", b(s.frame_interpolation));
  if (s.has_frame_interpolation_fps)
    o += fmt::format("frame_interpolation_fps = {}\n", s.frame_interpolation_fps);
  if (s.has_aspect_ratio) o += fmt::format("aspect_ratio      = \"{}:{}\"\n", s.aspect_w, s.aspect_h);
  if (s.has_adaptive_view) o += fmt::format("adaptive_view     = {}\n", b(s.adaptive_view));
  write_extras(o, s, "video");

  if (section_has_extra(s, "runtime")) {
    o += "\n[runtime]\n";
    write_extras(o, s, "runtime");
  }

  if (s.has_volume || section_has_extra(s, "audio")) {
    o += "\n[audio]\n";
    // The clamp repeats the reader's limits for a volume that was set by other means.
    if (s.has_volume) o += fmt::format("volume = {}\n", s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume);
    write_extras(o, s, "audio");
  }

  // The condition has to name each flag printed in the block; a hotkey added below but not here
  // would be lost whenever it is the only one set.
  if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad ||
      s.has_fast_forward_toggle_pad || s.has_fast_forward_speed || s.has_fast_forward_mode) {
    o += "\n[hotkeys]\n";
    if (s.has_rewind_pad) o += fmt::format("rewind_pad = {}\n", s.rewind_pad);
    if (s.has_save_state_menu_pad) o += fmt::format("save_state_menu_pad = {}\n", s.save_state_menu_pad);
    if (s.has_fast_forward_speed) {
      double v = s.fast_forward_speed;
      // A speed that is not finite is replaced by 4.0 and others are pulled into 1..5, so the line
      // stays within what the reader takes.
      if (!std::isfinite(v)) v = 4.0;
      else if (v < 1.0) v = 1.0;
      else v = std::floor(std::min(v, 5.0) * 10.0 + 0.5) / 10.0;
      o += fmt::format("fast_forward_speed = {:g}\n", v);
    }
    if (s.has_fast_forward_mode)
      o += fmt::format("fast_forward_mode = \"{}\"\n", s.fast_forward_toggle ? "toggle" : "hold");
    if (s.has_fast_forward_pad) o += fmt::format("fast_forward_pad = {}\n", s.fast_forward_pad);
    if (s.has_fast_forward_toggle_pad)
      o += fmt::format("fast_forward_toggle_pad = {}\n", s.fast_forward_toggle_pad);
  }

  if (s.has_skip_launcher) o += fmt::format("\n[launcher]\nskip_launcher = {}\n", b(s.skip_launcher));

  // A raised flag is not enough here: an empty text would be refused by the reader and reported at
  // the next start.
  bool name = s.has_player_name && !s.player_name.empty();
  bool url = s.has_lobby_url && !s.lobby_url.empty();
  if (name || url) {
    o += "\n[netplay]\n";
    if (name) o += "player_name = " + toml_quoted(s.player_name) + "\n";
    if (url) o += "lobby_url = " + toml_quoted(s.lobby_url) + "\n";
  }

  // Passes an empty root, as does the disc path: only a file inside the settings folder is
  // shortened. Memory card paths pass the install root and may also become "../" paths.
  if (s.has_bios_path) o += "\n[bios]\npath = " + path_text(s.bios_path, folder, {}) + "\n";

  if (s.has_disc_path || s.has_disc_selected) {
    o += "\n[disc]\n";
    if (s.has_disc_path) o += "path = " + path_text(s.disc_path, folder, {}) + "\n";
    if (s.has_disc_selected) o += fmt::format("selected = {}\n", s.disc_selected);
  }

  if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
    o += "\n[memcard]\n";
    if (s.has_memcard_dir) o += "dir     = " + path_text(s.memcard_dir, folder, root) + "\n";
    if (s.has_card1) o += "card1   = " + path_text(s.card1, folder, root) + "\n";
    if (s.has_card2) o += "card2   = " + path_text(s.card2, folder, root) + "\n";
    if (s.has_enable1) o += fmt::format("enable1 = {}\n", b(s.enable1));
    if (s.has_enable2) o += fmt::format("enable2 = {}\n", b(s.enable2));
  }

  bool any_player = false;
  for (int p = 0; p < 5; ++p) any_player |= s.has_device[p] || s.has_mode[p] || s.has_player_deadzone[p];
  if (any_player || s.has_multitap || s.has_multitap_analog || s.has_mouse_sensitivity ||
      s.has_mouse_capture || s.has_jogcon_force_feedback || s.has_deadzone ||
      section_has_extra(s, "controller")) {
    o += "\n[controller]\n";
    write_extras(o, s, "controller");
    for (int p = 0; p < 5; ++p) {
      if (s.has_device[p]) o += fmt::format("{} = {}\n", kDevKeys[p], toml_quoted(s.device[p]));
      // The mode word is the only form written. A file that used p1_analog comes back with p1_mode
      // after a save.
      if (s.has_mode[p]) o += fmt::format("{}   = \"{}\"\n", kModeKeys[p], pad_mode_to_string(s.mode[p]));
      if (s.has_player_deadzone[p]) o += fmt::format("{} = {}\n", kDzKeys[p], s.player_deadzone[p]);
    }
    if (s.has_multitap) o += fmt::format("multitap  = {}\n", b(s.multitap));
    if (s.has_multitap_analog) o += fmt::format("multitap_analog = {}\n", b(s.multitap_analog));
    if (s.has_mouse_sensitivity) o += fmt::format("mouse_sensitivity = {:g}\n", s.mouse_sensitivity);
    if (s.has_mouse_capture) o += fmt::format("mouse_capture = {}\n", b(s.mouse_capture));
    if (s.has_jogcon_force_feedback)
      o += fmt::format("jogcon_force_feedback = {}\n", b(s.jogcon_force_feedback));
    // Player 1's own value takes precedence on this common line: with 5000 for player 1 and 8000
    // in deadzone, 5000 is written. On loading, it reaches only players whose own key is absent.
    if (s.has_deadzone || s.has_player_deadzone[0])
      o += fmt::format("deadzone  = {}\n", s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone);
  }

  if (s.has_language) o += "\n[localization]\nlanguage = " + toml_quoted(s.language) + "\n";

  if (s.has_quendle_mode || s.has_extra_early || s.has_extra_late) {
    o += "\n[quendle_timing]\n";
    if (s.has_quendle_mode) o += "mode = " + toml_quoted(s.quendle_mode) + "\n";
    if (s.has_extra_early) o += fmt::format("extra_early = {}\n", s.extra_early);
    if (s.has_extra_late) o += fmt::format("extra_late = {}\n", s.extra_late);
  }
  return o;
}

}  // namespace

UserSettings load_user_settings(const fs::path& path) {
  UserSettings s;
  // No path, a missing file and a failed status query all give plain defaults with parse_failed
  // left down, so a first start is not treated as a broken file.
  if (path.empty()) return s;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return s;
  // A file past the bounds is not one this program wrote: it is not parsed
  // (a 10 MB value alone would hold the start for seconds) and start-up
  // sets it aside as it does a broken one.
  std::string text;
  // An empty result means that the text was read within the limits; otherwise it holds the reason,
  // which goes both to the log and into parse_failure.
  const std::string refused = read_text_within(path, path.string(), kConfigFileLimits, &text);
  if (!refused.empty()) {
    psx_log_problem("tavrun: %s; the file is not read", refused.c_str());
    UserSettings defaults;
    defaults.parse_failed = true;
    defaults.parse_failure = refused;
    return defaults;
  }
  return user_settings_from_text(text, path.string());
}

// Example: the id "video.vsync" with value "fast" gives "tavrun: settings.toml [video] vsync =
// "fast" is not valid (must be ...); keeping on" when kept is "on". An id without a dot is printed
// as it stands.
std::string setting_skip_line(const SettingSkip& skip, const std::string& kept) {
  const size_t dot = skip.id.find('.');
  const std::string where =
      dot == std::string::npos ? skip.id : "[" + skip.id.substr(0, dot) + "] " + skip.id.substr(dot + 1);
  return "tavrun: settings.toml " + where + " = " + skip.value + " is not valid (must be " + skip.rule +
         "); keeping " + kept;
}

UserSettings user_settings_from_text(const std::string& text, const std::string& name) {
  UserSettings s;
  // Bad single keys do not get here, since SettingsReader::key catches their exceptions. What
  // arrives is mainly a text that does not parse.
  try {
    toml::value root = parse_toml_text(text, name);
    read_settings(root, s);
  } catch (const std::exception&) {
    // A fresh object is returned, not s, so that no partly read value escapes together with
    // parse_failed.
    UserSettings defaults;
    defaults.parse_failed = true;
    defaults.parse_failure = name + " has a TOML syntax error";
    return defaults;
  }
  return s;
}

// Gives other code the exact text that a save to this path would write, without writing it.
std::string format_user_settings(const fs::path& path, const UserSettings& settings) {
  return format_settings(path, settings);
}

bool save_user_settings(const fs::path& path, const UserSettings& settings, std::string* error) {
  std::string err;
  bool ok = write_file_atomically(path, format_settings(path, settings), true, err);
  // error may be null and is written only on failure; on success it keeps its earlier content.
  if (!ok && error) *error = err;
  return ok;
}

// Until this is called the root is empty, and memory card paths outside the settings folder are
// written unshortened.
void set_user_settings_install_root(const fs::path& path) { g_user_settings_install_root = path; }

fs::path relative_to_folder(const fs::path& p, const fs::path& folder, const fs::path& root) {
  if (p.empty() || folder.empty() || !p.is_absolute()) return p;
  std::error_code ec;
  // Both sides are made canonical before the compare, so links and dots do not hide a common
  // folder. The weak form is needed because the target may not exist yet.
  fs::path cf = fs::weakly_canonical(folder, ec);
  if (ec) return p;
  fs::path cp = fs::weakly_canonical(p, ec);
  if (ec) return p;
  fs::path r = cp.lexically_relative(cf);
  // lexically_relative gives an empty path when no relative form exists, for example across
  // Windows drives. This test also makes the *r.begin() below valid.
  if (r.empty() || r.is_absolute()) return p;
  if (*r.begin() != "..") return r;
  if (root.empty()) return p;
  fs::path cr = fs::weakly_canonical(root, ec);
  if (ec) return p;
  // Allows exactly one step up. If the settings folder lay deeper or elsewhere, a "../" path would
  // depend on more of the layout than the install folder itself.
  if (cf.parent_path() != cr) return p;
  // Confirms that the file is really under root: r starting with ".." says only that it is outside
  // the settings folder.
  fs::path h = cp.lexically_relative(cr);
  if (!h.empty() && !h.is_absolute() && *h.begin() != "..") return r;
  return p;
}

// Renames the broken file to .bad, first moving an existing .bad out of the way. Returns false if
// no numbered name is free or a rename fails; the broken file then stays under its own name.
bool set_aside_broken_settings(const fs::path& path, fs::path& bad_path, fs::path* older_path) {
  // Cleared at the start, so a nonempty result means that an older file was moved during this
  // call.
  if (older_path) older_path->clear();
  bad_path = path;
  bad_path += ".bad";
  std::error_code ec;
  // An older .bad is the file an earlier warning named: it moves to the
  // first free numbered name (.bad.1, .bad.2, ...) rather than being
  // replaced, and the newest broken file always takes .bad. A name whose
  // status cannot be read counts as taken.
  const auto free_name = [](const fs::path& p) {
    std::error_code e;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    return fs::symlink_status(p, e).type() == fs::file_type::not_found;
  };
  if (!free_name(bad_path)) {
    fs::path older;
    for (int n = 1;; ++n) {
      // The search is bounded. Once the numbers up to kMaxBrokenSettingsKept are taken, nothing is
      // moved or overwritten.
      if (n > kMaxBrokenSettingsKept) return false;
      older = bad_path;
      older += ".";
      older += std::to_string(n);
      if (free_name(older)) break;
    }
    // Must come before the rename of path: on POSIX systems a rename replaces an existing target,
    // and the older file would be lost.
    fs::rename(bad_path, older, ec);
    if (ec) return false;
    if (older_path) *older_path = older;
  }
  // If this rename fails after the older file was moved, the result is false while older_path
  // already names the new place, so a caller can still report it.
  fs::rename(path, bad_path, ec);
  return !ec;
}

}  // namespace TavrunV4
