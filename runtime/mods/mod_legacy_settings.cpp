// The one-time carry-over of picture, rewind and sound settings that used
// to be keys of settings.toml's [video] and [audio] tables and are now
// options of built-in feature packages. A feature that already has a
// selection entry is left alone, so a second run changes nothing;
// settings.toml itself is only read.
#include <cmath>
#include <cstdio>
#include <system_error>

#include "mod_manifest_internal.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

using Values = std::map<std::string, std::string>;

// A key's text form: a string as it is, an integer in decimal, a float in
// general notation with 12 significant digits; anything else is empty.
std::string text_form(const toml::value* table, const char* key) {
  const toml::value* v = table ? manifest::find_key(*table, key) : nullptr;
  if (!v) return {};
  if (v->is_string()) return v->as_string().str;
  if (v->is_integer()) return std::to_string(v->as_integer());
  if (v->is_floating()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.12g", v->as_floating());
    return buf;
  }
  return {};
}

// Present only when the key is a boolean.
const bool* bool_form(const toml::value* table, const char* key) {
  const toml::value* v = table ? manifest::find_key(*table, key) : nullptr;
  return v && v->is_boolean() ? &v->as_boolean() : nullptr;
}

void put(Values& values, const char* option, const std::string& text) {
  if (!text.empty()) values[option] = text;
}

struct Migration {
  ModPackageManager& manager;
  const std::map<std::string, ModSelection> start;  // the selections before the run
  bool changed = false;

  void apply(const std::string& package, const std::string& feature, const Values& values, bool enabled) {
    const auto sel = start.find(package);
    if (sel != start.end() && sel->second.features.count(feature)) return;  // already decided
    const ModPackage* p = manager.selected_package(package);
    if (!p || !find_feature(*p, feature)) return;
    Values kept;
    for (const auto& [option, text] : values) {
      const ModOption* o = find_option(*p, feature, option);
      if (o && valid_option_value(*o, text)) kept[option] = text;
    }
    if (!values.empty() && kept.empty()) return;
    std::string why;
    if (!manager.set_feature_enabled(package, feature, enabled, &why)) throw std::runtime_error(why);
    for (const auto& [option, text] : kept)
      if (!manager.set_feature_option(package, feature, option, text, &why)) throw std::runtime_error(why);
    changed = true;
  }
};

void migrate_video(Migration& m, const toml::value* video, const toml::value* audio) {
  Values filtering;
  put(filtering, "texture_filtering", text_form(video, "texture_filtering"));
  put(filtering, "fmv_filtering", text_form(video, "fmv_filter"));
  // [video] dithering stays a setting of its own (the Display page's
  // Dithering row): the package has no dithering option to carry it into.
  if (const bool* aa = bool_form(video, "antialiasing")) put(filtering, "smoothing", *aa ? "smooth" : "sharp");
  if (!filtering.empty()) m.apply("psx.enhancement.image-filtering", "image-filtering", filtering, true);

  Values crt;
  put(crt, "screen_model", text_form(video, "crt_filter"));
  if (const bool* scan = bool_form(video, "scanlines")) put(crt, "scanlines", *scan ? "on" : "off");
  const std::string strength = text_form(video, "scanline_strength");
  if (!strength.empty()) {
    const double x = std::stod(strength);  // throws on no number or out of range
    if (std::isfinite(x) && x >= 0.0 && x <= 1.0) {
      const long long percent = std::llround(x * 100.0);
      crt["scanline_strength"] = std::to_string(percent > 1 ? percent : 1);
      if (x == 0.0 && crt.count("scanlines") && crt["scanlines"] == "on") crt["scanlines"] = "off";
    }
  }
  if (!crt.empty()) m.apply("psx.enhancement.crt-filter", "crt-filter", crt, true);

  Values res;
  put(res, "resolution", text_form(video, "internal_resolution"));
  if (!res.count("resolution")) {
    const std::string ss = text_form(video, "supersampling");
    if (!ss.empty()) res["resolution"] = ss + "x";
  }
  put(res, "minimum", text_form(video, "dynamic_resolution_min"));
  put(res, "supersample", text_form(video, "supersample"));
  if (const bool* dyn = bool_form(video, "dynamic_resolution")) put(res, "dynamic_resolution", *dyn ? "on" : "off");
  if (!res.empty()) m.apply("psx.enhancement.internal-resolution", "internal-resolution", res, true);

  const bool* geometry = bool_form(video, "geometry_correction");
  const bool* perspective = bool_form(video, "perspective_texturing");
  if (geometry || perspective) {
    const bool g = geometry && *geometry, pt = perspective && *perspective;
    m.apply("psx.enhancement.pgxp", "pgxp",
            {{"geometry", g ? "true" : "false"}, {"perspective", pt ? "true" : "false"}}, g || pt);
  }

  Values rewind;
  put(rewind, "buffer", text_form(video, "rewind_depth"));
  put(rewind, "interval", text_form(video, "rewind_interval"));
  if (const bool* on = bool_form(video, "rewind"))
    m.apply("psx.feature.rewind", "rewind", rewind, *on);
  else if (!rewind.empty())
    m.apply("psx.feature.rewind", "rewind", rewind, true);

  if (const bool* hq = bool_form(audio, "spu_hq")) m.apply("psx.enhancement.enhanced-audio", "enhanced-audio", {}, *hq);
}

}  // namespace

bool migrate_legacy_video_settings(ModPackageManager& manager, const fs::path& settings_toml, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(settings_toml, ec)) return true;
  Migration m{manager, manager.selections};
  try {
    const toml::value doc = manifest::read_toml_file(settings_toml, TavrunV4::kConfigFileLimits);
    auto table = [&](const char* key) -> const toml::value* {
      const toml::value* v = manifest::find_key(doc, key);
      return v && v->is_table() ? v : nullptr;
    };
    migrate_video(m, table("video"), table("audio"));
  } catch (const std::exception& e) {
    manager.selections = m.start;
    if (error) *error = std::string("legacy video settings: ") + e.what();
    return false;
  }
  if (!m.changed) return true;
  if (!manager.save_state(error)) {
    manager.selections = m.start;
    return false;
  }
  return true;
}

}  // namespace TavrunV4
