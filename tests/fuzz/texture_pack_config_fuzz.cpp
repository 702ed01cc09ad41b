// config.yaml of a DuckStation-layout pack: any bytes open the pack with
// their options taken or named as refused, never a crash or a read of the
// file beside the pack that an alias might name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_temp_dir.h"
#include "textures/duck_texture_config.h"
#include "textures/duck_texture_pack.h"

namespace {

// The pack folder: one replacement image an alias may name, and a file
// beside the pack that no alias may reach.
const std::filesystem::path& pack() {
  static const std::filesystem::path p = [] {
    const auto& root = fuzzdir::dir("texture_pack");
    std::filesystem::create_directories(root / "pack" / "replacements");
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fuzzdir::write(root / "pack" / "replacements" / "a.png", png, sizeof png);
    fuzzdir::write(root / "outside.png", png, sizeof png);
    return root / "pack";
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdir::write(pack() / "config.yaml", data, size);
  DuckTexturePack* p = nullptr;
  char error[256] = "";
  if (!duck_texture_pack_create(pack().c_str(), &p, error, sizeof error)) {
    if (p || !error[0]) std::abort();
    return 0;
  }
  DuckTextureConfig c;
  duck_texture_pack_get_config(p, &c);
  DuckTexturePackInfo info;
  duck_texture_pack_get_info(p, &info);
  if (!info.root) std::abort();
  duck_texture_pack_destroy(p);
  return 0;
}
