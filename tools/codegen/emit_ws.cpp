// The widescreen value hooks of generated code (see emit_ws.h).
//
// Backdrop adds: while the engine looks for them (g_psx_ws_backdrop_live),
// the engine is asked before an instruction that can be one runs, with the record holding
// the operands as the interpreter's hook sees them (the fast form writes
// every register through to the record); a recognised add replaces the
// destination afterwards. The engine reads guest memory, so the clock is
// handed over around the call.
//
// The draw-distance clamp has no site here: its table comes from game.toml
// at run time, so every ALU instruction would have to test it, and that
// test cost translated loops up to a quarter of their speed with the clamp
// off. The clamp is applied by the interpreter.
#include "emit_ws.h"

#include <cstdio>

#include "emit_literals.h"

namespace codegen {

namespace {

bool has_hooks(Kind kind) { return kind == Kind::Game; }

const char* kPrelude = R"(
// Widescreen value hooks: one test of the feature's live word at each site,
// the work in a cold stub.
#include "core/enhancements.h"
[[gnu::noinline, gnu::cold, maybe_unused]] static int tav_ws_backdrop(CPUState* cpu, uint32_t pc, uint32_t w,
                                                                      uint32_t* v) {
  return enh_ws_backdrop_site(cpu, pc, w, v);
}
)";

}  // namespace

std::string ws_prelude(Kind kind) { return has_hooks(kind) ? kPrelude : ""; }

std::string ws_backdrop_around(Kind kind, uint32_t pc, const Insn& in, const WsWordFn& image, const std::string& plain) {
  if (!has_hooks(kind)) return plain;
  // Only an ADDIU of the quotient or an ADDU of it with $zero within eight
  // words after its SRA by 5 can be an add the engine recognises; ADDI and
  // OR never are. Elsewhere the engine answers "no" and notes nothing, so
  // it is not asked.
  int dst, src;
  if (in.op == Op::ADDIU) dst = in.rt, src = in.rs;
  else if (in.op == Op::ADDU && (in.rs == 0) != (in.rt == 0)) dst = in.rd, src = in.rs ? in.rs : in.rt;
  else return plain;
  bool after_quotient = false;
  for (uint32_t k = 1; k <= 8 && !after_quotient && k * 4 <= pc; ++k) {
    const Insn x = decode(image(pc - 4 * k));
    after_quotient = x.op == Op::SRA && x.sa == 5 && x.rd == src;
  }
  if (!after_quotient) return plain;
  std::string set = "  (void)tav_bd_hit;\n";
  if (dst != 0) {
    const std::string n = std::to_string(dst);
    set = "  if (tav_bd_hit) { r" + n + " = tav_bd; cpu->gpr[" + n + "] = r" + n + "; }\n";
  }
  return "  { uint32_t tav_bd = 0; int tav_bd_hit = 0;\n  if (__builtin_expect(g_psx_ws_backdrop_live, 0)) TAV_CALL(tav_bd_hit = "
         "tav_ws_backdrop(cpu, " + lit(pc) + ", " + lit(in.word) + ", &tav_bd));\n" + plain + set + "  }\n";
}

}  // namespace codegen
