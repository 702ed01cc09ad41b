// Fixed texts of the generated files: the preamble with the private helper
// copies, the dispatch-file preamble, the built-in BIOS dispatcher and the
// shard exports.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codegen.h"

namespace codegen {

std::string prelude(Kind kind);
std::string dispatch_prelude();
// The dispatcher of a BIOS backend and its two entries: the built-in one
// (the runtime's collaborators by name) or a module's (through the tables).
std::string bios_dispatcher_source(bool module);
// The four exports of a BIOS module, returning the named backend record.
std::string bios_module_exports(const std::string& backend);
// Exports of an overlay shard: ABI, native view version, pair id, init, flush
// and one func_ per function.
std::string shard_exports(const Options& opt, const std::vector<std::pair<uint32_t, std::string>>& funcs);
// The lines before and after a lean function (its derived clock values read
// where they are used, each site testing its own bit) and its locals.
extern const char* const kLeanBegin;
extern const char* const kLeanEnd;
extern const char* const kLeanLocals;
extern const char* const kFullLocals;

}  // namespace codegen
