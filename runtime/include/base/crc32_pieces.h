// CRC-32 of long streams, summed in pieces at once.
#pragma once

#include <cstdint>
#include <functional>

namespace tav_base {

// The CRC-32 of A followed by B, from the CRC-32s of A and of B and the
// length of B (polynomial arithmetic modulo the CRC's polynomial).
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// The standard CRC-32 of `size` bytes cut into `pieces` ranges summed on
// threads at once and joined in order. `piece_crc(from, to, &crc)` gives
// the CRC-32 of bytes [from, to) and false when it could not have them all;
// then the whole answer is false. One piece (or an empty stream) runs on the
// caller's thread.
bool crc32_in_pieces(uint64_t size, unsigned pieces,
                     const std::function<bool(uint64_t from, uint64_t to, uint32_t* crc)>& piece_crc,
                     uint32_t* out);

// The CRC-32 of a buffer of any length; long buffers go in pieces on up to
// eight threads.
uint32_t crc32_of_buffer(const void* data, uint64_t size);

}  // namespace tav_base
