// Data shards: the recording flag that sends loads and stores through the
// bus, and the notes the bus makes while it is set. Recording is off.
#include "core/ls_shadow.h"

int g_ds_recording = 0;

extern "C" {
void ds_note_read(uint32_t address, int width) {
  (void)address;
  (void)width;
}
void ds_note_write(uint32_t address, int width) {
  (void)address;
  (void)width;
}
void ds_note_dma_write(void) {}
}
