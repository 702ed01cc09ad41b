// The quiet engine's pair handlers: two bare ALU words in a row run with
// one dispatch (quiet_choose gives the first word its pair's handler; the
// second keeps its own, for a way in there). The ALU ops by their
// handlers' names, their places in the table, each op's step, and the
// table's rows and handlers as quiet_run expands them.
// Not part of the runtime's interface: include it from interpreter_quiet.cpp only.
#pragma once

#include <cstdint>

#include "interpreter_fast.h"
#include "interpreter_internal.h"

namespace tav_interp __attribute__((visibility("hidden"))) {

// The ALU ops by their handlers' names (those of TAV_FAST_ALU_LIST, in
// op order), for the pairs below.
#define TAV_QUIET_ALU_OPS(X, A) \
  X(A, sll, kOpSll) X(A, srl, kOpSrl) X(A, sra, kOpSra) X(A, sllv, kOpSllv) X(A, srlv, kOpSrlv) \
  X(A, srav, kOpSrav) X(A, addu, kOpAddu) X(A, subu, kOpSubu) X(A, andr, kOpAnd) X(A, orr, kOpOr) \
  X(A, xorr, kOpXor) X(A, nor, kOpNor) X(A, slt, kOpSlt) X(A, sltu, kOpSltu) X(A, addiu, kOpAddiu) \
  X(A, slti, kOpSlti) X(A, sltiu, kOpSltiu) X(A, andi, kOpAndi) X(A, ori, kOpOri) X(A, xori, kOpXori) \
  X(A, lui, kOpLui)
#define QUIET_OP_OF(A_, name, op) constexpr uint8_t kQuietOp_##name = op;
TAV_QUIET_ALU_OPS(QUIET_OP_OF, ~)
#undef QUIET_OP_OF
constexpr uint32_t kQuietAluOps = kOpSltu - kOpSll + 1u + kOpLui - kOpAddiu + 1u;
// An ALU op's place among them; kQuietAluOps for any other op.
constexpr uint32_t quiet_alu_index(uint8_t op) {
  return op >= kOpSll && op <= kOpSltu    ? op - kOpSll
         : op >= kOpAddiu && op <= kOpLui ? op - kOpAddiu + (kOpSltu - kOpSll + 1u)
                                          : kQuietAluOps;
}
// The ALU instruction f of op Op (its issue step aside).
template <uint8_t Op>
[[gnu::always_inline]] inline void quiet_alu(CPUState* cpu, const FastInsn* f) {
#define QUIET_ALU_STEP(name, roles, dst, expr, ha, hb) \
  if constexpr (Op == kQuietOp_##name) {               \
    FAST_ALU_SET(dst, expr);                           \
  }
  TAV_FAST_ALU_LIST(QUIET_ALU_STEP)
#undef QUIET_ALU_STEP
}

}  // namespace tav_interp

// The row of a first op's pairs, each cell by QUIET_PAIR_CELL: defined as
// QUIET_PAIR_ADDRESS for the table (quiet_alu_index of each op), then as
// QUIET_PAIR_HANDLER for the handlers.
#define QUIET_PAIR_ROW(name, roles, dst, expr, ha, hb) TAV_QUIET_ALU_OPS(QUIET_PAIR_CELL, name)
#define QUIET_PAIR_ADDRESS(A_, name, op) &&qw_##A_##_##name,
// Each of the two words moves what its own handler would.
#define QUIET_PAIR_HANDLER(A_, name, op) \
  qw_##A_##_##name : {                   \
    cyc += 2u;                           \
    quiet_alu<kQuietOp_##A_>(cpu, f);    \
    quiet_alu<op>(cpu, f + 1);           \
    f += 2;                              \
    goto *f->h;                          \
  }
