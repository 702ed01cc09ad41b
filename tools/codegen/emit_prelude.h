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
// The dispatcher of the built-in BIOS backend and its two entries.
std::string bios_dispatcher_source();
// Exports of an overlay shard: ABI, pair id, init, flush and one func_ per function.
std::string shard_exports(const Options& opt, const std::vector<std::pair<uint32_t, std::string>>& funcs);

}  // namespace codegen
