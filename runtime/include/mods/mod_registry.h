// The registries of code compiled into the program that mod packages name:
// plugins (callbacks and hook lists under a plugin id), built-in resolvers
// (the code behind a package whose resolver is "builtin:<id>") and media
// preparers (the code behind a package's "prepare" id). Each is an ordered
// map created on first use, so registration from static constructors works
// whatever their order; the first registration of an id or slot wins, and
// nothing is logged or thrown. Registration happens during static
// construction, lookups afterwards, so no lock is taken.
//
// A static library drops a translation unit that only registers: code that
// registers from a static constructor is linked as an object library.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

struct CPUState;

namespace TavrunV4 {

using ModPluginCallback = void (*)(void);
using ModPcmCallback = void (*)(int16_t* frames, uint32_t frame_count);
using ModHookEntry = void (*)(CPUState* cpu, uint32_t address);
using ModHookFilter = int (*)(CPUState* cpu, uint32_t address);
using ModMemoryAddressHook = uint32_t (*)(const CPUState* cpu, uint32_t address, uint32_t word,
                                          uint32_t effective_address);

// An entry hook has `filter` null, a filter hook `entry` null; a guest
// function keeps its host function in `entry`.
struct ModFunctionEntryHook {
  uint32_t address = 0;
  ModHookEntry entry = nullptr;
  ModHookFilter filter = nullptr;
};

// Runs only while `instruction` stands at the (masked) address; exactly one
// callback is set.
struct ModInstructionHook {
  uint32_t address = 0;
  uint32_t instruction = 0;
  ModHookEntry on_instruction = nullptr;
  ModMemoryAddressHook on_memory_address = nullptr;
};

struct RegisteredPlugin {
  ModPluginCallback savestate = nullptr;
  ModPluginCallback activation = nullptr;
  ModPluginCallback session_reset = nullptr;
  ModPluginCallback vblank = nullptr;
  ModPcmCallback pcm = nullptr;
  std::vector<ModFunctionEntryHook> function_entry_hooks;
  std::vector<ModFunctionEntryHook> guest_functions;
  std::vector<ModInstructionHook> instruction_hooks;
  bool function_override_marker = false;
};

// What a built-in resolver sees of the resolution it serves; both maps are
// the resolution's own and valid only during the call.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>* packages = nullptr;
  const std::map<std::string, ModSelection>* selections = nullptr;
};
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;

// One media preparer call prepares one feature of one package.
struct ModPrepareContext {
  const ModPackage* package = nullptr;
  std::string feature_id;
  std::filesystem::path source_path;  // the disc being committed
  std::filesystem::path imports_dir;  // where prepared files go
  std::filesystem::path data_root;    // the parent of the mods root
  std::map<std::string, std::filesystem::path> inputs;  // input resource id to path (may be empty)
  // Progress (-1: no fraction known) and a text; false asks to cancel.
  std::function<bool(float, const std::string&)> progress;
};
using ModPrepareFn = std::function<bool(const ModPrepareContext& context,
                                        std::map<std::string, std::filesystem::path>& outputs, std::string& error)>;
struct MediaPreparer {
  ModPrepareFn primary;
  ModPrepareFn secondary;
};

std::map<std::string, RegisteredPlugin>& registered_plugins();
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();
std::map<std::string, MediaPreparer>& media_preparers();

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback callback);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_function_override_marker(const std::string& id);
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModHookEntry entry);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModHookFilter filter);
// Host functions the guest calls at reserved addresses 0x0F000000-0x0FFFFFFF
// (any segment view); an address is served by one plugin only.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModHookEntry function);
// Word-aligned addresses of main RAM's first 8 MB in any segment view.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word, ModHookEntry callback);
// word must be a load or store (LB..SWR, LWC2, SWC2).
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        ModMemoryAddressHook callback);
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
bool mod_register_media_preparer(const std::string& id, ModPrepareFn primary, ModPrepareFn secondary = {});

// Whether the id has any callback, hook or the function-override marker.
bool mod_plugin_registered(const std::string& id);
// Ids with a callback or a hook, ascending (a marker alone is not listed).
std::vector<std::string> mod_registered_plugin_ids();
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
ModPcmCallback mod_pcm_callback(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
// Every session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();
void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

// The "--audit-mod-plugins" tool: every manifest.toml under the roots is
// read with the manifest reader; registered ids no manifest declares can
// never run.
struct ModPluginAudit {
  std::vector<std::string> undeclared;  // ascending
  std::vector<std::string> declared;    // ascending, unique
  std::vector<std::string> errors;
  uint64_t manifests = 0;
};
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

}  // namespace TavrunV4

extern "C" {
int psx_mod_register_activation_plugin(const char* id, void (*callback)(void));
int psx_mod_register_session_reset_plugin(const char* id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void));
int psx_mod_register_pcm_plugin(const char* id, void (*callback)(int16_t* frames, uint32_t frame_count));
int psx_mod_register_savestate_plugin(const char* id, void (*callback)(void));
}
