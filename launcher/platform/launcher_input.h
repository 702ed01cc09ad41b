// The launcher's own open gamepads (the game opens its own after the
// launcher closes): listed each frame, asked whether they rest and which
// buttons they hold.
#pragma once

#include <cstdint>

struct LauncherPadInfo {
  uint32_t instance_id;
  char name[64];
  char guid[40];
  int gyro_valid;
  float gyro;  // angular speed about the z axis, radians per second
};

// At most min(max, 8) pads, in SDL's order; each newly seen pad is opened
// and logged ("[launcher] gamepad opened: ..."), pads no longer listed are
// closed.
int launcher_input_poll(LauncherPadInfo* pads, int max, int with_gyro);
// 1 when no button is held and every axis lies within -7999..7999; also 1
// for a pad that is not open.
int launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit i while button i (0..25) is held; 0 for a pad that is not open.
unsigned launcher_input_gamepad_button_mask(uint32_t instance_id);
void launcher_input_shutdown(void);
