// The 5 x 7 glyphs of the software menu renderer, characters 32 to 95: 35
// bits a glyph, seven rows of five bits with the top row in the lowest
// five, bit 4 of a row the leftmost column. The menus draw lower case as
// capitals; the double quote, dollar, ampersand, asterisk, semicolon, at,
// backslash and caret (never in a menu text) share the question mark's
// glyph, which also stands for every character outside the table. Drawn
// for this program.
#pragma once

#include <stdint.h>

inline constexpr uint64_t kFont5x7[64] = {
    0x000000000ull, 0x100421084ull, 0x10041062Eull, 0x295F57D4Aull,
    0x10041062Eull, 0x0E6820B38ull, 0x10041062Eull, 0x000002084ull,
    0x088842082ull, 0x208210888ull, 0x10041062Eull, 0x0084F9080ull,
    0x208600000ull, 0x0000F8000ull, 0x318000000ull, 0x020820820ull,
    0x3A39ACE2Eull, 0x388421184ull, 0x7D041062Eull, 0x3A211105Full,
    0x085F928C2ull, 0x3A210FA1Full, 0x3A31F4106ull, 0x21082083Full,
    0x3A317462Eull, 0x30417C62Eull, 0x018C03180ull, 0x10041062Eull,
    0x088882082ull, 0x001F07C00ull, 0x208208888ull, 0x10041062Eull,
    0x10041062Eull, 0x4631FC62Eull, 0x7A31F463Eull, 0x3A308422Eull,
    0x72518C65Cull, 0x7E10F421Full, 0x4210F421Full, 0x3E31BC22Eull,
    0x4631FC631ull, 0x38842108Eull, 0x324210847ull, 0x4654C5251ull,
    0x7E1084210ull, 0x4631AD771ull, 0x4633AE631ull, 0x3A318C62Eull,
    0x4210F463Eull, 0x36558C62Eull, 0x4654F463Eull, 0x78217420Full,
    0x10842109Full, 0x3A318C631ull, 0x11518C631ull, 0x2AB5AC631ull,
    0x462A22A31ull, 0x108422A31ull, 0x7E082083Full, 0x39084210Eull,
    0x10041062Eull, 0x38421084Eull, 0x10041062Eull, 0x7C0000000ull,
};

// The glyph of a byte below 128: lower case as capitals, the rest outside
// 32..95 as the question mark.
inline uint64_t font5x7_glyph(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return kFont5x7[(c < 32 || c > 95 ? '?' : c) - 32];
}
