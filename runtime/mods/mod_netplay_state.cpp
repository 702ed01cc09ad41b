// The mod runtime's netplay-facing state (see mods/mod_netplay_state.h);
// clearing the mods for a session without them is mod_netplay_clear.cpp,
// apart because it reaches the execution core. Everything here runs on the
// emulation thread or before the session runs, from the launcher and
// netplay's commits.
#include "mods/mod_netplay_state.h"

#include "mod_runtime_internal.h"

namespace TavrunV4 {

namespace {

bool s_netplay_lobby_view = false;

}  // namespace

std::string& session_plan_fp() {
  static std::string fp;
  return fp;
}

void mod_runtime_set_session_plan_fp(std::string fingerprint) { session_plan_fp() = std::move(fingerprint); }
const std::string& mod_runtime_session_plan_fp() { return session_plan_fp(); }

void mod_runtime_set_netplay_lobby_view(bool on) { s_netplay_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return s_netplay_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { state().netplay_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return state().netplay_negotiation; }

bool mod_runtime_try_prepare_cached(const std::filesystem::path&) { return false; }

bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id) {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) return false;
  const ModPackage* p = m.manager.selected_package(package_id);
  if (!p) return false;
  for (const ModFeature& f : p->features)
    if (f.id == feature_id) return f.host_only;
  return false;
}

bool mod_runtime_netplay_input_active() {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.netplay_own_view || !m.plan.ok) return false;
  for (const ModResolution::Plugin& p : m.plan.plugins)
    if (p.netplay_input) return true;
  return false;
}

bool mod_runtime_netplay_view_active() {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  return m.netplay_own_view && m.plan.ok && !m.plan.plugins.empty();
}

}  // namespace TavrunV4
