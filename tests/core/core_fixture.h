// Boots the execution core on a synthetic BIOS image for the core tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/guest_cycle_profile.h"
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

// The cycle profile's samples held, oldest first.
std::vector<GuestCycleSample> profile_samples();
// b holds a's samples: each one's cycle, return address and every field.
void expect_same_samples(const std::vector<GuestCycleSample>& a, const std::vector<GuestCycleSample>& b);

}  // namespace coretest
