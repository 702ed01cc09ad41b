// What the machine tells the overlay floor: guest RAM about to be written
// and just written by a device transfer, so that code loaded by DMA is
// captured; and that a BIOS backend was activated, which switches the BIOS
// high-level hook off until start-up configures it again. The overlay floor installs its hook table with
// psx_set_overlay_hooks; with no table or an empty slot nothing is captured.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOverlayHooks {
  void (*capture_before_dma)(uint32_t address, uint32_t length);
  void (*capture_on_dma)(uint32_t address, uint32_t length, const uint8_t* data);
  void (*bios_activated)(void);
} PsxOverlayHooks;
// Installs the table (null: none). The table must outlive its use.
void psx_set_overlay_hooks(const PsxOverlayHooks* hooks);

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* data);
void overlay_bios_activated(void);

#ifdef __cplusplus
}
#endif
