// The program-set lock: an exclusive flock on ".program-set.lock" in the
// saves folder, so that two programs of one game set never use the same
// memory cards at once.
//
// The descriptor is never closed; the kernel drops the lock when the
// process ends, however it ends. The file itself stays (removing it would
// let a third process lock a fresh file while the second still waits on
// the old one).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/program_set_lock.h"

namespace {

constexpr size_t kPathCapacity = 1200;
int s_lock = -1;

}  // namespace

extern "C" int psx_program_set_lock_acquire(const char* folder) {
  if (!folder || !*folder) return -1;
  size_t len = std::strlen(folder);
  if (len + 20 > kPathCapacity) return -1;
  if (s_lock >= 0) return 1;
  char path[kPathCapacity];
  char last = folder[len - 1];
  const char* sep = (last == '/' || last == '\\') ? "" : "/";
  int n = std::snprintf(path, sizeof path, "%s%s.program-set.lock", folder, sep);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? 0 : -1;
  }
  s_lock = fd;
  return 1;
}
