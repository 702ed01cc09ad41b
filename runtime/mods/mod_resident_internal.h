// The resident pack files' shared pieces: the registry, the digest, the
// LBA index and the cache file operations.
#pragma once

#include <stdint.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "mods/mod_resident.h"

namespace TavrunV4 {

using ResidentDigest = std::array<uint8_t, 32>;

// One registry entry per (title, format), kept in creation order for the
// life of the process.
struct ResidentRecord {
  std::string title;
  std::string format;
  std::string state;
  std::string error;
  std::string path;
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;
};

// The entries, in creation order; a callback sees each in turn.
void resident_each_record(void (*visit)(const ResidentRecord& record, void* context), void* context);
// Standard SHA-256 (the platform's, else the runtime's own).
ResidentDigest resident_sha(const void* data, uint64_t size);
// lba_index by start LBA and the count of files that are not stock.
void resident_index_lba(PSXResidentPack& pack);
// The steady clock of the preparation's duration (nanoseconds); null
// restores the default.
void resident_set_clock(uint64_t (*now_ns)(void));

// The cache folder for title: $PSX_RESIDENT_CACHE/<title>, else
// $LOCALAPPDATA/<title>/seamless, else the user's data folder
// ($XDG_DATA_HOME or ~/.local/share)/<title>/seamless; empty for none.
std::filesystem::path resident_cache_folder(const std::string& title);
// Writes the pack file atomically; throws with the memory-only reason.
void resident_publish(const std::filesystem::path& path, const PSXResidentPack& pack, const ResidentDigest& key);
// Reads and checks a pack file whole; null for any damage.
std::unique_ptr<PSXResidentPack> resident_load(const std::filesystem::path& path, const ResidentDigest& key,
                                               uint32_t file_count);
// Deletes all but the keep most recently written "<format>-<32 hex>.pack"
// files beside path (path itself never), and the temporary files of such
// names whose writer process is gone.
void resident_prune(const std::filesystem::path& path, const std::string& format, uint32_t keep);

}  // namespace TavrunV4
