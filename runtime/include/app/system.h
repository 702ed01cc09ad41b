// The system: the one place that knows the whole machine. It wires the
// floors together (the hook tables by which the core reaches the devices,
// the GPU, the geometry engine and the CD-ROM drive, and by which the DMA
// controller reaches the drive), powers the machine on in one order, and
// closes a host frame.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SystemPowerOn {
  const char* bios_path;  // null: no ROM image (the ROM reads 0)
  CPUState* cpu;          // the guest CPU record to set up; null: none
  const char* disc_path;  // null: the drive is empty
  int pal;                // power-on video standard: 1 PAL, 0 NTSC
} SystemPowerOn;

// Powers the machine on: installs the wiring, resets the clock and the
// per-boot words, clears guest memory and loads the ROM image, sets up the
// CPU record, then the GPU, the devices in their power-on order (DMA, MDEC,
// timers, interrupt layer, serial ports, SPU), the CD-ROM drive and the
// exception and dispatch state. The machine is on either way; the result
// is 1 when the ROM image was loaded, 0 when it could not be (null path,
// missing or short file; memory_init_error() says why).
int system_power_on(const SystemPowerOn* options);

// Installs the wiring alone (power-on does it first).
void system_wire(void);

// The end of one host frame: the frame record that advances the host
// frame counter.
void system_frame_done(void);

#ifdef __cplusplus
}
#endif
