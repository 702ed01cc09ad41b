// The mod manifest reader: any bytes as manifest.toml are read or refused
// with one line naming the file, never a throw or a crash; an accepted
// manifest holds the model's invariants.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace {

// The package folder the manifest is read from, with the files the seeds
// name; removed when the program ends.
struct PackageDir {
  fs::path path = fs::temp_directory_path() / ("tavrun_fuzz_manifest_" + std::to_string(::getpid()));
  PackageDir() {
    fs::create_directories(path);
    std::ofstream(path / "abc.bin", std::ios::binary) << "abc";
    std::ofstream(path / "p.vcdiff", std::ios::binary) << "VCD";
  }
  ~PackageDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& package_dir() {
  static const PackageDir dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavrunV4;
  const fs::path manifest = package_dir() / "manifest.toml";
  std::ofstream(manifest, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  ModPackage p;
  std::string error;
  if (!ModPackageManager::read_manifest(manifest, p, &error)) {
    const std::string prefix = manifest.string() + ": ";
    if (error.compare(0, prefix.size(), prefix) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (p.format_version < 1 || p.format_version > 13 || !valid_id(p.id) || !parse_semver(p.version).valid ||
      p.name.empty() || p.targets.empty() || p.features.empty())
    std::abort();
  for (const ModOption& o : p.options)
    if (!find_feature(p, o.feature) || !valid_option_value(o, o.default_value)) std::abort();
  for (const ModPatch& x : p.patches) {
    if (!find_feature(p, x.feature) || x.expected.empty()) std::abort();
    if (!x.replace.empty() && x.replace.size() != x.expected.size()) std::abort();
    for (const ModPatchField& f : x.fields)
      if (f.offset > x.expected.size()) std::abort();
  }
  for (const ModOverlay& o : p.overlays)
    if (!find_feature(p, o.feature) || o.target == ModPatchTarget::main_exe) std::abort();
  strip_developer_features(p);
  return 0;
}
