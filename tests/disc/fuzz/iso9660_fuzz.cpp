// A cooked image whose volume descriptor and directories come from the input
// (the input is placed from sector 16 on, after an empty system area):
// - an image the reader refuses comes with a reason;
// - every file and folder a listing returns lies inside the image, and a
//   file reads whole: the bytes read are its size (up to the buffer).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disc_properties.h"
#include "fuzz_file.h"
#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> img(16 * 2048, 0);
  img.insert(img.end(), data, data + size);
  const std::string path = discfuzz::write_input(".iso", img.data(), img.size());
  PS1::ISOReader reader;
  const bool opened = reader.Open(path);
  discfuzz::require_reason(!opened, reader.LastError());
  if (!opened) return 0;
  const std::vector<PS1::ISOFileEntry> root = reader.ListFiles("");
  discfuzz::require_extents_inside(reader, root);
  std::vector<uint8_t> buf(8192);
  for (const PS1::ISOFileEntry& e : root) {
    if (e.directory) {
      discfuzz::require_extents_inside(reader, reader.ListFiles(e.name));
      continue;
    }
    PS1::ISOFileEntry found;
    if (!reader.FindFile(e.name, &found)) continue;  // a name listed twice finds its first entry
    if (reader.ReadFile(e.name, buf.data(), buf.size()) != std::min<uint64_t>(found.size, buf.size())) std::abort();
  }
  PS1::ISOFileEntry e;
  reader.FindFile("MOVIE\\INTRO.STR", &e);
  return 0;
}
