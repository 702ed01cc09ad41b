// The boot executable reader on a cooked image built from the input (from
// sector 16 on), with a hint that names a file in a folder:
// - a refusal comes with a reason;
// - the body it returns is the file its directory record names, after the
//   header, and that file lies inside the image.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc_properties.h"
#include "fuzz_file.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> img(16 * 2048, 0);
  img.insert(img.end(), data, data + size);
  const std::string path = discfuzz::write_input(".iso", img.data(), img.size());
  uint32_t n = 0;
  std::string name, why;
  uint8_t* body = psx_read_disc_boot_image("local/EXE/MAIN.EXE", path.c_str(), &n, &name, &why);
  discfuzz::require_reason(!body, why);
  if (body) {
    PS1::ISOReader reader;
    PS1::ISOFileEntry e;
    if (!reader.Open(path) || !reader.FindFile(name, &e) || e.directory || uint64_t{n} + 2048 != e.size) std::abort();
    discfuzz::require_extents_inside(reader, {e});
  }
  std::free(body);
  return 0;
}
