// The mod runtime's session. Start-up reads the player's packages and
// selections into the session's package manager; no plan is resolved from
// them yet, so every commit installs the empty plan, activation has nothing
// to run and nothing is derived or patched.
#include <set>
#include <system_error>

#include "mods/mod_session.h"
#include "base/log.h"
#include "config/toml_text.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace {

struct ModSession {
  bool initialized = false;
  bool committed = false;
  bool disc_patches = false;
  bool hide_hidden = false;
  bool netplay_negotiation = false;
  const char* (*mounted_path)(void) = nullptr;
  int (*mounted_index)(void) = nullptr;
  TavrunV4::ModPackageManager packages;
};
ModSession s_mods;

}  // namespace

namespace TavrunV4 {

bool mod_runtime_initialize(const fs::path& mods_dir, const std::string&, uint32_t, const fs::path&,
                            std::string* error) {
  // A missing folder is no error: a player who never installed a mod.
  ModPackageManager& m = s_mods.packages;
  m.set_root(mods_dir);
  std::string why;
  if (!m.scan(&why)) {
    if (error) *error = why;
    return false;
  }
  // A selections file that cannot be read has been set aside; the run goes
  // on from the defaults rather than without mods.
  if (!m.load_state(&why))
    psx_log_problem("tavrun: mods: %s", why.c_str());
  else if (!migrate_legacy_video_settings(m, mods_dir.parent_path() / "settings.toml", &why))
    psx_log_problem("tavrun: %s", why.c_str());
  for (const std::string& w : m.warnings) psx_log_problem("tavrun: mod manifest ignored: %s", w.c_str());
  if (error) error->clear();
  s_mods.initialized = true;
  return true;
}

void mod_runtime_set_hide_hidden_features(bool hide) { s_mods.hide_hidden = hide; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_mods.netplay_negotiation = on; }

bool mod_runtime_commit(const fs::path&, std::string* error, bool) {
  if (error) error->clear();
  s_mods.committed = true;
  return true;
}

std::string mod_runtime_session_plan_fp() { return {}; }

bool mod_runtime_savestate_scope(std::string* scope, std::string* error) {
  if (!s_mods.committed) {
    if (error) *error = "Save-state content plan has not been committed";
    return false;
  }
  if (scope) scope->clear();
  return true;
}

fs::path mod_runtime_effective_disc_path() { return {}; }
bool mod_runtime_netplay_view_active() { return false; }

// Reads the plugin ids a manifest declares: the "id" of every [[plugin]]
// table. A file that does not parse is an error of the audit.
static bool manifest_plugin_ids(const fs::path& file, std::set<std::string>& out, std::string& error) {
  try {
    const toml::value root = parse_toml_text(read_text_file(file), file.string());
    if (!root.is_table() || !root.contains("plugin")) return true;
    const toml::value& plugins = root.at("plugin");
    if (!plugins.is_array()) {
      error = "\"plugin\" must be an array of tables";
      return false;
    }
    for (const toml::value& p : plugins.as_array()) {
      if (!p.is_table() || !p.contains("id") || !p.at("id").is_string()) {
        error = "every [[plugin]] needs a string id";
        return false;
      }
      out.insert(p.at("id").as_string());
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      audit.errors.push_back(root.string() + ": not a directory");
      continue;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code fe;
      if (it->path().filename() != "manifest.toml" || !fs::is_regular_file(it->path(), fe)) continue;
      std::string why;
      if (manifest_plugin_ids(it->path(), declared, why)) audit.manifests++;
      else audit.errors.push_back(it->path().string() + ": " + why);
    }
    if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

}  // namespace TavrunV4

extern "C" {

void mod_runtime_activate_plugins(void) {}
const char* mod_runtime_activation_error(void) { return nullptr; }
void mod_runtime_enable_disc_patches(void) { s_mods.disc_patches = true; }

void mod_runtime_set_mounted_disc_resolver(const char* (*path_of_mounted)(void), int (*index_of_mounted)(void)) {
  s_mods.mounted_path = path_of_mounted;
  s_mods.mounted_index = index_of_mounted;
}

void mod_runtime_on_dispatch(uint32_t) {}

// The empty plan has no guarded writes.
int mod_runtime_observes_dispatch(void) { return 0; }

}  // extern "C"
