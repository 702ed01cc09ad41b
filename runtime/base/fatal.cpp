#include "base/fatal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace {

std::atomic<int> g_fatal_entered{0};
void (*g_fatal_flush)(void) = nullptr;

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// "psx_crash.txt" appears whole or not at all: the report is written to a
// temporary file beside it, synced and renamed over it. The fatal stop keeps
// this writer of its own rather than the atomic file write: it may be
// reached from an allocation failure, so it allocates nothing.
void write_crash_file(const char* text) {
  char temp[64];
  std::snprintf(temp, sizeof temp, "psx_crash.txt.%ld.tmp", static_cast<long>(getpid()));
  unlink(temp);  // only ever a leftover of this same pid
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, "FATAL: ", 7) && write_all(fd, text, std::strlen(text)) && write_all(fd, "\n", 1) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp, "psx_crash.txt") != 0) unlink(temp);
}

}  // namespace

extern "C" void psx_fatal_set_flush(void (*flush)(void)) { g_fatal_flush = flush; }

extern "C" void psx_fatal_halt(const char* message) {
  const char* text = message ? message : "(no message)";
  // A second fatal stop from inside the first (or from another thread)
  // only ends the process; the first report stands.
  if (g_fatal_entered.exchange(1) == 0) {
    psx_log_problem("tavrun: FATAL: %s", text);
    write_crash_file(text);
    // The player's saves outlive the stop; the report is already safe.
    if (g_fatal_flush) g_fatal_flush();
  }
  std::fflush(nullptr);
  std::_Exit(1);
}
