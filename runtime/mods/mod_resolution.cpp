// Mod resolution: semantic versions and version requirements, the feature
// tests and constraint checks of a package against a selection, and the
// effective selections that [[requirement]] entries switch on.
#include "mods/mod_resolution.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "mods/mod_package_manager.h"

namespace TavrunV4 {

namespace {

// A run of ASCII digits as a signed 64-bit number; false when empty, when
// anything else is in it or when it does not fit.
bool parse_version_number(std::string_view digits, int64_t& out) {
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so v never exceeds INT64_MAX. With v = 922337203685477580
    // a final 7 is accepted, as it gives exactly INT64_MAX, and an 8 is refused.
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
    v = v * 10 + d;
  }
  out = static_cast<int64_t>(v);
  return true;
}

// Plain byte order reduced to -1, 0 or 1, so "10" sorts before "9".
int compare_raw(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Returns a reference to the package's label or to the option argument itself, so the result must
// not outlive either. An option that is missing or has no label is shown by its id.
const std::string& option_name(const ModPackage& p, const std::string& feature, const std::string& option) {
  const ModOption* o = find_option(p, feature, option);
  return o && !o->label.empty() ? o->label : option;
}

}  // namespace

SemanticVersion parse_semver(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  const size_t dash = text.find('-');
  // Split at the first dash, before the dots are read, so "1.2.3-rc.1-b" has the prerelease
  // "rc.1-b" and its dots are not taken for version parts.
  if (dash != std::string_view::npos) {
    v.prerelease = std::string(text.substr(dash + 1));
    core = text.substr(0, dash);
  }
  int64_t* const fields[3] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.', pos);
    const size_t end = dot == std::string_view::npos ? core.size() : dot;
    // An early return leaves the parts read so far in v, so callers must test valid before using
    // the numbers. Text such as "1.2.3+5" ends here, because "3+5" is not a run of digits.
    if (!parse_version_number(core.substr(pos, end - pos), *fields[i])) return v;
    if (i < 2) {
      if (dot == std::string_view::npos) return v;  // fewer than three parts
      pos = dot + 1;
      continue;
    }
    // After the third part: the end, or one dot that is the last character.
    v.valid = dot == std::string_view::npos || dot + 1 == core.size();
  }
  return v;
}

int compare_semver(std::string_view lhs, std::string_view rhs) {
  const SemanticVersion a = parse_semver(lhs);
  const SemanticVersion b = parse_semver(rhs);
  // If either side does not parse, both are compared as text: "1.10" then sorts before "1.9",
  // since neither has three parts.
  if (!a.valid || !b.valid) return compare_raw(lhs, rhs);
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // With equal numbers a release ranks above its prereleases: 1.0.0-rc is less than 1.0.0.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  // Prereleases compare as text, so "rc.10" comes before "rc.9".
  return compare_raw(a.prerelease, b.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view req) {
  // Settling the empty requirement here also makes req[0] valid below.
  if (req.empty() || req == "*") return true;
  // The two-character operators must come first, or ">=1.0.0" would be read as ">" followed by
  // "=1.0.0".
  if (req.substr(0, 2) == ">=") return compare_semver(version, req.substr(2)) >= 0;
  if (req.substr(0, 2) == "<=") return compare_semver(version, req.substr(2)) <= 0;
  if (req[0] == '>') return compare_semver(version, req.substr(1)) > 0;
  if (req[0] == '<') return compare_semver(version, req.substr(1)) < 0;
  if (req[0] == '^') {
    const std::string_view base = req.substr(1);
    const SemanticVersion v = parse_semver(version);
    const SemanticVersion b = parse_semver(base);
    // Same major number and not older: ^1.2.0 accepts 1.9.0 but neither 1.1.0 nor 2.0.0. Unlike
    // the other operators, it has no text fallback when a version does not parse.
    return v.valid && b.valid && v.major == b.major && compare_semver(version, base) >= 0;
  }
  // Without an operator the text must be identical.
  return version == req;
}

// A legacy feature follows the switch of the whole package. For others an explicit choice wins
// over the default, and a selection entry without enabled_set does not count as a choice.
bool is_feature_enabled(const ModPackage&, const ModSelection& sel, const ModFeature& feature) {
  if (feature.legacy) return sel.enabled;
  const auto it = sel.features.find(feature.id);
  if (it != sel.features.end() && it->second.enabled_set) return it->second.enabled;
  return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& p, const ModSelection& sel) {
  return std::any_of(p.features.begin(), p.features.end(),
                     [&](const ModFeature& f) { return is_feature_enabled(p, sel, f); });
}

bool constraint_satisfied(const ModPackage& p, const ModConstraint& c, const ModValueLookup& value_of,
                          std::string* reason) {
  if (c.kind != ModConstraintKind::ordered_integer) return false;
  // Comparing neighbours is enough, because the order carries along the list. Fewer than two
  // options always pass.
  for (size_t i = 1; i < c.options.size(); ++i) {
    const std::string& prev = c.options[i - 1];
    const std::string& cur = c.options[i];
    int64_t a = 0, b = 0;
    if (!parse_canonical_int64(value_of(prev), a) || !parse_canonical_int64(value_of(cur), b)) {
      if (reason) *reason = "constraint references a non-integer value";
      return false;
    }
    const bool up = c.direction == ModConstraintDirection::nondecreasing;
    // Equal neighbours pass in both directions: for nondecreasing, 3, 3, 5 holds and 3, 2 fails.
    if (up ? a > b : a < b) {
      if (reason)
        *reason = option_name(p, c.feature, prev) +
                  (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                  option_name(p, c.feature, cur);
      return false;
    }
  }
  return true;
}

bool runtime_constraint_satisfied(const ModPackage& p, const ModSelection& sel, const ModConstraint& c,
                                  std::string* reason) {
  const ModFeature* owner = find_feature(p, c.feature);
  // The constraint binds only while its own feature is on; with the feature off or unknown it
  // counts as met.
  if (!owner || !is_feature_enabled(p, sel, *owner)) return true;
  if (c.kind == ModConstraintKind::ordered_integer) {
    // The lookup reads each value as it takes effect under sel, and constraint_satisfied() itself
    // never sees the selection.
    return constraint_satisfied(
        p, c, [&](const std::string& option) { return effective_option_value(p, sel, c.feature, option); }, reason);
  }
  if (c.kind == ModConstraintKind::requires_feature) {
    const ModFeature* needed = find_feature(p, c.requires_feature);
    const std::string& name = needed && !needed->name.empty() ? needed->name : c.requires_feature;
    // A feature the package does not have is treated like one that is switched off.
    if (!needed || !is_feature_enabled(p, sel, *needed)) {
      if (reason) *reason = "requires " + name + " to be enabled";
      return false;
    }
    // With no option named, it is enough that the feature is on.
    if (c.requires_option.empty()) return true;
    if (effective_option_value(p, sel, c.requires_feature, c.requires_option) == c.requires_value) return true;
    if (reason)
      *reason =
          "requires " + name + " " + option_name(p, c.requires_feature, c.requires_option) + " = " + c.requires_value;
    return false;
  }
  // An unknown kind fails, so it cannot pass unnoticed.
  if (reason) *reason = "unsupported constraint kind";
  return false;
}

bool package_constraints_satisfied(const ModPackage& p, const ModSelection& sel, std::string* failing_feature,
                                   std::string* reason) {
  // Stops at the first failure in package order. The outputs are written only then, so on success
  // they keep their old contents.
  for (const ModConstraint& c : p.constraints) {
    std::string why;
    if (runtime_constraint_satisfied(p, sel, c, &why)) continue;
    if (failing_feature) *failing_feature = c.feature;
    if (reason) *reason = why;
    return false;
  }
  return true;
}

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
  // Works on a copy, so features switched on here never enter the stored selections.
  std::map<std::string, ModSelection> result = selections;
  if (catalog.empty()) return result;
  // Looked up afresh at each use, because result changes while the loop runs.
  auto entry_of = [&](const std::string& id) -> const ModSelection& { return selection_or_fresh(result, id); };
  // Each requirement is looked at once per call, whatever the outcome: this
  // ends cycles between packages and reports each failure once.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> processed;
  bool changed = true;
  // Repeats until a pass switches nothing on, since a new feature can activate requirements of a
  // package already visited. If package c needs a and a needs b, a is visited before c turns it
  // on, so its own requirement is met in the second pass. It ends because each change uses up a
  // new entry in processed.
  while (changed) {
    changed = false;
    for (const auto& entry : catalog) {
      const std::string& id = entry.first;
      const ModPackage* p = find_selected(catalog, id, entry_of(id));
      if (!p || p->requirements.empty()) continue;
      for (const ModFeatureRequirement& r : p->requirements) {
        const ModSelection& sel = entry_of(id);
        const ModFeature* owner = find_feature(*p, r.feature);
        // Skipped before it is marked as processed, so a requirement that is inactive now can
        // still be taken up in a later pass. The same holds for the conditions below.
        if (!owner || !is_feature_enabled(*p, sel, *owner)) continue;
        if (!conditions_match(*p, sel, r.feature, r.when)) continue;
        if (!processed.insert({id, r.feature, r.package, r.requires_feature}).second) continue;
        // Sends one message to both lists; either may be null.
        auto report = [&](const std::string& why) {
          const std::string message =
              id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + why;
          if (errors) errors->push_back(message);
          if (diagnostics)
            diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, id, r.feature,
                                    r.package, r.requires_feature});
        };
        const auto cat = catalog.find(r.package);
        if (cat == catalog.end() || cat->second.empty()) {
          report("package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        const ModPackage* q = find_selected(catalog, r.package, entry_of(r.package));
        if (!q) {
          report("the selected version of " + r.package + " is not installed");
          continue;
        }
        if (!version_satisfies(q->version, r.version)) {
          report(r.package + " " + q->version + " does not satisfy " + r.version);
          continue;
        }
        const ModFeature* needed = find_feature(*q, r.requires_feature);
        // A legacy feature cannot be switched on by a feature entry, as is_feature_enabled() looks
        // only at the package switch for it, so it counts as missing.
        if (!needed || needed->legacy) {
          report(r.package + " " + q->version + " has no feature " + r.requires_feature);
          continue;
        }
        // Already on, so it is not reported as implicit.
        if (is_feature_enabled(*q, entry_of(r.package), *needed)) continue;
        // Changes go to a copy, so if apply_feature_requirements() fails, result keeps the entry
        // it had.
        ModSelection copy = entry_of(r.package);
        ModFeatureSelection& fs = copy.features[r.requires_feature];
        fs.enabled = true;
        // Without this flag is_feature_enabled() would ignore the value above. Together they also
        // override an explicit "off" for the needed feature.
        fs.enabled_set = true;
        std::set<std::string> visiting;
        std::string why;
        if (!apply_feature_requirements(*q, copy, r.requires_feature, visiting, &why)) {
          report(why);
          continue;
        }
        result[r.package] = std::move(copy);
        // The feature that was switched on comes first, then the package and feature that asked
        // for it.
        if (implicit) implicit->push_back({r.package, r.requires_feature, id, r.feature});
        changed = true;
      }
    }
  }
  return result;
}

}  // namespace TavrunV4
