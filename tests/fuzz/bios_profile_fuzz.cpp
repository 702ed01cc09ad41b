// A BIOS profile file: any bytes give a profile or one refusal that names
// the file and says why; an accepted profile names its ROM, its seeds and
// its output folder, and reads the same again.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/bios_profile.h"
#include "fuzz_temp_dir.h"

namespace {

// A refusal, or empty for an accepted profile.
std::string refusal(const std::filesystem::path& path, TavrunV4::BiosProfile* out) {
  try {
    *out = TavrunV4::load_bios_config(path);
  } catch (const std::exception& e) {
    const std::string why = e.what();
    return why.empty() ? "(no reason)" : why;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path path = fuzzdir::dir("bios_profile") / "bios.toml";
  fuzzdir::write(path, data, size);
  TavrunV4::BiosProfile a, b;
  const std::string why = refusal(path, &a);
  if (!why.empty()) {
    if (why == "(no reason)" || why.find(path.string()) == std::string::npos) std::abort();
    return 0;
  }
  if (a.rom.empty() || a.seeds.empty() || a.out_dir.empty() || a.config_path != path) std::abort();
  if (!refusal(path, &b).empty() || b.name != a.name || b.rom != a.rom || b.vectors.size() != a.vectors.size() ||
      b.copies.size() != a.copies.size() || b.install_slots.size() != a.install_slots.size())
    std::abort();
  return 0;
}
