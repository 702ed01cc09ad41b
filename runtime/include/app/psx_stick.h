// Host stick and trigger values to the PlayStation's stick bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One SDL stick (-32768..32767 per axis) to two stick bytes (0..255, 128
// centre): a radial deadzone, and the live range rescaled so that a
// deflection just past the deadzone starts at the anti-deadzone.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
// An SDL trigger value (0..32767) to a byte: 0 stays 0, full is 255.
uint8_t psx_trigger_byte(int value);

#ifdef __cplusplus
}
#endif
