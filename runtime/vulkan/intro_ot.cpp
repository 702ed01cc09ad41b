// Ordering-table hints of the intro sequence: five remembered addresses,
// never cleared once noted.
#include "vulkan/intro_ot.h"

namespace {

// Keeps the latest accepted address of each kind, with 0 meaning none noted.
uint32_t s_wood = 0, s_code = 0, s_glow = 0, s_box = 0, s_sibling = 0;

// Word-aligned addresses in a 32 KiB window: 0x800F7FFC passes, 0x800F0002 does not. Zero fails
// too, so it stays free to mean none.
bool accepted(uint32_t a) { return a >= 0x800F0000u && a <= 0x800F7FFFu && (a & 3u) == 0; }

}  // namespace

extern "C" {

void psx_intro_note_wood_batch_ot(uint32_t address) {
  if (accepted(address)) s_wood = address;
}

void psx_intro_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
  if (!accepted(address)) return;
  s_wood = address;
  if (tag == PSX_INTRO_TAG_CODE) s_code = address;
  else if (tag == PSX_INTRO_TAG_GLOW) s_glow = address;
  else if (tag == PSX_INTRO_TAG_BOX) s_box = address;
}

uint32_t psx_intro_wood_batch_ot(void) {
  // Since nothing is cleared, an old code address still wins over a newer glow, box or untagged
  // one.
  return s_code ? s_code : s_glow ? s_glow : s_box ? s_box : s_wood;
}

void psx_intro_note_sibling_ot_hint(uint32_t address) {
  if (accepted(address)) s_sibling = address;
}

uint32_t psx_intro_sibling_ot_hint(void) { return s_sibling; }

}  // extern "C"
