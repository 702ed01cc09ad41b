// Mod resolution: the version algebra the whole mod system shares, the
// feature tests and constraint checks of one package against a selection,
// the mod plan and its canonical text. None of these throws; a failure is
// a false result with at most one message.
#pragma once

#include <stdint.h>

#include <functional>
#include <filesystem>
#include <map>
#include <memory>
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

// The mod plan: everything resolving the player's selections for one game,
// executable and disc gives. A plain value; `packages` points into the
// catalog of the manager that resolved it and is valid only while that
// catalog is neither rescanned nor replaced.
struct ModResolution {
  // A guarded write: the covered range must hold `expected` before the
  // write. A full write replaces the whole range with `replace`; a sparse
  // write (empty `replace`) writes only its fields.
  struct Write {
    struct Field {
      uint64_t offset = 0;  // from the write's address
      std::vector<uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;  // guest address (main_exe) or byte offset in the disc view
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::vector<Field> fields;
    std::string package_id;
    std::string feature_id;
  };
  // A disc range replaced by a verified payload.
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string payload_sha256;
    std::string stock_sha256;  // empty: the stock range is not checked
    std::string package_id;
    std::string feature_id;
  };
  // A whole disc rebuilt from the stock disc and a VCDIFF patch.
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package_id;
  };
  struct Plugin {
    std::string id;
    std::string package_id;
    std::string feature_id;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
    bool netplay_host_only = false;
  };
  struct Resource {
    std::string package_id;
    std::string feature_id;
    std::string resource_id;
    std::filesystem::path path;
    std::string format;  // verified media format, or empty
    std::string sha256;  // verified digest, or empty
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // null unless verified
  };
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

  bool ok = false;
  std::string fingerprint;  // 64 hex digits of the canonical text's SHA-256; empty unless ok
  std::vector<const ModPackage*> packages;  // dependency order
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  // The effective selections the plan was built from; filled only when ok.
  std::map<std::string, ModSelection> selections;
  std::vector<std::string> errors;
};

// The canonical plan text: one line per choice that changes what the game
// receives, byte for byte the same on every machine. Values and paths that
// hold a control byte, ':', '=' or '%' have those bytes written as %XX, so
// two different plans never share a text.
std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc);
// 64 lower-case hex digits of the SHA-256 of text.
std::string fingerprint_text(std::string_view text);
std::string fingerprint_bytes(const void* data, size_t size);
// Two lower-case hex digits per byte, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);
// "main_exe", "disc_raw", "disc_user".
const char* mod_target_name(ModPatchTarget target);
// The location text of one contested byte: "disc_raw:0x930-0x931".
std::string overlap_resource(ModPatchTarget target, uint64_t address);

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
