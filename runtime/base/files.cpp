// The runtime's files: the atomic whole-file write used for every file the
// runtime rewrites, the exclusive creation of a new file and the bounded
// read of a file's head.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/files.h"
#include "platform/file.h"

namespace psx {

bool atomic_write_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  const std::string& t = target.native();
  if (t.empty() || t.back() == '/' || !target.has_filename()) return fail("destination has no filename");
  // A file the player marked read-only (no write bit at all) is left alone,
  // although the folder would allow the rename.
  struct stat st;
  if (stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    return fail("atomic replace failed");
  int step = PLAT_REPLACE_DONE;
  if (plat_file_replace_atomic(t.c_str(), data, size, &step, nullptr)) return true;
  switch (step) {
    case PLAT_REPLACE_NO_NAME: return fail("destination has no filename");
    case PLAT_REPLACE_RENAME_FAILED: return fail("atomic replace failed");
    default: return fail("temporary write failed");
  }
}

std::vector<std::string> remove_stale_temp_files(const std::filesystem::path& target) {
  std::vector<std::string> removed;
  plat_file_remove_stale_temps(target.c_str(), &removed);
  return removed;
}

bool create_new_file(const std::filesystem::path& target, const void* data, size_t size) {
  const char* path = target.c_str();
  if (!*path || (size > 0 && !data)) return false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t off = 0;
  bool ok = true;
  while (off < size) {
    ssize_t n = ::write(fd, p + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path);  // the file is ours: created just now
  return ok;
}

int read_file_head(const std::filesystem::path& path, size_t max_bytes, std::vector<uint8_t>* out, bool* more,
                   bool* at_open) {
  if (more) *more = false;
  if (at_open) *at_open = false;
  if (out) out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (at_open) *at_open = true;
    return errno;
  }
  std::vector<uint8_t> buf;
  // One byte beyond the limit tells a longer file.
  if (!out || max_bytes == SIZE_MAX) {
    ::close(fd);
    return EINVAL;
  }
  // The buffer follows the file, not the bound: a picture of a few KiB read
  // against a bound of 128 MiB never pays for 128 MiB. A file that grows
  // while it is read, or whose size is not known (a pipe), grows the buffer
  // up to the bound.
  const size_t cap = max_bytes + 1;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t want = std::min<size_t>(cap, 65536);
  if (regular) want = static_cast<uint64_t>(st.st_size) < max_bytes ? static_cast<size_t>(st.st_size) + 1 : cap;
  size_t got = 0;
  int err = 0;
  try {
    buf.resize(want);
    while (true) {
      if (got == buf.size()) {
        if (buf.size() == cap) break;
        buf.resize(buf.size() > cap / 2 ? cap : std::max<size_t>(buf.size() * 2, 4096));
      }
      ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return ENOMEM;
  }
  ::close(fd);
  if (got > max_bytes) {
    if (more) *more = true;
    got = max_bytes;
  }
  buf.resize(got);
  out->swap(buf);
  return err;
}

}  // namespace psx
