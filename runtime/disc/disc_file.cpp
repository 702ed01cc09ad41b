/*
 * Gives read-only access to regular files through one owned descriptor, closed on destruction, on
 * reopening or when another file is moved in. Reads name their own offset through pread, so they
 * share no file position.
 */
#include "disc_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PS1 {

DiscFile::~DiscFile() { close(); }

DiscFile::DiscFile(DiscFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

DiscFile& DiscFile::operator=(DiscFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

bool DiscFile::open(const std::filesystem::path& path, std::string* reason) {
  // Closing first means a failed open leaves the object closed, not on its previous file.
  close();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (reason) *reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checks the descriptor already opened, so the type and size belong to the very file that will
  // be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (reason) *reason = "not a regular file";
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void DiscFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

size_t DiscFile::read_at(uint64_t offset, void* dst, size_t n) const {
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(dst);
  while (done < n) {
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // End of file: the caller gets a count below n, as it does after an error.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

int disc_path_kind(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link reports its target's kind and a dangling one gives 0.
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return 1;
  if (S_ISDIR(st.st_mode)) return 2;
  return 3;
}

}  // namespace PS1
