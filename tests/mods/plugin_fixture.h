// A committed plan held in the runtime's state without a mods folder: the
// tests name the plan's plugins, register their callbacks in the registry
// and activate. RAM comes from the booted core, so instruction hooks see
// the words the test stores.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "core/overrides.h"
#include "mod_plugins_internal.h"
#include "mods/mod_hooks.h"
#include "mods/mod_overrides.h"
#include "mods/mod_plugins.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "psx_mods.h"

namespace plugfix {

// What the callbacks saw, in call order.
inline std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

// The plugin whose callback runs, by id ("-" for none).
inline std::string running() {
  const TavrunV4::ModResolution::Plugin* p = TavrunV4::state().current_plugin;
  return p ? p->id : "-";
}

class PluginPlan : public testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    TavrunV4::mod_clear_plugins_for_tests();
    TavrunV4::function_override_plugins().clear();
    calls().clear();
    TavrunV4::RuntimeMods& m = TavrunV4::state();
    m.plan = TavrunV4::ModResolution();
    m.netplay_own_view = false;
    TavrunV4::reset_plugin_runtime();
    TavrunV4::plugin_tables().game_netplay.clear();
    TavrunV4::update_function_entry_count();
  }
  void TearDown() override {
    TavrunV4::RuntimeMods& m = TavrunV4::state();
    TavrunV4::reset_plugin_runtime();
    TavrunV4::plugin_tables().game_netplay.clear();
    TavrunV4::update_function_entry_count();
    m.plan = TavrunV4::ModResolution();
    m.initialized = false;
    m.netplay_own_view = false;
    m.error.clear();
    TavrunV4::mod_clear_plugins_for_tests();
    TavrunV4::function_override_plugins().clear();
  }
  // The plan: one plugin per id, of package "pkg" and a feature named
  // after the plugin.
  void plan(const std::vector<std::string>& ids) {
    TavrunV4::RuntimeMods& m = TavrunV4::state();
    m.initialized = true;
    m.plan = TavrunV4::ModResolution();
    m.plan.ok = true;
    for (const std::string& id : ids) m.plan.plugins.push_back({id, "pkg", "f-" + id});
  }
  TavrunV4::ModResolution::Plugin& plugin(size_t i) { return TavrunV4::state().plan.plugins.at(i); }
  // Activation with its console lines captured.
  std::string activate() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  }
  CPUState cpu_;
};

}  // namespace plugfix
