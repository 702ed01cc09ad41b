// The widescreen engine's value hook of generated code that the site
// filter does not cover: the backdrop adds the engine recognises in the
// code itself. The interpreter asks at every ADDI, ADDIU, ADDU and OR;
// translated game code asks at the adds the engine can recognise, so that
// both give the same guest values. Each site costs one test of the
// feature's live word while the feature is off.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "codegen.h"

namespace codegen {

// Prelude text: the cold per-file stubs (game code only).
std::string ws_prelude(Kind kind);

// The emitted text `plain` of `in` with the backdrop value replacing its
// destination where the engine can recognise an add (an ADDIU or ADDU
// shortly after the quotient's shift, read from `image`); plain itself
// elsewhere and for other kinds. It goes inside the precision hook's
// wrapping, which reports the replaced value as the interpreter does.
using WsWordFn = std::function<uint32_t(uint32_t)>;
std::string ws_backdrop_around(Kind kind, uint32_t pc, const Insn& in, const WsWordFn& image, const std::string& plain);

}  // namespace codegen
