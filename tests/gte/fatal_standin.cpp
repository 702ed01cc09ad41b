// The fatal stop as the geometry engine's tests see it: the message on
// standard error and exit code 1, without a crash report written into the
// shared build folder.
#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"

extern "C" void psx_fatal_halt(const char* message) {
  std::fprintf(stderr, "FATAL: %s\n", message);
  std::fflush(stderr);
  std::_Exit(1);
}
