// Between the SIO0 port (sio.cpp) and the controller behind it (pad.cpp).
#pragma once
#include <stdint.h>

// One answer of a device on the port.
struct SioAnswer {
  uint8_t data;  // byte the device shifts back
  bool ack;      // the device pulls the acknowledge line
};

// The controller's side of one byte; slot: the selected connector. While
// the exchange is idle the byte may address the controller (0x01).
SioAnswer pad_process_byte(uint8_t b, uint32_t slot);
// 1 while the controller is inside an exchange (addressed or answering).
int pad_exchange_active(void);
// Returns the exchange to idle without touching the configuration.
void pad_exchange_reset(void);
// Controller state for sio_init: everything but the swap, the legacy flag,
// the device kind and the multitap flag; leaves the controller unplugged.
void pad_init(void);

// The controller's part of the SIO state image: what the guest can observe
// of it (exchange, type, configuration mode, motors, pointer devices). The
// host's settings and inputs (buttons, sticks, swap, configuration
// capability, legacy replies) are not part of it: the host sets them anew.
struct PadImage {
  uint8_t type;       // 0-3
  uint8_t connected;
  uint32_t state;     // exchange: 0 idle, 1 addressed, 2 answering
  uint8_t response[34];
  uint8_t len, idx, cmd;
  uint8_t in_config;
  uint8_t type_req;   // 0-3, 0xFE toggle, 0xFF none
  uint8_t rumble_map[6];
  uint8_t rumble_small, rumble_large;
  int8_t jog_last_steering;
  uint8_t jog_motor_command;
  uint8_t mode_locked;
  uint8_t flavour;    // the analog type the mode command returns to
  uint8_t device_kind;
  uint8_t mouse_buttons;
  uint16_t guncon[3];
  int16_t mouse_motion[2];
};
void pad_image_get(PadImage* out);
// Takes the image; reset_history starts the input history afresh.
void pad_image_put(const PadImage& in, bool reset_history);
