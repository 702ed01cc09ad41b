// config.yaml of a DuckStation-layout pack: any bytes open the pack with
// their options taken or named as refused, never a crash, and no entry of
// the opened pack names a file outside its replacements folder, whatever an
// alias says: the file beside the pack, a "../" path, or a link inside the
// folder that leads out of it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_temp_dir.h"
#include "../../runtime/textures/duck_texture_internal.h"
#include "textures/duck_texture_config.h"
#include "textures/duck_texture_pack.h"

namespace fs = std::filesystem;

namespace {

// The pack folder: one replacement image an alias may name, links to the
// file beside the pack (one named as a key), and that file, which no entry
// may reach.
const fs::path& pack() {
  static const fs::path p = [] {
    const auto& root = fuzzdir::dir("texture_pack");
    fs::create_directories(root / "pack" / "replacements");
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fuzzdir::write(root / "pack" / "replacements" / "a.png", png, sizeof png);
    fuzzdir::write(root / "outside.png", png, sizeof png);
    std::error_code ec;
    fs::create_symlink("../../outside.png", root / "pack" / "replacements" / "link.png", ec);
    // A link named as a key, which the folder's own index meets.
    fs::create_symlink("../../outside.png",
                       root / "pack" / "replacements" / "texupload-C16-00000000000000FF-64x64-0-0-64x64.png",
                       ec);
    return root / "pack";
  }();
  return p;
}

bool inside_replacements(const std::string& path) {
  static const fs::path folder = fs::canonical(pack() / "replacements");
  std::error_code ec;
  const fs::path t = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path rel = t.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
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
  for (const DuckTextureEntry& e : p->entries)
    if (!inside_replacements(e.path)) std::abort();
  DuckTextureConfig c;
  duck_texture_pack_get_config(p, &c);
  DuckTexturePackInfo info;
  duck_texture_pack_get_info(p, &info);
  if (!info.root) std::abort();
  duck_texture_pack_destroy(p);
  return 0;
}
