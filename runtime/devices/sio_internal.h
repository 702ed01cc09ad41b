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
