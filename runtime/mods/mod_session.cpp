// The mod runtime's session. Start-up reads the player's packages and
// selections into the session's package manager; no plan is resolved from
// them yet, so every commit installs the empty plan, activation has nothing
// to run and nothing is derived or patched.
#include <system_error>

#include "mods/mod_session.h"
#include "base/log.h"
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
