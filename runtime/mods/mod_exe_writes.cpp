// The plan's guarded writes to the boot executable in guest RAM. They land
// when the executable's code is known to be in place: at the first dispatch
// of its entry point (the BIOS has copied the executable and jumps to it),
// and after every state load. At the entry point the writes are all or
// none: every guard byte of every write is read before the first byte is
// written, so a plan made for another build of the executable boots the
// game unmodified rather than half-patched.
//
// After a state load the guards are checked again, also once the writes
// were applied before: a byte passes when it holds its guard or the value
// the plan leaves there (a state saved after the writes holds the plan's
// bytes), and RAM that holds neither is left as restored.
#include <map>

#include "base/log.h"
#include "core/memory.h"
#include "mod_plugins_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_registry.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"

namespace TavrunV4 {

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

bool is_exe(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

// Calls f(address, byte) for every byte the write leaves in RAM, in order.
template <typename F>
void each_written_byte(const ModResolution::Write& w, F&& f) {
  const uint32_t base = static_cast<uint32_t>(w.address);
  if (w.fields.empty()) {
    for (size_t i = 0; i < w.replace.size(); ++i) f(base + static_cast<uint32_t>(i), w.replace[i]);
    return;
  }
  for (const ModResolution::Write::Field& field : w.fields) {
    const uint32_t at = base + static_cast<uint32_t>(field.offset);
    for (size_t j = 0; j < field.bytes.size(); ++j) f(at + static_cast<uint32_t>(j), field.bytes[j]);
  }
}

// Writes one write through the host store path (which keeps the code
// integrity state current) and marks the written ranges as code, so that
// compiled functions over them give way to the patched instructions.
void apply_main_write(const ModResolution::Write& w) {
  each_written_byte(w, [](uint32_t address, uint8_t value) { psx_host_write_byte(address, value); });
  const uint32_t base = static_cast<uint32_t>(w.address);
  if (w.fields.empty()) {
    dirty_ram_mark_executable_range(base & kPhysMask, static_cast<uint32_t>(w.replace.size()));
    return;
  }
  for (const ModResolution::Write::Field& field : w.fields)
    dirty_ram_mark_executable_range((base + static_cast<uint32_t>(field.offset)) & kPhysMask,
                                    static_cast<uint32_t>(field.bytes.size()));
}

size_t apply_exe_writes(const ModResolution& plan) {
  size_t applied = 0;
  for (const ModResolution::Write& w : plan.writes)
    if (is_exe(w)) {
      apply_main_write(w);
      ++applied;
    }
  return applied;
}

// The first guard byte that is neither its expected value nor, when
// `after` is given, the value the plan itself leaves at that address.
bool guards_hold(const ModResolution& plan, const std::map<uint32_t, uint8_t>* after, uint32_t* failed_at) {
  for (const ModResolution::Write& w : plan.writes) {
    if (!is_exe(w)) continue;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t address = static_cast<uint32_t>(w.address) + static_cast<uint32_t>(i);
      const uint8_t held = static_cast<uint8_t>(psx_read_byte(address));
      if (held == w.expected[i]) continue;
      if (after) {
        const auto it = after->find(address);
        if (it != after->end() && it->second == held) continue;
      }
      *failed_at = address;
      return false;
    }
  }
  return true;
}

// Each in its plugin's hook context; one that throws is disabled (the
// caller, the state load, is C code).
void run_savestate_callbacks(RuntimeMods& m) {
  for (const ModResolution::Plugin& plugin : m.plan.plugins) {
    if (mod_plugin_disabled(&plugin)) continue;
    run_plugin_callback(PluginCall{&plugin, nullptr, nullptr, "savestate callback", false, nullptr},
                        [&] { mod_invoke_savestate_plugin(plugin.id); });
  }
}

void notify_rejected(const char* text) {
  if (const ModRuntimeHost* host = mod_runtime_host(); host && host->show_notice) host->show_notice(text);
}

}  // namespace

}  // namespace TavrunV4

extern "C" {

void mod_runtime_on_dispatch(uint32_t address) {
  using namespace TavrunV4;
  RuntimeMods& m = state();
  if (!m.initialized || m.exe_writes_applied || (address & kPhysMask) != m.entry_pc) return;
  m.exe_writes_applied = true;
  if (m.plan.writes.empty()) return;
  uint32_t failed_at = 0;
  if (!guards_hold(m.plan, nullptr, &failed_at)) {
    m.exe_plan_rejected = true;
    psx_log_problem("tavrun: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)",
                    m.plan.fingerprint.c_str(), failed_at);
    notify_rejected("Mods not applied: the game's program does not match them");
    return;
  }
  apply_exe_writes(m.plan);
  psx_log_progress("tavrun: applied mod plan %s", m.plan.fingerprint.c_str());
}

int mod_runtime_observes_dispatch(void) {
  const TavrunV4::RuntimeMods& m = TavrunV4::state();
  return m.initialized && !m.exe_writes_applied && !m.plan.writes.empty() ? 1 : 0;
}

void mod_runtime_on_savestate_loaded(void) {
  using namespace TavrunV4;
  RuntimeMods& m = state();
  if (!m.initialized || !m.plan.ok || m.netplay_own_view) return;
  // A plan refused at the entry point stays unapplied until another plan
  // is installed; its plugins still hear of the load.
  if (m.exe_plan_rejected) {
    run_savestate_callbacks(m);
    return;
  }
  if (m.plan.writes.empty()) {
    m.exe_writes_applied = true;
    run_savestate_callbacks(m);
    return;
  }
  std::map<uint32_t, uint8_t> expected_after;
  for (const ModResolution::Write& w : m.plan.writes)
    if (is_exe(w)) each_written_byte(w, [&](uint32_t address, uint8_t value) { expected_after[address] = value; });
  uint32_t failed_at = 0;
  if (!guards_hold(m.plan, &expected_after, &failed_at)) {
    // The restored RAM holds another program (or none yet): it is left as
    // restored, and the entry point, when dispatched, checks again.
    m.exe_writes_applied = false;
    psx_log_problem("tavrun: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)",
                    m.plan.fingerprint.c_str(), failed_at);
    return;
  }
  const size_t applied = apply_exe_writes(m.plan);
  m.exe_writes_applied = true;
  run_savestate_callbacks(m);
  if (applied) psx_log_progress("tavrun: reapplied mod plan %s after savestate restore", m.plan.fingerprint.c_str());
}

}  // extern "C"
