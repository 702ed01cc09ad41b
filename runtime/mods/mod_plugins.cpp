// Plugin activation at every session start and the hook tables it builds.
#include "mods/mod_plugins.h"
#include "mods/mod_immediates.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "base/launch_timing.h"
#include "core/netplay_hooks.h"
#include "core/overrides.h"
#include "core/ram_geometry.h"
#include "devices/spu.h"
#include "gpu/widescreen.h"
#include "mod_plugins_internal.h"
#include "mods/mod_overrides.h"
#include "mods/mod_session.h"
#include "psx_mods.h"

namespace TavrunV4 {

namespace {

// Made once and never destroyed: nothing of this file runs at exit, so the
// programs that link the package modules alone never pull it in.
std::string& override_activation_error() {
  // The string is reached through a function-local static, so it is built on first use and callers
  // in other translation units' start-up code never meet an unconstructed object.
  static std::string* text = new std::string;
  return *text;
}

template <typename Row>
void sort_by_address(std::vector<Row>& rows) {
  // Stability matters: rows sharing an address keep the order they were pushed in, which is plan
  // order and then registration order. Rows A at 0x100, B at 0x80 and C at 0x100 come out as B, A,
  // C. The binary search in rows_at needs this ascending order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
}

void publish_counts() {
  const PluginTables& t = plugin_tables();
  update_function_entry_count();
  g_psx_mod_guest_functions = static_cast<int>(t.guest_functions.size());
  g_psx_mod_instruction_hooks = static_cast<int>(t.instruction_hooks.size());
}

// Drops the core's armed state and the registry's armed flags together, so the two cannot
// disagree; the registered overrides themselves stay for a later activation.
void disarm_overrides() {
  func_override_reset_package_armed();
  for (FunctionOverridePlugin& r : function_override_plugins()) r.armed = false;
}

// Step 8: every registered override whose plugin the plan activates goes to
// the execution core; false (with the error text stored) on a failure.
bool arm_overrides(RuntimeMods& m) {
  for (FunctionOverridePlugin& r : function_override_plugins()) {
    const ModResolution::Plugin* plugin = nullptr;
    for (const ModResolution::Plugin& p : m.plan.plugins)
      if (p.id == r.plugin_id) {
        plugin = &p;
        break;
      }
    // An override whose plugin is not in the plan is skipped without an error.
    if (!plugin) continue;
    // Stays at this value when netplay_own_view is set, so the first matching override then takes
    // the failure path below instead of being armed.
    int code = FUNC_OVERRIDE_INVALID;
    if (!m.netplay_own_view)
      code = func_override_add_package_scoped(r.name.c_str(), r.address, r.callback,
                                              r.guard_count ? r.guard_words : nullptr,
                                              static_cast<int>(r.guard_count), r.cycles, invoke_package_override,
                                              plugin);
    if (code == FUNC_OVERRIDE_ADDED) {
      r.armed = true;
      continue;
    }
    // Kept in two places: the activation error getter reads this string, while m.error carries the
    // same text in the runtime state.
    override_activation_error() =
        "Cannot arm function override " + r.name + " (registration error " + std::to_string(code) + ")";
    m.error = override_activation_error();
    m.plan.ok = false;
    // Arming is all or nothing: overrides added by earlier turns of the loop are taken back when a
    // later one fails.
    disarm_overrides();
    clear_function_entry_hooks();
    return false;
  }
  return true;
}

void clear_hud_draw() {
  if (const ModPluginHost* h = plugin_host(); h && h->clear_hud_draw) h->clear_hud_draw();
}

void shut_hd_textures() {
  if (const ModPluginHost* h = plugin_host(); h && h->hd_textures_shutdown) h->hd_textures_shutdown();
}

// Initialized during static start-up, which stores the reset function in the global pointer; code
// that holds only the pointer can then reach it.
const bool s_reset_installed = [] {
  g_mod_plugin_runtime_reset = reset_plugin_runtime;
  return true;
}();

}  // namespace

void clear_function_entry_hooks() {
  // The overlay goes first, so the SPU has no mixer to call by the time its hook list is emptied.
  // The disabled set and the game_netplay table are left alone here.
  spu_set_pcm_overlay(nullptr);
  PluginTables& t = plugin_tables();
  t.pcm_hooks.clear();
  t.entry_hooks.clear();
  t.guest_functions.clear();
  t.instruction_hooks.clear();
  publish_counts();
}

// Appends to the tables without clearing them, so they must be empty on entry or hooks would run
// twice. Each row keeps a pointer into m.plan.plugins, which therefore must not be reallocated or
// replaced while the rows exist.
void build_function_entry_hooks(RuntimeMods& m) {
  PluginTables& t = plugin_tables();
  for (const ModResolution::Plugin& p : m.plan.plugins) {
    // A plugin whose activation callback threw is in this set by now and contributes no rows.
    if (t.disabled.count(&p)) continue;
    // Masking drops the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000, so one row
    // matches a call through either segment.
    for (const ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
      t.entry_hooks.push_back({h.address & kSegmentMask, h.entry, h.filter, &p});
  }
  sort_by_address(t.entry_hooks);
  update_function_entry_count();

  for (const ModResolution::Plugin& p : m.plan.plugins) {
    if (t.disabled.count(&p)) continue;
    for (const ModFunctionEntryHook& h : mod_guest_functions(p.id))
      t.guest_functions.push_back({h.address, h.entry, nullptr, &p});
  }
  sort_by_address(t.guest_functions);
  g_psx_mod_guest_functions = static_cast<int>(t.guest_functions.size());

  for (const ModResolution::Plugin& p : m.plan.plugins) {
    if (t.disabled.count(&p)) continue;
    for (const ModInstructionHook& h : mod_instruction_hooks(p.id))
      t.instruction_hooks.push_back({h.address, h.instruction, h.on_instruction, &p, h.on_memory_address});
  }
  sort_by_address(t.instruction_hooks);
  g_psx_mod_instruction_hooks = static_cast<int>(t.instruction_hooks.size());

  for (const ModResolution::Plugin& p : m.plan.plugins)
    if (ModPcmCallback cb = mod_pcm_callback(p.id); cb && !t.disabled.count(&p)) t.pcm_hooks.push_back({cb, &p});
  // Installed after the list is filled, and left out when no active plugin supplies a PCM
  // callback.
  if (!t.pcm_hooks.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

void reset_plugin_runtime() {
  install_core_hooks();
  disarm_overrides();
  clear_function_entry_hooks();
  plugin_tables().disabled.clear();
  psx_mod_clear_function_replacements();
  reset_live_option_overrides();
  override_activation_error().clear();
}

}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" {

// Clears what the last session left, arms overrides, runs the activation callbacks and finally
// builds the hook tables. The lock is held throughout; being recursive, it lets a callback
// re-enter runtime functions that take it on this thread.
void mod_runtime_activate_plugins(void) {
  RuntimeMods& m = state();
  // The UI thread's getters read the plan under the same lock.
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  install_core_hooks();
  HostLaunchTimingScope timing(kHostLaunchPluginActivation);
  clear_hud_draw();
  mod_reset_plugin_sessions();
  override_activation_error().clear();
  disarm_overrides();
  plugin_tables().disabled.clear();
  m.disc_request_provider = nullptr;
  m.disc_request_owner = nullptr;
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  psx_mod_clear_function_replacements();
  shut_hd_textures();
  // Immediate selectors start every session at 0; plugins choose variants
  // only while they activate, and a netplay session takes none.
  psx_mod_immediate_begin_session(psx_netplay_active() ? 1 : 0);
  // Without a valid plan the cleanup above still took effect, and the session simply starts
  // without plugins.
  if (m.initialized && m.plan.ok) {
    clear_disc_content(m);
    if (!arm_overrides(m)) return;  // the scope stays unmarked
    func_override_install();
    m.activating = true;
    psx_mod_immediate_begin_activation();
    for (const ModResolution::Plugin& p : m.plan.plugins) {
      HostLaunchTimingScope callback(kHostLaunchPluginCallback, p.package_id.c_str(), p.feature_id.c_str());
      // No CPU state is passed, since activation is not a guest call. A throw makes this return
      // false and leaves that plugin's timing scope unmarked, but the loop goes on with the next
      // plugin.
      if (run_plugin_callback(PluginCall{&p, nullptr, nullptr, "activation", false, nullptr},
                              [&] { mod_invoke_activation_plugin(p.id); }))
        callback.set_ok();
    }
    psx_mod_immediate_end_activation();
    m.activating = false;
    // Checked once the callbacks have run, because they are what may have chosen an immediate
    // variant.
    if (!psx_mod_immediate_session_valid()) {
      override_activation_error() = "immediate-selector enhancements are offline-only";
      m.error = override_activation_error();
      return;
    }
    // Built last so that plugins disabled during activation are left out; the clear is what keeps
    // the appending build from duplicating rows.
    clear_function_entry_hooks();
    if (m.initialized && m.plan.ok) build_function_entry_hooks(m);
  }
  timing.set_ok();
}

const char* mod_runtime_activation_error(void) {
  const std::string& text = override_activation_error();
  // The pointer refers to the stored string, so it goes stale when the next activation or reset
  // changes the text. Null means no error is stored.
  return text.empty() ? nullptr : text.c_str();
}

}  // extern "C"
