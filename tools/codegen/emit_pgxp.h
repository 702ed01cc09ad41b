// The precision-geometry hook calls of generated code: after each
// instruction that the interpreter reports to a precision hook, the same
// hook with the same arguments, as one cold call behind one test of the
// hook table (empty while precise geometry is off). Every kind carries
// them: code linked into the program tests the runtime's pointer directly,
// shards and BIOS modules through their service table.
#pragma once
#include <functional>
#include <string>

#include "codegen.h"

namespace codegen {

// A guest register as an expression: its value as the instruction reads
// it (after = false; the load delay may hand the old value) or as the
// instruction left it (after = true). HI and LO are asked for as the
// numbers kPgxpHi and kPgxpLo: a hot function may hold them in locals.
using PgxpReg = std::function<std::string(int reg, bool after)>;
constexpr int kPgxpHi = 32, kPgxpLo = 33;

// Prelude text: the hook table's declaration, the cold per-file call
// stubs and the site macro TAV_PGXP.
std::string pgxp_prelude(Kind kind);

// The emitted text `plain` of the straight-line instruction `in` with its
// hook call after it (operands that the instruction overwrites are kept
// before it). LWC2 is left to pgxp_lwc2.
std::string pgxp_wrap(Kind kind, const Insn& in, const PgxpReg& reg, const std::string& plain);

// LWC2's hook, placed inside the load's own block, where the address is
// `a` and the loaded word `v`.
std::string pgxp_lwc2(Kind kind, const Insn& in);

// The hook class an ALU instruction's site names (the stubs' suffix):
// "raw", "mov", "lui" or "bit" in code linked into the program, the
// decoding hook's "alu" elsewhere.
std::string pgxp_alu_kind(Kind kind, const Insn& in);

}  // namespace codegen
