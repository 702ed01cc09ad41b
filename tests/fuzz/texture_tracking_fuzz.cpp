// The texture pack's upload-tracking blob ("HDT1", inside a save state's
// residency chunk): the check refuses what the load would refuse, a load
// that is refused leaves the tracking as it was, and what a loaded blob
// saves loads and saves again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_temp_dir.h"
#include "textures/hd_texture_pack.h"

namespace {

// A Beetle-layout pack with no replacement images, tracking two uploads.
HdTexturePack* pack() {
  static HdTexturePack* p = [] {
    const auto& root = fuzzdir::dir("texture_tracking");
    std::filesystem::create_directories(root / "game-texture-replacements");
    // One replacement (a 1x1 PNG) makes the folder a pack.
    static const uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
                                  0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    fuzzdir::write(root / "game-texture-replacements" / "0123abcd-00000000.png", png, sizeof png);
    HdTexturePack* made = nullptr;
    char error[256];
    if (!hd_texture_pack_create((root / "game-texture-replacements").c_str(), &made, error, sizeof error)) std::abort();
    return made;
  }();
  return p;
}

size_t baseline(HdTexturePack* p) {
  hd_texture_pack_reset_tracking(p);
  static uint16_t words[64 * 8];
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) words[i] = uint16_t(i * 2654435761u >> 8);
  uint32_t hash = 0;
  hd_texture_pack_track_upload(p, 320, 0, 64, 8, words, 64 * 8, &hash);
  hd_texture_pack_track_upload(p, 512, 256, 16, 16, words, 16 * 16, &hash);
  return hd_texture_pack_tracking_upload_count(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HdTexturePack* p = pack();
  const size_t before = baseline(p);
  const int checked = hd_texture_pack_tracking_state_check(data, size);
  const int loaded = hd_texture_pack_tracking_state_load(p, data, size);
  if (loaded == 1 && checked != 1) std::abort();
  if (loaded != 1) {
    if (hd_texture_pack_tracking_upload_count(p) != before) std::abort();
    return 0;
  }
  void* blob = nullptr;
  size_t n = 0;
  if (!hd_texture_pack_tracking_state_save(p, &blob, &n)) std::abort();
  void* again = nullptr;
  size_t m = 0;
  if (!hd_texture_pack_tracking_state_load(p, blob, n) || !hd_texture_pack_tracking_state_save(p, &again, &m) ||
      m != n || std::memcmp(blob, again, n) != 0)
    std::abort();
  std::free(blob);
  std::free(again);
  return 0;
}
