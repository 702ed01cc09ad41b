// CHD header, hunk map, metadata and hunks from the input:
// - a file the CHD reader or the image reader refuses, and a hunk that
//   does not read, come with a reason;
// - every hunk of an opened file lies inside it (where its bytes are read
//   from), or is refused with a reason; the tracks of an opened image lie
//   inside it, no hunk past the file's count reads, and no sector past the
//   image reads.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disc_properties.h"
#include "fuzz_file.h"
#include "../../runtime/disc/chd_file.h"
#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = discfuzz::write_input(".chd", data, size);
  PS1::ChdFile chd;
  const bool chd_opened = chd.open(path);
  discfuzz::require_reason(!chd_opened, chd.error());
  if (chd_opened) {
    uint64_t offset = 0;
    uint32_t length = 0;
    for (uint32_t h = 0; h < chd.hunk_count(); ++h) {
      const bool held = chd.hunk_extent(h, &offset, &length);
      discfuzz::require_reason(!held, chd.error());
      if (held && (offset > size || length > size - offset)) std::abort();
    }
    if (chd.hunk_extent(chd.hunk_count(), &offset, &length)) std::abort();
  }
  PS1::ISOReader reader;
  const bool opened = reader.Open(path);
  discfuzz::require_reason(!opened, reader.LastError());
  if (!opened) return 0;
  // The image reader opens only what the CHD reader opens, in whole frames.
  if (!chd_opened || chd.hunk_bytes() % PS1::kChdFrameBytes) std::abort();
  const uint32_t n = reader.GetSectorCount();
  discfuzz::require_tracks_inside(reader);
  std::vector<uint8_t> hunk(chd.hunk_bytes());
  for (uint32_t h = 0; h < chd.hunk_count() && h < 16; ++h) discfuzz::require_reason(!chd.read_hunk(h, hunk.data()), chd.error());
  if (chd.read_hunk(chd.hunk_count(), hunk.data())) std::abort();
  uint8_t buf[2352];
  for (uint32_t lba = 0; lba < n && lba < 64; ++lba) reader.ReadRawSector(lba, buf);
  if (n) reader.ReadSector(n - 1, buf);
  if (reader.ReadRawSector(n, buf) || reader.ReadSector(n, buf)) std::abort();
  return 0;
}
