// The plugin runtime's tables, shared by activation, the hook entry points,
// options and overrides. Rows point back to the committed plan's plugin
// records; they are emptied before a new plan is installed.
#pragma once

#include <stdint.h>

#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mod_runtime_internal.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_registry.h"

namespace TavrunV4 {

inline constexpr uint32_t kSegmentMask = 0x1FFFFFFFu;
inline constexpr uint32_t kKseg2 = 0xC0000000u;

struct ActiveFunctionEntryHook {
  uint32_t address = 0;  // masked: the sort key
  ModHookEntry entry = nullptr;
  ModHookFilter filter = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
};

struct ActiveInstructionHook {
  uint32_t address = 0;  // masked: the sort key
  uint32_t instruction = 0;
  ModHookEntry on_instruction = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
  ModMemoryAddressHook on_memory_address = nullptr;
};

struct PcmHook {
  ModPcmCallback callback = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
};

struct PluginTables {
  std::vector<ActiveFunctionEntryHook> entry_hooks;
  std::vector<ActiveFunctionEntryHook> guest_functions;
  std::vector<ActiveFunctionEntryHook> game_netplay;
  std::vector<ActiveInstructionHook> instruction_hooks;
  std::vector<PcmHook> pcm_hooks;
  // Plugins a throwing callback disabled until the next activation.
  std::set<const ModResolution::Plugin*> disabled;
  int32_t entry_depth = 0;
  int32_t host_output_depth = 0;
};
PluginTables& plugin_tables();
const ModPluginHost* plugin_host();

// The rows of a sorted table whose masked address equals the key.
template <typename Row>
std::pair<const Row*, const Row*> rows_at(const std::vector<Row>& table, uint32_t address) {
  const uint32_t key = address & kSegmentMask;
  const Row* first = table.data();
  const Row* last = first + table.size();
  while (first < last) {
    const Row* mid = first + (last - first) / 2;
    if (mid->address < key) first = mid + 1;
    else last = mid;
  }
  const Row* end = first;
  const Row* stop = table.data() + table.size();
  while (end < stop && end->address == key) ++end;
  return {first, end};
}

// Runs fn as the plugin's callback with the hook context set (current_cpu
// = context_cpu, which may be null) and puts the context back; *finished
// (may be null) receives the finish request the callback made. A throw
// does not pass: the context and the CPU state the callback got (guest, may
// be null) are restored, the plugin is disabled, a line "tavrun: plugin
// <id> disabled: its <what> failed: <reason>" is logged and false is
// returned. entry_depth counts the call as a function-entry hook.
struct PluginCall {
  const ModResolution::Plugin* plugin = nullptr;
  CPUState* context_cpu = nullptr;
  CPUState* guest = nullptr;
  const char* what = "";
  bool entry_depth = false;
  bool* finished = nullptr;
};
template <typename Fn>
bool run_plugin_callback(const PluginCall& call, Fn&& fn);
void disable_plugin(const ModResolution::Plugin* plugin, const char* what, const char* reason);

// Builds the tables from the plan's active plugins (activation's last step).
void build_function_entry_hooks(RuntimeMods& m);
// Start-up's and plan installation's reset of everything above, the armed
// overrides, the replacements and the live option values.
void reset_plugin_runtime();
void install_core_hooks();
// The replacement table's lookup behind psx_mod_try_function_replacement.
int mod_runtime_try_function_replacement(CPUState* cpu, uint32_t address);
// The offline probe switch is read again at the next need.
void reset_game_filter_probe_for_tests();
void reset_live_option_overrides();

template <typename Fn>
bool run_plugin_callback(const PluginCall& call, Fn&& fn) {
  RuntimeMods& m = state();
  PluginTables& t = plugin_tables();
  RODAreHookContext saved;
  mod_runtime_function_entry_context_save(saved);
  CPUState before;
  if (call.guest) before = *call.guest;
  if (call.entry_depth) ++t.entry_depth;
  m.current_plugin = call.plugin;
  m.current_cpu = call.context_cpu;
  m.finish_requested = false;
  const char* reason = nullptr;
  std::string text;
  try {
    fn();
    if (call.finished) *call.finished = m.finish_requested;
    mod_runtime_function_entry_context_restore(saved);
    return true;
  } catch (const std::exception& e) {
    text = e.what();
    reason = text.c_str();
  } catch (...) {
    reason = "an unknown exception";
  }
  mod_runtime_function_entry_context_restore(saved);
  if (call.guest) *call.guest = before;
  if (call.finished) *call.finished = false;
  disable_plugin(call.plugin, call.what, reason);
  return false;
}

}  // namespace TavrunV4
