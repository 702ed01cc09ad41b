#include "psx_fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "psx_log.h"

namespace {
std::atomic<int> g_fatal_entered{0};
}

extern "C" void psx_fatal_halt(const char* message) {
  const char* text = message ? message : "(no message)";
  // A second fatal stop from inside the first (or from another thread)
  // only ends the process; the first report stands.
  if (g_fatal_entered.exchange(1) == 0) {
    psx_log_problem("tavrun: FATAL: %s", text);
    if (FILE* f = std::fopen("psx_crash.txt", "w")) {
      std::fprintf(f, "FATAL: %s\n", text);
      std::fclose(f);
    }
  }
  std::fflush(nullptr);
  std::_Exit(1);
}
