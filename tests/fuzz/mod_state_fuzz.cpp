// The player's mod choices (mods/state.toml): any bytes are read, or refused
// with one message and the file set aside with no choice kept, never a
// throw or a crash; choices that are read save as a file that reads back to
// the same choices (saved again, the same text).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_temp_dir.h"
#include "mods/mod_package_manager.h"

namespace {

std::string text_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavrunV4;
  const auto& root = fuzzdir::dir("mod_state");
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
  fuzzdir::write(root / "state.toml", data, size);
  ModPackageManager m(root);
  std::string error;
  if (!m.load_state(&error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    if (!m.selections.empty() || !m.quick_flags.empty() || !m.shared_sources.empty()) std::abort();
    if (std::filesystem::exists(root / "state.toml")) std::abort();  // set aside
    return 0;
  }
  if (!m.save_state(&error)) std::abort();
  const std::string first = text_of(root / "state.toml");
  ModPackageManager again(root);
  if (!again.load_state(&error) || !again.save_state(&error)) std::abort();
  if (text_of(root / "state.toml") != first) std::abort();
  return 0;
}
