/*
 * Turns a 32-bit MIPS instruction word into an operation and its operand fields, then answers
 * questions about the result. A word goes through decode first; dest_reg and reads_reg work on the
 * Insn it returns, choosing by the operation which register field counts as written or read.
 * Nothing here keeps state between calls, so words can be decoded in any order, including
 * backwards from an address.
 */
#include "mips.h"

namespace codegen {

// The fields are cut out before the operation is known, so fields the format lacks hold leftover
// bits; in an ADDIU, rd is just the top of the immediate. Read a field only after checking op.
Insn decode(uint32_t w) {
  Insn in;
  in.word = w;
  in.rs = (w >> 21) & 31;
  in.rt = (w >> 16) & 31;
  in.rd = (w >> 11) & 31;
  in.sa = (w >> 6) & 31;
  in.imm_u = w & 0xFFFF;
  // The cast through int16_t copies bit 15 upwards: 0xFFFC becomes 0xFFFFFFFC, so adding it as
  // unsigned subtracts 4.
  in.imm_s = uint32_t(int32_t(int16_t(w & 0xFFFF)));
  // Still a word index: the shift by 2 and the upper address bits are not applied here.
  in.target = w & 0x03FFFFFF;
  switch (w >> 26) {
    case 0: {
      static const Op special[64] = {
          Op::SLL,     Op::Invalid, Op::SRL,  Op::SRA,   Op::SLLV,    Op::Invalid, Op::SRLV,    Op::SRAV,
          Op::JR,      Op::JALR,    Op::Invalid, Op::Invalid, Op::SYSCALL, Op::BREAK, Op::Invalid, Op::Invalid,
          Op::MFHI,    Op::MTHI,    Op::MFLO, Op::MTLO,  Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::MULT,    Op::MULTU,   Op::DIV,  Op::DIVU,  Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::ADD,     Op::ADDU,    Op::SUB,  Op::SUBU,  Op::AND,     Op::OR,      Op::XOR,     Op::NOR,
          Op::Invalid, Op::Invalid, Op::SLT,  Op::SLTU,  Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid};
      // The mask keeps the index inside the 64 entries. 0x00021143 has function 3, so it is SRA
      // with rt 2, rd 2 and sa 5.
      in.op = special[w & 63];
      break;
    }
    case 1:
      // The R3000A decodes rt bit 0 as the condition and rt bits 4..1 == 1000
      // as "link"; other rt values behave as BLTZ/BGEZ.
      if ((in.rt & 0x1E) == 0x10) in.op = (in.rt & 1) ? Op::BGEZAL : Op::BLTZAL;
      else in.op = (in.rt & 1) ? Op::BGEZ : Op::BLTZ;
      break;
    case 2: in.op = Op::J; break;
    case 3: in.op = Op::JAL; break;
    case 4: in.op = Op::BEQ; break;
    case 5: in.op = Op::BNE; break;
    case 6: in.op = Op::BLEZ; break;
    case 7: in.op = Op::BGTZ; break;
    case 8: in.op = Op::ADDI; break;
    case 9: in.op = Op::ADDIU; break;
    case 10: in.op = Op::SLTI; break;
    case 11: in.op = Op::SLTIU; break;
    case 12: in.op = Op::ANDI; break;
    case 13: in.op = Op::ORI; break;
    case 14: in.op = Op::XORI; break;
    case 15: in.op = Op::LUI; break;
    case 16:
      if (in.rs == 0) in.op = Op::MFC0;
      else if (in.rs == 4) in.op = Op::MTC0;
      else if ((w & 0x0200003F) == 0x02000010) in.op = Op::RFE;
      else if (in.rs == 8) in.op = Op::Invalid;  // BC0x: no condition line on the console
      else in.op = Op::COP0_OTHER;
      break;
    case 18:
      // Bit 25 is the top bit of rs, so rs values 16 to 31 are all commands and the moves below
      // see only 0 to 15. An rs not listed leaves op as Insn initialised it.
      if (w & 0x02000000) in.op = Op::COP2_CMD;
      else if (in.rs == 0) in.op = Op::MFC2;
      else if (in.rs == 2) in.op = Op::CFC2;
      else if (in.rs == 4) in.op = Op::MTC2;
      else if (in.rs == 6) in.op = Op::CTC2;
      break;
    case 32: in.op = Op::LB; break;
    case 33: in.op = Op::LH; break;
    case 34: in.op = Op::LWL; break;
    case 35: in.op = Op::LW; break;
    case 36: in.op = Op::LBU; break;
    case 37: in.op = Op::LHU; break;
    case 38: in.op = Op::LWR; break;
    case 40: in.op = Op::SB; break;
    case 41: in.op = Op::SH; break;
    case 42: in.op = Op::SWL; break;
    case 43: in.op = Op::SW; break;
    case 46: in.op = Op::SWR; break;
    case 50: in.op = Op::LWC2; break;
    case 58: in.op = Op::SWC2; break;
    default: break;
  }
  return in;
}

// Returns the general register written, or 0 for none. A write to $zero also gives 0, as for the
// all-zero word, an SLL with rd 0. HI, LO and coprocessor registers are not reported, so MULT and
// LWC2 give 0.
int dest_reg(const Insn& in) {
  int r = 0;
  switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::MFHI: case Op::MFLO: case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::JALR:
      r = in.rd; break;
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI:
    case Op::XORI: case Op::LUI: case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU:
    case Op::LHU: case Op::LWR: case Op::MFC0: case Op::MFC2: case Op::CFC2:
      r = in.rt; break;
    case Op::JAL: case Op::BLTZAL: case Op::BGEZAL:
      // The link register counts as written whether or not the branch is taken.
      r = 31; break;
    default: break;
  }
  return r;
}

bool reads_reg(const Insn& in, int r) {
  // $zero is constant, so no instruction depends on an earlier write to it.
  if (r == 0) return false;
  switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA:
      return in.rt == r;
    case Op::SLLV: case Op::SRLV: case Op::SRAV: case Op::ADD: case Op::ADDU: case Op::SUB:
    case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: case Op::BEQ: case Op::BNE:
    // LWL and LWR are here, unlike the other loads, because they merge memory bytes into the old
    // value of rt.
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR: case Op::LWL: case Op::LWR:
      return in.rs == r || in.rt == r;
    case Op::JR: case Op::JALR: case Op::MTHI: case Op::MTLO: case Op::BLEZ: case Op::BGTZ:
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL: case Op::ADDI: case Op::ADDIU:
    case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI: case Op::LB:
    // In LWC2 and SWC2, rt names a coprocessor register, so only the base address in rs counts.
    case Op::LH: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWC2: case Op::SWC2:
      return in.rs == r;
    case Op::MTC0: case Op::MTC2: case Op::CTC2:
      return in.rt == r;
    default:
      return false;
  }
}

const char* op_name(Op op) {
  // Indexed by the value of Op, so the names must follow the enum's order. The assertion below
  // checks only the count, and relies on COP2_CMD being the last enumerator.
  static const char* names[] = {
      "invalid", "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "syscall", "break",
      "mfhi", "mthi", "mflo", "mtlo", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu",
      "and", "or", "xor", "nor", "slt", "sltu", "bltz", "bgez", "bltzal", "bgezal", "j", "jal",
      "beq", "bne", "blez", "bgtz", "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
      "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "sb", "sh", "swl", "sw", "swr", "lwc2", "swc2",
      "mfc0", "mtc0", "rfe", "cop0", "mfc2", "cfc2", "mtc2", "ctc2", "cop2"};
  static_assert(sizeof(names) / sizeof(names[0]) == size_t(Op::COP2_CMD) + 1, "op name table");
  return names[size_t(op)];
}

}  // namespace codegen
