/*
 * Runs death tests on the crash hook. Each case starts a child process that installs the hook with
 * a note callback and then dies, by raise or by a real fault. The parent checks the text on stderr
 * and that the signal itself ended the child, so a handler that swallowed the signal or exited
 * normally would fail.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/crash.h"

namespace {

void note(int sig, void*, int fd) {
  const char text[] = "tavrun: crash note\n";
  (void)sig;
  // write is async-signal-safe, unlike stdio; the - 1 leaves out the terminating NUL.
  if (write(fd, text, sizeof text - 1) < 0) return;
}

// A page that may not be touched: a real fault that no sanitizer claims.
volatile int* forbidden_page() {
  void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<volatile int*>(p);
}

}  // namespace

TEST(PlatCrashDeathTest, ReportsTheSignalAndEndsWithTheDefaultAction) {
  struct Case {
    int sig;
    const char* pattern;
  } cases[] = {
      {SIGSEGV, "tavrun: crash: signal SIGSEGV \\(11\\) at 0x"},
      {SIGABRT, "tavrun: crash: signal SIGABRT \\(6\\)"},
      {SIGFPE, "tavrun: crash: signal SIGFPE \\(8\\)"},
      {SIGBUS, "tavrun: crash: signal SIGBUS \\(7\\)"},
      {SIGILL, "tavrun: crash: signal SIGILL \\(4\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          plat_crash_hook_install(-1, note);
          raise(c.sig);
        },
        testing::KilledBySignal(c.sig), c.pattern);
  }
}

TEST(PlatCrashDeathTest, ARealFaultIsReportedWithItsAddressAndTheNote) {
  EXPECT_EXIT(
      {
        plat_crash_hook_install(-1, note);
        volatile int* page = forbidden_page();
        *page = 1;
      },
      testing::KilledBySignal(SIGSEGV), "SIGSEGV \\(11\\) at 0x[0-9a-f]{16}\ntavrun: crash note");
}
