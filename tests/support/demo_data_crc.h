// The CRC-32 of a demo disc's DATA.BIN, read from the built image with the
// runtime's own disc reader, to check the line the demo prints about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "disc/iso_reader.h"

namespace demodata {

// False when the image or its 32768-byte file cannot be read.
inline bool crc(const std::string& image, uint32_t* out) {
  PS1::ISOReader reader;
  std::vector<uint8_t> data(32768);
  if (!reader.Open(image) || reader.ReadFile("DATA.BIN", data.data(), data.size()) != data.size()) return false;
  *out = crc32_compute(data.data(), data.size());
  return true;
}

}  // namespace demodata
