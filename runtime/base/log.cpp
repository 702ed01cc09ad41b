#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats into one buffer and writes it with a single call, so lines from
// different threads never interleave.
void emit(FILE* stream, const char* fmt, va_list ap) {
  char buf[4096];
  int n = std::vsnprintf(buf, sizeof buf - 1, fmt, ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof buf - 2 ? static_cast<size_t>(n) : sizeof buf - 2;
  if (len == 0 || buf[len - 1] != '\n') buf[len++] = '\n';
  std::fwrite(buf, 1, len, stream);
  std::fflush(stream);
}

}  // namespace

extern "C" void psx_log_progress(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(stdout, fmt, ap);
  va_end(ap);
}

extern "C" void psx_log_problem(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(stderr, fmt, ap);
  va_end(ap);
}
