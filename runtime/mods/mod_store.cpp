// The package store: the catalog rebuilt from the "bundled" and "installed"
// roots, the one-time move of the legacy "packages" root, the removal of an
// installed version and the defaults media preparation generates.
#include <algorithm>
#include <system_error>

#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// The directories of a listing in name order (links to directories count;
// the link's own name is the one used). False with the system's message
// when the listing cannot be opened or read.
bool list_directories(const fs::path& dir, std::vector<fs::directory_entry>& out, std::error_code& ec) {
  out.clear();
  fs::directory_iterator it(dir, ec), end;
  // A failed step sets ec and ends the loop; out then keeps what was gathered so far, unsorted.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Has an error code of its own, so an entry whose type cannot be read is left out without
    // failing the listing.
    if (it->is_directory(type_ec)) out.push_back(*it);
  }
  if (ec) return false;
  // The system gives directory entries in no fixed order; sorting makes scans and their warnings
  // come out the same each time.
  std::sort(out.begin(), out.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  return true;
}

// Does not follow links, so a dangling link counts as existing; a path that cannot be examined
// counts as absent.
bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path r) : root(std::move(r)) {}

// Drops what belonged to the old root but reads nothing from the new one; scan and load_state have
// to be called for that.
void ModPackageManager::set_root(fs::path r) {
  root = std::move(r);
  catalog.clear();
  selections.clear();
  shared_sources.clear();
  generated_resource_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// Rebuilds the catalog from disk. Problems with single packages go to warnings; false means that a
// store root or a package folder could not be listed, and the catalog may then be partly filled.
bool ModPackageManager::scan(std::string* error) {
  catalog.clear();
  warnings.clear();
  // An installation that crashed leaves its staging folder behind; each
  // installation makes a folder of its own name, so any left now is stale.
  std::error_code ec;
  const fs::path staging = root / ".staging";
  if (fs::is_directory(staging, ec)) {
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
      // Only names that begin with "install-" are removed; anything else in the staging folder
      // stays.
      if (it->path().filename().string().rfind("install-", 0) != 0) continue;
      std::error_code rm;
      fs::remove_all(it->path(), rm);
      if (rm)
        warnings.push_back(it->path().string() + ": could not remove stale install staging folder: " + rm.message());
    }
  }
  // Has to run before the installed root is scanned, so that the packages it moves are in the
  // catalog after this same scan.
  migrate_legacy_root();
  if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
  return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

// Expects <id>/<version>/manifest.toml below the root. One bad package costs a warning and is
// skipped, and the others still load.
bool ModPackageManager::scan_root(const fs::path& store_root, ModPackageOrigin origin, std::string* error) {
  std::error_code ec;
  const fs::file_status st = fs::status(store_root, ec);
  // A store root that does not exist is an empty store, not an error.
  if (ec || !fs::exists(st)) return true;
  auto fail = [&] {
    if (error) *error = "cannot scan packages: " + ec.message();
    return false;
  };
  std::vector<fs::directory_entry> ids, versions;
  if (!list_directories(store_root, ids, ec)) return fail();
  for (const fs::directory_entry& id_dir : ids) {
    if (!list_directories(id_dir.path(), versions, ec)) return fail();
    for (const fs::directory_entry& version_dir : versions) {
      const fs::path manifest = version_dir.path() / "manifest.toml";
      if (!exists_quiet(manifest)) continue;
      ModPackage p;
      std::string why;
      if (!read_manifest(manifest, p, &why)) {
        warnings.push_back(why);
        continue;
      }
      // The folder names must repeat the manifest's identity: demo/1.0 holding a manifest for
      // version 1.1 is skipped with a warning.
      if (id_dir.path().filename().string() != p.id || version_dir.path().filename().string() != p.version) {
        warnings.push_back(manifest.string() + ": package path does not match manifest id/version");
        continue;
      }
      // With developer features off, a package for which stripping returns false is left out
      // without a warning.
      if (!allow_developer_features && !strip_developer_features(p)) continue;
      p.origin = origin;
      const std::string id = p.id, version = p.version;
      // A version found in both roots ends up as the installed one, since scan reads that root
      // second and the entry is replaced.
      catalog[id][version] = std::move(p);
    }
  }
  return true;
}

// Moves each packages/<id>/<version> folder to the installed root. Failures do not stop the scan:
// they are counted, and one warning sums them up.
void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages";
  std::error_code ec;
  if (!fs::is_directory(legacy, ec) || ec) return;
  size_t failed = 0;
  bool listed = true;
  std::vector<fs::directory_entry> ids, versions;
  // When the listing breaks off, the ids gathered so far are still moved, but the legacy folder is
  // then kept.
  if (!list_directories(legacy, ids, ec)) listed = false;
  for (const fs::directory_entry& id_dir : ids) {
    if (!list_directories(id_dir.path(), versions, ec)) {
      listed = false;
      continue;
    }
    const fs::path id = id_dir.path().filename();
    for (const fs::directory_entry& version_dir : versions) {
      const fs::path version = version_dir.path().filename();
      const fs::path dest = installed_root() / id / version;
      std::error_code rm;
      // A version the new stores already have wins, and the legacy copy is deleted.
      if (exists_quiet(root / "bundled" / id / version) || exists_quiet(dest)) {
        fs::remove_all(version_dir.path(), rm);
        continue;
      }
      std::error_code mk;
      // Only the parent is made; the rename creates the version folder itself.
      fs::create_directories(dest.parent_path(), mk);
      if (mk) {
        ++failed;
        continue;
      }
      std::error_code mv;
      // A rename cannot cross file systems, so a failure here falls back to a copy, and the source
      // is deleted only once that copy has succeeded.
      fs::rename(version_dir.path(), dest, mv);
      if (!mv) continue;
      std::error_code cp;
      fs::copy(version_dir.path(), dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, cp);
      if (cp) {
        ++failed;
        continue;
      }
      fs::remove_all(version_dir.path(), rm);
    }
  }
  // Removes the whole legacy folder, so it needs proof that nothing is left to move: each listing
  // was read to its end and no version failed.
  if (failed == 0 && listed) {
    std::error_code rm;
    fs::remove_all(legacy, rm);
    return;
  }
  warnings.push_back(legacy.string() + ": could not migrate " + std::to_string(failed) + " package version(s) to " +
                     installed_root().string() + "; the old catalog was left in place");
}

// All refusals come before the disk is touched, and the catalog changes only after the files are
// gone.
bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  std::vector<ModResolution::ImplicitFeature> implicit;
  // Includes the features other packages switch on, so a package the player never enabled can
  // still count as active.
  const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
  auto selection_of = [&](const std::string& pkg) -> const ModSelection& { return selection_or_fresh(effective, pkg); };
  const ModPackage* active = find_selected(catalog, id, selection_of(id));
  // Only the selected version with an enabled feature is protected here; an unselected one goes on
  // to the dependency check.
  if (active && active->version == version && has_enabled_feature(*active, selection_of(id))) {
    // When another feature pulled this package in, the message names that feature, which is what
    // the player has to turn off.
    for (const ModResolution::ImplicitFeature& f : implicit)
      if (f.package_id == id)
        return fail("cannot remove a version required by " + f.required_by_package_id + "/" + f.required_by_feature_id);
    return fail("cannot remove an active package version");
  }
  for (const auto& [other, versions] : catalog) {
    if (other == id) continue;
    const ModPackage* p = find_selected(catalog, other, selection_of(other));
    if (!p || !has_enabled_feature(*p, selection_of(other))) continue;
    // Refuses any version that satisfies the requirement of an enabled package, even when another
    // installed version would satisfy it as well.
    for (const ModRequirement& d : p->dependencies)
      if (d.id == id && version_satisfies(version, d.version))
        return fail("cannot remove a version required by " + other);
  }
  const auto pkg = catalog.find(id);
  if (pkg == catalog.end() || pkg->second.find(version) == pkg->second.end())
    return fail("package version is not installed");
  const ModPackage& record = pkg->second.at(version);
  if (record.origin == ModPackageOrigin::bundled)
    return fail("cannot remove a bundled package; it ships with the game");
  // A version folder that is a link goes as a link; any other must lie in
  // the store once links are followed, so a removal never reaches beyond it.
  std::error_code ec;
  if (fs::is_symlink(record.root, ec)) {
    fs::remove(record.root, ec);
  } else {
    // Measured against the installed root, with the check made before remove_all, which deletes
    // everything below the folder.
    if (!path_stays_inside(installed_root(), record.root))
      return fail("cannot remove package version: the package folder lies outside " + installed_root().string());
    fs::remove_all(record.root, ec);
  }
  // On an error the catalog entry stays, so the version is still listed and the removal can be
  // tried again.
  if (ec) return fail("cannot remove package version: " + ec.message());
  // The reference record points into this map, so the erase has to come after its last use.
  pkg->second.erase(version);
  // An id without versions is dropped, so each id left by a removal has a version.
  if (pkg->second.empty()) catalog.erase(pkg);
  return true;
}

// Records a default for a resource that the selected version of the package declares; a later call
// for the same package, feature and resource replaces it. set_root clears these defaults, so they
// have to be set again afterwards.
bool ModPackageManager::set_generated_feature_resource_default(const std::string& id, const std::string& feature,
                                                               const std::string& resource, const fs::path& path,
                                                               std::string* error) {
  const ModPackage* p = selected_package(id);
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  // Relative to the mods root and held to the safe package-path rule, so a
  // generated default cannot name a file outside the mods folder.
  std::string norm;
  // A resource with a shared source is refused. The name check fills norm, which the containment
  // test after it uses, so the order of the two matters.
  if (!r || !r->shared_source.empty() || path.empty() || path.is_absolute() ||
      !safe_archive_name(path.string(), &norm) || !path_stays_inside(root, root / norm)) {
    if (error) *error = "invalid generated resource default";
    return false;
  }
  // Stores the normalized path, still relative to the mods root, not the text the caller passed.
  generated_resource_defaults[{id, feature, resource}] = fs::path(norm);
  return true;
}

}  // namespace TavrunV4
