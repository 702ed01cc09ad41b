// Launcher gamepads on SDL's game-controller interface.
#include "launcher/platform/launcher_input.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_ng_capi.h"

namespace {

// One opened pad; a null `handle` marks the slot free. Pads are keyed by SDL's instance id because
// a device index can shift when another pad is plugged in or removed. `gyro_on` records that this
// code switched the sensor on.
struct Slot {
  uint32_t instance_id;
  SDL_GameController* handle;
  int gyro_on;
};
Slot s_slots[8];

// The handle test matters because a free slot has instance_id 0, which SDL can also give to a real
// pad.
Slot* find(uint32_t id) {
  for (Slot& s : s_slots)
    if (s.handle && s.instance_id == id) return &s;
  return nullptr;
}

void close_slot(Slot& s) {
  if (!s.handle) return;
  if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.handle, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(s.handle);
  s = Slot{};
}

}  // namespace

int launcher_input_poll(LauncherPadInfo* pads, int max, int with_gyro) {
  if (!pads || max < 1) return 0;
  const int room = max < 8 ? max : 8;
  // Clearing the entries first leaves gyro_valid at 0 for a pad that gets no reading in this call.
  std::memset(pads, 0, sizeof(LauncherPadInfo) * static_cast<size_t>(room));
  int listed = 0;
  const int joysticks = SDL_NumJoysticks();
  for (int index = 0; index < joysticks && listed < room; ++index) {
    if (!SDL_IsGameController(index)) continue;
    const uint32_t id = static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(index));
    LauncherPadInfo& info = pads[listed++];
    info.instance_id = id;
    const char* name = SDL_GameControllerNameForIndex(index);
    kelvane_copy_text(info.name, sizeof info.name, name && *name ? name : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), info.guid, sizeof info.guid);
    Slot* slot = find(id);
    if (!slot) {
      for (Slot& s : s_slots)
        if (!s.handle) {
          slot = &s;
          break;
        }
      // With all eight slots taken the pad is still reported, and a later poll tries again; slots
      // of departed pads are freed only after this loop.
      if (!slot) continue;  // listed, not opened
      SDL_GameController* pad = SDL_GameControllerOpen(index);
      if (!pad) {
        slot = nullptr;
        continue;
      }
      *slot = Slot{id, pad, 0};
      char* mapping = SDL_GameControllerMapping(pad);
      std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", id, info.name,
                   info.guid[0] ? info.guid : "unknown", mapping ? mapping : "");
      if (mapping) SDL_free(mapping);
    }
    if (with_gyro) {
      // Enabling and reading are separate branches, so the poll that switches the sensor on
      // reports no reading; the first can come with the next poll.
      if (!slot->gyro_on && SDL_GameControllerHasSensor(slot->handle, SDL_SENSOR_GYRO)) {
        if (SDL_GameControllerSetSensorEnabled(slot->handle, SDL_SENSOR_GYRO, SDL_TRUE) == 0) slot->gyro_on = 1;
      } else if (slot->gyro_on) {
        float v[3] = {};
        if (SDL_GameControllerGetSensorData(slot->handle, SDL_SENSOR_GYRO, v, 3) == 0) {
          info.gyro_valid = 1;
          info.gyro = v[2];
        }
      }
    } else if (slot->gyro_on) {
      SDL_GameControllerSetSensorEnabled(slot->handle, SDL_SENSOR_GYRO, SDL_FALSE);
      slot->gyro_on = 0;
    }
  }
  // Closes each open pad missing from this call's list. That includes pads cut off by `max`: with
  // two pads open, a call with max 1 closes the second.
  for (Slot& s : s_slots) {
    if (!s.handle) continue;
    bool seen = false;
    for (int i = 0; i < listed; ++i) seen = seen || pads[i].instance_id == s.instance_id;
    if (!seen) close_slot(s);
  }
  return listed;
}

int launcher_input_gamepad_at_rest(uint32_t id) {
  const Slot* s = find(id);
  if (!s) return 1;
  for (int b = 0; b < 26 && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    if (SDL_GameControllerGetButton(s->handle, static_cast<SDL_GameControllerButton>(b))) return 0;
  for (int a = 0; a < 6; ++a) {
    const int v = SDL_GameControllerGetAxis(s->handle, static_cast<SDL_GameControllerAxis>(a));
    // Sticks seldom centre exactly, so small offsets count as rest: 7999 passes, 8000 does not.
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

unsigned launcher_input_gamepad_button_mask(uint32_t id) {
  const Slot* s = find(id);
  if (!s) return 0;
  unsigned mask = 0;
  for (int b = 0; b < 26 && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    if (SDL_GameControllerGetButton(s->handle, static_cast<SDL_GameControllerButton>(b))) mask |= 1u << b;
  return mask;
}

// Free slots are skipped, so a second call does nothing. Call it while SDL is still running, since
// closing a pad goes through SDL.
void launcher_input_shutdown(void) {
  for (Slot& s : s_slots) close_slot(s);
}
