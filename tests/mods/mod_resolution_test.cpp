// Semantic versions and version requirements, constraint checks against a
// selection, and the effective selections over requirement chains and
// cycles.
#include "mods/mod_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;

namespace {

TEST(SemVer, Parse) {
  const std::pair<std::string, bool> cases[] = {
      {"1.2.3", true},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.x", false},
      {"1..3", false},
      {"1.2.3+b", false},
      {"1.2.3.", true},
      {"1.2.3..", false},
      {"1.2.3-rc.1+b", true},
      {"1.2.3-", true},
      {"-1.2.3", false},
      {"", false},
      {"9223372036854775808.0.0", false},
      {"1.+2.3", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(parse_semver(text).valid, valid) << text;
  const SemanticVersion v = parse_semver("01.02.03-rc.1+b");
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.patch, 3);
  EXPECT_EQ(v.prerelease, "rc.1+b");
}

TEST(SemVer, Order) {
  struct Row {
    const char* a;
    const char* b;
    int sign;
  };
  const Row rows[] = {
      {"1.10.0", "1.9.0", 1},
      {"10.0.0", "9.0.0", 1},
      {"1.0.0-rc.10", "1.0.0-rc.9", -1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"01.02.03", "1.2.3", 0},
      {"1.2.3-", "1.2.3", 0},
      {"10.0", "9.0", -1},
      {"1.2.3", "1.2.3.", 0},
  };
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const Row& r : rows) {
    EXPECT_EQ(sign(compare_semver(r.a, r.b)), r.sign) << r.a << " vs " << r.b;
    EXPECT_EQ(sign(compare_semver(r.b, r.a)), -r.sign) << r.b << " vs " << r.a;
  }
}

TEST(SemVer, Requirements) {
  struct Row {
    const char* version;
    const char* req;
    bool ok;
  };
  const Row rows[] = {
      {"1.4.0", "^1.2.0", true},
      {"2.0.0", "^1.2.0", false},
      {"1.1.9", "^1.2.0", false},
      {"0.5.0", "^0.1.0", true},
      {"1.0.0", ">=1.0.0", true},
      {"1.0.0", "<=1.0.0", true},
      {"1.0.0", ">1.0.0", false},
      {"1.0.0-rc", "<1.0.0", true},
      {"3.0.0", "", true},
      {"3.0.0", "*", true},
      {"1.0.0", "1.0.0", true},
      {"1.0.0", "1.0", false},
      {"1.0.0", "=1.0.0", false},
      {"1.0.0", "~1.0.0", false},
      {"1.0.0", "^x", false},
      // Nothing is trimmed: " 1.0.0" is no version, so the raw texts order.
      {"1.0.0", ">= 1.0.0", true},
  };
  for (const Row& r : rows) EXPECT_EQ(version_satisfies(r.version, r.req), r.ok) << r.version << " " << r.req;
}

using modfix::mem_package;

ModFeature feature(const std::string& id, bool on_by_default = false, const std::string& name = "") {
  return modfix::mem_feature(id, on_by_default, name);
}

ModOption int_option(const std::string& feature, const std::string& id, const std::string& def) {
  return modfix::mem_int_option(feature, id, def);
}

ModConstraint requires_feature(const std::string& feature, const std::string& needed, const std::string& option = "",
                               const std::string& value = "") {
  return modfix::mem_requires(feature, needed, option, value);
}

ModConstraint chain(const std::string& feature, ModConstraintDirection d, std::vector<std::string> options) {
  ModConstraint c;
  c.feature = feature;
  c.direction = d;
  c.options = std::move(options);
  return c;
}

void set_value(ModSelection& sel, const std::string& feature, const std::string& option, const std::string& v) {
  sel.features[feature].values[option] = v;
}

TEST(Constraints, OrderedChains) {
  ModPackage p;
  p.features = {feature("f", true)};
  p.options = {int_option("f", "a", "1"), int_option("f", "b", "1"), int_option("f", "c", "3")};
  ModSelection sel;
  std::string reason;
  EXPECT_TRUE(runtime_constraint_satisfied(p, sel, chain("f", ModConstraintDirection::nondecreasing, {"a", "b", "c"}),
                                           &reason));
  EXPECT_FALSE(runtime_constraint_satisfied(p, sel, chain("f", ModConstraintDirection::nonincreasing, {"a", "b", "c"}),
                                            &reason));
  EXPECT_EQ(reason, "Label b must be greater than or equal to Label c");
  // Non-canonical values fail as non-integers; a plain negative is fine.
  for (const char* bad : {"+1", "01", " 1", "-0", ""}) {
    set_value(sel, "f", "a", bad);
    reason.clear();
    EXPECT_FALSE(
        runtime_constraint_satisfied(p, sel, chain("f", ModConstraintDirection::nondecreasing, {"a", "b"}), &reason))
        << bad;
    EXPECT_EQ(reason, "constraint references a non-integer value") << bad;
  }
  set_value(sel, "f", "a", "-5");
  EXPECT_TRUE(
      runtime_constraint_satisfied(p, sel, chain("f", ModConstraintDirection::nondecreasing, {"a", "b"}), nullptr));
  // A disabled owner, or one the package lacks, holds whatever the values.
  set_value(sel, "f", "a", "50");
  sel.features["f"].enabled_set = true;
  EXPECT_TRUE(
      runtime_constraint_satisfied(p, sel, chain("f", ModConstraintDirection::nondecreasing, {"a", "b"}), nullptr));
  EXPECT_TRUE(
      runtime_constraint_satisfied(p, sel, chain("x", ModConstraintDirection::nondecreasing, {"a", "b"}), nullptr));
  // The chain test proper refuses other kinds without a message.
  reason = "kept";
  EXPECT_FALSE(constraint_satisfied(
      p, requires_feature("f", "f"), [](const std::string&) { return "1"; }, &reason));
  EXPECT_EQ(reason, "kept");
}

TEST(Constraints, RequiredFeaturesAndTheFirstFailure) {
  ModPackage p;
  p.features = {feature("a", true), feature("b", false, "Bee"), feature("c", true)};
  p.options = {int_option("b", "o", "1")};
  ModSelection sel;
  std::string reason;
  EXPECT_FALSE(runtime_constraint_satisfied(p, sel, requires_feature("a", "b", "o", "1"), &reason));
  EXPECT_EQ(reason, "requires Bee to be enabled");
  sel.features["b"].enabled = sel.features["b"].enabled_set = true;
  EXPECT_TRUE(runtime_constraint_satisfied(p, sel, requires_feature("a", "b", "o", "1"), nullptr));
  EXPECT_FALSE(runtime_constraint_satisfied(p, sel, requires_feature("a", "b", "o", "01"), &reason));
  EXPECT_EQ(reason, "requires Bee Label o = 01");
  // A feature entry holding only values keeps the manifest default state.
  ModSelection values_only;
  set_value(values_only, "a", "x", "1");
  EXPECT_TRUE(is_feature_enabled(p, values_only, p.features[0]));
  ModPackage all_off;
  all_off.features = {feature("x"), feature("y")};
  EXPECT_FALSE(has_enabled_feature(all_off, ModSelection{}));
  EXPECT_TRUE(has_enabled_feature(p, ModSelection{}));

  p.constraints = {requires_feature("c", "missing"), requires_feature("a", "b", "o", "2")};
  std::string failing = "untouched";
  reason.clear();
  EXPECT_FALSE(package_constraints_satisfied(p, sel, &failing, &reason));
  EXPECT_EQ(failing, "c");
  EXPECT_EQ(reason, "requires missing to be enabled");
  p.constraints.pop_back();
  p.constraints[0] = requires_feature("a", "b");
  failing = reason = "untouched";
  EXPECT_TRUE(package_constraints_satisfied(p, sel, &failing, &reason));
  EXPECT_EQ(failing, "untouched");
  EXPECT_EQ(reason, "untouched");
}

ModFeatureRequirement needs(const std::string& feature, const std::string& package, const std::string& needed,
                            const std::string& version = "*") {
  ModFeatureRequirement r;
  r.feature = feature;
  r.package = package;
  r.requires_feature = needed;
  r.version = version;
  return r;
}

void add(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

void enable(ModPackageManager& m, const std::string& id, const std::string& feature) {
  ModFeatureSelection& fs = m.selections[id].features[feature];
  fs.enabled = fs.enabled_set = true;
}

bool on(const std::map<std::string, ModSelection>& eff, const ModPackageManager& m, const std::string& id,
        const std::string& feature) {
  const auto it = eff.find(id);
  const ModPackage* p = find_selected(m.catalog, id, it == eff.end() ? ModSelection{} : it->second);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  return f && is_feature_enabled(*p, it == eff.end() ? ModSelection{} : it->second, *f);
}

TEST(EffectiveSelections, ChainsResolveWhateverTheIdOrder) {
  // c.a -> b.b -> a.c: the first requirement's target sorts before it.
  for (const auto& ids : std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"c", "b", "a"}}) {
    ModPackageManager m;
    ModPackage first = mem_package(ids[0], "1.0.0", {feature("A")});
    first.requirements = {needs("A", ids[1], "B")};
    ModPackage second = mem_package(ids[1], "1.0.0", {feature("B")});
    second.requirements = {needs("B", ids[2], "C")};
    add(m, first);
    add(m, second);
    add(m, mem_package(ids[2], "1.0.0", {feature("C")}));
    enable(m, ids[0], "A");
    const auto stored = m.selections;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<std::string> errors;
    const auto eff = m.effective_selections(&implicit, nullptr, &errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(on(eff, m, ids[1], "B"));
    EXPECT_TRUE(on(eff, m, ids[2], "C"));
    ASSERT_EQ(implicit.size(), 2u);
    EXPECT_EQ(implicit[0].package_id + implicit[0].feature_id + implicit[0].required_by_package_id +
                  implicit[0].required_by_feature_id,
              ids[1] + "B" + ids[0] + "A");
    EXPECT_EQ(implicit[1].package_id + implicit[1].required_by_package_id, ids[2] + ids[1]);
    EXPECT_EQ(m.selections.size(), stored.size());  // the stored selections are not touched
    EXPECT_FALSE(m.feature_enabled(ids[1], "B"));
    EXPECT_TRUE(m.feature_implicitly_enabled(ids[1], "B"));
  }
}

TEST(EffectiveSelections, CyclesEndAndEachFailureIsReportedOnce) {
  ModPackageManager m;
  ModPackage a = mem_package("a", "1.0.0", {feature("A")});
  a.requirements = {needs("A", "b", "B")};
  ModPackage b = mem_package("b", "1.0.0", {feature("B")});
  b.requirements = {needs("B", "a", "A")};
  add(m, a);
  add(m, b);
  enable(m, "a", "A");
  std::vector<ModResolution::ImplicitFeature> implicit;
  const auto eff = m.effective_selections(&implicit, nullptr, nullptr);
  EXPECT_TRUE(on(eff, m, "b", "B"));
  EXPECT_EQ(implicit.size(), 1u);  // A is on already: no record for it

  // A required package that is missing, pinned too old, or lacks the feature.
  ModPackageManager n;
  ModPackage r = mem_package("req", "1.0.0", {feature("F", true)});
  r.requirements = {needs("F", "gone", "G"), needs("F", "old", "G", ">=2.0.0"), needs("F", "plain", "G"),
                    needs("F", "pinned", "G", "^1.0.0")};
  add(n, r);
  add(n, mem_package("old", "1.5.0", {feature("G")}));
  add(n, mem_package("plain", "1.0.0", {feature("H")}));
  add(n, mem_package("pinned", "1.0.0", {feature("G")}));
  n.selections["pinned"].version = "1.1.0";  // not installed
  std::vector<ModResolution::Diagnostic> diags;
  std::vector<std::string> errors;
  n.effective_selections(nullptr, &diags, &errors);
  n.effective_selections(nullptr, nullptr, nullptr);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "req/F requires gone/G, but package gone is not in this build's mod catalog");
  EXPECT_EQ(errors[1], "req/F requires old/G, but old 1.5.0 does not satisfy >=2.0.0");
  EXPECT_EQ(errors[2], "req/F requires plain/G, but plain 1.0.0 has no feature G");
  EXPECT_EQ(errors[3], "req/F requires pinned/G, but the selected version of pinned is not installed");
  ASSERT_EQ(diags.size(), 4u);
  EXPECT_EQ(diags[0].code, "requirement:gone/G");
  EXPECT_EQ(diags[0].package_id + diags[0].feature_id + diags[0].related_package_id + diags[0].related_feature_id,
            "reqFgoneG");
}

TEST(EffectiveSelections, ConditionsAndInnerRequirements) {
  ModPackageManager m;
  ModPackage a = mem_package("a", "1.0.0", {feature("A", true)});
  a.options = {int_option("A", "mode", "1")};
  ModFeatureRequirement r = needs("A", "b", "B");
  r.when = {{"mode", "2"}};
  a.requirements = {r};
  ModPackage b = mem_package("b", "1.0.0", {feature("B"), feature("C")});
  b.options = {int_option("C", "level", "0")};
  b.constraints = {requires_feature("B", "C", "level", "7")};
  add(m, a);
  add(m, b);
  // The default mode does not meet the condition: nothing happens.
  EXPECT_FALSE(on(m.effective_selections(nullptr, nullptr, nullptr), m, "b", "B"));
  set_value(m.selections["a"], "A", "mode", "2");
  // The player switched B off; the requirement switches it on, and B's own
  // requires_feature constraint brings C with its required level.
  m.selections["b"].features["B"].enabled_set = true;
  std::vector<ModResolution::ImplicitFeature> implicit;
  const auto eff = m.effective_selections(&implicit, nullptr, nullptr);
  EXPECT_TRUE(on(eff, m, "b", "B"));
  EXPECT_TRUE(on(eff, m, "b", "C"));
  EXPECT_EQ(eff.at("b").features.at("C").values.at("level"), "7");
  ASSERT_EQ(implicit.size(), 1u);  // only the directly required feature
  EXPECT_EQ(implicit[0].feature_id, "B");
}

}  // namespace
