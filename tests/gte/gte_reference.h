// A reference model of the geometry engine for the tests, written from the
// console's documented fixed-point definitions of each command with wide
// integers, step by step, independent of the runtime's code.
#pragma once

#include <stdint.h>

namespace gte_ref {

// The 64 register words (data block, then control block).
struct Regs {
  uint32_t d[32];
  uint32_t c[32];
};

// Runs one command on arbitrary register words and returns every word in
// the canonical form that MFC2/CFC2 would read. Returns false for an
// unassigned command number (out unchanged).
bool execute(const Regs& in, uint32_t word, Regs& out);

// Canonical form of arbitrary register words (what a load of a save state
// should leave).
Regs canonical(const Regs& in);

// The divider's reciprocal table entry i (0..256) and the quotient.
uint32_t div_table(uint32_t i);
uint32_t divide(uint32_t h, uint32_t sz3);

}  // namespace gte_ref
