// A cooked image whose volume descriptor and directories come from the input
// (the input is placed from sector 16 on, after an empty system area).
#include <cstdint>
#include <vector>

#include "fuzz_file.h"
#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> img(16 * 2048, 0);
  img.insert(img.end(), data, data + size);
  const std::string path = discfuzz::write_input(".iso", img.data(), img.size());
  PS1::ISOReader reader;
  if (!reader.Open(path)) return 0;
  for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
    if (e.directory) reader.ListFiles(e.name);
  }
  PS1::ISOFileEntry e;
  reader.FindFile("SYSTEM.CNF", &e);
  reader.FindFile("MOVIE\\INTRO.STR", &e);
  std::vector<uint8_t> buf(8192);
  reader.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
  return 0;
}
