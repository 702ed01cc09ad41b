// Error detection and correction of CD-ROM sectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

// The 12-byte sync pattern that opens every data sector.
extern const uint8_t kCdSync[12];

// Rebuilds the P and Q parity (bytes 0x81C-0x92F) of a sector in place from
// bytes 12-0x81B; with zero_address the four header bytes count as zero, as
// Mode 2 Form 1 sectors are encoded.
void cd_ecc_generate(uint8_t* sector, bool zero_address);

// EDC of the CD standard (polynomial 0xD8018001, reflected, initial 0).
uint32_t cd_edc(const uint8_t* data, size_t n);

}  // namespace PS1
