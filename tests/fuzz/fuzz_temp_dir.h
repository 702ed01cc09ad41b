// A folder of the fuzz program's own, removed when the program ends, for
// targets whose reader takes a path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzzdir {

// In memory when the machine has /dev/shm: the readers' writers sync every
// file they replace, and the runs are then bound by the disk.
inline std::filesystem::path scratch_base() {
  return ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
}

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char* tag)
      : path(scratch_base() / ("tavrun_fuzz_" + std::string(tag) + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The folder of this program for `tag`, made on first use.
inline const std::filesystem::path& dir(const char* tag) {
  static const TempDir d(tag);
  return d.path;
}

inline void write(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzzdir
