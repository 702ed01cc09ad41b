// What the machine tells the overlay loader: guest RAM about to be written
// and just written by a device transfer, so that code loaded by DMA is
// captured. The overlay floor installs its hook table with
// psx_set_overlay_hooks; with no table or an empty slot nothing is captured.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOverlayHooks {
  void (*capture_before_dma)(uint32_t address, uint32_t length);
  void (*capture_on_dma)(uint32_t address, uint32_t length, const uint8_t* data);
} PsxOverlayHooks;
// Installs the table (null: none). The table must outlive its use.
void psx_set_overlay_hooks(const PsxOverlayHooks* hooks);

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* data);

#ifdef __cplusplus
}
#endif
