// An SDL virtual gamepad with every SDL 2 button and axis, mapped one to
// one. SDL keeps the first name it saw for a vendor and product: pads of
// different names need their own ids. Returns the device index (-1 failed).
#pragma once

#include <SDL.h>

inline int sdl_attach_virtual_pad(const char* name, uint16_t vendor, uint16_t product) {
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}
