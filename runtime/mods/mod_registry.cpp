// The registries of compiled-in plugins, built-in resolvers and media
// preparers, and the plugin audit over manifest folders.
#include "mods/mod_registry.h"

#include <set>
#include <system_error>

#include "base/mips_decode.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Keeps process-wide tables, keyed by id, of the callbacks that compiled-in code registers, and
// hands them out or calls them by that id. Registration checks its arguments first and never
// overwrites what an id already holds, so the first one wins. Lookups use a search that creates no
// entry; an unknown id gives null, an empty list or no call. The audit reads the manifests under
// the given folders and lists registered ids that none of them declares. No lock is taken here, so
// callers must keep registration and clearing apart from reads on other threads.
constexpr uint32_t kSegmentMask = 0x1FFFFFFF;

// Finds or creates the entry; callers have checked the arguments first, so
// a refused registration never creates one.
RegisteredPlugin& entry_of(const std::string& id) { return registered_plugins()[id]; }

// Unlike entry_of this never inserts, so asking about an unknown id leaves the table as it was.
// The pointer leads into the map: it survives the adding of other ids, but not
// mod_clear_plugins_for_tests.
const RegisteredPlugin* find_plugin(const std::string& id) {
  const auto& r = registered_plugins();
  const auto it = r.find(id);
  return it == r.end() ? nullptr : &it->second;
}

// The member pointer picks the field to fill, so one body serves each single-callback kind. A
// second vblank callback for an id is refused and the first stays, while a pcm callback for that
// id is still taken.
template <typename Callback>
bool register_slot(const std::string& id, Callback callback, Callback RegisteredPlugin::*slot) {
  if (!valid_id(id) || !callback) return false;
  RegisteredPlugin& p = entry_of(id);
  if (p.*slot) return false;
  p.*slot = callback;
  return true;
}

// Main RAM's first 8 MB, word aligned, below KSEG2.
bool ram_word_address(uint32_t address) { return address <= 0xBFFFFFFFu && (address & 0x1F800003u) == 0; }

// A memory access of the CPU or of the geometry engine's load and store.
bool load_or_store(uint32_t word) {
  const mips::Op op = mips::decode_op(word);
  return mips::is_access(op) || op == mips::Op::LWC2 || op == mips::Op::SWC2;
}

bool register_entry_or_filter(const std::string& id, uint32_t address, ModHookEntry entry, ModHookFilter filter) {
  if (!valid_id(id) || address == 0 || (!entry && !filter)) return false;
  RegisteredPlugin& p = entry_of(id);
  // Addresses are compared without their segment bits but stored as given: after a hook at
  // 0x80010000, one at 0xA0010000 is refused, as both mask to 0x00010000. Entries and filters
  // share the list, so an id has one or the other at an address; another id may hook the same
  // place.
  for (const ModFunctionEntryHook& h : p.function_entry_hooks)
    if ((h.address & kSegmentMask) == (address & kSegmentMask)) return false;
  p.function_entry_hooks.push_back({address, entry, filter});
  return true;
}

}  // namespace

// The static is built on the first call, so a registration made from another file's static
// initializer finds the map ready. The two tables below work the same way.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> r;
  return r;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> r;
  return r;
}

std::map<std::string, MediaPreparer>& media_preparers() {
  static std::map<std::string, MediaPreparer> r;
  return r;
}

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback cb) {
  return register_slot(id, cb, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback cb) {
  return register_slot(id, cb, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback cb) {
  return register_slot(id, cb, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback cb) {
  return register_slot(id, cb, &RegisteredPlugin::pcm);
}
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback cb) {
  return register_slot(id, cb, &RegisteredPlugin::savestate);
}

// Stores a flag and no callback. The id then counts for mod_plugin_registered, but
// mod_registered_plugin_ids leaves it out, so the audit never reports it as undeclared on the
// marker alone.
bool mod_register_function_override_marker(const std::string& id) {
  if (!valid_id(id)) return false;
  RegisteredPlugin& p = entry_of(id);
  if (p.function_override_marker) return false;
  p.function_override_marker = true;
  return true;
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModHookEntry entry) {
  return entry && register_entry_or_filter(id, address, entry, nullptr);
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModHookFilter filter) {
  return filter && register_entry_or_filter(id, address, nullptr, filter);
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModHookEntry function) {
  const uint32_t masked = address & kSegmentMask;
  // The masked address must lie in 0x0F000000 to 0x0FFFFFFF: 0x8F000010 masks to 0x0F000010 and
  // passes, while 0x80010000 masks to 0x00010000 and is refused.
  if (!valid_id(id) || !function || (address & 3) != 0 || address > 0xBFFFFFFFu || masked < 0x0F000000u ||
      masked > 0x0FFFFFFFu)
    return false;
  // Guest functions are unique across all plugins, not just within one id as the entry hooks are.
  // Both sides are masked already, because the push below stores the masked address.
  for (const auto& [other, p] : registered_plugins())
    for (const ModFunctionEntryHook& h : p.guest_functions)
      if (h.address == masked) return false;
  entry_of(id).guest_functions.push_back({masked, function, nullptr});
  return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word, ModHookEntry callback) {
  if (!valid_id(id) || !callback || !ram_word_address(address)) return false;
  RegisteredPlugin& p = entry_of(id);
  const uint32_t masked = address & kSegmentMask;
  // The list also holds memory-address hooks, and one of those at the same address refuses the new
  // hook too.
  for (const ModInstructionHook& h : p.instruction_hooks)
    if (h.address == masked) return false;
  p.instruction_hooks.push_back({masked, word, callback, nullptr});
  return true;
}

bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        ModMemoryAddressHook callback) {
  if (!load_or_store(word) || !valid_id(id) || !callback || !ram_word_address(address)) return false;
  RegisteredPlugin& p = entry_of(id);
  const uint32_t masked = address & kSegmentMask;
  // Only other memory-address hooks count here, and the instruction word must match as well, so
  // one address can carry hooks for two different words.
  for (const ModInstructionHook& h : p.instruction_hooks)
    if (h.on_memory_address && h.address == masked && h.instruction == word) return false;
  p.instruction_hooks.push_back({masked, word, nullptr, callback});
  return true;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
  if (!valid_id(id) || !resolver) return false;
  // emplace leaves an existing resolver in place and reports false, which becomes the refusal.
  return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

// The secondary function may be empty and is stored that way; only the primary is required.
bool mod_register_media_preparer(const std::string& id, ModPrepareFn primary, ModPrepareFn secondary) {
  if (!valid_id(id) || !primary) return false;
  return media_preparers().emplace(id, MediaPreparer{std::move(primary), std::move(secondary)}).second;
}

// Leaves out function_override_marker, so callers that accept a bare marker must test it
// themselves, as mod_plugin_registered does.
static bool has_code(const RegisteredPlugin& p) {
  return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.function_entry_hooks.empty() ||
         !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

bool mod_plugin_registered(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p && (has_code(*p) || p->function_override_marker);
}

std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, p] : registered_plugins())
    if (has_code(p)) ids.push_back(id);
  return ids;
}

// This and the next two getters return copies, so a caller can walk the hooks while a callback
// registers more.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}
ModPcmCallback mod_pcm_callback(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->pcm : nullptr;
}

void mod_invoke_activation_plugin(const std::string& id) {
  if (const RegisteredPlugin* p = find_plugin(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
  if (const RegisteredPlugin* p = find_plugin(id); p && p->vblank) p->vblank();
}
void mod_invoke_savestate_plugin(const std::string& id) {
  if (const RegisteredPlugin* p = find_plugin(id); p && p->savestate) p->savestate();
}

// Runs for each registered plugin that has the callback, in id order, whether or not a package
// selects it. A callback may register new ids, but clearing the table here would invalidate the
// loop.
void mod_reset_plugin_sessions() {
  for (const auto& [id, p] : registered_plugins())
    if (p.session_reset) p.session_reset();
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      audit.errors.push_back(root.string() + ": not a directory");
      continue;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    // A failed step sets ec and ends the walk of this root; the error is reported after the loop,
    // and manifests read before it still count.
    for (; !ec && it != end; it.increment(ec)) {
      // A separate error code, so a file that cannot be examined is skipped without ending the
      // walk.
      std::error_code fe;
      if (it->path().filename() != "manifest.toml" || !fs::is_regular_file(it->path(), fe)) continue;
      ModPackage p;
      std::string why;
      if (!ModPackageManager::read_manifest(it->path(), p, &why)) {
        // The reader's text already begins with the manifest's path.
        audit.errors.push_back(why);
        continue;
      }
      audit.manifests++;
      for (const ModPlugin& plugin : p.plugins) declared.insert(plugin.id);
    }
    if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  // An unreadable manifest contributes no ids, so a plugin declared only there shows up as
  // undeclared; read this list together with errors.
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace TavrunV4

extern "C" {

// The null test must come first in these C entry points, because building a std::string from a
// null pointer is undefined. A null callback is refused further down.
int psx_mod_register_activation_plugin(const char* id, void (*cb)(void)) {
  return id && TavrunV4::mod_register_activation_plugin(id, cb) ? 1 : 0;
}
int psx_mod_register_session_reset_plugin(const char* id, void (*cb)(void)) {
  return id && TavrunV4::mod_register_session_reset_plugin(id, cb) ? 1 : 0;
}
int psx_mod_register_vblank_plugin(const char* id, void (*cb)(void)) {
  return id && TavrunV4::mod_register_vblank_plugin(id, cb) ? 1 : 0;
}
int psx_mod_register_pcm_plugin(const char* id, void (*cb)(int16_t*, uint32_t)) {
  return id && TavrunV4::mod_register_pcm_plugin(id, cb) ? 1 : 0;
}
int psx_mod_register_savestate_plugin(const char* id, void (*cb)(void)) {
  return id && TavrunV4::mod_register_savestate_plugin(id, cb) ? 1 : 0;
}

}  // extern "C"
