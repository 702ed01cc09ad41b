// The player's selections: version designation, feature states, the
// setters' cascades and constraint checks, and setters that fail changing
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;

namespace {

using modfix::mem_package;
using modfix::mem_requires;

ModFeature feature(const std::string& id, bool on_by_default = false) { return modfix::mem_feature(id, on_by_default); }

ModOption int_option(const std::string& feature, const std::string& id, const std::string& def, int64_t min = 0,
                     int64_t max = 10) {
  return modfix::mem_int_option(feature, id, def, min, max);
}

// Builds a package whose one feature carries the legacy flag, with an option level that starts at
// 1 and may run from 0 to 10 through int_option's defaults. FailedSettersChangeNothing uses it to
// show that such a package is driven by set_enabled and set_option, while set_feature_enabled
// refuses it.
ModPackage legacy_package(const std::string& id, const std::string& version) {
  ModFeature f = feature("legacy");
  f.legacy = true;
  ModPackage p = mem_package(id, version, {f});
  p.options = {int_option("legacy", "level", "1")};
  return p;
}

// Puts the package straight into the catalog, so no manifest is read from disk. A second package
// with the same id and version replaces the first.
void add(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

TEST(Selections, VersionDesignation) {
  ModPackageManager m;
  for (const char* v : {"1.2.0", "1.10.0", "1.9.0"}) add(m, mem_package("p", v, {feature("f")}));
  ASSERT_NE(m.selected_package("p"), nullptr);
  EXPECT_EQ(m.selected_package("p")->version, "1.10.0");  // semantic order, not text order
  EXPECT_TRUE(m.select_version("p", "1.2.0", nullptr));
  EXPECT_EQ(m.selected_package("p")->version, "1.2.0");
  std::string error;
  // An empty version is refused with an error instead of clearing the pin. Neither this call nor
  // the one for 2.0.0 may disturb the earlier choice, which the check after them confirms.
  EXPECT_FALSE(m.select_version("p", "", &error));
  EXPECT_EQ(error, "package version is not installed");
  EXPECT_FALSE(m.select_version("p", "2.0.0", &error));
  EXPECT_EQ(m.selections["p"].version, "1.2.0");
  // A pin on a version that went designates nothing and never falls back.
  m.catalog["p"].erase("1.2.0");
  EXPECT_EQ(m.selected_package("p"), nullptr);
  EXPECT_FALSE(m.feature_enabled("p", "f"));
  EXPECT_EQ(m.feature_option_value("p", "f", "x"), "");
  // Dormancy goes by package id, not by version: 1.9.0 and 1.10.0 are still in the catalog, so p
  // is not listed although its pin designates nothing. Once the whole id is erased, the leftover
  // selection is.
  EXPECT_TRUE(m.dormant_selections().empty());
  m.catalog.erase("p");
  EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"p"});
}

TEST(Selections, FeatureStatesFollowDefaultsUntilChosen) {
  ModPackageManager m;
  ModPackage p = mem_package("p", "1.0.0", {feature("on", true), feature("off")});
  p.options = {int_option("on", "n", "3")};
  add(m, p);
  EXPECT_TRUE(m.feature_enabled("p", "on"));
  EXPECT_FALSE(m.feature_enabled("p", "off"));
  EXPECT_EQ(m.feature_option_value("p", "on", "n"), "3");
  ASSERT_TRUE(m.set_feature_enabled("p", "on", true, nullptr));  // the same as the default, but now a choice
  EXPECT_TRUE(m.selections["p"].features["on"].enabled_set);
  ASSERT_TRUE(m.set_feature_option("p", "on", "n", "7", nullptr));
  EXPECT_EQ(m.feature_option_value("p", "on", "n"), "7");
  // The overload that takes a ModResolution answers from the plan: n is 7 in the selections but 9
  // here. Package q is in neither the plan nor the catalog, and the answer is an empty string.
  ModResolution plan;
  plan.selections["p"].features["on"].values["n"] = "9";
  EXPECT_EQ(m.feature_option_value(plan, "p", "on", "n"), "9");
  EXPECT_EQ(m.feature_option_value(plan, "q", "on", "n"), "");
}

TEST(Selections, EnablingAppliesRequiredFeaturesTransitively) {
  ModPackageManager m;
  ModPackage p = mem_package("p", "1.0.0", {feature("a"), feature("b"), feature("c")});
  p.options = {int_option("c", "o", "0")};
  // Enabling a needs b, and b needs c with o at 5. All three start off, so one call has to switch
  // on three features and write one value.
  p.constraints = {mem_requires("a", "b"), mem_requires("b", "c", "o", "5")};
  add(m, p);
  m.selections["p"].features["c"].values["o"] = "2";  // the player's value is overwritten
  ASSERT_TRUE(m.set_feature_enabled("p", "a", true, nullptr));
  const ModSelection& s = m.selections["p"];
  for (const char* f : {"a", "b", "c"}) {
    EXPECT_TRUE(s.features.at(f).enabled) << f;
    // Features pulled in by a requirement are marked as chosen too, so they no longer follow the
    // package's defaults.
    EXPECT_TRUE(s.features.at(f).enabled_set) << f;
  }
  EXPECT_EQ(s.features.at("c").values.at("o"), "5");

  // A cycle switches both on and ends.
  ModPackageManager cyc;
  ModPackage q = mem_package("q", "1.0.0", {feature("a"), feature("b")});
  // Each feature requires the other, so a walk that did not notice what it had already switched on
  // would never end. That the call returns at all is part of the test.
  q.constraints = {mem_requires("a", "b"), mem_requires("b", "a")};
  add(cyc, q);
  ASSERT_TRUE(cyc.set_feature_enabled("q", "a", true, nullptr));
  EXPECT_TRUE(cyc.feature_enabled("q", "b"));
}

TEST(Selections, SwitchingOffCascades) {
  ModPackageManager m;
  ModPackage p =
      mem_package("p", "1.0.0", {feature("a", true), feature("b", true), feature("c", true), feature("d", true)});
  p.options = {int_option("b", "o", "1")};
  // The chain runs from d to a to b, so a change at b must travel two steps to reach d. c has no
  // part in it and serves as the control.
  p.constraints = {mem_requires("a", "b", "o", "1"), mem_requires("d", "a")};
  add(m, p);
  // Changing b's option away from what a needs switches a off, and d with it.
  ASSERT_TRUE(m.set_feature_option("p", "b", "o", "2", nullptr));
  EXPECT_FALSE(m.feature_enabled("p", "a"));
  EXPECT_FALSE(m.feature_enabled("p", "d"));
  EXPECT_TRUE(m.feature_enabled("p", "b"));
  ASSERT_TRUE(m.set_feature_option("p", "b", "o", "1", nullptr));
  // Here the requirement works in the other direction: switching d on must leave a on as well,
  // which is possible because o is back at 1.
  ASSERT_TRUE(m.set_feature_enabled("p", "d", true, nullptr));
  EXPECT_TRUE(m.feature_enabled("p", "a"));
  // Switching b off takes a and d along; switching c off touches nothing else.
  ASSERT_TRUE(m.set_feature_enabled("p", "b", false, nullptr));
  EXPECT_FALSE(m.feature_enabled("p", "a"));
  EXPECT_FALSE(m.feature_enabled("p", "d"));
  ASSERT_TRUE(m.set_feature_enabled("p", "b", true, nullptr));
  ASSERT_TRUE(m.set_feature_enabled("p", "a", true, nullptr));
  ASSERT_TRUE(m.set_feature_enabled("p", "c", false, nullptr));
  EXPECT_FALSE(m.feature_enabled("p", "c"));
  EXPECT_TRUE(m.feature_enabled("p", "a"));
  EXPECT_TRUE(m.feature_enabled("p", "b"));
  // Enabling follows requirements, not dependents. d went off when b did, and switching b and a on
  // again does not bring it back.
  EXPECT_FALSE(m.feature_enabled("p", "d"));
}

TEST(Selections, FailedSettersChangeNothing) {
  ModPackageManager m;
  ModPackage p = mem_package("p", "1.0.0", {feature("f", true), feature("g")});
  p.options = {int_option("f", "lo", "1"), int_option("f", "hi", "5")};
  ModConstraint order;
  order.feature = "f";
  // The listed options must not decrease from left to right. Equal values pass, as the expected
  // message says "less than or equal".
  order.options = {"lo", "hi"};
  // The package has no feature called missing, so g can never be switched on and its row below
  // must fail.
  p.constraints = {order, mem_requires("g", "missing")};
  add(m, p);
  add(m, legacy_package("old", "1.0.0"));
  // lo is stored while hi stays at its default of 5, so the order check has to compare effective
  // values. Setting lo to 6 is inside the range 0 to 10 and fails on the order alone, 6 being
  // above 5, whereas 11 already fails the range.
  m.selections["p"].features["f"].values["lo"] = "2";
  // A copy, not a reference: it has to keep the old state while the rows run against m.
  const auto before = m.selections;
  struct Row {
    const char* what;
    std::function<bool(std::string*)> call;
    std::string message;
  };
  // The lambdas capture m by reference and run in turn on the same manager, so something left
  // behind by one row also shows up in the checks of the rows after it.
  const Row rows[] = {
      {"chain broken", [&](std::string* e) { return m.set_feature_option("p", "f", "lo", "6", e); },
       "p/f: Label lo must be less than or equal to Label hi"},
      {"invalid value", [&](std::string* e) { return m.set_feature_option("p", "f", "lo", "11", e); },
       "invalid feature option value"},
      {"unknown option", [&](std::string* e) { return m.set_feature_option("p", "g", "lo", "1", e); },
       "unknown feature option"},
      {"invalid requirement", [&](std::string* e) { return m.set_feature_enabled("p", "g", true, e); },
       "g: has an invalid feature requirement"},
      {"implicit feature", [&](std::string* e) { return m.set_feature_enabled("old", "legacy", true, e); },
       "unknown package feature"},
      {"unknown package", [&](std::string* e) { return m.set_feature_enabled("none", "f", true, e); },
       "unknown package feature"},
      {"package switch of features", [&](std::string* e) { return m.set_enabled("p", true, e); },
       "feature-style packages must be enabled per feature"},
      {"not installed", [&](std::string* e) { return m.set_enabled("none", true, e); }, "package is not installed"},
      {"option of features", [&](std::string* e) { return m.set_option("p", "lo", "1", e); },
       "feature-style package options must name a feature"},
      {"no version", [&](std::string* e) { return m.set_option("none", "lo", "1", e); },
       "package/version is not installed"},
      {"unknown package option", [&](std::string* e) { return m.set_option("old", "x", "1", e); },
       "unknown package option"},
      {"invalid package value", [&](std::string* e) { return m.set_option("old", "level", "x", e); },
       "invalid option value"},
      {"unknown resource", [&](std::string* e) { return m.set_feature_resource_path("p", "f", "r", "/tmp", e); },
       "unknown feature resource"},
      {"quick flag of a missing feature", [&](std::string* e) { return m.set_quick_visible("p", "z", true, e); },
       "unknown feature: p/z"},
  };
  for (const Row& r : rows) {
    std::string error;
    EXPECT_FALSE(r.call(&error)) << r.what;
    EXPECT_EQ(error, r.message) << r.what;
    // The size shows that rows naming old or none created no selection. The lookups with [] below
    // would insert a missing key, but p and f were stored before the copy was taken. For g, count
    // is used so that the check does not create the entry itself.
    EXPECT_EQ(m.selections.size(), before.size()) << r.what;
    EXPECT_EQ(m.selections["p"].features["f"].values, before.at("p").features.at("f").values) << r.what;
    EXPECT_FALSE(m.selections["p"].features.count("g")) << r.what;
  }
  EXPECT_TRUE(m.quick_flags.empty());
  // The implicit feature's package goes by its switch and package values.
  ASSERT_TRUE(m.set_enabled("old", true, nullptr));
  ASSERT_TRUE(m.set_option("old", "level", "4", nullptr));
  EXPECT_TRUE(m.feature_enabled("old", "legacy"));
  EXPECT_EQ(m.feature_option_value("old", "legacy", "level"), "4");
}

// Gives the tests below a folder on disk. The tests above build their manager without a root and
// work in memory.
class SelectionFiles : public modfix::ModsFolder {};

TEST_F(SelectionFiles, ResourcePathsAndSharedSources) {
  ModPackageManager m(root());
  ModPackage p = mem_package("p", "1.0.0", {feature("f")});
  ModResource file, folder, shared;
  file.feature = folder.feature = shared.feature = "f";
  file.id = "file";
  folder.id = "folder";
  // The other two resources keep the default format, which wants a file: the first check below
  // hands file a directory and is refused.
  folder.format = "directory";
  shared.id = "shared";
  shared.input_only = true;
  // Resources naming the same shared source use one path, so the choice is kept under bios in
  // shared_sources and not in the package's own selection.
  shared.shared_source = "bios";
  p.resources = {file, folder, shared};
  add(m, p);
  modfix::write_file(root() / "rom.bin", "x");
  std::string error;
  EXPECT_FALSE(m.set_feature_resource_path("p", "f", "file", root(), &error));
  EXPECT_EQ(error, "selected resource path is not a file");
  EXPECT_FALSE(m.set_feature_resource_path("p", "f", "folder", root() / "rom.bin", &error));
  EXPECT_EQ(error, "selected resource path is not a directory");
  EXPECT_FALSE(m.set_feature_resource_path("p", "f", "file", "", &error));
  EXPECT_EQ(error, "resource path is empty");
  // A path that is not UTF-8 would make state.toml unreadable.
  const std::filesystem::path latin1 = root() / "caf\xE9.bin";
  // The file is really created, so the refusal cannot come from a missing file.
  modfix::write_file(latin1, "x");
  EXPECT_FALSE(m.set_feature_resource_path("p", "f", "file", latin1, &error));
  // This must come before the lookups with [] further down, which would create the entry for p. It
  // shows that the four refused calls did not leave even an empty selection.
  EXPECT_TRUE(m.selections.empty());
  ASSERT_TRUE(m.set_feature_resource_path("p", "f", "file", root() / "rom.bin", nullptr));
  EXPECT_EQ(m.selections["p"].features["f"].resources["file"], (root() / "rom.bin").string());
  ASSERT_TRUE(m.set_feature_resource_path("p", "f", "shared", root() / "rom.bin", nullptr));
  EXPECT_EQ(m.shared_sources["bios"], root() / "rom.bin");
  EXPECT_FALSE(m.selections["p"].features["f"].resources.count("shared"));
}

TEST_F(SelectionFiles, QuickFlagsOutliveThePackageAndSaveAtOnce) {
  ModPackageManager m(root());
  ModPackage p = mem_package("p", "1.0.0", {feature("f")});
  p.features[0].quick = true;
  add(m, p);
  EXPECT_TRUE(m.quick_visible("p", "f"));
  ASSERT_TRUE(m.set_quick_visible("p", "f", false, nullptr));
  // No save_state call is made here: the setter writes the file itself. The key is quoted because
  // TOML allows no slash in a bare key.
  EXPECT_NE(file_text(root() / "state.toml").find("\"p/f\" = false"), std::string::npos);
  m.catalog.clear();
  EXPECT_FALSE(m.quick_visible("p", "f"));
  // After the catalog is cleared, false could also be a mere fallback for an unknown feature.
  // Turning the stored flag to true and reading true back rules that out.
  m.quick_flags["p/f"] = true;
  EXPECT_TRUE(m.quick_visible("p", "f"));
}

TEST_F(SelectionFiles, GeneratedResourceDefaultsStayInTheModsFolder) {
  ModPackageManager m(root());
  ModPackage p = mem_package("p", "1.0.0", {feature("f")});
  ModResource r;
  r.feature = "f";
  r.id = "pack";
  p.resources = {r};
  add(m, p);
  std::string error;
  // The last path begins inside the folder but normalizes to ../x, so looking for leading dots
  // alone would let it through.
  for (const char* bad : {"", "/abs/x", "../x", "a/../../x"}) {
    EXPECT_FALSE(m.set_generated_feature_resource_default("p", "f", "pack", bad, &error)) << bad;
    EXPECT_EQ(error, "invalid generated resource default") << bad;
  }
  EXPECT_FALSE(m.set_generated_feature_resource_default("p", "f", "other", "cache/x", &error));
  EXPECT_TRUE(m.generated_resource_defaults.empty());
  // The path is stored normalized and still relative. Path comparison goes element by element, so
  // cache/./x kept as given would not equal cache/x.
  ASSERT_TRUE(m.set_generated_feature_resource_default("p", "f", "pack", "cache/./x", nullptr));
  EXPECT_EQ(m.generated_resource_defaults.at({"p", "f", "pack"}), std::filesystem::path("cache/x"));
}

}  // namespace
