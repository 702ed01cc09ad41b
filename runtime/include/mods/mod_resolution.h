// Mod resolution: the version algebra the whole mod system shares, the
// feature tests and constraint checks of one package against a selection,
// and the mod plan's records that the effective selections fill. None of
// these throws; a failure is a false result with at most one message.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_package.h"

namespace TavrunV4 {

// MAJOR.MINOR.PATCH with an optional "-" pre-release of any text. Simpler
// than published semantic versioning: leading zeros are accepted, build
// metadata is not recognised ("1.2.3+b" is invalid) and pre-releases
// compare as whole byte strings ("rc.10" before "rc.9").
struct SemanticVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};

SemanticVersion parse_semver(std::string_view text);
// Negative, zero or positive; only the sign means anything. Invalid texts
// order as raw bytes.
int compare_semver(std::string_view lhs, std::string_view rhs);
// "" and "*" hold always; ">=", "<=", ">", "<" compare; "^" keeps the
// major and is not older; any other text is an exact-text test.
bool version_satisfies(std::string_view version, std::string_view requirement);

// The mod plan. The resolver fills it whole; what exists so far is what
// the effective selections produce.
struct ModResolution {
  // A feature that is on only because an enabled feature requires it.
  struct ImplicitFeature {
    std::string package_id;
    std::string feature_id;
    std::string required_by_package_id;
    std::string required_by_feature_id;
  };
  // A message about a feature, shown on both features it names.
  struct Diagnostic {
    std::string message;
    std::string code;
    std::string package_id;
    std::string feature_id;
    std::string related_package_id;
    std::string related_feature_id;
  };

  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  // The effective selections the plan was built from.
  std::map<std::string, ModSelection> selections;
};

// The implicit "legacy" feature follows the package switch; any other
// feature its explicit choice, else the manifest's default_enabled.
bool is_feature_enabled(const ModPackage& p, const ModSelection& sel, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& p, const ModSelection& sel);

using ModValueLookup = std::function<std::string(const std::string& option_id)>;
// An ordered_integer chain over the looked-up values; false without a
// message for any other kind.
bool constraint_satisfied(const ModPackage& p, const ModConstraint& c, const ModValueLookup& value_of,
                          std::string* reason);
// One constraint against a selection; a constraint of a missing or
// disabled feature holds.
bool runtime_constraint_satisfied(const ModPackage& p, const ModSelection& sel, const ModConstraint& c,
                                  std::string* reason);
// Every constraint in manifest order; the first failure names its feature
// and reason, and both outputs are untouched on success.
bool package_constraints_satisfied(const ModPackage& p, const ModSelection& sel, std::string* failing_feature,
                                   std::string* reason);

}  // namespace TavrunV4
