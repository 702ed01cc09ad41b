// Keyboard profiles of the launcher (one player's keys in an INI file the
// player may pick anywhere): any bytes load keys that are scancodes, or
// nothing, never a crash; a profile saved from loaded keys loads back to
// keys that save as the same file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_temp_dir.h"
#include "launcher/kb_profiles.h"

namespace {

constexpr int kButtons = 6, kSlots = 2;
const char* const kIds[kButtons] = {"up", "down", "left", "right", "cross", "start"};
int32_t s_keys[kButtons * kSlots];

int32_t get(const KvuKbProfileAdapter*, const char*, int, int b, int s) { return s_keys[b * kSlots + s]; }
int32_t def(const KvuKbProfileAdapter*, int, int b, int s) { return s ? 0 : 4 + b; }  // A, B, C, ...
void apply(const KvuKbProfileAdapter*, const char*, int, const int32_t* keys) {
  for (int i = 0; i < kButtons * kSlots; ++i) {
    if (keys[i] < 0 || keys[i] > 511) std::abort();
    s_keys[i] = keys[i];
  }
}

const KvuKbProfileAdapter kAdapter = {"fuzz", nullptr, nullptr, nullptr, 1, kButtons, kSlots, kIds, get, def, apply,
                                      nullptr, nullptr, nullptr, nullptr, nullptr};

std::string text_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& folder = fuzzdir::dir("kb_profile");
  const auto picked = folder / "picked.ini";
  fuzzdir::write(picked, data, size);
  for (int i = 0; i < kButtons * kSlots; ++i) s_keys[i] = -7;
  if (!kvu_kbp_load_file(&kAdapter, "", 0, picked.c_str())) {
    for (int i = 0; i < kButtons * kSlots; ++i)
      if (s_keys[i] != -7) std::abort();  // nothing applied
    return 0;
  }
  if (kvu_kbp_save_as(&kAdapter, folder.c_str(), "Saved", "", 0, 1) != KVU_KBP_OK) std::abort();
  const std::string first = text_of(folder / "Saved.ini");
  if (kvu_kbp_load(&kAdapter, folder.c_str(), "Saved", "", 0) != KVU_KBP_OK) std::abort();
  if (kvu_kbp_save_as(&kAdapter, folder.c_str(), "Saved", "", 0, 1) != KVU_KBP_OK) std::abort();
  if (text_of(folder / "Saved.ini") != first) std::abort();
  return 0;
}
