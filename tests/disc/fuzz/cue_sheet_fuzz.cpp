// Cue sheets as text, then the layout the image reader builds from them.
#include <cstdint>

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
  if (reader.Open(cue)) {
    uint8_t buf[2352];
    bool ok;
    const uint32_t n = reader.GetSectorCount();
    for (uint32_t lba : {0u, n / 2, n ? n - 1 : 0u, n}) {
      reader.ReadRawSector(lba, buf);
      reader.ReadSector(lba, buf);
      reader.ReadSubChannelQ(lba, buf, &ok);
    }
  }
  return 0;
}
