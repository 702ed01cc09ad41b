// Host input for the input tests: SDL's virtual gamepads, and keys written
// into SDL's keyboard state (events pushed from a test never reach it).
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../support/sdl_virtual_pad.h"
#include "app/input_seat.h"

struct VirtualPad {
  int index = -1;
  SDL_Joystick* joy = nullptr;

  static VirtualPad attach(const char* name, uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
    VirtualPad p;
    p.index = sdl_attach_virtual_pad(name, vendor, product);
    EXPECT_GE(p.index, 0) << SDL_GetError();
    p.joy = SDL_JoystickOpen(p.index);
    EXPECT_NE(p.joy, nullptr);
    // Triggers rest at their low end.
    p.axis(4, -32768);
    p.axis(5, -32768);
    return p;
  }
  void button(int b, bool down) {
    SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
    SDL_GameControllerUpdate();
  }
  // Raw axis; a trigger's -32768..32767 reads as 0..32767 through the map.
  void axis(int a, int v) {
    SDL_JoystickSetVirtualAxis(joy, a, static_cast<Sint16>(v));
    SDL_GameControllerUpdate();
  }
  void detach() {
    const int inst = joy ? SDL_JoystickInstanceID(joy) : -1;
    if (joy) SDL_JoystickClose(joy);
    joy = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == inst) SDL_JoystickDetachVirtual(i);
    SDL_GameControllerUpdate();
  }
  int instance() const { return SDL_JoystickInstanceID(joy); }
};

// A virtual pad as player 1's gamepad seat, opened by the seat's refresh
// (its log line kept out of the test's output). The caller checks that
// g_players[0].gamepad is set.
inline VirtualPad attach_player1_pad(const char* name, uint16_t vendor, uint16_t product) {
  VirtualPad p = VirtualPad::attach(name, vendor, product);
  g_players[0].kind = SEAT_GAMEPAD;
  g_players[0].guid[0] = '\0';
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  return p;
}

// Detaches every virtual pad (they are all this process has).
inline void detach_all_virtual_pads() {
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
    if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
  SDL_GameControllerUpdate();
}

// The default controller map of input.ini, without reading a file.
inline void load_default_controller_map() {
  static const char* src[24] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "x", "y",
                                "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick",
                                "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+",
                                "righty-", "righty+", "rightx-", "rightx+"};
  static const uint16_t masks[24] = {0x10, 0x40, 0x80, 0x20, 0x4000, 0x2000, 0x8000, 0x1000, 0x400, 0x800, 0x100,
                                     0x200, 0x2, 0x4, 0x8, 0x1, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint16_t dpad[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x40, 0x80, 0x20, 0, 0, 0, 0};
  for (int i = 0; i < 24; ++i) {
    controller_map[i].sources = parse_source_list(src[i]);
    controller_map[i].mask = masks[i];
    controller_map[i].dpad_mask = dpad[i];
  }
  controller_maps_by_guid.clear();
}

// SDL's own key state: the binds read it through SDL_GetKeyboardState.
inline void set_key(SDL_Scancode sc, bool down) {
  const_cast<Uint8*>(SDL_GetKeyboardState(nullptr))[sc] = down ? 1 : 0;
}
inline void release_all_keys() {
  int n = 0;
  const Uint8* k = SDL_GetKeyboardState(&n);
  std::memset(const_cast<Uint8*>(k), 0, static_cast<size_t>(n));
}
