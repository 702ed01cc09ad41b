// The legacy settings migration: [video] and [audio] keys of settings.toml
// become feature states and option values of the built-in packages once;
// settings.toml is never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;
namespace fs = std::filesystem;

namespace {

// The first value doubles as the default, so the list must not be empty.
ModOption choice(const std::string& feature, const std::string& id, std::vector<std::string> values) {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.type = ModOptionType::choice;
  for (const std::string& v : values) o.choices.push_back({v, v});
  o.default_value = values[0];
  return o;
}

// The default is the lower bound written as text, since option values are kept as strings.
ModOption integer(const std::string& feature, const std::string& id, int64_t min, int64_t max) {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.type = ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.default_value = std::to_string(min);
  return o;
}

// Sets no type and so relies on the one a new ModOption starts with.
ModOption boolean(const std::string& feature, const std::string& id) {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.default_value = "false";
  return o;
}

// Puts a package with one feature straight into the catalog, under its id and version, so no
// package files are needed on disk.
void add(ModPackageManager& m, const std::string& id, const std::string& feature, std::vector<ModOption> options) {
  ModPackage p;
  p.id = id;
  p.version = "1.0.0";
  ModFeature f;
  f.id = feature;
  f.name = feature;
  p.features = {f};
  p.options = std::move(options);
  m.catalog[id][p.version] = p;
}

// Stands in for the installed built-in packages. The migration can only set features and options
// that this catalog offers.
class Migration : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    // The root decides where the state is saved: the tests look for state.toml in this folder.
    m_.set_root(root() / "mods");
    add(m_, "psx.enhancement.image-filtering", "image-filtering",
        {choice("image-filtering", "texture_filtering", {"nearest", "bilinear"}),
         choice("image-filtering", "fmv_filtering", {"nearest", "bilinear"}),
         choice("image-filtering", "smoothing", {"smooth", "sharp"})});
    add(m_, "psx.enhancement.crt-filter", "crt-filter",
        {choice("crt-filter", "screen_model", {"none", "pvm"}), choice("crt-filter", "scanlines", {"on", "off"}),
         integer("crt-filter", "scanline_strength", 1, 100)});
    // The choices mix the spellings "2" and "4x" on purpose, so a migrated number has to be
    // matched to whichever form the package uses.
    add(m_, "psx.enhancement.internal-resolution", "internal-resolution",
        {choice("internal-resolution", "resolution", {"1", "2", "4x"}), integer("internal-resolution", "minimum", 1, 8),
         choice("internal-resolution", "supersample", {"off", "on"}),
         choice("internal-resolution", "dynamic_resolution", {"off", "on"})});
    add(m_, "psx.enhancement.pgxp", "pgxp", {boolean("pgxp", "geometry"), boolean("pgxp", "perspective")});
    add(m_, "psx.feature.rewind", "rewind",
        {integer("rewind", "buffer", 1, 600), integer("rewind", "interval", 1, 60)});
    // Has no options, so the old key can only turn the feature on or off.
    add(m_, "psx.enhancement.enhanced-audio", "enhanced-audio", {});
  }
  fs::path settings() const { return root() / "settings.toml"; }
  // Returns null for a feature without a stored decision. It searches with find, because
  // operator[] would create the very entry the tests want to see missing.
  const ModFeatureSelection* entry(const std::string& package, const std::string& feature) const {
    const auto s = m_.selections.find(package);
    if (s == m_.selections.end()) return nullptr;
    const auto f = s->second.features.find(feature);
    return f == s->second.features.end() ? nullptr : &f->second;
  }
  // The two markers keep a missing feature entry apart from an entry that lacks this one value.
  std::string value(const std::string& package, const std::string& feature, const std::string& option) const {
    const ModFeatureSelection* e = entry(package, feature);
    if (!e) return "(no entry)";
    const auto v = e->values.find(option);
    return v == e->values.end() ? "(unset)" : v->second;
  }
  ModPackageManager m_;
};

// Neither a missing settings file nor one without legacy keys is an error, and neither leaves a
// state file or a selection behind.
TEST_F(Migration, NothingToDoWritesNothing) {
  EXPECT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr));
  modfix::write_file(settings(), "[window]\nwidth = 640\n");
  EXPECT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr));
  EXPECT_FALSE(fs::exists(root() / "mods" / "state.toml"));
  EXPECT_TRUE(m_.selections.empty());
}

// Covers each group of keys in one pass, then runs the migration again to show that decided
// features are left alone.
TEST_F(Migration, LegacyKeysBecomeFeatureStatesOnce) {
  const std::string text =
      "[video]\ntexture_filtering = \"bilinear\"\ndithering = \"scaled\"\nantialiasing = false\n"
      "crt_filter = \"pvm\"\nscanlines = true\nscanline_strength = 0\n"
      "supersampling = 4\ndynamic_resolution_min = 2\ndynamic_resolution = true\n"
      "perspective_texturing = true\nrewind_depth = 300\n"
      "[audio]\nspu_hq = false\n";
  modfix::write_file(settings(), text);
  std::string error;
  ASSERT_TRUE(migrate_legacy_video_settings(m_, settings(), &error)) << error;
  const std::string f = "psx.enhancement.image-filtering";
  EXPECT_TRUE(m_.feature_enabled(f, "image-filtering"));
  EXPECT_EQ(value(f, "image-filtering", "texture_filtering"), "bilinear");
  // [video] dithering stays the player setting of its own: nothing of the
  // package carries it.
  EXPECT_EQ(value(f, "image-filtering", "dithering"), "(unset)");
  // antialiasing = false turns into the choice "sharp".
  EXPECT_EQ(value(f, "image-filtering", "smoothing"), "sharp");
  EXPECT_EQ(value(f, "image-filtering", "fmv_filtering"), "(unset)");
  const std::string crt = "psx.enhancement.crt-filter";
  EXPECT_EQ(value(crt, "crt-filter", "screen_model"), "pvm");
  // The option's range starts at 1, so the strength of 0 is stored as 1 and the "off" is carried
  // by the scanlines value, despite scanlines = true in the file.
  EXPECT_EQ(value(crt, "crt-filter", "scanline_strength"), "1");
  EXPECT_EQ(value(crt, "crt-filter", "scanlines"), "off");  // a strength of 0 means no scanlines
  const std::string res = "psx.enhancement.internal-resolution";
  // The 4 from supersampling is stored in the package's own spelling.
  EXPECT_EQ(value(res, "internal-resolution", "resolution"), "4x");
  EXPECT_EQ(value(res, "internal-resolution", "minimum"), "2");
  EXPECT_EQ(value(res, "internal-resolution", "dynamic_resolution"), "on");
  EXPECT_TRUE(m_.feature_enabled("psx.enhancement.pgxp", "pgxp"));
  // The file has no key for geometry, yet the value is written out as false beside the perspective
  // one.
  EXPECT_EQ(value("psx.enhancement.pgxp", "pgxp", "geometry"), "false");
  EXPECT_EQ(value("psx.enhancement.pgxp", "pgxp", "perspective"), "true");
  EXPECT_TRUE(m_.feature_enabled("psx.feature.rewind", "rewind"));
  EXPECT_EQ(value("psx.feature.rewind", "rewind", "buffer"), "300");
  // An entry that is switched off differs from no entry: spu_hq = false is a decision and has to
  // be recorded.
  ASSERT_NE(entry("psx.enhancement.enhanced-audio", "enhanced-audio"), nullptr);
  EXPECT_FALSE(m_.feature_enabled("psx.enhancement.enhanced-audio", "enhanced-audio"));
  // Saved once; settings.toml keeps its legacy keys.
  const fs::path state = root() / "mods" / "state.toml";
  EXPECT_NE(file_text(state).find("package_id = \"psx.enhancement.crt-filter\""), std::string::npos);
  EXPECT_EQ(file_text(settings()), text);

  // A second run finds every feature decided and writes nothing.
  const auto after = m_.selections.size();
  // With the old file gone, any write by the second run would show up as a new one.
  fs::remove(state);
  ASSERT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr));
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(m_.selections.size(), after);
}

// A value the package does not offer is dropped without failing the migration, and the keys around
// it are still taken over.
TEST_F(Migration, ValuesThatDoNotFitAreDropped) {
  // An unknown screen model was the group's only value: the filter stays off.
  modfix::write_file(settings(),
                     "[video]\ncrt_filter = \"trinitron\"\ndithering = \"ordered\"\nfmv_filter = \"bilinear\"\n"
                     "internal_resolution = 2\nsupersampling = 4\ngeometry_correction = false\n"
                     "rewind = false\nrewind_interval = 5\n");
  ASSERT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr));
  EXPECT_EQ(entry("psx.enhancement.crt-filter", "crt-filter"), nullptr);
  EXPECT_EQ(value("psx.enhancement.image-filtering", "image-filtering", "fmv_filtering"), "bilinear");
  // Both resolution keys are present, and internal_resolution = 2 wins over supersampling = 4.
  EXPECT_EQ(value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "2");
  // geometry_correction false alone switches PGXP off with both values false.
  ASSERT_NE(entry("psx.enhancement.pgxp", "pgxp"), nullptr);
  EXPECT_FALSE(m_.feature_enabled("psx.enhancement.pgxp", "pgxp"));
  EXPECT_EQ(value("psx.enhancement.pgxp", "pgxp", "perspective"), "false");
  // The feature is recorded as off but keeps its interval of 5, so the value is there if the
  // player turns it on later.
  EXPECT_FALSE(m_.feature_enabled("psx.feature.rewind", "rewind"));
  EXPECT_EQ(value("psx.feature.rewind", "rewind", "interval"), "5");
}

TEST_F(Migration, ScanlineStrengths) {
  const std::pair<const char*, const char*> cases[] = {{"0.5", "50"},      {"1", "100"},        {"0.004", "1"},
                                                       {"1.5", "(unset)"}, {"-0.5", "(unset)"}, {"\"0.25\"", "25"}};
  for (const auto& [text, expected] : cases) {
    // A decided feature is skipped, so without this the later cases would only see the result of
    // the first.
    m_.selections.clear();
    modfix::write_file(settings(), std::string("[video]\nscanlines = true\nscanline_strength = ") + text + "\n");
    ASSERT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr)) << text;
    EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), expected) << text;
    // Holds for the dropped strengths too: the scanlines key is migrated on its own.
    EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanlines"), "on") << text;
  }
}

// A failed migration reports an error and leaves the selections as they were. The end of the test
// covers two skips that count as success.
TEST_F(Migration, FailuresRestoreTheSelections) {
  // Stands for a choice the player made earlier. It has to survive both the failures and the later
  // successful run.
  m_.selections["psx.enhancement.crt-filter"].features["crt-filter"].values["screen_model"] = "none";
  const auto before = m_.selections;
  // The first text is valid TOML with a strength that is not a number, the second does not parse.
  // The bad strength fails the run even though crt-filter is already decided.
  for (const std::string& text :
       {std::string("[video]\ndithering = \"off\"\nscanline_strength = \"abc\"\n"), std::string("[video\n")}) {
    modfix::write_file(settings(), text);
    std::string error;
    EXPECT_FALSE(migrate_legacy_video_settings(m_, settings(), &error)) << text;
    // rfind with position 0 tests for a prefix. The size check after it makes sure that a reason
    // follows the prefix.
    EXPECT_EQ(error.rfind("legacy video settings: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("legacy video settings: ").size());
    EXPECT_EQ(m_.selections.size(), before.size());
    EXPECT_EQ(entry("psx.enhancement.image-filtering", "image-filtering"), nullptr);
  }
  // A feature the player already decided stays as it is.
  modfix::write_file(settings(), "[video]\ncrt_filter = \"pvm\"\n");
  ASSERT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr));
  EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "screen_model"), "none");
  // A built-in package that is not installed is skipped silently.
  m_.catalog.erase("psx.enhancement.image-filtering");
  modfix::write_file(settings(), "[video]\ntexture_filtering = \"bilinear\"\n");
  EXPECT_TRUE(migrate_legacy_video_settings(m_, settings(), nullptr));
  // Counted on the map itself, so not even an empty selection may have been created for the absent
  // package.
  EXPECT_EQ(m_.selections.count("psx.enhancement.image-filtering"), 0u);
}

}  // namespace
