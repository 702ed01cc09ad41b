// The guest's TTY on the debug floor: the bytes of the expansion-2 serial
// transmit register (0x1F802023), which the bus hands to the core's
// psx_guest_tty_putchar and the debug hook table brings here. Each byte is
// kept in a 64 KiB ring and whole lines are printed on standard error as
// "tty: ...".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One byte of guest output (the debug floor's slot for psx_guest_tty_putchar).
void guest_tty_put(int ch);
// Copies the newest min(size, 65536, total) bytes, oldest first (buf may be
// null), stores the total ever put, and returns the count.
uint32_t psx_guest_tty_snapshot(uint8_t* buf, uint32_t size, uint64_t* total_out);
void psx_guest_tty_reset(void);

#ifdef __cplusplus
}
#endif
