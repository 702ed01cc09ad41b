// The symbols of the generated game dispatch file, for tests that define a
// small stand-in for it. The runtime refers to them weakly: a test file
// that includes this header defines every one, each with its own rows,
// word index, code ranges and text window.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

extern "C" {
// One row as the generator emits it: a KSEG0 entry (or continuation) PC,
// its label (0 for an entry, the PC for a continuation), its code ranges
// and the native function.
struct TestGameRow {
  uint32_t entry_pc, entry_label, first_range, range_count;
  PsxGuestFn fn;
};
extern const TestGameRow k_psx_game_dispatch[];
extern const uint32_t k_psx_game_dispatch_count;
// Row number + 1 (0 = none) per word from k_psx_game_dispatch_index_base.
extern const uint16_t k_psx_game_dispatch_index[];
extern const uint32_t k_psx_game_dispatch_index_base;
extern const uint32_t k_psx_game_dispatch_index_count;
extern const uint32_t k_psx_game_code_ranges[];  // {start, length} pairs
extern const uint32_t k_psx_game_text_base;
extern const uint32_t k_psx_game_text_size;
}
