// The regional front end's files. The first byte picks the file, the rest
// is its text:
// - even: regional-launch.toml. A catalog is refused with a reason that
//   names it, or gives profiles each with an identity, a backend inside
//   the package and no id twice;
// - odd: europe-selection.toml beside a catalog that declares only this
//   program. Whatever the record says, the start goes on (-1): an
//   unreadable record or a disc no profile knows starts nothing.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include "app/regional.h"
#include "fuzz_temp_dir.h"

namespace rg = TavrunV4::regional;
namespace fs = std::filesystem;

namespace {

const char kCatalog[] =
    "[[profile]]\nid = \"TAVR-00001\"\n"
    "sha256 = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\nsize = 1\nbackend = \"tavrun\"\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fs::path& dir = fuzzdir::dir("regional");
  const fs::path self = dir / "tavrun";
  static const bool made = [&] {
    fuzzdir::write(self, reinterpret_cast<const uint8_t*>("x"), 1);
    return true;
  }();
  (void)made;
  const fs::path catalog = dir / "regional-launch.toml";
  rg::reset();
  rg::set_self_for_tests(self);
  if ((data[0] & 1) == 0) {
    fuzzdir::write(catalog, data + 1, size - 1);
    try {
      rg::load(self.c_str());
    } catch (const std::exception& e) {
      if (std::string(e.what()).find(catalog.string()) == std::string::npos) std::abort();
      return 0;
    }
    std::set<std::string> ids;
    for (const rg::Profile& p : rg::profiles) {
      const fs::path rel = p.backend.lexically_relative(rg::root);
      if (p.id.empty() || p.sha256.size() != 64 || p.size == 0 || rel.empty() || *rel.begin() == ".." ||
          !ids.insert(p.id).second)
        std::abort();
    }
    return 0;
  }
  fuzzdir::write(catalog, reinterpret_cast<const uint8_t*>(kCatalog), sizeof kCatalog - 1);
  fuzzdir::write(dir / "europe-selection.toml", data + 1, size - 1);
  std::string arg0 = self.string();
  char* argv[] = {arg0.data(), nullptr};
  if (rg::startup(1, argv) != -1) std::abort();
  return 0;
}
