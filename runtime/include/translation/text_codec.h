// The byte forms of translated text. Translations are written in UTF-8;
// the game draws full-width Shift-JIS characters, so Latin letters, digits
// and a set of ASCII punctuation are mapped to their full-width codes and
// everything else becomes the full-width space 0x8140. Three encoders share
// that one mapping: Shift-JIS bytes for text handed to a guest call, 16-bit
// message codes (low byte first) for messages rewritten in place, and codes
// padded to a fixed field width for labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TavrunV4 {

using XlateBytes = std::vector<uint8_t>;

// How a record ends in guest RAM.
enum XlateTerm : int32_t {
  TermNone = 0,  // nothing is written after the text
  TermNul = 1,   // one 0x00
  TermFfff = 2,  // 0xFF 0xFF, the message format's end mark
};

// The 16-bit Shift-JIS code of a code point (0x8140 when it has none here).
uint16_t fullwidth_code(uint32_t code_point);

// Appends the Shift-JIS bytes of text: line feed, form feed and carriage
// return as their single byte, every other code point as its full-width
// code, high byte first (low byte first while PSX_XLATE_LE starts with "1").
void sj_transcode(std::string_view text, XlateBytes& out);
// The message format's control codes for a record handed to a guest call:
// with an FF FF terminator a line feed becomes FE FF, otherwise it is
// dropped; form feed becomes 30 FC and carriage return 10 FC.
XlateBytes sj_control_pass(const XlateBytes& in, XlateTerm term);
// 16-bit message codes, low byte first, with the control codes above.
XlateBytes msg_code_encode(std::string_view text);
// Codes, low byte first, filling exactly width rounded down to even bytes:
// the text cut at a character boundary, then full-width spaces.
XlateBytes label_code_encode(std::string_view text, uint32_t width);

// Hex text, high digit first: any character that is no hex digit empties
// the result; a single trailing digit is ignored.
XlateBytes hex_to_bytes(std::string_view hex);
// The bytes paired into 16-bit values, low byte first; empty for an odd or
// empty byte count.
std::vector<uint16_t> hex_to_halfwords(std::string_view hex);

// The 64-bit key of a record's bytes (terminator excluded).
uint64_t xlate_record_hash(const uint8_t* bytes, size_t len);

// Forgets the switches read at first use (PSX_XLATE_LE), so that the next
// use reads them again (tests).
void text_codec_reread_switches();

}  // namespace TavrunV4
