// Host input a debug client injects: each request becomes SDL events in the
// host's event queue, which the host frame drains like a player's input (a
// run without SDL's event queue refuses them).
#include "app/debug_host_services.h"

#include <SDL.h>

#include "app/host_window.h"
#include "app/input_seat.h"

namespace {

bool push(SDL_Event& e) { return SDL_PushEvent(&e) == 1; }

uint32_t window_id() { return sdl_window ? SDL_GetWindowID(sdl_window) : 0; }

bool key_event(SDL_Scancode code, bool down, int modifiers) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window_id();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = static_cast<Uint16>(modifiers);
  return push(e);
}

bool button_event(SDL_GameControllerButton button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = g_players[0].instance;
  e.cbutton.button = static_cast<Uint8>(button);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return push(e);
}

bool click(int x, int y, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window_id();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  return push(e);
}

}  // namespace

extern "C" {

int psx_debug_push_host_key(const char* name, int down, int modifiers) {
  const SDL_Scancode code = SDL_GetScancodeFromName(name ? name : "");
  if (code == SDL_SCANCODE_UNKNOWN) return 0;
  // A key without a direction is tapped: pressed, then released.
  if (down < 0) return key_event(code, true, modifiers) && key_event(code, false, modifiers) ? 1 : 0;
  return key_event(code, down != 0, modifiers) ? 1 : 0;
}

int psx_debug_push_host_button(const char* name, int down) {
  const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name ? name : "");
  if (button == SDL_CONTROLLER_BUTTON_INVALID) return 0;
  if (down < 0) return button_event(button, true) && button_event(button, false) ? 1 : 0;
  return button_event(button, down != 0) ? 1 : 0;
}

int psx_debug_push_host_mouse(float x, float y, int wheel) {
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id();
  e.motion.x = ix;
  e.motion.y = iy;
  if (!push(e)) return 0;
  if (wheel != 0) {
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = window_id();
    w.wheel.y = wheel;
    w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return push(w) ? 1 : 0;
  }
  return click(ix, iy, true) && click(ix, iy, false) ? 1 : 0;
}

int psx_debug_toggle_key(int key, char* buf, int size) {
  (void)key;
  if (buf && size > 0) SDL_strlcpy(buf, "unavailable (debug tools not built)", static_cast<size_t>(size));
  return 0;
}

}  // extern "C"
