// Effective option values, live option changes and the launcher's option
// questions.
#include "mods/mod_options.h"
#include "mods/mod_netplay_state.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "core/netplay_hooks.h"
#include "mod_plugins_internal.h"
#include "mods/mod_package_manager.h"

namespace TavrunV4 {

namespace {

using OptionChanged = int (*)(const char* option, const char* value);

// Values changed while the game runs, keyed by live_option_key. psx_mod_option_value looks here
// before the plan, while selected_value does not look here at all. The functions here that touch
// the map hold state().lock.
std::map<std::string, std::string>& live_option_values() {
  static std::map<std::string, std::string> values;
  return values;
}

std::map<std::string, OptionChanged>& option_changed_plugins() {
  static std::map<std::string, OptionChanged> callbacks;
  return callbacks;
}

std::set<std::string>& forced_vsync() {
  static std::set<std::string> features;
  return features;
}

// The 0x1f byte keeps the joined parts apart: without it, package "ab" with feature "c" and
// package "a" with feature "bc" would share a key. valid_id admits no such byte in an id.
std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option) {
  return package + '\x1f' + feature + '\x1f' + option;
}

// A failed finish_resolution clears ok and empties the plan's plugin list, so questions about the
// plan stop here first.
bool plan_usable(const RuntimeMods& m) { return m.initialized && m.plan.ok; }

bool of_feature(const ModResolution::Plugin& p, const char* package, const char* feature) {
  return p.package_id == package && p.feature_id == feature;
}

// Looks callbacks up by plugin id, so one plugin of the feature with a registered callback is
// enough. The caller holds the lock.
bool live_capable(const RuntimeMods& m, const char* package, const char* feature) {
  const auto& callbacks = option_changed_plugins();
  for (const ModResolution::Plugin& p : m.plan.plugins)
    if (of_feature(p, package, feature) && callbacks.count(p.id)) return true;
  return false;
}

// Copies whole or not at all: "on" needs 3 bytes, so a size of 2 returns 0 and leaves the buffer
// as it was. An empty value also returns 0.
int copy_value(const std::string& value, char* buffer, uint32_t size) {
  if (value.empty() || value.size() + 1 > size) return 0;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 1;
}

}  // namespace

void reset_live_option_overrides() {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  live_option_values().clear();
}

// Returns a copy, so the caller can walk the set after the lock is released.
std::set<std::string> vsync_forced_features() {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  return forced_vsync();
}

// Answers from the package's saved selection, so it needs no resolved plan and does not show a
// live change.
std::string selected_value(const ModPackage& package, const ModOption& option) {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  return effective_option_value(package, selection_or_fresh(m.manager.selections, package.id), option.feature,
                                option.id);
}

// disabled_by names an option of the same feature. An unknown name disables nothing, and only the
// exact text "true" counts. The check goes one step: whether the governing option is itself
// disabled is not asked.
bool option_is_disabled(const ModPackage& package, const ModOption& option) {
  if (option.disabled_by.empty()) return false;
  for (const ModOption& o : package.options)
    if (o.feature == option.feature && o.id == option.disabled_by) return selected_value(package, o) == "true";
  return false;
}

}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" {

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                         uint32_t size) {
  // Cleared before the other checks, so a caller that ignores a 0 result still reads an empty
  // string.
  if (buffer && size) buffer[0] = '\0';
  if (!package || !feature || !option || !buffer || size == 0) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!plan_usable(m)) return 0;
  const auto& live = live_option_values();
  // A live value ends the search even when it does not fit the buffer; the plan's older value is
  // not offered in its place.
  if (const auto it = live.find(live_option_key(package, feature, option)); it != live.end())
    return copy_value(it->second, buffer, size);
  return copy_value(m.manager.feature_option_value(m.plan, package, feature, option), buffer, size);
}

// Takes package and feature from the plugin whose callback is running, so it returns 0 when there
// is none. A null option is caught by psx_mod_option_value.
int psx_mod_current_option_value(const char* option, char* buffer, uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  const ModResolution::Plugin* p = state().current_plugin;
  if (!p) return 0;
  return psx_mod_option_value(p->package_id.c_str(), p->feature_id.c_str(), option, buffer, size);
}

// Asks the selections, not the plan: a feature can be selected while the plan failed to resolve.
int psx_mod_feature_selected(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  return m.initialized && m.manager.feature_enabled(package, feature) ? 1 : 0;
}

// Searches the plan's plugins only, so an enabled feature that contributes just writes or overlays
// answers 0.
int psx_mod_feature_active(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!plan_usable(m)) return 0;
  for (const ModResolution::Plugin& p : m.plan.plugins)
    if (of_feature(p, package, feature)) return 1;
  return 0;
}

// Keeps one callback per plugin id; registering again replaces the earlier one. The callback
// returns nonzero to accept a value.
int psx_mod_register_option_changed_plugin(const char* plugin, int (*callback)(const char*, const char*)) {
  if (!plugin || !*plugin || !callback) return 0;
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  option_changed_plugins()[plugin] = callback;
  return 1;
}

int psx_mod_option_live_capable(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  return plan_usable(m) && live_capable(m, package, feature) ? 1 : 0;
}

// Requires all plugins of the feature to be host-only: with two plugins, one of them host-only,
// the answer is 0. A feature without plugins in the plan also gives 0.
int psx_mod_option_live_host_only(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!plan_usable(m)) return 0;
  bool any = false;
  for (const ModResolution::Plugin& p : m.plan.plugins) {
    if (!of_feature(p, package, feature)) continue;
    if (!p.netplay_host_only) return 0;
    any = true;
  }
  return any ? 1 : 0;
}

// Returns 1 when a callback accepted the value, 0 when it was refused or could not be offered, and
// -1 when a netplay session forbids the change because the feature is not host-only.
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (psx_netplay_active() && !mod_runtime_feature_host_only(package, feature)) return -1;
  if (!plan_usable(m) || m.plan.plugins.empty() || !live_capable(m, package, feature)) return 0;
  auto& live = live_option_values();
  const std::string key = live_option_key(package, feature, option);
  const auto old = live.find(key);
  // Remembers whether an override existed, not just its text. Putting back an empty string where
  // there was none would hide the plan's value from psx_mod_option_value.
  const bool had = old != live.end();
  const std::string previous = had ? old->second : std::string();
  // Stored before the callbacks run, so a plugin that reads the option from inside its callback
  // gets the new value.
  live[key] = value;
  const auto& callbacks = option_changed_plugins();
  bool accepted = false;
  for (const ModResolution::Plugin& p : m.plan.plugins) {
    if (!of_feature(p, package, feature) || mod_plugin_disabled(&p)) continue;
    const auto cb = callbacks.find(p.id);
    if (cb == callbacks.end()) continue;
    // Stays 0 if the callback does not finish, which then counts as a refusal.
    int result = 0;
    run_plugin_callback(PluginCall{&p, nullptr, nullptr, "option change", false, nullptr},
                        [&] { result = cb->second(option, value); });
    // The loop goes on after an acceptance so that the feature's other plugins hear of the change
    // too. One acceptance keeps the value even if the others refuse it.
    accepted = accepted || result != 0;
  }
  if (accepted) return 1;
  if (had) live[key] = previous;
  else live.erase(key);
  return 0;
}

void mod_runtime_note_vsync_forced_off(void) {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  const ModResolution::Plugin* p = m.current_plugin;
  if (!p || p->package_id.empty() || p->feature_id.empty()) return;
  const std::string text = p->package_id + "/" + p->feature_id;
  // The insert fails for a feature already noted, so the message below appears once however often
  // a plugin reports. A feature that declares vsync_off is still noted, but without a message.
  if (!forced_vsync().insert(text).second) return;
  if (const ModPackage* package = m.manager.selected_package(p->package_id))
    for (const ModFeature& f : package->features)
      if (f.id == p->feature_id && f.vsync_off) return;
  std::printf(
      "tavrun: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; the launcher "
      "can show that only from now on, not before the first session\n",
      text.c_str());
  std::fflush(stdout);
}

}  // extern "C"
