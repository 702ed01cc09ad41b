// Shift-JIS records in guest RAM as the translator reads them: text that
// starts at a text-start byte and ends at 0x00 or at FF FF within its
// first 512 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "translation/text_codec.h"

namespace TavrunV4 {

constexpr size_t kSjRecordMax = 511;  // text bytes; the terminator lies within 512

// Whether a guest address lies in the RAM window (the first 8 MB of the
// physical map in any segment).
inline bool xlate_in_ram(uint32_t addr) { return (addr & 0x1F800000u) == 0; }

// 0x20..0x7E, 0x81..0x9F, 0xA1..0xFC.
inline bool sj_first_byte_textish(uint8_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0x81 && c <= 0x9F) || (c >= 0xA1 && c <= 0xFC);
}
inline bool sj_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool sj_trail_byte(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Reads the record at addr from ram (indexed by addr & mask & 0x1FFFFFFF)
// into out (512 bytes): true with its length and terminator when it holds
// at least 2 double-byte characters or 3 characters.
bool sj_read_record(const uint8_t* ram, uint32_t mask, uint32_t addr, uint8_t* out, size_t* out_len,
                    XlateTerm* out_term);
// The Japanese-text test of the capture map.
bool sj_capture_worthy(const uint8_t* bytes, size_t len);

}  // namespace TavrunV4
