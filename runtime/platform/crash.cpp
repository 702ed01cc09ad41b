// Crash hook on fatal signals.
//
// Only async-signal-safe calls are made from the handler: the report line
// is built in a fixed buffer and written with write(2); the default action
// is then restored and the signal raised again. A crash inside the handler,
// or on a second thread at the same time, skips straight to the default.
#include "platform/crash.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;

std::atomic<int> g_report_fd{-1};
std::atomic<PlatCrashNote> g_note{nullptr};
std::atomic<int> g_in_crash{0};
bool g_installed = false;
// Each thread keeps its stack's pointer, so that leak checkers see it held.
thread_local void* volatile t_alt_stack = nullptr;

}  // namespace

const char* plat_crash_signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

namespace {

size_t put_text(char* buf, size_t at, size_t cap, const char* s) {
  while (*s && at < cap) buf[at++] = *s++;
  return at;
}

size_t put_dec(char* buf, size_t at, size_t cap, unsigned v) {
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 12);
  while (n > 0 && at < cap) buf[at++] = tmp[--n];
  return at;
}

size_t put_hex(char* buf, size_t at, size_t cap, uintptr_t v) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = static_cast<int>(sizeof v * 8) - 4; shift >= 0 && at < cap; shift -= 4)
    buf[at++] = kDigits[(v >> shift) & 0xF];
  return at;
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;  // nothing more can be done from here
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void on_crash(int sig, siginfo_t* info, void*) {
  if (g_in_crash.exchange(1) == 0) {
    static char line[160];
    size_t n = 0;
    const size_t cap = sizeof line - 1;
    n = put_text(line, n, cap, "tavrun: crash: signal ");
    n = put_text(line, n, cap, plat_crash_signal_name(sig));
    n = put_text(line, n, cap, " (");
    n = put_dec(line, n, cap, static_cast<unsigned>(sig));
    n = put_text(line, n, cap, ") at 0x");
    n = put_hex(line, n, cap, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    line[n++] = '\n';
    write_all(2, line, n);
    int fd = g_report_fd.load();
    if (fd >= 0 && fd != 2) write_all(fd, line, n);
    PlatCrashNote note = g_note.load();
    if (note) note(sig, info ? info->si_addr : nullptr, fd >= 0 ? fd : 2);
  }
  struct sigaction dfl;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  dfl.sa_flags = 0;
  sigaction(sig, &dfl, nullptr);
  // Blocked while this handler runs: delivered with the default action as
  // soon as it returns. A hardware fault would also recur on return.
  raise(sig);
}

}  // namespace

int plat_crash_hook_thread_init(void) {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
    return 1;
  // One stack per thread for the life of the thread; never freed, because
  // the thread may crash at any moment until it ends.
  void* mem = std::malloc(kAltStackSize);
  if (!mem) return 0;
  t_alt_stack = mem;
  stack_t ss;
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    t_alt_stack = nullptr;
    std::free(mem);
    return 0;
  }
  return 1;
}

int plat_crash_hook_install(int report_fd, PlatCrashNote note) {
  g_report_fd.store(report_fd);
  g_note.store(note);
  if (!plat_crash_hook_thread_init()) return 0;
  if (g_installed) return 1;
  struct sigaction sa;
  sa.sa_sigaction = on_crash;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : kSignals)
    if (sigaction(sig, &sa, nullptr) != 0) return 0;
  g_installed = true;
  return 1;
}
