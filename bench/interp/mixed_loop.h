// A guest loop of mixed instructions for measuring the interpreter: word,
// byte and halfword loads and stores, ALU and shifts, a multiply whose
// result is read back, and a conditional branch with a filled delay slot.
// 19 instructions per pass; the data pointer walks a 4 KB window.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_cpu.h"

namespace mixedloop {

constexpr uint32_t kCode = 0x80020000u;
constexpr uint32_t kData = 0x80040000u;
constexpr uint32_t kInsnsPerPass = 19;

inline uint32_t R(uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

// Writes the loop into RAM; returns the address after it (the stop).
inline uint32_t install(uint8_t* ram, uint32_t ram_mask) {
  enum { a0 = 4, a1 = 5, t0 = 8, t1, t2, t3, t4, t5, t6, t7, s0 = 16, t8 = 24, t9 };
  const uint32_t words[] = {
      I(0x0C, s0, t0, 0xFF),       // loop: andi t0, s0, 0xff
      R(0x00, 0, t0, t0, 4),       //   sll  t0, t0, 4
      R(0x21, a1, t0, a0),         //   addu a0, a1, t0
      I(0x23, a0, t1, 0),          //   lw   t1, 0(a0)
      I(0x23, a0, t2, 4),          //   lw   t2, 4(a0)
      R(0x21, t1, t2, t3),         //   addu t3, t1, t2
      R(0x18, t3, t1, 0),          //   mult t3, t1
      I(0x2B, a0, t3, 8),          //   sw   t3, 8(a0)
      R(0x2B, t3, t1, t4),         //   sltu t4, t3, t1
      R(0x26, t5, t3, t5),         //   xor  t5, t5, t3
      I(0x24, a0, t8, 1),          //   lbu  t8, 1(a0)
      I(0x28, a0, t8, 12),         //   sb   t8, 12(a0)
      I(0x25, a0, t7, 2),          //   lhu  t7, 2(a0)
      R(0x12, 0, 0, t6),           //   mflo t6
      R(0x00, 0, t6, t6, 2),       //   sll  t6, t6, 2
      I(0x09, s0, s0, 0xFFFF),     //   addiu s0, s0, -1
      I(0x05, s0, 0, 0xFFEF),      //   bne  s0, zero, loop
      I(0x09, t9, t9, 1),          //   addiu t9, t9, 1 (delay slot)
      0,                           //   nop
  };
  static_assert(sizeof words / sizeof words[0] == kInsnsPerPass);
  for (uint32_t i = 0; i < kInsnsPerPass; ++i)
    std::memcpy(ram + ((kCode + 4 * i) & ram_mask), &words[i], 4);
  return kCode + 4 * (kInsnsPerPass - 1);  // the NOP after the loop
}

// Registers for `passes` passes over the loop.
inline void prepare(CPUState* cpu, uint32_t passes) {
  cpu->gpr[16] = passes;
  cpu->gpr[5] = kData;
}

}  // namespace mixedloop
