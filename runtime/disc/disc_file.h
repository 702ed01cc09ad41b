// Read-only access to image files for the disc readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {

// One image file opened for positional reads. Only regular files open: a
// FIFO, a device node or a folder is refused before anything could block on
// it (the open itself never waits, and the type is checked on the opened
// descriptor, so the object cannot be swapped between check and use).
class DiscFile {
 public:
  DiscFile() = default;
  ~DiscFile();
  DiscFile(const DiscFile&) = delete;
  DiscFile& operator=(const DiscFile&) = delete;
  DiscFile(DiscFile&& other) noexcept;
  DiscFile& operator=(DiscFile&& other) noexcept;

  // true when opened; on false, reason says why ("not a regular file" ...).
  bool open(const std::filesystem::path& path, std::string* reason = nullptr);
  void close();
  bool is_open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Reads up to n bytes at offset; returns the bytes read (short at the end
  // of the file or on an error).
  size_t read_at(uint64_t offset, void* dst, size_t n) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Status of a path without following it into a blocking open: 0 missing,
// 1 regular file, 2 folder, 3 anything else (FIFO, device, socket).
int disc_path_kind(const std::filesystem::path& path);

}  // namespace PS1
