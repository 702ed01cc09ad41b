// Load/store shadow and lockstep comparison. No shadow is recorded yet:
// the mode stays 0, so the bus never calls these hooks; recording and
// replay grow here.
#include "core/ls_shadow.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

extern "C" {

uint32_t ls_read_hook(uint32_t address, int width, uint32_t value) {
  (void)address;
  (void)width;
  return value;
}

void ls_write_hook(uint32_t address, int width, uint32_t value) {
  (void)address;
  (void)width;
  (void)value;
}

void ls_shadow_record_unreplayable(void) {}

}  // extern "C"
