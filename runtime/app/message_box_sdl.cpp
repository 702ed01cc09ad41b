// The warning dialog: SDL's simple message box with no parent window. It
// is the only place the start routines touch SDL.
#include <SDL.h>

#include <cstdlib>

#include "app/refuse.h"
#include "config/env_switches.h"

namespace {

int (*g_sink)(const char*, const char*) = nullptr;

bool window_system_reachable() {
  const char* x11 = psx_host_var(PSX_HOSTVAR_DISPLAY);
  const char* wayland = psx_host_var(PSX_HOSTVAR_WAYLAND_DISPLAY);
  return (x11 && *x11) || (wayland && *wayland);
}

// A run given a frame limit is unattended (a script, a test, a capture):
// nobody would close the dialog, which holds the run until someone does.
// The text is in the log already.
bool someone_answers() {
  const char* limit = psx_env_value(PSX_ENV_EXIT_AFTER_FRAMES);
  return !(limit && *limit);
}

bool dialog_can_show() { return window_system_reachable() && someone_answers(); }

}  // namespace

extern "C" void psx_message_box_set_sink(int (*sink)(const char* title, const char* text)) { g_sink = sink; }

extern "C" int psx_message_box_warning(const char* title, const char* text) {
  if (!dialog_can_show()) return 0;
  if (g_sink) return g_sink(title ? title : "", text ? text : "");
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title ? title : "", text ? text : "", nullptr) == 0 ? 1 : 0;
}

extern "C" int psx_message_box_info(const char* title, const char* text) {
  if (!dialog_can_show()) return 0;
  if (g_sink) return g_sink(title ? title : "", text ? text : "");
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title ? title : "", text ? text : "", nullptr) == 0 ? 1
                                                                                                                 : 0;
}
