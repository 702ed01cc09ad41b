// Toolchain packs (ZIP archives the launcher unpacks): any bytes are
// unpacked or refused with a reason, never a crash, and whatever lands in
// the staging folder stays inside it (no file or link reaches out).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "fuzz_temp_dir.h"
#include "launcher/pack_archive.h"

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& root, const fs::path& p) {
  const std::string r = root.lexically_normal().string(), s = p.lexically_normal().string();
  return s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzzdir::dir("pack_archive");
  const fs::path archive = dir / "pack.zip", staging = dir / "staging";
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);
  fuzzdir::write(archive, data, size);
  std::string error;
  const int ok = pack_unzip(archive.string(), staging.string(), &error);
  if (!ok && error.empty()) std::abort();
  for (auto it = fs::recursive_directory_iterator(staging, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (!inside(staging, p)) std::abort();
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
      const fs::path target = fs::read_symlink(p, ec);
      const fs::path resolved = target.is_absolute() ? target : p.parent_path() / target;
      if (!inside(staging, resolved)) std::abort();
    }
  }
  return 0;
}
