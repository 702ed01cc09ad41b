// Taking over a whole guest function: package-scoped function overrides
// (registered once, armed by activation while their plugin is active, run
// by the execution core's override table) and the run-time table of up to
// 64 function replacements that the RAM-code dispatcher asks through
// psx_mod_try_function_replacement (psx_mods.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "psx_cpu.h"

namespace TavrunV4 {

struct FunctionOverridePlugin {
  std::string name;       // a plugin id, or "<plugin id>:<more>"
  std::string plugin_id;  // name up to its first ':'
  uint32_t address = 0;   // unmasked
  int (*callback)(CPUState* cpu) = nullptr;
  uint32_t guard_words[4] = {};
  uint32_t guard_count = 0;
  int32_t cycles = 0;  // charged when the callback replaced the function; 0 and -1 charge nothing
  bool armed = false;  // handed to the execution core for this session
};
std::vector<FunctionOverridePlugin>& function_override_plugins();
// The execution core's invoker: runs the override as the plan plugin that
// armed it (user).
int invoke_package_override(CPUState* cpu, int (*callback)(CPUState* cpu), const void* user);

}  // namespace TavrunV4

extern "C" {
int psx_mod_register_function_override(const char* name, uint32_t address, int (*callback)(CPUState* cpu),
                                       const uint32_t* guard_words, uint32_t guard_count, int32_t cycles);
int psx_mod_set_function_replacement(uint32_t address, int (*callback)(CPUState* cpu));
void psx_mod_clear_function_replacements(void);
int32_t psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(int32_t depth);
}
