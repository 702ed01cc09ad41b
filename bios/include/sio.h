#pragma once
#include <stdint.h>
void k_sio_init(void);
void k_sio_begin(int port);
void k_sio_end(void);
/* Sends tx and keeps the answer in *rx (rx may be null); with want_ack it
   also waits for the device's acknowledge. 0, or -1 when the answer or
   the acknowledge did not come. */
int k_sio_byte(uint8_t tx, uint8_t* rx, int want_ack);
