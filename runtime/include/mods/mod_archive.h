// The archive installer's reading of a ZIP archive: the one ZIP reader
// (base/zip_reader.h) under the installer's limits, then its rules for
// every entry: a safe package-relative name, no link, a manifest.toml at
// the root.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/zip_reader.h"

namespace TavrunV4 {

constexpr uint32_t kZipMaxEntries = 0x1000;
constexpr uint64_t kZipMaxExpanded = 0x10000000;  // also the archive's own limit

// Walks the end record and the central directory. Every entry is checked
// (method, flags, bounds, a safe name, no link, the expanded total) and the
// root must hold a manifest.toml file; each entry's name is its normalised
// form ('/' separators, no trailing '/'). error: the installer's refusal
// texts.
bool zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// The content of a file entry (base/zip_reader.h zip_entry_content).
bool zip_entry_content(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& out,
                       std::string* error);

}  // namespace TavrunV4
