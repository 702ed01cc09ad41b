// Overlay range manifests (the ".ranges" file beside every shard): any
// bytes are read into records that hold the reader's own limits, or
// refused, never a crash; the cache's shard names parse only in their one
// form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_temp_dir.h"
#include "overlay/overlay_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzzdir::dir("overlay_manifest") / "shard.ranges";
  fuzzdir::write(path, data, size);
  int count = -1, has_pair = -1, provenance = -9;
  uint64_t pair = 0;
  uint32_t segment = 0;
  ManifestFunction* r = parse_manifest(path.c_str(), &count, &pair, &has_pair, &provenance, &segment);
  if (!r) {
    if (count != 0 || segment != 0x80000000u) std::abort();
  } else {
    if (count <= 0 || (has_pair != 0 && has_pair != 1) || provenance < -1 || provenance > 2) std::abort();
    for (int i = 0; i < count; ++i) {
      const ManifestFunction& f = r[i];
      if (f.nranges < 0 || f.nranges > PSX_MANIFEST_MAX_RANGES) std::abort();
    }
    std::free(r);
  }
  // The first line as a shard name.
  std::string name(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
  name = name.substr(0, name.find_first_of("\n\r"));
  uint32_t region = 0, crc = 0;
  if (psx_overlay_cache_name_parse(name.c_str(), &region, &crc) == 1) {
    const size_t n = std::strlen(name.c_str());
    if ((n != 20 && n != 29) || name.compare(n - 3, 3, ".so") != 0) std::abort();
  }
  return 0;
}
