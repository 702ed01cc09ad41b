// The launcher table's edit and commit slots and the in-game menu's edits.
// An edit changes the live package manager, writes state.toml at once and
// resolves a fresh preview, so the rows always show what the selections
// would give; there is no pending set of changes and no undo. All of it
// runs under the runtime lock that the getters and the commit also take.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/launch_timing.h"
#include "mod_provider_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_provider.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

ModTextureInstallCheck s_texture_check = nullptr;

// Stands in for the host's checker: the folder must exist; what it holds
// is not looked at.
int folder_only_check(const char* folder, const char*, char* out_folder, size_t out_size, char* message,
                      size_t message_size) {
  std::string text = "No texture pack installed";
  int ok = 0;
  struct stat st{};
  if (folder && *folder) {
    if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
      text = "No texture pack installed - selected folder is missing.";
    } else {
      std::error_code ec;
      const fs::path absolute = fs::absolute(folder, ec);
      const std::string chosen = ec ? std::string(folder) : absolute.lexically_normal().string();
      if (out_folder && out_size) std::snprintf(out_folder, out_size, "%s", chosen.c_str());
      text = "Installed - " + chosen;
      ok = 1;
    }
  }
  if (message && message_size) std::snprintf(message, message_size, "%s", text.c_str());
  return ok;
}

// The edit procedure: the edit, then state.toml, then the preview. A change
// the manager took stays in memory when saving fails; the next successful
// save writes it, and the preview keeps its previous content meanwhile.
template <typename Edit>
int mutate(Edit&& edit) {
  RuntimeMods& m = state();
  Lock hold(m.lock);
  std::string why;
  if (!edit(m, why) || !m.manager.save_state(&why)) {
    m.error = why;
    return 0;
  }
  if (m.disc_path.empty())
    m.preview = ModResolution();
  else
    m.preview = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
  m.error.clear();
  return 1;
}

bool feature_enable_impl(RuntimeMods& m, const std::string& package, const std::string& feature, bool enabled,
                         std::string& why) {
  const ModPackage* p = m.manager.selected_package(package);
  const ModFeature* f = m.manager.selected_feature(package, feature);
  if (enabled && p && !texture_install_check(m, *p, feature, why, false)) {
    why = texture_refusal(*p, feature, why);
    return false;
  }
  if (f && f->legacy) return m.manager.set_enabled(package, enabled, &why);
  return m.manager.set_feature_enabled(package, feature, enabled, &why);
}

bool feature_set_option_impl(RuntimeMods& m, const std::string& package, const std::string& feature,
                             const std::string& option, const std::string& value, std::string& why) {
  const ModFeature* f = m.manager.selected_feature(package, feature);
  if (f && f->legacy) return m.manager.set_option(package, option, value, &why);
  const ModPackage* p = m.manager.selected_package(package);
  if (p && option == "replacements" && value == "true") {
    for (const ModResource& r : p->resources) {
      const std::string game = texture_check_game(m.game_id, *p, r);
      if (r.feature != feature || game.empty()) continue;
      std::string folder;
      if (!run_texture_install_check(m.manager.feature_resource_path(package, feature, r.id).string(), game,
                                     folder, why)) {
        why = texture_refusal(*p, feature, why);
        return false;
      }
    }
  }
  return m.manager.set_feature_option(package, feature, option, value, &why);
}

// The committed plan and the preview point into the catalog, which a
// rescan rebuilds and a removal shrinks: their packages are looked up
// again by id and version after such an edit, and one no longer installed
// drops out, so nothing reads a freed package record.
using PackageKeys = std::vector<std::pair<std::string, std::string>>;

PackageKeys package_keys(const ModResolution& plan) {
  PackageKeys keys;
  for (const ModPackage* p : plan.packages) keys.emplace_back(p->id, p->version);
  return keys;
}

void repoint(ModResolution& plan, const PackageKeys& keys, const ModCatalog& catalog) {
  plan.packages.clear();
  for (const auto& [id, version] : keys) {
    const auto package = catalog.find(id);
    if (package == catalog.end()) continue;
    const auto found = package->second.find(version);
    if (found != package->second.end()) plan.packages.push_back(&found->second);
  }
}

// Runs a catalog-changing edit with the plans' package pointers kept valid.
template <typename Edit>
bool keeping_plans(RuntimeMods& m, Edit&& edit) {
  const PackageKeys committed = package_keys(m.plan), shown = package_keys(m.preview);
  const bool ok = edit();
  repoint(m.plan, committed, m.manager.catalog);
  repoint(m.preview, shown, m.manager.catalog);
  return ok;
}

int run_commit(HostLaunchStage stage, const char* disc, bool local_session) {
  HostLaunchTimingScope timing(stage);
  const fs::path path = disc ? fs::path(disc) : fs::path();
  std::string message;
  // An empty progress callback: preparation during this commit reports
  // nothing and cannot be cancelled.
  const bool ok = local_session ? mod_runtime_prepare_for_launcher(path, &message, {})
                                : mod_runtime_commit_netplay_from_launcher(path, &message);
  RuntimeMods& m = state();
  Lock hold(m.lock);
  if (!ok) {
    m.error = message;
    return 0;
  }
  m.error.clear();
  timing.set_ok();
  return 1;
}

}  // namespace

std::map<std::string, TextureInstallStatus>& texture_install_status() {
  static std::map<std::string, TextureInstallStatus> status;
  return status;
}

bool run_texture_install_check(const std::string& path, const std::string& game_id, std::string& folder,
                               std::string& message) {
  char out_folder[4096] = {0};
  char text[1024] = {0};
  const ModTextureInstallCheck check = s_texture_check ? s_texture_check : folder_only_check;
  const bool ok = check(path.c_str(), game_id.c_str(), out_folder, sizeof out_folder, text, sizeof text) != 0;
  out_folder[sizeof out_folder - 1] = 0;
  text[sizeof text - 1] = 0;
  folder = out_folder;
  message = text;
  return ok;
}

// The shipped HD-textures package names no game on its "pack" folder (it
// targets every game): that folder is checked as a pack for the running
// game.
std::string texture_check_game(const std::string& game_id, const ModPackage& p, const ModResource& r) {
  if (!r.texture_game_id.empty()) return r.texture_game_id;
  if (r.id != "pack") return {};
  for (const ModPlugin& plugin : p.plugins)
    if (plugin.id == "psx.hd-textures" && plugin.feature == r.feature) return game_id;
  return {};
}

// The folder check of a texture-pack feature (before it is switched on,
// recheck off; at plan installation, recheck on); cached verdicts are used
// unless recheck asks for a fresh scan.
bool texture_install_check(RuntimeMods& m, const ModPackage& p, const std::string& feature, std::string& error,
                           bool recheck) {
  if (m.manager.feature_option_value(p.id, feature, "replacements") == "false") return true;
  for (const ModResource& r : p.resources) {
    const std::string game = texture_check_game(m.game_id, p, r);
    if (r.feature != feature || game.empty()) continue;
    const std::string path = m.manager.feature_resource_path(p.id, feature, r.id).string();
    const std::string key = game + "\n" + path;
    auto found = texture_install_status().find(key);
    if (found == texture_install_status().end() || recheck) {
      TextureInstallStatus verdict;
      std::string folder;
      verdict.ok = run_texture_install_check(path, game, folder, verdict.message);
      found = texture_install_status().insert_or_assign(key, std::move(verdict)).first;
    }
    if (!found->second.ok) {
      error = found->second.message;
      return false;
    }
  }
  return true;
}

std::string texture_refusal(const ModPackage& p, const std::string& feature, const std::string& message) {
  const ModFeature* f = find_feature(p, feature);
  const ModOption* o = find_option(p, feature, "replacements");
  const std::string name = f && !f->name.empty() ? f->name : feature;
  const std::string option = o && !o->label.empty() ? o->label : "replacements";
  return name + " needs a texture pack in its folder while \"" + option + "\" is on: " + message;
}

bool texture_pack_needed(RuntimeMods& m, const ModPackage& p, const ModResource& r) {
  return !texture_check_game(m.game_id, p, r).empty() &&
         m.manager.feature_option_value(p.id, r.feature, "replacements") != "false";
}

int provider_install(void*, const char* archive) {
  if (!archive) return 0;
  return mutate([&](RuntimeMods& m, std::string& why) {
    std::string id, version;
    return keeping_plans(m, [&] {
      return m.manager.install_archive(archive, &id, &version, &why) && m.manager.scan(&why) &&
             m.manager.select_version(id, version, &why);
    });
  });
}

int provider_remove(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return mutate([&](RuntimeMods& m, std::string& why) {
    return keeping_plans(m, [&] { return m.manager.remove_version(package, version, &why); });
  });
}

int provider_enable(void*, const char* package, int enabled) {
  if (!package) return 0;
  return mutate([&](RuntimeMods& m, std::string& why) { return m.manager.set_enabled(package, enabled != 0, &why); });
}

int provider_select(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return mutate([&](RuntimeMods& m, std::string& why) { return m.manager.select_version(package, version, &why); });
}

int provider_set_option(void*, const char* package, const char* option, const char* value) {
  if (!package || !option || !value) return 0;
  return mutate(
      [&](RuntimeMods& m, std::string& why) { return m.manager.set_option(package, option, value, &why); });
}

int provider_feature_enable(void*, const char* package, const char* feature, int enabled) {
  if (!package || !feature) return 0;
  return mutate(
      [&](RuntimeMods& m, std::string& why) { return feature_enable_impl(m, package, feature, enabled != 0, why); });
}

int provider_feature_set_option(void*, const char* package, const char* feature, const char* option,
                                const char* value) {
  if (!package || !feature || !option || !value) return 0;
  return mutate([&](RuntimeMods& m, std::string& why) {
    return feature_set_option_impl(m, package, feature, option, value, why);
  });
}

int provider_feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                                       const char* path) {
  if (!package || !feature || !resource || !path) return 0;
  return mutate([&](RuntimeMods& m, std::string& why) {
    std::string chosen = path;
    const ModPackage* p = m.manager.selected_package(package);
    if (p && !chosen.empty()) {
      for (const ModResource& r : p->resources) {
        const std::string game = texture_check_game(m.game_id, *p, r);
        if (r.feature != feature || r.id != resource || game.empty()) continue;
        texture_install_status().clear();
        if (m.manager.feature_option_value(package, feature, "replacements") == "false") continue;
        std::string folder;
        if (!run_texture_install_check(chosen, game, folder, why)) return false;
        chosen = folder;
      }
    }
    return m.manager.set_feature_resource_path(package, feature, resource, fs::path(chosen), &why);
  });
}

int provider_feature_set_quick(void*, const char* package, const char* feature, int visible) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  std::string why;
  if (!m.manager.set_quick_visible(package, feature, visible != 0, &why)) {
    m.error = why;
    return 0;
  }
  return 1;
}

int provider_commit(void*, const char* disc) { return run_commit(kHostLaunchProviderCommit, disc, true); }

int provider_commit_netplay(void*, const char* disc) {
  return run_commit(kHostLaunchProviderNetplayCommit, disc, false);
}

// The text is copied for the calling thread, so a later edit on another
// thread cannot change it under the caller.
const char* provider_error(void*) {
  thread_local std::string copy;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  copy = m.error;
  return copy.c_str();
}

}  // namespace TavrunV4

extern "C" {

int psx_mod_feature_enable(const char* package, const char* feature, int enabled) {
  return TavrunV4::provider_feature_enable(nullptr, package, feature, enabled);
}

int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
  return TavrunV4::provider_feature_set_option(nullptr, package, feature, option, value);
}

int psx_mod_save_selection(void) {
  TavrunV4::RuntimeMods& m = TavrunV4::state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) return 0;
  std::string why;
  if (!m.manager.save_state(&why)) {
    std::fprintf(stderr, "tavrun: mods: could not save state.toml: %s\n", why.c_str());
    return 0;
  }
  return 1;
}

void mod_runtime_set_texture_install_check(ModTextureInstallCheck check) {
  TavrunV4::RuntimeMods& m = TavrunV4::state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  TavrunV4::s_texture_check = check;
}

}  // extern "C"
