// SDL key events as a test pushes them into SDL's queue (the next event
// drain of the emulation thread takes them), and the host's microsecond
// test clock: a read moves time on by 1 us, a sleep by its length.
#pragma once

#include <SDL.h>

#include <cstdint>

inline SDL_Event key_event(SDL_Keycode key, bool down, uint16_t mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  return e;
}

inline void push_key(SDL_Keycode key, bool down, uint16_t mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e = key_event(key, down, mod, repeat);
  SDL_PushEvent(&e);
}

inline void tap(SDL_Keycode key, uint16_t mod = KMOD_NONE) {
  push_key(key, true, mod);
  push_key(key, false, mod);
}

struct UsClock {
  uint64_t t = 1000000;
  static uint64_t counter(void* u) { return static_cast<UsClock*>(u)->t++; }
  static uint64_t frequency(void*) { return 1000000; }
  static void sleep(void* u, uint32_t us) { static_cast<UsClock*>(u)->t += us; }
};
