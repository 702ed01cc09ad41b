// Package-scoped function overrides (registered for the process, armed by
// activation) and the session's table of function replacements.
#include "mods/mod_overrides.h"

#include <cstring>

#include "mod_plugins_internal.h"

namespace TavrunV4 {

namespace {

// A fixed table needs no allocation. When it is full, only new addresses are refused; existing
// rows can still be changed or removed.
constexpr uint32_t kMaxReplacements = 64;

struct Replacement {
  uint32_t address = 0;  // masked
  int (*callback)(CPUState* cpu) = nullptr;
  // The plugin that set the row, named when its callback throws.
  const ModResolution::Plugin* plugin = nullptr;
};

Replacement s_replacements[kMaxReplacements];
uint32_t s_replacement_count = 0;
int32_t s_replacement_depth = 0;

// One bit per word address modulo 16 KiB that some row holds: the
// interpreter asks at every dispatch, and most targets miss it.
uint32_t s_replacement_filter[4096 / 32] = {};

// Drops the two alignment bits and keeps twelve: 0x12348 gives 2258, which is word 70, bit 18.
// 0x16348, 16 KiB further on, gives the same bit, so a set bit only means "search the table".
uint32_t filter_bit(uint32_t key) { return (key >> 2) & 4095u; }

// Built afresh from the rows because rows can share a bit; clearing the bit of a removed row could
// hide another one.
void rebuild_filter() {
  std::memset(s_replacement_filter, 0, sizeof s_replacement_filter);
  for (uint32_t i = 0; i < s_replacement_count; ++i) {
    const uint32_t b = filter_bit(s_replacements[i].address);
    s_replacement_filter[b >> 5] |= 1u << (b & 31u);
  }
}

// Fills the gap with the last row, so order is not kept: removing row 0 of three moves row 2
// there. Indexes held across this call may be stale.
void remove_row(uint32_t i) {
  s_replacements[i] = s_replacements[--s_replacement_count];
  rebuild_filter();
}

}  // namespace

// A function-local static is built on first use, so registrations made during static
// initialisation find a constructed vector.
std::vector<FunctionOverridePlugin>& function_override_plugins() {
  static std::vector<FunctionOverridePlugin> records;
  return records;
}

// user carries the plan's plugin record. A disabled plugin gives 0 without a call, and any nonzero
// result becomes 1.
int invoke_package_override(CPUState* cpu, int (*callback)(CPUState* cpu), const void* user) {
  const auto* plugin = static_cast<const ModResolution::Plugin*>(user);
  if (!cpu || !callback || mod_plugin_disabled(plugin)) return 0;
  int done = 0;
  run_plugin_callback(PluginCall{plugin, cpu, cpu, "function override", false, nullptr},
                      [&] { done = callback(cpu); });
  return done ? 1 : 0;
}

int mod_runtime_try_function_replacement(CPUState* cpu, uint32_t address) {
  if (s_replacement_count == 0 || !cpu) return 0;
  const uint32_t key = address & kSegmentMask;
  const uint32_t b = filter_bit(key);
  if (((s_replacement_filter[b >> 5] >> (b & 31u)) & 1u) == 0) return 0;
  uint32_t i = 0;
  while (i < s_replacement_count && s_replacements[i].address != key) ++i;
  if (i == s_replacement_count) return 0;
  // Copied, because the callback may set, remove or clear replacements and so change what row i
  // holds.
  const Replacement row = s_replacements[i];
  // Read before the callback can overwrite the register; this is where the guest resumes once the
  // replacement has done the work.
  const uint32_t ra = cpu->gpr[PSX_R_RA];
  const int32_t depth = s_replacement_depth++;
  int done = 0;
  const bool ran = run_plugin_callback(PluginCall{row.plugin, state().current_cpu, cpu, "function replacement",
                                                  false, nullptr},
                                       [&] { done = row.callback(cpu); });
  // Puts back the saved depth instead of decrementing, so it is right even if nested calls left
  // the counter changed.
  s_replacement_depth = depth;
  // The row is searched for again since the table may have changed. Matching the callback as well
  // spares a new one installed for the same address meanwhile.
  if (!ran) {
    // The failed row goes; the guest's own function runs.
    for (uint32_t k = 0; k < s_replacement_count; ++k)
      if (s_replacements[k].address == key && s_replacements[k].callback == row.callback) {
        remove_row(k);
        break;
      }
    return 0;
  }
  if (!done) return 0;
  cpu->pc = ra;  // a changed ra is not followed
  return 1;
}

}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" {

// The name is "plugin" or "plugin:part", split at the first colon: "a:b:c" belongs to plugin "a",
// while ":b" and "a:" are refused. One name may serve several addresses, but the same name and
// address pair only once.
int psx_mod_register_function_override(const char* name, uint32_t address, int (*callback)(CPUState*),
                                       const uint32_t* guards, uint32_t count, int32_t cycles) {
  if (!name || !*name || (address & kSegmentMask) == 0 || (address & 3u) != 0 || !callback || count > 4 ||
      (count != 0 && !guards) || cycles < -1)
    return 0;
  const std::string full(name);
  std::string plugin_id = full;
  if (const size_t colon = full.find(':'); colon != std::string::npos) {
    if (colon == 0 || colon + 1 == full.size()) return 0;
    plugin_id = full.substr(0, colon);
  }
  std::vector<FunctionOverridePlugin>& records = function_override_plugins();
  for (const FunctionOverridePlugin& r : records)
    if (r.name == full && r.address == address) return 0;
  FunctionOverridePlugin r;
  r.name = full;
  r.plugin_id = plugin_id;
  r.address = address;
  r.callback = callback;
  // The guard words are copied, so the caller's array need not outlive the call. With a count of
  // 0, guards may be null.
  if (count) std::memcpy(r.guard_words, guards, count * sizeof(uint32_t));
  r.guard_count = count;
  r.cycles = cycles;
  records.push_back(std::move(r));
  mod_register_function_override_marker(plugin_id);
  return 1;
}

// Sets, changes or, with a null callback, removes the row for an address. Removing an absent row
// still returns 1.
int psx_mod_set_function_replacement(uint32_t address, int (*callback)(CPUState*)) {
  if (address == 0 || (address & 3u) != 0) return 0;
  const uint32_t key = address & kSegmentMask;
  for (uint32_t i = 0; i < s_replacement_count; ++i) {
    if (s_replacements[i].address != key) continue;
    if (callback) {
      // The address stays the same, so the filter needs no rebuild. The row passes to the plugin
      // now running.
      s_replacements[i].callback = callback;
      s_replacements[i].plugin = state().current_plugin;
    } else {
      remove_row(i);
    }
    return 1;
  }
  if (!callback) return 1;
  if (s_replacement_count == kMaxReplacements) return 0;
  s_replacements[s_replacement_count++] = {key, callback, state().current_plugin};
  rebuild_filter();
  return 1;
}

// Dropping the count retires the rows; the depth is left alone, since replacements may still be
// running.
void psx_mod_clear_function_replacements(void) {
  s_replacement_count = 0;
  rebuild_filter();
}

int32_t psx_mod_function_replacement_depth(void) { return s_replacement_depth; }

void psx_mod_function_replacement_restore_depth(int32_t depth) { s_replacement_depth = depth; }

}  // extern "C"
