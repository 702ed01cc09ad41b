// The hook entry points the execution core, the GPU and the SPU call during
// play, the hook context, the game's own netplay hooks and the registration
// forwarders of the mod function interface.
#include "mods/mod_hooks.h"
#include "mods/mod_immediates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "core/overrides.h"
#include "mod_plugins_internal.h"
#include "mods/mod_counters.h"
#include "mods/mod_overrides.h"

namespace TavrunV4 {

namespace {

// Connects the running game to plugin callbacks. The function, instruction and address entry
// points look up the rows of an address in plugin_tables(), skip those of disabled plugins and run
// the rest through run_plugin_callback, while the game's own netplay hooks are called directly. A
// nonzero result from function_entry or dispatch_guest_function means the PC already holds the
// caller's return address. In own-view netplay outside the local-view pass these plugin hooks are
// held back, except host-output hooks, which get a copy of the CPU. The g_psx_mod_* counts allow
// an early return before any lookup, so they must follow the tables.
const ModPluginHost* s_plugin_host = nullptr;
uint64_t s_vblanks = 0;
int s_offline_probe = -1;  // PSX_GAME_FILTER_OFFLINE_PROBE, read at the first need

// Without a host, or with a host that leaves the callback null, the answer is false, so own-view
// netplay then keeps its gate closed.
bool local_view_scope() {
  const ModPluginHost* h = s_plugin_host;
  return h && h->local_view_scope && h->local_view_scope() != 0;
}

// During netplay in own-view mode hooks act only inside this player's
// local-view render pass.
bool own_view_gate_open(const RuntimeMods& m) { return !m.netplay_own_view || local_view_scope(); }

// Disabling a plugin leaves its rows in the tables, so each walk over plugin rows has to ask this
// before it calls one.
bool usable(const ModResolution::Plugin* plugin) { return !plugin_tables().disabled.count(plugin); }

// True only between the depth increment and decrement in run_host_output_hooks, and only while
// own-view netplay is on.
bool host_output_running(const RuntimeMods& m) { return m.netplay_own_view && plugin_tables().host_output_depth > 0; }

// Fetches the word now in memory at a hooked address, by peek while a host-output hook runs so
// that the fetch has no side effects.
uint32_t read_code_word(const RuntimeMods& m, uint32_t address) {
  if (host_output_running(m)) {
    uint32_t w = 0;
    // A failed peek reads as 0, which differs from any nonzero hooked word, so the caller skips
    // that hook.
    return psx_peek_word(address & ~3u, &w) ? w : 0;
  }
  return psx_read_word(address);
}

// The switch is read once and cached: -1 means not read yet, and only the exact text "1" turns it
// on. A later change of the environment goes unnoticed until the cache is reset.
bool offline_probe() {
  if (s_offline_probe < 0) {
    const char* v = psx_env_value(PSX_ENV_GAME_FILTER_OFFLINE_PROBE);
    s_offline_probe = v && std::strcmp(v, "1") == 0 ? 1 : 0;
  }
  return s_offline_probe == 1;
}

// The host-output copy's bus: reads peek without side effects, stores are
// dropped.
uint32_t ho_peek_word(uint32_t address) {
  uint32_t w = 0;
  return psx_peek_word(address & ~3u, &w) ? w : 0;
}
// Picks the halfword out of the aligned little-endian word: an address ending in 2 shifts by 16
// bits, one ending in 0 by none.
uint32_t ho_peek_half(uint32_t address) { return (ho_peek_word(address) >> (8 * (address & 2))) & 0xFFFFu; }
// The low two address bits choose the byte, so an address ending in 3 shifts by 24 and yields the
// top byte.
uint32_t ho_peek_byte(uint32_t address) { return (ho_peek_word(address) >> (8 * (address & 3))) & 0xFFu; }
void ho_drop_word(uint32_t, uint32_t) {}
void ho_drop_half(uint32_t, uint32_t) {}
void ho_drop_byte(uint32_t, uint32_t) {}

// Runs the game's rows in table order, entry before filter within a row. The first filter that
// returns nonzero ends the function, and the rows after it do not run.
int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
  const PluginTables& t = plugin_tables();
  // Outside netplay these hooks stay silent unless the offline probe is switched on.
  if (t.game_netplay.empty() || (!psx_netplay_active() && !offline_probe())) return 0;
  const auto [first, last] = rows_at(t.game_netplay, address);
  for (const ActiveFunctionEntryHook* r = first; r != last; ++r) {
    if (r->entry) r->entry(cpu, address);
    if (r->filter && r->filter(cpu, address)) {
      // Loading the return address into the PC makes the guest function look as if it had returned
      // at once.
      cpu->pc = cpu->gpr[PSX_R_RA];
      return 1;
    }
  }
  return 0;
}

// Runs only entry callbacks of plugins marked netplay_host_output. Filters are left out, since
// nothing done here may decide whether the real function runs.
void run_host_output_hooks(CPUState* cpu, uint32_t address) {
  PluginTables& t = plugin_tables();
  const auto [first, last] = rows_at(t.entry_hooks, address);
  for (const ActiveFunctionEntryHook* r = first; r != last; ++r) {
    if (!r->entry || !r->plugin || !r->plugin->netplay_host_output || !usable(r->plugin)) continue;
    // Each hook gets a fresh copy, so its register changes reach neither the real CPU nor the next
    // hook.
    CPUState copy = *cpu;
    copy.read_word = ho_peek_word;
    copy.read_half = ho_peek_half;
    copy.read_byte = ho_peek_byte;
    copy.write_word = ho_drop_word;
    copy.write_half = ho_drop_half;
    copy.write_byte = ho_drop_byte;
    // The depth must rise before the callback: it makes read_code_word peek and
    // psx_mod_finish_function refuse for as long as the hook runs.
    ++t.host_output_depth;
    run_plugin_callback(PluginCall{r->plugin, &copy, nullptr, "host-output hook", false, nullptr},
                        [&] { r->entry(&copy, address); });
    --t.host_output_depth;
  }
}

// Plugin rows run first and the game's netplay hooks last. The first plugin that finishes or
// filters the function ends the walk, so later plugins and the game's hooks do not see that call.
int function_entry(CPUState* cpu, uint32_t address) {
  if (g_psx_mod_function_entry_hooks == 0 || !cpu) return 0;
  RuntimeMods& m = state();
  // Outside the local-view pass plugins only get their host-output copies, but the game's netplay
  // hooks still run on the real CPU and may still end the function.
  if (m.netplay_own_view && !local_view_scope()) {
    run_host_output_hooks(cpu, address);
    return game_netplay_function_entry(cpu, address);
  }
  const auto [first, last] = rows_at(plugin_tables().entry_hooks, address);
  for (const ActiveFunctionEntryHook* r = first; r != last; ++r) {
    if (!usable(r->plugin)) continue;
    bool finished = false, filtered = false;
    const bool ran = run_plugin_callback(PluginCall{r->plugin, cpu, cpu, "function-entry hook", true, &finished}, [&] {
      if (r->entry) r->entry(cpu, address);
      // If the entry callback has already asked to finish through psx_mod_finish_function, the
      // filter has nothing left to decide and is skipped.
      if (!state().finish_requested && r->filter) filtered = r->filter(cpu, address) != 0;
    });
    // When run_plugin_callback reports failure, the flags are ignored and the walk goes on as if
    // the hook had made no decision.
    if (ran && (finished || filtered)) {
      cpu->pc = cpu->gpr[PSX_R_RA];
      return 1;
    }
  }
  return game_netplay_function_entry(cpu, address);
}

// Only the first row of an address is served. A result of 0 leaves the address to the caller, and
// 1 means the call is done.
int dispatch_guest_function(CPUState* cpu, uint32_t address) {
  if (g_psx_mod_guest_functions == 0 || !cpu || address >= kKseg2) return 0;
  RuntimeMods& m = state();
  if (!own_view_gate_open(m)) return 0;
  const auto [first, last] = rows_at(plugin_tables().guest_functions, address);
  if (first == last) return 0;
  const ActiveFunctionEntryHook* r = first;
  // A guest function that failed (or whose plugin is disabled) still
  // returns to its caller: a reserved address holds no code of the game.
  if (usable(r->plugin))
    run_plugin_callback(PluginCall{r->plugin, cpu, cpu, "guest function", false, nullptr},
                        [&] { r->entry(cpu, address); });
  cpu->pc = cpu->gpr[PSX_R_RA];
  return 1;
}

// A hook fires only if its registered word equals both the executed word and the word now in
// memory, so a hook for one overlay stays quiet while another occupies the same address.
void instruction(CPUState* cpu, uint32_t address, uint32_t word) {
  if (g_psx_mod_instruction_hooks == 0 || !cpu || address >= kKseg2) return;
  RuntimeMods& m = state();
  if (!own_view_gate_open(m)) return;
  const auto [first, last] = rows_at(plugin_tables().instruction_hooks, address);
  for (const ActiveInstructionHook* r = first; r != last; ++r) {
    if (!r->on_instruction || r->instruction != word || !usable(r->plugin)) continue;
    if (read_code_word(m, address) != word) continue;  // other code was loaded over it
    const uint32_t pc = cpu->pc;
    run_plugin_callback(PluginCall{r->plugin, nullptr, cpu, "instruction hook", false, nullptr},
                        [&] { r->on_instruction(cpu, address); });
    // Register 0 of a MIPS CPU reads as zero, so a value the callback wrote there is cleared
    // before the next instruction can use it.
    cpu->gpr[0] = 0;
    if (cpu->pc != pc) {
      // Instruction hooks may change registers and memory, never the
      // control flow: the interpreter's state would no longer be sound.
      char text[256];
      std::snprintf(text, sizeof text, "tavrun: plugin %s changed the PC in its instruction hook at 0x%08X",
                    r->plugin ? r->plugin->id.c_str() : "?", address);
      psx_fatal_halt(text);
    }
  }
}

// Hooks at one address form a chain: each accepted result becomes the effective address the next
// hook receives, and a failed call leaves it unchanged.
uint32_t memory_address(CPUState* cpu, uint32_t address, uint32_t word, uint32_t effective) {
  if (g_psx_mod_instruction_hooks == 0 || !cpu || address >= kKseg2) return effective;
  RuntimeMods& m = state();
  if (!own_view_gate_open(m)) return effective;
  const auto [first, last] = rows_at(plugin_tables().instruction_hooks, address);
  for (const ActiveInstructionHook* r = first; r != last; ++r) {
    if (!r->on_memory_address || r->instruction != word || !usable(r->plugin)) continue;
    if (read_code_word(m, address) != word) continue;
    uint32_t out = effective;
    if (!run_plugin_callback(PluginCall{r->plugin, nullptr, cpu, "memory-address hook", false, nullptr},
                             [&] { out = r->on_memory_address(cpu, address, word, effective); }))
      continue;
    // The low two bits must stay as they were. For an effective address ending in 4, a result
    // ending in 8 is accepted, while one ending in 1 is dropped and counted.
    if ((out & 3u) == (effective & 3u)) effective = out;
    else psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
  }
  return effective;
}

// Answers from the tables alone, so a row of a disabled plugin still counts as a hook. The game's
// rows count only while function_entry would run them.
int function_entry_has_hook(uint32_t address) {
  if (g_psx_mod_function_entry_hooks == 0) return 0;
  const PluginTables& t = plugin_tables();
  if (const auto [first, last] = rows_at(t.entry_hooks, address); first != last) return 1;
  if (const auto [first, last] = rows_at(t.game_netplay, address); first != last)
    return psx_netplay_active() || offline_probe() ? 1 : 0;
  return 0;
}

int function_entry_active() {
  return plugin_tables().entry_depth != 0 || func_override_active() || psx_mod_function_replacement_depth() != 0
             ? 1
             : 0;
}

int host_output_scope() { return host_output_running(state()) ? 1 : 0; }

// Declared ahead because the table below needs its address.
int try_function_replacement(CPUState* cpu, uint32_t address);

// The initializers are positional, so their order must match the members of PsxModHooks.
const PsxModHooks kCoreHooks = {
    dispatch_guest_function,  instruction, mod_immediate_patch_word, memory_address, function_entry, function_entry_has_hook,
    try_function_replacement, function_entry_active, host_output_scope,
};

int try_function_replacement(CPUState* cpu, uint32_t address) {
  return mod_runtime_try_function_replacement(cpu, address);
}

// Rows of the instruction table with a key in [start, end), or null when
// the range must be answered with the safe "yes".
bool instruction_range(uint32_t start, uint32_t end, const ActiveInstructionHook** first,
                       const ActiveInstructionHook** last) {
  // An empty or reversed range also returns false here, so psx_mod_instruction_range_has_hook
  // answers 1 for it when hooks exist and the gate is open.
  if (start >= kKseg2 || start >= end || end > kKseg2) return false;
  const uint32_t key = start & kSegmentMask;
  const uint64_t length = uint64_t{end} - start;
  // The table is keyed by masked address, so a range that runs past the end of its 512 MiB segment
  // would not be one contiguous run of keys.
  if (key + length > 0x20000000u) return false;
  const std::vector<ActiveInstructionHook>& table = plugin_tables().instruction_hooks;
  const auto lo = std::lower_bound(table.begin(), table.end(), key,
                                   [](const ActiveInstructionHook& r, uint32_t k) { return r.address < k; });
  // The second search starts at the first result and finds the first key at or past the end, which
  // keeps the end exclusive.
  const auto hi = std::lower_bound(lo, table.end(), key + length, [](const ActiveInstructionHook& r, uint64_t k) {
    return r.address < k;
  });
  *first = table.data() + (lo - table.begin());
  *last = table.data() + (hi - table.begin());
  return true;
}

}  // namespace

// The function-local static is built on the first call, so the tables exist for any caller, even
// one that runs during static initialisation.
PluginTables& plugin_tables() {
  static PluginTables t;
  return t;
}

const ModPluginHost* plugin_host() { return s_plugin_host; }
// Only the pointer is kept, so the host object must outlive its use here. Null detaches it.
void mod_runtime_set_plugin_host(const ModPluginHost* host) { s_plugin_host = host; }

void install_core_hooks() { psx_set_mod_hooks(&kCoreHooks); }

// Takes a snapshot of the nesting depths and the current plugin, CPU and finish request. The
// restore function must put back the same five values, so a new piece of hook state belongs in
// both.
void mod_runtime_function_entry_context_save(RODAreHookContext& c) {
  const RuntimeMods& m = state();
  c.entry_depth = plugin_tables().entry_depth;
  c.replacement_depth = psx_mod_function_replacement_depth();
  c.plugin = m.current_plugin;
  c.cpu = m.current_cpu;
  c.finish_requested = m.finish_requested ? 1 : 0;
}

void mod_runtime_function_entry_context_restore(const RODAreHookContext& c) {
  RuntimeMods& m = state();
  plugin_tables().entry_depth = c.entry_depth;
  psx_mod_function_replacement_restore_depth(c.replacement_depth);
  m.current_plugin = c.plugin;
  m.current_cpu = c.cpu;
  m.finish_requested = c.finish_requested != 0;
}

bool mod_plugin_disabled(const ModResolution::Plugin* plugin) { return plugin_tables().disabled.count(plugin) != 0; }

// Plugins are remembered by address, so the entry holds only for this Plugin object and not for
// another one with the same id.
void disable_plugin(const ModResolution::Plugin* plugin, const char* what, const char* reason) {
  plugin_tables().disabled.insert(plugin);
  psx_log_problem("tavrun: plugin %s disabled: its %s failed: %s", plugin ? plugin->id.c_str() : "?", what, reason);
}

// Must run after either table changes: function_entry returns at once while this count is 0,
// whatever the tables hold.
void update_function_entry_count() {
  const PluginTables& t = plugin_tables();
  g_psx_mod_function_entry_hooks = static_cast<int>(t.entry_hooks.size() + t.game_netplay.size());
}

void reset_game_filter_probe_for_tests() { s_offline_probe = -1; }

}  // namespace TavrunV4

using namespace TavrunV4;

namespace {

int register_game_netplay_hook(uint32_t address, ModHookEntry entry, ModHookFilter filter) {
  if (address == 0 || (!entry && !filter)) return 0;
  PluginTables& t = plugin_tables();
  const uint32_t key = address & kSegmentMask;
  // Registering the same address and callbacks again succeeds without adding a row, so the hook
  // does not run twice per call.
  for (const ActiveFunctionEntryHook& r : t.game_netplay)
    if (r.address == key && r.entry == entry && r.filter == filter) return 1;
  t.game_netplay.push_back({key, entry, filter, nullptr});
  // rows_at needs equal addresses side by side, and the stable sort keeps hooks of one address in
  // the order they were registered.
  std::stable_sort(t.game_netplay.begin(), t.game_netplay.end(),
                   [](const ActiveFunctionEntryHook& a, const ActiveFunctionEntryHook& b) {
                     return a.address < b.address;
                   });
  update_function_entry_count();
  return 1;
}

}  // namespace

extern "C" {

// Accepts only the CPU of the callback now running, and never a host-output copy. It merely
// records the request; function_entry ends the function after the callback returns.
int psx_mod_finish_function(CPUState* cpu) {
  RuntimeMods& m = state();
  if (host_output_running(m) || !cpu || cpu != m.current_cpu || !m.current_plugin) return 0;
  m.finish_requested = true;
  return 1;
}

int psx_mod_instruction_range_has_hook(uint32_t start, uint32_t end) {
  if (g_psx_mod_instruction_hooks == 0 || !own_view_gate_open(state())) return 0;
  const ActiveInstructionHook *first = nullptr, *last = nullptr;
  // A range the table cannot answer counts as hooked, which is the cautious reply.
  if (!instruction_range(start, end, &first, &last)) return 1;
  for (const ActiveInstructionHook* r = first; r != last; ++r)
    if (r->on_instruction || r->on_memory_address) return 1;
  return 0;
}

int psx_mod_instruction_range_has_unhandled_hook(uint32_t start, uint32_t end, const PsxModHandledHook* handled,
                                                 uint32_t count) {
  if (g_psx_mod_instruction_hooks == 0 || !own_view_gate_open(state())) return 0;
  if (count != 0 && !handled) return 1;
  const ActiveInstructionHook *first = nullptr, *last = nullptr;
  if (!instruction_range(start, end, &first, &last)) return 1;
  for (const ActiveInstructionHook* r = first; r != last; ++r) {
    // The handled list names instruction callbacks only, so a memory-address hook can never be
    // covered by it.
    if (r->on_memory_address) return 1;
    if (!r->on_instruction) continue;
    bool covered = false;
    // An entry covers a hook only if masked address, instruction word and callback all agree. The
    // address bound keeps addresses from 0xC0000000 up from matching once their segment bits are
    // masked away.
    for (uint32_t i = 0; i < count && !covered; ++i)
      covered = handled[i].address <= 0xBFFFFFFFu && (handled[i].address & kSegmentMask) == r->address &&
                handled[i].instruction == r->instruction && handled[i].callback == r->on_instruction;
    if (!covered) return 1;
  }
  return 0;
}

void mod_runtime_on_vblank(void) {
  // Counted before the checks below, so the number advances even when no plugin callback runs.
  ++s_vblanks;
  RuntimeMods& m = state();
  if (!m.initialized || !m.plan.ok || m.netplay_own_view) return;
  for (const ModResolution::Plugin& p : m.plan.plugins) {
    if (!usable(&p)) continue;
    run_plugin_callback(PluginCall{&p, nullptr, nullptr, "vblank callback", false, nullptr},
                        [&] { mod_invoke_vblank_plugin(p.id); });
  }
}

// Callbacks run in table order on the same buffer, so each one receives what the earlier ones left
// in it.
void mix_plugin_pcm(int16_t* frames, uint32_t frame_count) {
  for (const PcmHook& h : plugin_tables().pcm_hooks) {
    if (!usable(h.plugin)) continue;
    run_plugin_callback(PluginCall{h.plugin, nullptr, nullptr, "PCM callback", false, nullptr},
                        [&] { h.callback(frames, frame_count); });
  }
}

uint64_t mod_runtime_vblanks(void) { return s_vblanks; }

int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState*, uint32_t)) {
  return entry ? register_game_netplay_hook(address, entry, nullptr) : 0;
}

int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState*, uint32_t)) {
  return filter ? register_game_netplay_hook(address, nullptr, filter) : 0;
}

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*entry)(CPUState*, uint32_t)) {
  if (!id || address == 0 || !entry) return 0;
  return mod_register_function_entry_plugin(id, address, entry) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*filter)(CPUState*, uint32_t)) {
  if (!id || address == 0 || !filter) return 0;
  return mod_register_function_filter_plugin(id, address, filter) ? 1 : 0;
}

// Only the id is checked here; address and function are passed on as given.
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*function)(CPUState*, uint32_t)) {
  return id && mod_register_guest_function_plugin(id, address, function) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*callback)(CPUState*, uint32_t)) {
  return id && mod_register_instruction_plugin(id, address, word, callback) ? 1 : 0;
}

int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*callback)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
  return id && mod_register_memory_address_plugin(id, address, word, callback) ? 1 : 0;
}

}  // extern "C"
