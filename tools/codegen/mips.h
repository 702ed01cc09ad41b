// R3000A instruction decoding for the code generator.
#pragma once
#include <cstdint>
#include <string>

namespace codegen {

enum class Op : uint8_t {
  Invalid,
  // SPECIAL
  SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, SYSCALL, BREAK, MFHI, MTHI, MFLO, MTLO,
  MULT, MULTU, DIV, DIVU, ADD, ADDU, SUB, SUBU, AND, OR, XOR, NOR, SLT, SLTU,
  // REGIMM
  BLTZ, BGEZ, BLTZAL, BGEZAL,
  // primary
  J, JAL, BEQ, BNE, BLEZ, BGTZ, ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI,
  LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR, LWC2, SWC2,
  // coprocessors
  MFC0, MTC0, RFE, COP0_OTHER, MFC2, CFC2, MTC2, CTC2, COP2_CMD,
};

struct Insn {
  uint32_t word = 0;
  Op op = Op::Invalid;
  uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
  uint32_t imm_s = 0;  // sign-extended immediate
  uint32_t imm_u = 0;  // zero-extended immediate
  uint32_t target = 0; // J/JAL: 26-bit field
};

Insn decode(uint32_t word);
const char* op_name(Op op);

inline bool is_cond_branch(Op op) {
  return op == Op::BEQ || op == Op::BNE || op == Op::BLEZ || op == Op::BGTZ || op == Op::BLTZ ||
         op == Op::BGEZ || op == Op::BLTZAL || op == Op::BGEZAL;
}
inline bool is_jump(Op op) { return op == Op::J || op == Op::JAL || op == Op::JR || op == Op::JALR; }
inline bool has_delay_slot(Op op) { return is_cond_branch(op) || is_jump(op); }
inline bool is_link(Op op) {
  return op == Op::JAL || op == Op::JALR || op == Op::BLTZAL || op == Op::BGEZAL;
}
// A load or store of memory (the opcodes LB to SWR).
inline bool is_access(Op op) { return op >= Op::LB && op <= Op::SWR; }
inline bool is_load(Op op) {
  return op == Op::LB || op == Op::LH || op == Op::LW || op == Op::LBU || op == Op::LHU ||
         op == Op::LWL || op == Op::LWR;
}

// Register written by the instruction (0 when none or r0); link registers included.
int dest_reg(const Insn& in);
// True when the instruction reads general register r.
bool reads_reg(const Insn& in, int r);
// Branch target of a conditional branch at address pc.
inline uint32_t branch_target(const Insn& in, uint32_t pc) { return pc + 4 + (in.imm_s << 2); }
inline uint32_t jump_target(const Insn& in, uint32_t pc) {
  return ((pc + 4) & 0xF0000000u) | (in.target << 2);
}

}  // namespace codegen
