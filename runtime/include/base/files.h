// Files of the runtime: the atomic whole-file write that every rewritten
// file goes through, the exclusive creation of a new file, and the bounded
// read of a file's head. None prints anything or throws; each reports
// through its result.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace psx {

// Writes the whole file as one step: a temporary file beside the target is
// written and synced, then renamed over it. The target is untouched until
// the rename, and no temporary file is left behind on failure. error (may
// be null) receives "destination has no filename", "temporary write
// failed" or "atomic replace failed". A read-only existing target is not
// replaced. A symbolic link is written through (the file it leads to is
// replaced, in its own folder) and stays a link.
bool atomic_write_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error);

// Removes the temporary files an atomic write of target left behind in a
// process that no longer runs (killed between its write and its rename);
// returns their paths.
std::vector<std::string> remove_stale_temp_files(const std::filesystem::path& target);

// Creates target, which must not exist yet, with the bytes (exclusively,
// never through a symbolic link, synced). A file that cannot be written
// whole is removed again. False when the file exists or anything failed.
bool create_new_file(const std::filesystem::path& target, const void* data, size_t size);

// Reads at most max_bytes from the start of the file at path into out.
// Returns 0 when the read succeeded, else the errno of the failure, with
// *at_open (may be null) set when the file could not be opened (ENOENT: it
// does not exist); out then holds what was read before a read failure.
// *more (may be null) is set when the file holds bytes beyond max_bytes.
int read_file_head(const std::filesystem::path& path, size_t max_bytes, std::vector<uint8_t>* out, bool* more,
                   bool* at_open);

}  // namespace psx
