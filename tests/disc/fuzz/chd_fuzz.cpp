// CHD header, hunk map, metadata and hunks from the input.
#include <cstdint>

#include "fuzz_file.h"
#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = discfuzz::write_input(".chd", data, size);
  PS1::ISOReader reader;
  if (!reader.Open(path)) return 0;
  uint8_t buf[2352];
  const uint32_t n = reader.GetSectorCount();
  for (uint32_t lba = 0; lba < n && lba < 64; ++lba) reader.ReadRawSector(lba, buf);
  if (n) reader.ReadSector(n - 1, buf);
  return 0;
}
