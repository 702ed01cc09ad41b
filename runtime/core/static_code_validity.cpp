// Validity of the compiled game text. No game dispatch table is linked into
// this build yet, so no game function may be entered by fall-through.
#include "psx_core_seams.h"

extern "C" {

int psx_game_address_in_text(uint32_t address) {
  return (address & 0x1FFFFFFFu) - 0x10100u <= 0xBFFFu;
}

int psx_game_text_native_ok(uint32_t address) {
  (void)address;
  return 0;
}

}  // extern "C"
