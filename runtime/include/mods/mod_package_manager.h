// The package store of the mod system: the mods root with its "bundled" and
// "installed" roots, the catalog of every installed package version, the
// player's selections with the quick-menu flags and shared-source bindings
// (kept in state.toml), the archive installer and the one-time migration of
// legacy settings. A plain value with no locking of its own: a caller that
// shares one manager between threads serialises every call. Operations that
// can fail return false and write a short text into the optional error
// out-parameter; nothing is thrown to the caller.
//
// Layout under the mods root:
//   bundled/<id>/<version>/manifest.toml    ships with the game, never removed
//   installed/<id>/<version>/manifest.toml  installed from archives
//   .staging/install-<pid>-<serial>/        extraction folders of installs
//   packages/<id>/<version>/                the legacy root, migrated once
//   state.toml                              the player's selections
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

namespace TavrunV4 {

class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root = {});

  // Parses and checks one manifest.toml into p (reset first). False with
  // "<manifest path>: <message>".
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& p, std::string* error);

  // Store.
  void set_root(std::filesystem::path root);
  std::filesystem::path installed_root() const;
  bool scan(std::string* error);
  bool scan_root(const std::filesystem::path& store_root, ModPackageOrigin origin, std::string* error);
  void migrate_legacy_root();
  bool remove_version(const std::string& id, const std::string& version, std::string* error);
  bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version, std::string* error);

  // Selection queries (unknown ids answer false, null or empty text).
  const ModPackage* selected_package(const std::string& id) const;
  const ModFeature* selected_feature(const std::string& id, const std::string& feature) const;
  bool feature_enabled(const std::string& id, const std::string& feature) const;
  bool feature_implicitly_enabled(const std::string& id, const std::string& feature) const;
  bool quick_visible(const std::string& id, const std::string& feature) const;
  bool feature_resource_active(const std::string& id, const std::string& feature, const std::string& resource) const;
  std::string feature_option_value(const std::string& id, const std::string& feature, const std::string& option) const;
  // The same from the effective selections a plan recorded.
  std::string feature_option_value(const ModResolution& plan, const std::string& id, const std::string& feature,
                                   const std::string& option) const;
  std::vector<std::string> dormant_selections() const;

  // Selection setters: a failed setter leaves the selections as they were.
  bool set_enabled(const std::string& id, bool enabled, std::string* error);
  bool select_version(const std::string& id, const std::string& version, std::string* error);
  bool set_option(const std::string& id, const std::string& option, const std::string& value, std::string* error);
  bool set_feature_enabled(const std::string& id, const std::string& feature, bool enabled, std::string* error);
  bool set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                          const std::string& value, std::string* error);
  bool set_feature_resource_path(const std::string& id, const std::string& feature, const std::string& resource,
                                 const std::filesystem::path& path, std::string* error);
  // Also saves state.toml; the flag is rolled back when that fails.
  bool set_quick_visible(const std::string& id, const std::string& feature, bool visible, std::string* error);
  // A default path media preparation generated for a resource, relative to
  // the mods root; never written to state.toml.
  bool set_generated_feature_resource_default(const std::string& id, const std::string& feature,
                                              const std::string& resource, const std::filesystem::path& path,
                                              std::string* error);

  // Feature resources: the player's path, else the package's own default,
  // else the generated default; shared sources bind one path for every
  // package that names the source. Empty when nothing applies.
  std::filesystem::path feature_resource_path(const std::string& id, const std::string& feature,
                                              const std::string& resource) const;
  // The generated default below the mods root, or empty.
  std::filesystem::path generated_resource_default(const std::string& id, const std::string& feature,
                                                   const std::string& resource) const;

  // The mod plan for one game, executable and disc (digests as hex text).
  // preview leaves out the resources and resource overlays of packages that
  // name a media preparer (their media may not exist yet).
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool preview) const;

  // Runs the media preparers of the enabled features of every package that
  // targets game_id and names one, and records their outputs as the
  // player's paths (not saved). A failure leaves the selections unchanged.
  bool prepare_resources(const std::string& game_id, const std::filesystem::path& source_path,
                         const std::filesystem::path& imports_dir, std::string* error, bool use_secondary,
                         const std::function<bool(float, const std::string&)>& progress);

  // The selections file.
  bool save_state(std::string* error) const;
  bool load_state(std::string* error);

  // The stored selections plus every feature that [[requirement]] entries
  // of enabled features switch on, transitively. The stored selections are
  // not changed.
  std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                           std::vector<ModResolution::Diagnostic>* diagnostics,
                                                           std::vector<std::string>* errors) const;

  using ResourceKey = std::tuple<std::string, std::string, std::string>;  // package, feature, resource
  std::map<ResourceKey, std::filesystem::path> generated_resource_defaults;
  std::filesystem::path root;
  bool allow_developer_features = false;
  std::vector<std::string> warnings;
  ModCatalog catalog;
  std::map<std::string, ModSelection> selections;
  std::map<std::string, bool> quick_flags;  // "<package id>/<feature id>"
  std::map<std::string, std::filesystem::path> shared_sources;
};

// The package's selection, or a fresh one when it has none.
const ModSelection& selection_or_fresh(const std::map<std::string, ModSelection>& selections, const std::string& id);
// The version a selection designates: its pinned version exactly, else the
// newest installed one (ties keep the first in text order); null when none.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& id, const ModSelection& sel);
// The selection's value for the option, else its default, else "".
std::string effective_option_value(const ModPackage& p, const ModSelection& sel, std::string_view feature,
                                   std::string_view option);
bool conditions_match(const ModPackage& p, const ModSelection& sel, std::string_view feature,
                      const ModConditions& when);
// Switches on, inside one package, what a feature needs through its
// requires_feature constraints (and sets their required option values).
bool apply_feature_requirements(const ModPackage& p, ModSelection& sel, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);

// The path of one resource under a selection: the player's choice, else the
// package's own default (only while it stays inside the package folder),
// else fallback. Resources of the implicit feature have none; a stored path
// that is not UTF-8 counts as none.
std::filesystem::path effective_resource_path(const ModPackage& p, const ModSelection& sel, const std::string& feature,
                                              const std::string& resource, const std::filesystem::path& fallback);
// A package's own default of a resource, or empty when it is missing, of
// the wrong kind or leads out of the package folder.
std::filesystem::path package_default_path(const ModPackage& p, const ModResource& r);

// Carries the legacy [video] and [audio] keys of settings.toml over into
// feature states of the built-in packages once, then saves state.toml.
// Never writes settings.toml.
bool migrate_legacy_video_settings(ModPackageManager& manager, const std::filesystem::path& settings_toml,
                                   std::string* error);

// The line (from 1) of the "enabled" key of a feature's [[feature]] entry
// in the text of a state.toml; 0 when the file has no such entry.
int mod_state_feature_line(const std::string& state_toml, const std::string& package, const std::string& feature);

// How save_state publishes state.toml (the atomic-write path); tests put a
// writer in its place that stops before the rename. Null restores it.
using ModStateWriter = bool (*)(const std::filesystem::path& target, const std::string& text, std::string* error);
void mod_state_file_set_writer(ModStateWriter writer);

}  // namespace TavrunV4
