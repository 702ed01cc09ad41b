#include "base/fatal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

std::atomic<int> g_fatal_entered{0};
std::atomic<const char*> g_fatal_reason{nullptr};
std::atomic<uint64_t> g_serving_thread{0};
std::atomic<const PsxFatalServices*> g_services{nullptr};
void (*g_fatal_flush)(void) = nullptr;
char g_reason_copy[384];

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

extern "C" void psx_fatal_set_services(const PsxFatalServices* services) { g_services.store(services); }

extern "C" const char* psx_fatal_reason(void) { return g_fatal_reason.load(); }

extern "C" const char* psx_fatal_record_reason(const char* reason) {
  const char* none = nullptr;
  g_fatal_reason.compare_exchange_strong(none, reason);
  return g_fatal_reason.load();
}

extern "C" void psx_fatal_halt(const char* message) {
  const char* text = message ? message : "(fatal)";
  const PsxFatalServices* services = g_services.load();
  // A second fatal stop from inside the first (or from another thread)
  // records nothing: the first report stands.
  if (g_fatal_entered.exchange(1) == 0) {
    std::strncpy(g_reason_copy, text, sizeof g_reason_copy - 1);
    const char* reason = psx_fatal_record_reason(g_reason_copy);
    psx_log_problem("tavrun: FATAL: %s", text);
    write_crash_file(text);
    if (services && services->report) services->report(reason);
    // The player's saves outlive the stop; the report is already safe.
    if (g_fatal_flush) g_fatal_flush();
  }
  const char* reason = g_fatal_reason.load();
  if (services && services->server_listening && services->serve && services->server_listening()) {
    // The thread that stopped first keeps the server answering; a stop on
    // any other thread waits there for the process to end.
    const uint64_t self = plat_thread_current_id();
    uint64_t none = 0;
    if (g_serving_thread.compare_exchange_strong(none, self) || none == self) services->serve(reason ? reason : text);
    for (;;) plat_sleep_ns(1000000000ull);
  }
  std::fflush(nullptr);
  std::_Exit(1);
}
