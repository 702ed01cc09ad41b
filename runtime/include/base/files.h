// The atomic whole-file write: every file the runtime rewrites goes through
// it. Never prints anything or throws; it reports through its result.
#pragma once

#include <stddef.h>

#include <filesystem>
#include <string>

namespace psx {

// Writes the whole file as one step: a temporary file beside the target is
// written and synced, then renamed over it. The target is untouched until
// the rename, and no temporary file is left behind on failure. error (may
// be null) receives "destination has no filename", "temporary write
// failed" or "atomic replace failed". A read-only existing target is not
// replaced.
bool atomic_write_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error);

}  // namespace psx
