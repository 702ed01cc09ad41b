// The widescreen engine's value hooks of generated code that the site
// filter does not cover: the backdrop adds the engine recognises in the
// code itself (ADDI, ADDIU, ADDU, OR) and the draw-distance clamp of an
// ALU instruction's source register. The interpreter asks both at every
// instruction of those kinds; translated game code asks them at the same
// instructions, so that both give the same guest values. Each site costs
// one test of the feature's live word while the feature is off.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "codegen.h"
#include "mips.h"

namespace codegen {

// Prelude text: the cold per-file stubs (game code only).
std::string ws_prelude(Kind kind);

// Before the straight-line instruction `in` at pc: the draw-distance clamp
// of the registers it reads. It goes before everything else of the
// instruction, so that the precision hook sees the clamped operands.
std::string ws_clamp_before(Kind kind, uint32_t pc, const Insn& in);

// The emitted text `plain` of `in` with the backdrop value replacing its
// destination where the engine can recognise an add (an ADDIU or ADDU
// shortly after the quotient's shift, read from `image`); plain itself
// elsewhere and for other kinds. It goes inside the precision hook's
// wrapping, which reports the replaced value as the interpreter does.
using WsWordFn = std::function<uint32_t(uint32_t)>;
std::string ws_backdrop_around(Kind kind, uint32_t pc, const Insn& in, const WsWordFn& image, const std::string& plain);

}  // namespace codegen
