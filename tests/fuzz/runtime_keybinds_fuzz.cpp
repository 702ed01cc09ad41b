// keybinds.ini as the runtime reads it at start: any bytes give binds (the
// file's, over the defaults), and what the reader kept, the runtime's own
// writer writes so that it reads back the same, every seat and the light
// gun; a second writing changes no byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/psx_keybinds.h"
#include "fuzz_temp_dir.h"
#include "../support/file_contents.h"

namespace {

std::vector<int> binds() {
  std::vector<int> out;
  for (int p = 1; p <= PSX_KEYBINDS_PLAYERS; ++p)
    for (int r = 0; r < PSX_KEYBINDS_ROWS; ++r) {
      out.push_back(psx_keybinds_get_button(p, r));
      out.push_back(psx_keybinds_get_button_alt(p, r));
    }
  for (int g = 0; g < PSX_KEYBINDS_GUNCON; ++g)
    for (int alt = 0; alt < 2; ++alt) out.push_back(psx_keybinds_guncon_get(g, alt));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& dir = fuzzdir::dir("runtime_keybinds");
  const std::string file = (dir / "keybinds.ini").string();
  fuzzdir::write(file, data, size);
  psx_keybinds_init((dir / "tavrun").c_str());
  const std::vector<int> held = binds();
  if (!psx_keybinds_save()) std::abort();
  const std::string once = file_text(file);
  psx_keybinds_init((dir / "tavrun").c_str());
  if (binds() != held) std::abort();
  if (!psx_keybinds_save() || file_text(file) != once) std::abort();
  return 0;
}
