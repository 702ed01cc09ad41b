// The runtime's per-instruction time model, replayed at generation time so
// that a block's constant charge is what the interpreter charges for the
// same instructions: one issue cycle per instruction, main-RAM loads with
// their bus wait, and the load credit that lets the instructions after a
// load run uncharged while the wait overlaps them.
#pragma once
#include <cstdint>

#include "codegen.h"

namespace codegen {

// The load-credit fields of the CPU record.
struct TimingState {
  uint8_t credit[33] = {};
  uint8_t credit_reg = 0;
  uint8_t last_reg = 32;
  uint8_t pending_reg = 32;
  uint32_t pending_latency = 0;
};

// Cycles the interpreter charges for one instruction (its delay slot is an
// instruction of its own), its loads taken as main-RAM loads.
uint32_t timing_step(TimingState& s, const Insn& in);

}  // namespace codegen
