// The player's selections: which installed version a selection designates,
// the feature states and option values it gives, and the setters that
// change it under the package's rules. Every setter works on a candidate
// copy and commits it only when the package's constraints hold, so a failed
// setter leaves the selections as they were.
#include <system_error>

#include "config/toml_text.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// A null error pointer means the caller wants no text. The result is false whatever happens, so a
// setter can report and leave in one return statement.
bool fail_with(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Packages of this kind keep their state directly in ModSelection (enabled, values); the others
// keep it per feature in ModSelection::features. That is why set_enabled and set_option demand
// this, while the set_feature_ setters refuse a legacy feature.
bool only_implicit_feature(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Switches off, pass after pass, every enabled feature whose requires_feature
// constraint the candidate no longer satisfies.
void cascade_unsatisfied_feature_requirements(const ModPackage& p, ModSelection& cand) {
  if (p.constraints.empty()) return;
  // One pass is not enough, because switching a feature off can break a requirement that was
  // already looked at. Say A requires B, B requires C, C was just switched off and A's constraint
  // is listed first: pass one leaves A and switches B off, pass two switches A off, pass three
  // changes nothing and ends the loop.
  bool changed = true;
  while (changed) {
    changed = false;
    for (const ModConstraint& c : p.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* owner = find_feature(p, c.feature);
      // A feature that is already off has no requirement to keep. Skipping it also lets the loop
      // come to rest, since only a feature that was still enabled sets changed again.
      if (!owner || owner->legacy || !is_feature_enabled(p, cand, *owner)) continue;
      if (runtime_constraint_satisfied(p, cand, c, nullptr)) continue;
      ModFeatureSelection& fs = cand.features[c.feature];
      fs.enabled = false;
      fs.enabled_set = true;
      changed = true;
    }
  }
}

// The candidate replaces the package's selection only when every constraint
// of the package holds for it.
bool commit_if_satisfied(std::map<std::string, ModSelection>& selections, const ModPackage& p, const std::string& id,
                         const std::string& feature, ModSelection cand, std::string* error) {
  // The constraint check names the feature that failed, which may differ from the one being
  // changed. The requested feature is named only when the check gives none.
  std::string failing, reason;
  if (!package_constraints_satisfied(p, cand, &failing, &reason))
    return fail_with(error, id + "/" + (failing.empty() ? feature : failing) + ": " + reason);
  selections[id] = std::move(cand);
  return true;
}

}  // namespace

// Looks up without inserting, so asking about an unknown package does not create a selection for
// it. The result refers either into the map or to one shared default object; the setters that
// change several things copy it first.
const ModSelection& selection_or_fresh(const std::map<std::string, ModSelection>& selections, const std::string& id) {
  static const ModSelection fresh;
  const auto it = selections.find(id);
  return it == selections.end() ? fresh : it->second;
}

// A selection that names a version gets exactly that one, or null when it is not installed; there
// is no fallback to another version. An empty version means the highest one installed.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& id, const ModSelection& sel) {
  const auto it = catalog.find(id);
  if (it == catalog.end() || it->second.empty()) return nullptr;
  if (!sel.version.empty()) {
    const auto v = it->second.find(sel.version);
    return v == it->second.end() ? nullptr : &v->second;
  }
  const ModPackage* best = nullptr;
  // Ranked as versions and not as text: 1.10.0 beats 1.9.0, although a plain string comparison
  // would put it first.
  for (const auto& [version, p] : it->second)
    if (!best || compare_semver(version, best->version) > 0) best = &p;
  return best;
}

// The player's stored value wins over the default the package declares for the option. A legacy
// feature stores its values at the top of the selection, any other feature in its own entry. An
// option that is neither stored nor declared gives an empty string.
std::string effective_option_value(const ModPackage& p, const ModSelection& sel, std::string_view feature,
                                   std::string_view option) {
  const ModFeature* f = find_feature(p, feature);
  if (f && f->legacy) {
    const auto v = sel.values.find(std::string(option));
    if (v != sel.values.end()) return v->second;
  } else if (f) {
    const auto fs = sel.features.find(std::string(feature));
    if (fs != sel.features.end()) {
      const auto v = fs->second.values.find(std::string(option));
      if (v != fs->second.values.end()) return v->second;
    }
  }
  const ModOption* o = find_option(p, feature, option);
  return o ? o->default_value : std::string();
}

// All the conditions must hold, so an empty list matches. Defaults count too: an option the player
// never touched, with default "on", satisfies a condition that asks for "on".
bool conditions_match(const ModPackage& p, const ModSelection& sel, std::string_view feature,
                      const ModConditions& when) {
  for (const auto& [option, value] : when)
    if (effective_option_value(p, sel, feature, option) != value) return false;
  return true;
}

// Walks the requirements depth first and switches on what the feature needs, directly or through
// other features; the feature itself is left to the caller. A failure can leave sel partly
// changed, so callers pass a copy they can throw away. The visiting set holds only the features on
// the current path: with A requiring B and B requiring A, the walk stops at the second A.
bool apply_feature_requirements(const ModPackage& p, ModSelection& sel, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
  if (!visiting.insert(feature).second) return true;  // a cycle is not followed again
  for (const ModConstraint& c : p.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
    const ModFeature* needed = find_feature(p, c.requires_feature);
    if (!needed || needed->legacy) {
      visiting.erase(feature);
      return fail_with(error, feature + ": has an invalid feature requirement");
    }
    ModFeatureSelection& fs = sel.features[c.requires_feature];
    fs.enabled = true;
    fs.enabled_set = true;
    // This overwrites a value the player had chosen. When two requirements ask for different
    // values of one option, the later one stays, and the constraint check at commit has the last
    // word.
    if (!c.requires_option.empty()) fs.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(p, sel, c.requires_feature, visiting, error)) {
      visiting.erase(feature);
      return false;
    }
  }
  visiting.erase(feature);
  return true;
}

// Null covers two cases: no version of the package is installed, or the selection names a version
// that is not.
const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
  return find_selected(catalog, id, selection_or_fresh(selections, id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& id, const std::string& feature) const {
  const ModPackage* p = selected_package(id);
  return p ? find_feature(*p, feature) : nullptr;
}

// Answers from the package's own selection only. A feature that is on just because another one
// needs it is reported by feature_implicitly_enabled instead.
bool ModPackageManager::feature_enabled(const std::string& id, const std::string& feature) const {
  const ModPackage* p = selected_package(id);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  return f && is_feature_enabled(*p, selection_or_fresh(selections, id), *f);
}

// Explicit and implicit exclude each other, so a feature the player switched on gives false here
// even if another one requires it. The effective selections are worked out afresh on every call.
bool ModPackageManager::feature_implicitly_enabled(const std::string& id, const std::string& feature) const {
  if (feature_enabled(id, feature)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  for (const ModResolution::ImplicitFeature& f : implicit)
    if (f.package_id == id && f.feature_id == feature) return true;
  return false;
}

// A stored flag wins even when it is false, so a player can hide a feature the package marks as
// quick. The package's own mark counts only while nothing is stored under "id/feature".
bool ModPackageManager::quick_visible(const std::string& id, const std::string& feature) const {
  const auto it = quick_flags.find(id + "/" + feature);
  if (it != quick_flags.end()) return it->second;
  const ModFeature* f = selected_feature(id, feature);
  return f && f->quick;
}

// Tests only the resource's conditions against the current option values; whether the feature is
// enabled is a separate question.
bool ModPackageManager::feature_resource_active(const std::string& id, const std::string& feature,
                                                const std::string& resource) const {
  const ModPackage* p = selected_package(id);
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  return r && conditions_match(*p, selection_or_fresh(selections, id), feature, r->when);
}

std::string ModPackageManager::feature_option_value(const std::string& id, const std::string& feature,
                                                    const std::string& option) const {
  const ModPackage* p = selected_package(id);
  return p ? effective_option_value(*p, selection_or_fresh(selections, id), feature, option) : std::string();
}

// The values come from the plan's selections, so a change made after the plan was resolved does
// not show. The package, and with it the default values, is still found through the current
// selections.
std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& id,
                                                    const std::string& feature, const std::string& option) const {
  const ModPackage* p = selected_package(id);
  return p ? effective_option_value(*p, selection_or_fresh(plan.selections, id), feature, option) : std::string();
}

// Lists selections whose package has no installed version at all. One that names a missing version
// while another is installed is not listed.
std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> out;
  for (const auto& [id, sel] : selections) {
    const auto it = catalog.find(id);
    if (it == catalog.end() || it->second.empty()) out.push_back(id);
  }
  return out;
}

// The checks all come before the single write, so a refusal leaves the selections untouched
// without a candidate copy.
bool ModPackageManager::set_enabled(const std::string& id, bool enabled, std::string* error) {
  if (catalog.find(id) == catalog.end()) return fail_with(error, "package is not installed");
  const ModPackage* p = selected_package(id);
  if (!p) return fail_with(error, "package/version is not installed");
  if (!only_implicit_feature(*p)) return fail_with(error, "feature-style packages must be enabled per feature");
  selections[id].enabled = enabled;
  return true;
}

// Only the version changes; feature states and option values are carried over as they are. An
// empty version, which find_selected reads as the highest installed, is refused, so this setter
// always pins one.
bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
  const auto it = catalog.find(id);
  if (version.empty() || it == catalog.end() || it->second.find(version) == it->second.end())
    return fail_with(error, "package version is not installed");
  selections[id].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option, const std::string& value,
                                   std::string* error) {
  const ModPackage* p = selected_package(id);
  if (!p) return fail_with(error, "package/version is not installed");
  if (!only_implicit_feature(*p)) return fail_with(error, "feature-style package options must name a feature");
  // In a package of this kind the options are looked up under the fixed feature id "legacy".
  const ModOption* o = find_option(*p, "legacy", option);
  if (!o) return fail_with(error, "unknown package option");
  if (!valid_option_value(*o, value)) return fail_with(error, "invalid option value");
  selections[id].values[option] = value;
  return true;
}

// Switching on pulls in the features this one requires; switching off takes down the features that
// depend on it. Both happen on the candidate, so the player sees either the whole change or none
// of it.
bool ModPackageManager::set_feature_enabled(const std::string& id, const std::string& feature, bool enabled,
                                            std::string* error) {
  const ModPackage* p = selected_package(id);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  if (!f || f->legacy) return fail_with(error, "unknown package feature");
  ModSelection cand = selection_or_fresh(selections, id);
  if (enabled) {
    std::set<std::string> visiting;
    if (!apply_feature_requirements(*p, cand, feature, visiting, error)) return false;
    ModFeatureSelection& fs = cand.features[feature];
    fs.enabled = true;
    fs.enabled_set = true;
  } else {
    ModFeatureSelection& fs = cand.features[feature];
    fs.enabled = false;
    fs.enabled_set = true;
    cascade_unsatisfied_feature_requirements(*p, cand);
  }
  return commit_if_satisfied(selections, *p, id, feature, std::move(cand), error);
}

bool ModPackageManager::set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                                           const std::string& value, std::string* error) {
  const ModPackage* p = selected_package(id);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  const ModOption* o = p ? find_option(*p, feature, option) : nullptr;
  if (!f || f->legacy || !o) return fail_with(error, "unknown feature option");
  if (!valid_option_value(*o, value)) return fail_with(error, "invalid feature option value");
  ModSelection cand = selection_or_fresh(selections, id);
  // The feature need not be enabled: the value is kept for when it is switched on.
  cand.features[feature].values[option] = value;
  // A requirement can name an option value as well as a feature. If B requires A with mode "fast",
  // setting A's mode to "slow" switches B off instead of refusing the new value. Constraints of
  // other kinds are not repaired here and can still make the commit fail.
  cascade_unsatisfied_feature_requirements(*p, cand);
  return commit_if_satisfied(selections, *p, id, feature, std::move(cand), error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
  const ModPackage* p = selected_package(id);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  if (!f || f->legacy || !r) return fail_with(error, "unknown feature resource");
  if (path.empty()) return fail_with(error, "resource path is empty");
  // The path is kept as UTF-8 text in state.toml; another encoding would
  // make the next load of that file fail.
  if (!valid_utf8(path.native())) return fail_with(error, "selected resource path is not valid UTF-8");
  const bool want_dir = r->format == "directory" || r->format == "folder";
  std::error_code ec;
  // With an error code, status does not throw. A path that is missing or cannot be examined yields
  // a type that is neither directory nor regular file, so the test below refuses it.
  const fs::file_status st = fs::status(path, ec);
  if (want_dir ? !fs::is_directory(st) : !fs::is_regular_file(st))
    return fail_with(error,
                     want_dir ? "selected resource path is not a directory" : "selected resource path is not a file");
  // A shared source is stored once under its own name and not under this feature, so the resources
  // that name the same source use one path.
  if (!r->shared_source.empty()) {
    shared_sources[r->shared_source] = path;
    return true;
  }
  selections[id].features[feature].resources[resource] = path.string();
  return true;
}

// The change is written to the state file at once. If that fails, the old flags come back, so
// memory does not run ahead of the file.
bool ModPackageManager::set_quick_visible(const std::string& id, const std::string& feature, bool visible,
                                          std::string* error) {
  if (!selected_feature(id, feature)) return fail_with(error, "unknown feature: " + id + "/" + feature);
  // The whole map is kept, because a flag that did not exist before must vanish again on failure
  // and not come back as false.
  const std::map<std::string, bool> before = quick_flags;
  quick_flags[id + "/" + feature] = visible;
  if (!save_state(error)) {
    quick_flags = before;
    return false;
  }
  return true;
}

}  // namespace TavrunV4
