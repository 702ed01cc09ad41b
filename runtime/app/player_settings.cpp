// The player-settings pages of the launcher and their application to the
// session. The launcher sees three extra features of the package
// "psx.runtime.settings" after the mod runtime's own; each of their options
// is one setting of settings.toml.
#include "app/player_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host_resolution.h"
#include "app/input_seat.h"
#include "app/session_state.h"
#include "gl/gl_renderer.h"
#include "mods/mod_enhancement_requests.h"

namespace fs = std::filesystem;

namespace TavrunV4 {
namespace {

// The settings the record holds as typed members.
const PlayerSettingSpec kExistingPlayerSettings[7] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", 2, 0.000001, 8, "", nullptr},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", 0, 0, 1, "", nullptr},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", 0, 0, 1, "", nullptr},
    {"video", "low_latency_input", "Resample input before present", "General", 0, 0, 1, "", nullptr},
    {"memcard", "dir", "Default memory-card folder", "General", 3, 0, 0, "", nullptr},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", 2, 0.05, 10, "", nullptr},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", 0, 0, 1, "", nullptr},
};

// One launcher page. id is the feature id the launcher sends back, while title is compared with
// each setting's group to decide which page the setting is on.
struct Page {
  const char* id;
  const char* title;
  const char* description;
};
const Page kPlayerSettingsPages[3] = {{"general", "General", "Startup and input preferences"},
                                      {"display", "Display", "Advanced graphics"},
                                      {"pgxp", "PGXP", "PGXP preferences"}};

constexpr const char* kInvalidValue = "That setting value is not valid.";
constexpr const char* kFeatureNote =
    "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.";

// Static because its address is handed to the launcher; it is filled again on each call of
// player_settings_provider().
KelvaneLauncherCModProvider s_player_settings_provider{};
// Borrowed, not copied, so the mod runtime's provider has to outlive its use here. Null means
// there are only the three pages.
const KelvaneLauncherCModProvider* s_player_settings_original = nullptr;
// Error of the last change made through player_settings_set(), empty if there was none.
std::string s_player_settings_error;
// Values the pages show, by setting id: the baseline of the session with the file's values laid
// over it.
PlayerSettingsMap s_player_setting_values;
fs::path s_player_settings_path;

// A null package is not ours, so such a call is passed on to the mod runtime.
bool is_ours(const char* package) { return package && std::strcmp(package, kPlayerSettingsPackage) == 0; }

// Copies into a fixed char field whose size is taken from the array type. Longer text is cut, and
// the field is terminated in any case.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

// Turns a feature id into the group title used by the settings, for example "pgxp" into "PGXP".
// Null for a null or unknown id.
const char* page_title(const char* feature) {
  if (!feature) return nullptr;
  for (const Page& p : kPlayerSettingsPages)
    if (std::strcmp(p.id, feature) == 0) return p.title;
  return nullptr;
}

// The k-th setting on the page titled title, or null.
const PlayerSettingSpec* page_setting(const char* title, int k) {
  const PlayerSettingSpec* found = nullptr;
  int at = 0;
  each_player_setting([&](const PlayerSettingSpec& row) {
    if (std::strcmp(row.group, title) != 0) return true;
    // Counts only the rows of this page: k = 0 is the first row whose group matches, wherever it
    // stands in the tables. Returning false ends the walk.
    if (at++ == k) {
      found = &row;
      return false;
    }
    return true;
  });
  return found;
}

// Has to count by the same test as page_setting(), so that every index from 0 to the count minus
// one finds a row.
int page_size(const char* title) {
  int n = 0;
  each_player_setting([&](const PlayerSettingSpec& row) {
    n += std::strcmp(row.group, title) == 0;
    return true;
  });
  return n;
}

// Each note begins with a space because it is appended directly to the last sentence of the
// option's description.
const char* setting_note(const PlayerSettingSpec& row, const std::string& id) {
  // Chosen by type and not by id, so this note goes to every row of type 5.
  if (row.type == 5)
    return " Use native,720p,1080p,4k,display,1x-32x or a fixed height. Used while the Internal Resolution mod is "
           "enabled and its Lowest resolution is Game default.";
  if (id == "video.fast_boot")
    return " Skips the boot animation only; kernel initialization and executable loading still run.";
  if (id == "video.bios_hle")
    return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
  if (id == "memcard.dir") return " Explicit per-card paths still take precedence.";
  if (id == "video.dynamic_resolution")
    return " Used while the Internal Resolution mod is enabled at Game default; a fixed choice there turns it off, "
           "and Auto or the mod's Dynamic resolution choice wins.";
  if (id == "video.supersample")
    return " Used while the Internal Resolution mod is enabled and its matching option is Game default.";
  if (id == "video.geometry_correction" || id == "video.perspective_texturing")
    return " Overrides the PGXP Precision mod's matching option.";
  return "";
}

// The mod runtime's own slots, when it fills them.
int original_feature_count() {
  // A missing provider or callback counts as no features, and the three pages then begin at index
  // 0.
  const KelvaneLauncherCModProvider* o = s_player_settings_original;
  return o && o->feature_count ? o->feature_count(o->context) : 0;
}

// An error of these pages hides the mod runtime's. The result is never null, and the pointer to
// our own text holds only until the next change or configure call.
const char* player_settings_error(void*) {
  if (!s_player_settings_error.empty()) return s_player_settings_error.c_str();
  const KelvaneLauncherCModProvider* o = s_player_settings_original;
  if (o && o->error) {
    const char* e = o->error(o->context);
    if (e) return e;
  }
  return "";
}

// The 3 has to match the size of kPlayerSettingsPages and the page limit in
// player_settings_feature().
int player_settings_count(void*) { return original_feature_count() + 3; }

int player_settings_feature(void*, int index, KelvaneLauncherCModFeature* out) {
  const int own = original_feature_count();
  // The mod runtime's features keep their indices and the pages follow. With 5 of them, index 4 is
  // passed on and index 6 becomes page 1, Display.
  if (index < own) {
    const KelvaneLauncherCModProvider* o = s_player_settings_original;
    return o && o->feature_get ? o->feature_get(o->context, index, out) : 0;
  }
  const int page = index - own;
  if (!out || page > 2) return 0;
  // Fields not filled below read as zero or empty text. The other two getters clear their record
  // in the same way.
  std::memset(out, 0, sizeof *out);
  const Page& p = kPlayerSettingsPages[page];
  put(out->id, p.id);
  put(out->package_id, kPlayerSettingsPackage);
  // The description serves as the feature's name, and the short title is used as its group.
  put(out->name, p.description);
  put(out->group, p.title);
  put(out->note, kFeatureNote);
  out->enabled = 1;
  // The launcher learns from this count which option indices it can ask for.
  out->option_count = page_size(p.title);
  return 1;
}

int player_settings_option(void*, const char* package, const char* feature, int index,
                           KelvaneLauncherCModOption* out) {
  if (!is_ours(package)) {
    const KelvaneLauncherCModProvider* o = s_player_settings_original;
    return o && o->feature_option_get ? o->feature_option_get(o->context, package, feature, index, out) : 0;
  }
  const char* title = page_title(feature);
  // page_title() gives null for an unknown feature, and no row is looked up then; an index past
  // the end of the page gives null as well.
  const PlayerSettingSpec* row = title && index >= 0 ? page_setting(title, index) : nullptr;
  if (!row || !out) return 0;
  std::memset(out, 0, sizeof *out);
  const std::string id = player_setting_id(*row);
  put(out->id, id);
  put(out->label, row->label);
  char description[512];
  std::snprintf(description, sizeof description,
                "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                row->section, row->key, setting_note(*row, id));
  put(out->description, description);
  // A null parent and an empty one mean the same: the option goes under the page's own group.
  put(out->group, row->parent && *row->parent ? row->parent : row->group);
  // An id without a value gets an empty entry in the map here and shows as empty text.
  put(out->value, s_player_setting_values[id]);
  // Maps the setting's type to the launcher's own numbering, which differs: 0 stays 0, 1 becomes 2
  // with a range, 4 becomes 1 with choices, and the rest become 3.
  switch (row->type) {
  case 0: out->type = 0; break;
  case 1:
    out->type = 2;
    out->min = static_cast<int64_t>(row->min);
    out->max = static_cast<int64_t>(row->max);
    out->step = 1;
    break;
  case 4:
    out->type = 1;
    out->choice_count = 1;
    // Choices are separated by commas, so "a,b,c" has two commas and three choices.
    // player_settings_choice() splits the text by the same rule.
    for (const char* c = row->choices; *c; ++c) out->choice_count += *c == ',';
    break;
  // Decimal, folder and resolution settings end here. No limits are sent for them;
  // player_setting_valid() judges the text when it is set.
  default: out->type = 3; break;
  }
  return 1;
}

int player_settings_choice(void*, const char* package, const char* feature, const char* option, int index,
                           KelvaneLauncherCModChoice* out) {
  if (!is_ours(package)) {
    const KelvaneLauncherCModProvider* o = s_player_settings_original;
    return o && o->feature_choice_get ? o->feature_choice_get(o->context, package, feature, option, index, out) : 0;
  }
  // The option id alone finds the row; the feature is not checked here, unlike in
  // player_settings_set().
  const PlayerSettingSpec* row = option ? player_setting_named(option) : nullptr;
  if (!row || row->type != 4 || index < 0 || !out) return 0;
  // Walks the list piece by piece without copying it. For "a,b,c" and index 1, the first round
  // drops "a," and the second returns "b".
  std::string_view rest = row->choices;
  for (int i = 0;; ++i) {
    const size_t comma = rest.find(',');
    if (i == index) {
      std::memset(out, 0, sizeof *out);
      // In the last piece comma is npos, and substr then takes everything that is left.
      const std::string piece(rest.substr(0, comma));
      put(out->value, piece);
      put(out->label, piece);
      return 1;
    }
    // No piece is left and the index was not reached, so an index past the last choice gives 0.
    if (comma == std::string_view::npos) return 0;
    rest.remove_prefix(comma + 1);
  }
}

int player_settings_enable(void*, const char* package, const char* feature, int enabled) {
  // Nothing is stored. Switching on reports success and switching off reports failure.
  if (is_ours(package)) return enabled ? 1 : 0;  // the pages cannot be switched off
  const KelvaneLauncherCModProvider* o = s_player_settings_original;
  return o && o->feature_enable ? o->feature_enable(o->context, package, feature, enabled) : 0;
}

// Checks the value, changes that one setting in a fresh copy of the file, saves it, and only then
// updates the shown value. Returns 1 on success; on failure 0, with the reason in
// player_settings_error() for our own pages.
int player_settings_set(void*, const char* package, const char* feature, const char* option, const char* value) {
  // Cleared for other packages too. player_settings_error() looks at this text first, so an old
  // message would otherwise hide the mod runtime's error.
  s_player_settings_error.clear();
  if (!is_ours(package)) {
    const KelvaneLauncherCModProvider* o = s_player_settings_original;
    return o && o->feature_set_option ? o->feature_set_option(o->context, package, feature, option, value) : 0;
  }
  const PlayerSettingSpec* row = option ? player_setting_named(option) : nullptr;
  const char* title = page_title(feature);
  // The setting also has to belong to the page named by feature. All tests come before the file is
  // read, so a rejected value touches nothing.
  if (!row || !value || !title || std::strcmp(row->group, title) != 0 || !player_setting_valid(*row, value)) {
    s_player_settings_error = kInvalidValue;
    return 0;
  }
  // Read again, so that what was changed elsewhere in the file survives.
  UserSettings settings = load_user_settings(s_player_settings_path);
  // Saving now would replace the player's broken file with one built from an incomplete read, so
  // the change is refused.
  if (settings.parse_failed) {
    s_player_settings_error = "Settings file changed and is invalid. Fix it before saving.";
    return 0;
  }
  player_setting_typed_set(settings, option, value);
  if (!save_user_settings(s_player_settings_path, settings)) {
    s_player_settings_error = "Could not save settings.toml.";
    return 0;
  }
  // Updated only after the save worked, so a failed save leaves the page showing the earlier
  // value.
  s_player_setting_values[option] = value;
  return 1;
}

// Only the exact text "true" counts; "True" and "1" read as false. on_off() writes the matching
// form.
bool is_true(const std::string& v) { return v == "true"; }
// Text that does not start with a number gives 0, so values should be checked with
// player_setting_valid() first.
double number(const std::string& v) { return std::strtod(v.c_str(), nullptr); }
// Reads decimal digits up to the first other character: "16x" gives 16, and a word gives 0.
int integer(const std::string& v) { return static_cast<int>(std::strtol(v.c_str(), nullptr, 10)); }
std::string on_off(bool v) { return v ? "true" : "false"; }

// Changes only A to Z and leaves other bytes alone, independent of the locale.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The floor's code: a preset by name, else a count of lines.
int resolution_floor_code(const std::string& value) {
  // Only the value is lowered, so a preset can be found only if its name in the table is lower
  // case.
  const std::string lower = lower_ascii(value);
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (lower == p.name) return p.code;
  // No preset has this name, so the text is taken as a number: "900" gives 900.
  return integer(value);
}

// Reverse of resolution_floor_code(): the first preset with this code gives its name, and any
// other code is written as a number.
std::string resolution_floor_text(int code) {
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (p.code == code) return p.name;
  return std::to_string(code);
}

// The typed members behind six of the seven (memcard.dir is a path).
struct TypedFlag {
  const char* id;
  // Pointers to members of UserSettings: has tells whether the setting was given, value holds it.
  // One table can thus serve both reading and writing.
  bool UserSettings::*has;
  bool UserSettings::*value;
};
// Used by player_setting_typed_get() and player_setting_typed_set() alike. An id missing here
// would be kept in extra_player_settings as text instead of in its member.
const TypedFlag kTypedFlags[] = {
    {"video.fast_boot", &UserSettings::has_fast_boot, &UserSettings::fast_boot},
    {"video.bios_hle", &UserSettings::has_bios_hle, &UserSettings::bios_hle},
    {"video.low_latency_input", &UserSettings::has_low_latency_input, &UserSettings::low_latency_input},
    {"controller.mouse_capture", &UserSettings::has_mouse_capture, &UserSettings::mouse_capture},
};
struct TypedNumber {
  const char* id;
  bool UserSettings::*has;
  double UserSettings::*value;
};
// The same arrangement for the settings stored as double.
const TypedNumber kTypedNumbers[] = {
    {"video.fov_scale", &UserSettings::has_fov_scale, &UserSettings::fov_scale},
    {"controller.mouse_sensitivity", &UserSettings::has_mouse_sensitivity, &UserSettings::mouse_sensitivity},
};

}  // namespace

// Visits the typed settings first, then the extra ones, and stops for good when visit returns
// false. This order also fixes the option indices on the pages.
void each_player_setting(const std::function<bool(const PlayerSettingSpec&)>& visit) {
  for (const PlayerSettingSpec& row : kExistingPlayerSettings)
    if (!visit(row)) return;
  for (const PlayerSettingSpec& row : kExtraPlayerSettings)
    if (!visit(row)) return;
}

// The result points into the constant tables, so it stays valid and must not be freed. Null if no
// setting has this id.
const PlayerSettingSpec* player_setting_named(const std::string& id) {
  const PlayerSettingSpec* found = nullptr;
  each_player_setting([&](const PlayerSettingSpec& row) {
    if (player_setting_id(row) != id) return true;
    found = &row;
    return false;
  });
  return found;
}

// Returns whether the record holds the setting, and writes out only in that case. In the one-line
// returns, the comma expression assigns the text and then yields true.
bool player_setting_typed_get(const UserSettings& s, const std::string& id, std::string& out) {
  for (const TypedFlag& t : kTypedFlags)
    if (id == t.id) return s.*t.has && (out = on_off(s.*t.value), true);
  for (const TypedNumber& t : kTypedNumbers)
    if (id == t.id) return s.*t.has && (out = player_setting_text(s.*t.value), true);
  if (id == "memcard.dir") return s.has_memcard_dir && (out = s.memcard_dir.string(), true);
  // Every id without a typed member is kept as plain text in this map; being present there is what
  // marks it as given.
  const auto it = s.extra_player_settings.find(id);
  if (it == s.extra_player_settings.end()) return false;
  out = it->second;
  return true;
}

// Does not check the value: a malformed flag is stored as false and a malformed number as 0. Any
// id that is not typed goes into the extra map, known or not.
void player_setting_typed_set(UserSettings& s, const std::string& id, const std::string& value) {
  for (const TypedFlag& t : kTypedFlags)
    if (id == t.id) {
      s.*t.has = true;
      s.*t.value = is_true(value);
      return;
    }
  for (const TypedNumber& t : kTypedNumbers)
    if (id == t.id) {
      s.*t.has = true;
      s.*t.value = number(value);
      return;
    }
  if (id == "memcard.dir") {
    s.has_memcard_dir = true;
    s.memcard_dir = fs::path(value);
    return;
  }
  s.extra_player_settings[id] = value;
}

std::string player_setting_text(double value) {
  char text[64];
  // Seventeen significant digits are enough to read back exactly the same double, at the price of
  // longer text: 0.1 becomes 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}
// Widening a float is exact, but it shows the float's own rounding: 0.1f becomes
// 0.10000000149011612.
std::string player_setting_text(float value) { return player_setting_text(static_cast<double>(value)); }
std::string player_setting_text(int value) { return std::to_string(value); }

// Puts the pages in front of the mod runtime's provider, which may be null. Do not pass the
// returned provider back in as original: the callbacks would then call themselves without end.
const KelvaneLauncherCModProvider* player_settings_provider(const KelvaneLauncherCModProvider* original) {
  s_player_settings_original = original;
  // Copying the whole record keeps the context and any slot not replaced below. The replacements
  // ignore the context they are given and pass the original's own when they call it.
  s_player_settings_provider = original ? *original : KelvaneLauncherCModProvider{};
  KelvaneLauncherCModProvider& p = s_player_settings_provider;
  p.error = player_settings_error;
  p.feature_count = player_settings_count;
  p.feature_get = player_settings_feature;
  p.feature_option_get = player_settings_option;
  p.feature_choice_get = player_settings_choice;
  p.feature_enable = player_settings_enable;
  p.feature_set_option = player_settings_set;
  return &s_player_settings_provider;
}

// Takes the contents of baseline, lays the file's values over them and remembers the path. Has to
// run before the pages are used, since player_settings_set() reads and saves at that path.
void player_settings_configure(const fs::path& settings_path, PlayerSettingsMap& baseline) {
  s_player_settings_path = settings_path;
  s_player_setting_values = std::move(baseline);
  // A map that was moved from is valid but has no promised contents; this leaves the caller with
  // an empty one.
  baseline.clear();
  // A missing or broken file adds nothing to the baseline.
  const UserSettings file = load_user_settings(settings_path);
  each_player_setting([&](const PlayerSettingSpec& row) {
    const std::string id = player_setting_id(row);
    std::string value;
    // Only settings the file really gives replace the baseline; the others keep the value the
    // session has.
    if (player_setting_typed_get(file, id, value)) s_player_setting_values[id] = value;
    return true;
  });
  s_player_settings_error.clear();
}

// Brings settings the file holds into a snapshot made elsewhere, so that saving the snapshot does
// not undo them. The file is read anew to include changes made through the pages.
void player_settings_merge(UserSettings& snapshot) {
  const UserSettings f = load_user_settings(s_player_settings_path);
  // These four pairs are copied with their has flags, so a setting absent from the file becomes
  // absent in the snapshot too. The settings visited below differ: they replace the snapshot's
  // value only when the file gives one.
  snapshot.has_adaptive_view = f.has_adaptive_view;
  snapshot.adaptive_view = f.adaptive_view;
  snapshot.has_quendle_mode = f.has_quendle_mode;
  snapshot.quendle_mode = f.quendle_mode;
  snapshot.has_extra_early = f.has_extra_early;
  snapshot.extra_early = f.extra_early;
  snapshot.has_extra_late = f.has_extra_late;
  snapshot.extra_late = f.extra_late;
  each_player_setting([&](const PlayerSettingSpec& row) {
    const std::string id = player_setting_id(row);
    std::string value;
    if (player_setting_typed_get(f, id, value)) player_setting_typed_set(snapshot, id, value);
    return true;
  });
}

const PlayerSettingsMap& player_settings_values() { return s_player_setting_values; }

// Applies only the extra settings. The seven typed ones are left to the caller, and keep_intro and
// audio_buffer_ms are returned through references because they have no global here.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro, int& audio_buffer_ms) {
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    const std::string id = player_setting_id(row);
    const auto it = settings.extra_player_settings.find(id);
    // A setting that is absent or not valid is skipped and leaves its global as it was.
    if (it == settings.extra_player_settings.end() || !player_setting_valid(row, it->second)) continue;
    const std::string& v = it->second;
    // The choice texts here have to agree with those written by player_settings_baseline(); the
    // last value of each chain takes any text not named before it.
    if (id == "video.antialiasing_mode") g_video_post_aa = v == "off" ? 0 : v == "fxaa" ? 1 : 2;
    else if (id == "video.bloom") g_video_bloom = static_cast<float>(number(v));
    else if (id == "video.post_shader") g_video_post_shader = v;
    else if (id == "video.pgxp_tolerance") {
      g_video_pgxp_tolerance = static_cast<float>(number(v));
      // The separate flag records that the player gave a value, which the value alone cannot tell
      // when it equals the default.
      g_video_pgxp_tolerance_set = 1;
    } else if (id == "video.pgxp_position_fallback") {
      g_video_pgxp_position_fallback = is_true(v);
      g_video_pgxp_position_fallback_set = 1;
    } else if (id == "video.pgxp_preserve_projection") g_video_pgxp_preserve_projection = is_true(v);
    else if (id == "video.pgxp_depth_buffer") g_video_pgxp_depth_buffer = is_true(v);
    else if (id == "video.fmv_chroma_smoothing") g_video_fmv_chroma = is_true(v);
    else if (id == "video.texture_lod") g_video_texture_lod = v != "off";
    else if (id == "video.anisotropic_filtering") g_video_aniso = integer(v);
    else if (id == "video.accurate_blending") g_video_accurate_blending = is_true(v);
    else if (id == "video.dithering") g_video_dithering = v == "off" ? 0 : v == "on" ? 1 : 2;
    else if (id == "video.pgxp_color_correction") g_video_pgxp_color_correction = is_true(v);
    else if (id == "video.pgxp_seam") g_video_pgxp_seam = v == "off" ? 0 : v == "fine" ? 1 : 2;
    else if (id == "video.pgxp_depth_threshold") g_video_pgxp_depth_threshold = static_cast<float>(number(v));
    else if (id == "video.texture_window_batching") {
      g_player_texture_window_batching = is_true(v);
      // The renderer is told directly as well, so the global and the renderer get the same value.
      gl_renderer_set_texture_window_batching(g_player_texture_window_batching);
    }
    else if (id == "video.frame_generation_method") g_frame_generation_method = v != "redraw";
    else if (id == "video.geometry_correction") {
      g_video_geometry_correction = is_true(v);
      // Marks the choice as the player's own, also when the setting is turned off.
      g_player_geometry_set = 1;
    } else if (id == "video.perspective_texturing") {
      g_video_perspective_texturing = is_true(v);
      g_player_texture_set = 1;
    } else if (id == "video.dynamic_resolution") g_title_resolution.dynamic = g_video_dynres = is_true(v);
    else if (id == "video.dynamic_resolution_min")
      g_title_resolution.dynamic_floor = g_video_dynres_min = resolution_floor_code(v);
    else if (id == "video.match_display_max_lines") g_video_match_max_lines = integer(v);
    else if (id == "video.supersample")
      g_title_resolution.supersample_milli = g_video_ss_milli = static_cast<int>(number(v) * 1000.0 + 0.5);
    else if (id == "video.supersample_disable_at_lines") g_video_ss_disable_at_lines = integer(v);
    else if (id == "runtime.bios_hle_keep_intro") keep_intro = is_true(v);
    else if (id == "audio.buffer_ms") audio_buffer_ms = integer(v);
    else if (id == "controller.anti_deadzone") controller_anti_deadzone = integer(v);
    else if (id == "controller.experimental_jogcon_force_feedback_invert") g_jogcon_ffb_invert = is_true(v);
    // The player may turn the title's Select shortcuts off, never on
    // against the title.
    else if (id == "controller.select_shortcuts")
      g_title_select_shortcuts = g_player_title_select_allowed ? is_true(v) : 0;
  }
}

// The reverse of apply_extra_player_settings(): writes the session's present values as text, in
// the form player_settings_configure() takes as its baseline. The arguments stand for values that
// are not read from globals here.
PlayerSettingsMap player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro, int audio_buffer_ms,
                                           const fs::path& memcard_dir) {
  PlayerSettingsMap m;
  // 0, 1 and any other value become "off", "fxaa" and "fxaa_hq", which the apply step turns back
  // into 0, 1 and 2.
  m["video.antialiasing_mode"] = g_video_post_aa == 0 ? "off" : g_video_post_aa == 1 ? "fxaa" : "fxaa_hq";
  m["video.bloom"] = player_setting_text(g_video_bloom);
  m["video.post_shader"] = g_video_post_shader;
  m["video.pgxp_tolerance"] = player_setting_text(g_video_pgxp_tolerance);
  m["video.pgxp_position_fallback"] = on_off(g_video_pgxp_position_fallback != 0);
  m["video.pgxp_preserve_projection"] = on_off(g_video_pgxp_preserve_projection != 0);
  m["video.pgxp_depth_buffer"] = on_off(g_video_pgxp_depth_buffer != 0);
  m["video.fmv_chroma_smoothing"] = on_off(g_video_fmv_chroma != 0);
  // The apply step compares with "off" only, so "mipmap" comes back as on.
  m["video.texture_lod"] = g_video_texture_lod ? "mipmap" : "off";
  m["video.anisotropic_filtering"] = player_setting_text(g_video_aniso);
  m["video.accurate_blending"] = on_off(g_video_accurate_blending != 0);
  m["video.dithering"] = g_video_dithering == 0 ? "off" : g_video_dithering == 1 ? "on" : "fine";
  m["video.pgxp_color_correction"] = on_off(g_video_pgxp_color_correction != 0);
  // Note that "fine" stands for 1 here but for 2 in the dithering setting above.
  m["video.pgxp_seam"] = g_video_pgxp_seam == 0 ? "off" : g_video_pgxp_seam == 1 ? "fine" : "wide";
  m["video.pgxp_depth_threshold"] = player_setting_text(g_video_pgxp_depth_threshold);
  m["video.texture_window_batching"] = on_off(g_player_texture_window_batching != 0);
  // On applying, any text other than "redraw" selects the nonzero method.
  m["video.frame_generation_method"] = g_frame_generation_method ? "reprojection" : "redraw";
  m["video.geometry_correction"] = on_off(g_video_geometry_correction != 0);
  m["video.perspective_texturing"] = on_off(g_video_perspective_texturing != 0);
  m["video.dynamic_resolution"] = on_off(g_video_dynres != 0);
  // Written as a preset's name when one has this code, so the page shows the name and not the
  // number.
  m["video.dynamic_resolution_min"] = resolution_floor_text(g_video_dynres_min);
  m["video.match_display_max_lines"] = player_setting_text(g_video_match_max_lines);
  // The global holds thousandths: 1500 is written as 1.5. Applying multiplies by 1000 and adds 0.5
  // before cutting to an integer, so a product just below 1500 still gives 1500.
  m["video.supersample"] = player_setting_text(g_video_ss_milli / 1000.0);
  m["video.supersample_disable_at_lines"] = player_setting_text(g_video_ss_disable_at_lines);
  m["runtime.bios_hle_keep_intro"] = on_off(keep_intro);
  m["audio.buffer_ms"] = player_setting_text(audio_buffer_ms);
  m["controller.anti_deadzone"] = player_setting_text(controller_anti_deadzone);
  m["controller.experimental_jogcon_force_feedback_invert"] = on_off(g_jogcon_ffb_invert != 0);
  // Shows the state in force, which is off if the title does not allow the shortcuts, whatever the
  // player saved.
  m["controller.select_shortcuts"] = on_off(g_title_select_shortcuts != 0);
  // From here on come the seven typed settings, which apply_extra_player_settings() does not
  // handle. They are listed so that their pages have a value when the file gives none.
  m["video.fast_boot"] = on_off(fast_boot);
  m["video.bios_hle"] = on_off(bios_hle);
  m["video.fov_scale"] = player_setting_text(g_fov_scale);
  m["controller.mouse_sensitivity"] = player_setting_text(g_mouse_sensitivity);
  m["video.low_latency_input"] = on_off(g_low_latency_input != 0);
  m["controller.mouse_capture"] = on_off(g_mouse_capture_wanted != 0);
  m["memcard.dir"] = memcard_dir.string();
  return m;
}

}  // namespace TavrunV4
