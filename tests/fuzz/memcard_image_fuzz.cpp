// Memory card files: any bytes as card1.mcd are loaded as a card or the
// slot stays empty, never a crash, and the file is never written while it
// loads; a card that loads reads back whole frames, and the launcher's
// summary of the same file stays within a card's 15 blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/memcard.h"
#include "fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& folder = fuzzdir::dir("memcard");
  const auto card = folder / "card1.mcd";
  fuzzdir::write(card, data, size);
  const MemcardBinding bindings[2] = {{card.c_str(), 1}, {nullptr, 0}};
  const int present = memcard_init_slots(folder.c_str(), bindings);
  if (present < 0 || present > 1 || memcard_is_present(0) != present) std::abort();
  if (present) {
    uint8_t frame[128];
    for (uint32_t f : {0u, 1u, 63u, 1023u})
      if (memcard_read_sector(0, f, frame) != 0) std::abort();
    if (memcard_read_sector(0, 1024, frame) == 0) std::abort();  // past the last frame
  }
  MemcardSummary s;
  std::memset(&s, 0, sizeof s);
  if (memcard_summary_path(card.c_str(), &s) && s.valid) {
    if (s.blocks_total != 15 || s.blocks_used < 0 || s.blocks_used > 15) std::abort();
  }
  // Loading never writes the file: a refused one is left as it was.
  std::ifstream in(card, std::ios::binary);
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
  return 0;
}
