// Start refusals and player warnings.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/refuse.h"

// The run report's recorders. They are looked up weakly so that the start
// routines link into programs and tests that leave the diagnostics out;
// whenever the diagnostics are linked, the refusal is recorded.
extern "C" {
void psx_start_refusal_set(const char* kind, const char* title, const char* text) __attribute__((weak));
void psx_crash_trace_set_exit_origin(const char* origin) __attribute__((weak));
}

int g_headless = 0;
int g_hidden_window = 0;

namespace {

bool s_start_interactive = false;
uint32_t s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

bool dialogs_allowed() { return !g_headless && !g_hidden_window; }

}  // namespace

extern "C" void refuse_set_start_interactive(int interactive) { s_start_interactive = interactive != 0; }
extern "C" int refuse_start_interactive(void) { return s_start_interactive ? 1 : 0; }
extern "C" uint32_t player_message_seq(void) { return s_player_message_seq; }

extern "C" int refuse_start(const char* reason, const char* title, const char* text, uint32_t message_seq) {
  const char* r = reason ? reason : "";
  if (message_seq == s_player_message_seq) {
    if (psx_start_refusal_set) psx_start_refusal_set(r, title ? title : "", text ? text : "");
    if (s_start_interactive && dialogs_allowed()) psx_message_box_warning(title ? title : "", text ? text : "");
  } else if (psx_start_refusal_set) {
    // The player already saw why: the warning shown in between stands.
    psx_start_refusal_set(r, s_player_message_title.c_str(), s_player_message_text.c_str());
  }
  std::fprintf(stderr, "tavrun: start refused (%s)\n", r);
  std::fflush(stderr);
  if (psx_crash_trace_set_exit_origin) psx_crash_trace_set_exit_origin("start_refused");
  return 1;
}

extern "C" void launcher_warning(const char* title, const char* text) {
  const char* t = title ? title : "";
  const char* x = text ? text : "";
  ++s_player_message_seq;
  s_player_message_title = t;
  s_player_message_text = x;
  std::fprintf(stderr, "%s: %s\n", t, x);
  std::fflush(stderr);
  if (dialogs_allowed()) psx_message_box_warning(t, x);
}

extern "C" void player_message_publish(const char* title, const char* text) {
  ++s_player_message_seq;
  s_player_message_title = title ? title : "";
  s_player_message_text = text ? text : "";
}

extern "C" int start_dialogs_allowed(void) { return s_start_interactive && dialogs_allowed() ? 1 : 0; }
