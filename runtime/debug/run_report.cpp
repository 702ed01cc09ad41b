// The run report's records: fixed-size texts, so recording never
// allocates and never fails.
#include "debug/run_report.h"

#include <cstring>

namespace {

char s_refusal_kind[48];
char s_refusal_title[96];
char s_refusal_text[1024];
const char* s_exit_origin = "unknown";
char s_disc_warning[1024];

template <size_t N>
void keep(char (&dst)[N], const char* src) {
  std::strncpy(dst, src ? src : "", N - 1);
  dst[N - 1] = '\0';
}

}  // namespace

extern "C" {

void psx_start_refusal_set(const char* kind, const char* title, const char* text) {
  if (!kind || !*kind || s_refusal_kind[0]) return;
  keep(s_refusal_kind, kind);
  keep(s_refusal_title, title);
  keep(s_refusal_text, text);
}

void psx_start_refusal_reset(void) {
  s_refusal_kind[0] = s_refusal_title[0] = s_refusal_text[0] = '\0';
}

const char* psx_start_refusal_kind(void) { return s_refusal_kind; }
const char* psx_start_refusal_title(void) { return s_refusal_title; }
const char* psx_start_refusal_text(void) { return s_refusal_text; }

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin = origin;
}
const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

const char* psx_disc_warning_set(const char* text) {
  keep(s_disc_warning, text);
  return s_disc_warning;
}

const char* psx_disc_warning_get(void) { return s_disc_warning; }

}  // extern "C"
