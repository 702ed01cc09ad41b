// Clearing every mod from the runtime for a netplay session played without
// mods (see mods/mod_netplay_state.h).
#include "base/log.h"
#include "core/overrides.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_state.h"
#include "mods/mod_registry.h"

namespace TavrunV4 {

bool mod_runtime_clear_for_netplay(std::string* error) {
  mod_reset_plugin_sessions();
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) {
    if (error) error->clear();
    return true;
  }
  clear_disc_content(m);
  // An installed empty plan is not ok: nothing arms, the entry finds no
  // write and a state load applies none.
  m.plan = ModResolution();
  m.plan_installed = true;
  m.preview = ModResolution();
  m.raw_write_index.clear();
  m.user_write_index.clear();
  m.raw_overlay_index.clear();
  m.user_overlay_index.clear();
  m.effective_disc_path.clear();
  m.exe_writes_applied = m.exe_plan_rejected = false;
  m.disc_patches_enabled = m.disc_plan_rejected = false;
  m.netplay_own_view = false;
  m.error.clear();
  func_override_reset_package_armed();
  if (error) error->clear();
  psx_log_progress("tavrun: mods cleared for netplay (vanilla session)");
  return true;
}

}  // namespace TavrunV4
