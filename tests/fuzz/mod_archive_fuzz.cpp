// The ZIP reader of the archive installer: any bytes are a directory whose
// every entry passed its checks, or refused with a text; each entry's
// content is exactly its declared size or refused. Nothing is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "mods/mod_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavrunV4;
  const std::vector<uint8_t> archive(data, data + size);
  std::vector<ZipEntry> entries;
  std::string error;
  if (!zip_read_directory(archive, entries, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (entries.empty() || entries.size() > kZipMaxEntries) std::abort();
  uint64_t expanded = 0;
  bool manifest = false;
  for (const ZipEntry& e : entries) {
    if (!safe_archive_name(e.name)) std::abort();
    if (e.method != kZipMethodStored && e.method != kZipMethodDeflate) std::abort();
    expanded += e.uncompressed_size;
    manifest = manifest || (!e.directory && e.name == "manifest.toml");
  }
  if (expanded > kZipMaxExpanded || !manifest) std::abort();
  std::vector<uint8_t> content;
  for (const ZipEntry& e : entries) {
    if (e.directory) continue;
    error.clear();
    if (zip_entry_content(archive, e, content, &error)) {
      if (content.size() != e.uncompressed_size) std::abort();
    } else if (error.empty()) {
      std::abort();
    }
  }
  return 0;
}
