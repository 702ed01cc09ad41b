// Cue sheets as text, then the layout the image reader builds from them:
// - a sheet the reader refuses comes with a reason;
// - the spans of an opened image cover its sectors one after another from
//   0, and the first and last sector of each read (a span of a track file
//   lies inside that file, so nothing of it is missing);
// - every track starts inside the image, or the reader warned that it lies
//   past the end of its file.
#include <cstdint>
#include <cstdlib>

#include "disc_properties.h"
#include "fuzz_file.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string cue = discfuzz::write_input(".cue", data, size);
  // A track file beside the sheet, so FILE lines naming it lay out tracks.
  static const std::string bin = [] {
    static const uint8_t sectors[2352 * 4] = {};
    return discfuzz::write_input(".bin", sectors, sizeof sectors);
  }();
  const TavrunV4::CueSheet sheet = TavrunV4::parse_cue_sheet(cue);
  (void)sheet.usable();
  (void)sheet.data_file_index();
  PS1::ISOReader reader;
  const bool opened = reader.Open(cue);
  discfuzz::require_reason(!opened, reader.LastError());
  if (!opened) return 0;
  uint8_t buf[2352];
  const uint32_t n = reader.GetSectorCount();
  for (uint32_t lba = 0; lba < n;) {
    const PS1::BinSpan* s = reader.SpanForLBA(lba);
    if (!s || s->first_lba != lba || s->count == 0) std::abort();
    if (!reader.ReadSector(lba, buf) || !reader.ReadSector(lba + s->count - 1, buf)) std::abort();
    lba += s->count;
  }
  if (reader.SpanForLBA(n) || reader.ReadSector(n, buf)) std::abort();
  discfuzz::require_tracks_inside(reader);
  bool ok;
  for (uint32_t lba : {0u, n / 2, n ? n - 1 : 0u}) {
    reader.ReadRawSector(lba, buf);
    reader.ReadSubChannelQ(lba, buf, &ok);
  }
  return 0;
}
