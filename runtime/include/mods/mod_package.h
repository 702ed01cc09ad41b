// The mod package model: one installed version of a package as its
// manifest.toml describes it, the player's choices about a package, the id
// rule, the option value rules and the small lookups every reader of the
// model shares. All records are plain values; cross-references are by id
// text, resolved on demand with the lookups below.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TavrunV4 {

enum class ModChannel : uint32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : uint32_t { bundled = 0, installed = 1 };
enum class ModOptionType : uint32_t { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModValueEncoding : uint32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : uint32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModPatchTarget : uint32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModConstraintKind : uint32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : uint32_t { nondecreasing = 0, nonincreasing = 1 };

// Option id to required value text; a record holding conditions applies
// only while every pair holds (byte-wise ordered, as every map here).
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
  std::string name;
  std::string url;
};

struct ModTarget {
  std::string game_id;
  std::string exe_sha256;   // empty: any executable
  std::string disc_sha256;  // empty: any disc
};

// A [[dependency]] entry: the version requirement text is kept as written.
struct ModRequirement {
  std::string id;
  std::string version = "*";
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;
  bool default_enabled = false;
  bool hidden = false;
  // The implicit feature of a manifest without [[feature]] entries: it
  // follows the package switch instead of a feature choice.
  bool legacy = false;
  bool quick = false;
  bool host_only = false;
  bool vsync_off = false;
};

struct ModChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;  // integers in canonical decimal form
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  bool slider = false;
  bool allow_wheel = false;
  int64_t display_divisor = 1;
  std::vector<ModChoice> choices;
  std::string disabled_by;
};

struct ModResource {
  std::string feature;
  ModConditions when;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string texture_game_id;
  std::string format = "file";
  bool required = false;
  uint64_t size = 0;   // verified media: exact byte count
  std::string sha256;  // verified media: 64 lowercase hex digits
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;  // package-relative, empty when none
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;
  std::string requires_value;
};

// A [[requirement]] entry: a feature of this package needs a feature of
// another package.
struct ModFeatureRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  ModConditions when;
};

struct ModPatchField {
  uint64_t offset = 0;
  std::vector<uint8_t> replace;  // literal field
  std::string option;            // dynamic field
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  uint64_t address = 0;  // guest address (main_exe) or byte offset (disc)
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  uint64_t replace_from_offset = 0;
  int64_t addend = 0;
  bool omit_when_default = false;
  std::string when_option;  // the condition whose option id sorts first
  std::string when_value;
  ModConditions when;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;
};

struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  uint64_t offset = 0;
  std::filesystem::path file;  // file overlay: inside the package folder
  std::string resource;        // resource overlay: a verified resource
  uint64_t resource_offset = 0;
  std::string sha256;           // payload
  std::string expected_sha256;  // the stock bytes replaced; may be empty
  uint64_t size = 0;
  ModConditions when;
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_id;
  bool when_feature_enabled = true;
  int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  ModConditions when;
  int64_t order = 0;
  bool local_view = false;
  bool input = false;
  bool host_output = false;
  bool host_only = false;
};

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  uint64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  ModConditions when;
};

struct ModPackage {
  uint32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare;
  std::string save_compatibility = "shared";
  ModChannel channel = ModChannel::stable;
  ModPackageOrigin origin = ModPackageOrigin::installed;
  std::filesystem::path root;  // the folder holding manifest.toml
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

// The player's choices about one feature. While enabled_set is false the
// manifest's default_enabled applies and enabled is ignored.
struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_set = false;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> resources;  // resource id to UTF-8 path
  bool operator==(const ModFeatureSelection&) const = default;
};

// The player's choices about one package. enabled and values serve only a
// package whose one feature is the implicit "legacy" one; an empty version
// means the newest installed one.
struct ModSelection {
  bool enabled = false;
  std::string version;
  std::map<std::string, std::string> values;
  std::map<std::string, ModFeatureSelection> features;
  bool operator==(const ModSelection&) const = default;
};

// package id -> version text -> package
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// 1 to 96 of a-z 0-9 - . _, neither first nor last a dot.
bool valid_id(std::string_view id);
// A package version as the store accepts it: a valid semantic version whose
// pre-release holds only [0-9A-Za-z.+-], since the version names a folder.
bool valid_package_version(std::string_view version);
// Exactly 64 of 0-9 a-f.
bool is_lower_sha256(std::string_view text);

// "stable", "experimental", "developer" (exact); the output is untouched
// on false.
bool mod_channel_from_name(std::string_view name, ModChannel& out);
const char* mod_channel_name(ModChannel channel);

const ModFeature* find_feature(const ModPackage& p, std::string_view feature);
const ModOption* find_option(const ModPackage& p, std::string_view feature, std::string_view option);
const ModResource* find_resource(const ModPackage& p, std::string_view feature, std::string_view resource);

// Reads a whole file of at most 0x10000000 bytes. error (may be null):
// "cannot open <path>", "archive is too large", "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);

// A safe package-relative path: 1 to 512 bytes, no leading separator, no
// drive, and after lexical normalisation ('/' and '\' both separate) no
// empty, "." or ".." element. normalised (may be null) receives the
// normalised path with '/' separators.
bool safe_archive_name(std::string_view text, std::string* normalised = nullptr);
// A safe package-relative path that also stays inside root once links are
// followed; out (may be null) receives root joined with the path.
bool package_path_inside(const std::filesystem::path& root, std::string_view relative, std::filesystem::path* out);
// Whether path, with links followed, lies inside folder (or is it).
bool path_stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Option values are text in every layer; these decide whether a text is a
// value of an option.
bool valid_option_value(const ModOption& option, std::string_view value);
// The canonical decimal form of a signed 64-bit integer; value is stored
// whenever the text converts.
bool parse_canonical_int64(std::string_view text, int64_t& value);
// Whether every value of the integer option plus addend fits the encoding.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);
// Hex digits two per byte, white space and '_' ignored; no 0x prefix. An
// empty text gives true and no bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out);

// Removes the developer-channel features and every entry they own; true
// when a feature remains.
bool strip_developer_features(ModPackage& p);

}  // namespace TavrunV4
