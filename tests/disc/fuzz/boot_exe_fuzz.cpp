// The boot executable reader on a cooked image built from the input (from
// sector 16 on), with a hint that names a file in a folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "disc/disc_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> img(16 * 2048, 0);
  img.insert(img.end(), data, data + size);
  const std::string path = discfuzz::write_input(".iso", img.data(), img.size());
  uint32_t n = 0;
  std::string name;
  uint8_t* body = psx_read_disc_boot_image("local/EXE/MAIN.EXE", path.c_str(), &n, &name);
  std::free(body);
  return 0;
}
