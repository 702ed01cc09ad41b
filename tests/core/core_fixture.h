// Boots the execution core on a synthetic BIOS image for the core tests.
#pragma once

#include <cstdint>
#include <string>

#include "psx_cpu.h"

namespace coretest {

// Word i of the synthetic ROM.
inline uint32_t rom_word(uint32_t i) { return 0x9E3779B9u * (i + 1u); }

// Writes the synthetic 512 KB image (or `bytes` bytes of it) to a file in
// the test's working folder and returns its path.
std::string write_bios(const char* name, uint32_t bytes = 0x80000u);

// memory_init with the synthetic image, a fresh CPU record, clock and
// interrupt layer.
void boot(CPUState* cpu);

}  // namespace coretest
