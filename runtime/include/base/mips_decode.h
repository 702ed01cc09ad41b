// The R3000A instruction decoder: the fields of an instruction word, the
// opcode numbers, the decoded operation with its classes, branch and jump
// targets and the delay-slot rules. The code generator, the interpreter and
// every scanner of guest code (wait skip, lockstep replay, the widescreen
// and precision sites, crash and freeze reports, overlay manifests) decode
// through this one header. Header-only and constexpr: the interpreter's
// hot paths inline every field read.
//
// Encodings (bits):  op 31..26 | rs 25..21 | rt 20..16 | rd 15..11 | sa 10..6 | funct 5..0
//                    op | rs | rt | immediate 15..0
//                    op | target 25..0
// Coprocessor words (COPz) carry the operation bit (CO) at bit 25; with it
// set, bits 24..0 are the coprocessor's command.
#pragma once

#include <stdint.h>

namespace mips {

// ---- Fields ----
constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
constexpr uint32_t sa_of(uint32_t w) { return (w >> 6) & 31u; }
constexpr uint32_t funct_of(uint32_t w) { return w & 63u; }
// The immediate zero-extended (ANDI, ORI, XORI, LUI) and sign-extended
// (everything else that has one), both as the 32-bit operand.
constexpr uint32_t uimm_of(uint32_t w) { return w & 0xFFFFu; }
constexpr uint32_t simm_of(uint32_t w) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu)));
}
// The sign-extended immediate as a number (offsets, compare constants).
constexpr int32_t imm_i32(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
// J and JAL: the 26-bit word index of the target inside its 256 MB segment.
constexpr uint32_t target_of(uint32_t w) { return w & 0x3FFFFFFu; }
// SYSCALL and BREAK: the 20-bit code between the opcode and the function.
constexpr uint32_t code_of(uint32_t w) { return (w >> 6) & 0xFFFFFu; }
// COPz, LWCz and SWCz: z.
constexpr uint32_t cop_of(uint32_t w) { return (w >> 26) & 3u; }
// The coprocessor-operation bit of a COPz word, and the command it carries.
constexpr bool cop_co(uint32_t w) { return (w >> 25) & 1u; }
constexpr uint32_t cofun_of(uint32_t w) { return w & 0x1FFFFFFu; }

// ---- Opcode numbers ----
// The primary opcode (bits 31..26).
namespace opc {
enum : uint32_t {
  SPECIAL = 0x00, REGIMM = 0x01, J = 0x02, JAL = 0x03, BEQ = 0x04, BNE = 0x05, BLEZ = 0x06, BGTZ = 0x07,
  ADDI = 0x08, ADDIU = 0x09, SLTI = 0x0A, SLTIU = 0x0B, ANDI = 0x0C, ORI = 0x0D, XORI = 0x0E, LUI = 0x0F,
  COP0 = 0x10, COP1 = 0x11, COP2 = 0x12, COP3 = 0x13,
  // 0x14-0x17: the branch-likely forms of later MIPS, reserved here.
  BEQL = 0x14, BGTZL = 0x17,
  LB = 0x20, LH = 0x21, LWL = 0x22, LW = 0x23, LBU = 0x24, LHU = 0x25, LWR = 0x26,
  SB = 0x28, SH = 0x29, SWL = 0x2A, SW = 0x2B, SWR = 0x2E,
  LWC0 = 0x30, LWC2 = 0x32, SWC0 = 0x38, SWC2 = 0x3A,
};
}  // namespace opc
// The function of a SPECIAL word (bits 5..0).
namespace fn {
enum : uint32_t {
  SLL = 0x00, SRL = 0x02, SRA = 0x03, SLLV = 0x04, SRLV = 0x06, SRAV = 0x07,
  JR = 0x08, JALR = 0x09, SYSCALL = 0x0C, BREAK = 0x0D,
  MFHI = 0x10, MTHI = 0x11, MFLO = 0x12, MTLO = 0x13,
  MULT = 0x18, MULTU = 0x19, DIV = 0x1A, DIVU = 0x1B,
  ADD = 0x20, ADDU = 0x21, SUB = 0x22, SUBU = 0x23, AND = 0x24, OR = 0x25, XOR = 0x26, NOR = 0x27,
  SLT = 0x2A, SLTU = 0x2B,
};
}  // namespace fn
// The rt of a REGIMM word as assemblers write it. The CPU decodes bit 0
// of rt as the condition (1: rs >= 0, 0: rs < 0) and rt 16 or 17 as
// "link"; every other rt runs as BLTZ or BGEZ. Compiled code, the
// interpreter and wait skip all run the aliases so.
namespace regimm {
enum : uint32_t { BLTZ = 0x00, BGEZ = 0x01, BLTZAL = 0x10, BGEZAL = 0x11 };
}  // namespace regimm
constexpr bool regimm_gez(uint32_t w) { return (rt_of(w) & 1u) != 0; }
constexpr bool regimm_links(uint32_t w) { return (rt_of(w) & 0x1Eu) == regimm::BLTZAL; }
// The rs of a COPz word without the operation bit: moves from and to the
// data (MF, MT) and control (CF, CT) registers, and the branch on the
// coprocessor's condition line (BC).
namespace cop {
enum : uint32_t { MF = 0x00, CF = 0x02, MT = 0x04, CT = 0x06, BC = 0x08 };
// The function of COP0's return from exception.
constexpr uint32_t kRfeFunct = 0x10;
}  // namespace cop

// ---- The decoded operation ----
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
  uint32_t imm_s = 0;   // sign-extended immediate
  uint32_t imm_u = 0;   // zero-extended immediate
  uint32_t target = 0;  // J/JAL: 26-bit field
};

inline constexpr Op kSpecialOps[64] = {
    Op::SLL,     Op::Invalid, Op::SRL,     Op::SRA,     Op::SLLV,    Op::Invalid, Op::SRLV,    Op::SRAV,
    Op::JR,      Op::JALR,    Op::Invalid, Op::Invalid, Op::SYSCALL, Op::BREAK,   Op::Invalid, Op::Invalid,
    Op::MFHI,    Op::MTHI,    Op::MFLO,    Op::MTLO,    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::MULT,    Op::MULTU,   Op::DIV,     Op::DIVU,    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::ADD,     Op::ADDU,    Op::SUB,     Op::SUBU,    Op::AND,     Op::OR,      Op::XOR,     Op::NOR,
    Op::Invalid, Op::Invalid, Op::SLT,     Op::SLTU,    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid};

inline constexpr Op kPrimaryOps[64] = {
    Op::Invalid, Op::Invalid, Op::J,       Op::JAL,     Op::BEQ,     Op::BNE,     Op::BLEZ,    Op::BGTZ,
    Op::ADDI,    Op::ADDIU,   Op::SLTI,    Op::SLTIU,   Op::ANDI,    Op::ORI,     Op::XORI,    Op::LUI,
    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::LB,      Op::LH,      Op::LWL,     Op::LW,      Op::LBU,     Op::LHU,     Op::LWR,     Op::Invalid,
    Op::SB,      Op::SH,      Op::SWL,     Op::SW,      Op::Invalid, Op::Invalid, Op::SWR,     Op::Invalid,
    Op::Invalid, Op::Invalid, Op::LWC2,    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
    Op::Invalid, Op::Invalid, Op::SWC2,    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid};

// The operation of a word. SPECIAL functions, primary opcodes and
// coprocessor forms the console does not have decode as Invalid; so do
// COP1 and COP3 (no such coprocessors), the branch on a coprocessor's
// condition line (no condition line is wired) and the branch-likely forms.
// REGIMM aliases decode as the branch the CPU runs (see regimm above).
constexpr Op decode_op(uint32_t w) {
  switch (op_of(w)) {
    case opc::SPECIAL: return kSpecialOps[funct_of(w)];
    case opc::REGIMM:
      if (regimm_links(w)) return regimm_gez(w) ? Op::BGEZAL : Op::BLTZAL;
      return regimm_gez(w) ? Op::BGEZ : Op::BLTZ;
    case opc::COP0: {
      const uint32_t rs = rs_of(w);
      if (rs == cop::MF) return Op::MFC0;
      if (rs == cop::MT) return Op::MTC0;
      // The R3000A ignores bits 24..6 of a COP0 operation: every CO word
      // with function 0x10 is RFE.
      if (cop_co(w) && funct_of(w) == cop::kRfeFunct) return Op::RFE;
      if (rs == cop::BC) return Op::Invalid;
      // CFC0, CTC0, the other rs values and the other operations (the TLB's,
      // which this CPU lacks): no effect. COP0 has no control registers, so
      // CFC0 writes no general register and CTC0 reaches neither SR nor
      // CAUSE; compiled code, the interpreter and wait skip all run them as
      // nothing.
      return Op::COP0_OTHER;
    }
    case opc::COP2: {
      if (cop_co(w)) return Op::COP2_CMD;
      switch (rs_of(w)) {
        case cop::MF: return Op::MFC2;
        case cop::CF: return Op::CFC2;
        case cop::MT: return Op::MTC2;
        case cop::CT: return Op::CTC2;
        default: return Op::Invalid;
      }
    }
    default: return kPrimaryOps[op_of(w)];
  }
}

constexpr Insn decode(uint32_t w) {
  Insn in;
  in.word = w;
  in.op = decode_op(w);
  in.rs = static_cast<uint8_t>(rs_of(w));
  in.rt = static_cast<uint8_t>(rt_of(w));
  in.rd = static_cast<uint8_t>(rd_of(w));
  in.sa = static_cast<uint8_t>(sa_of(w));
  in.imm_u = uimm_of(w);
  in.imm_s = simm_of(w);
  in.target = target_of(w);
  return in;
}

inline constexpr const char* kOpNames[] = {
    "invalid", "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "syscall", "break",
    "mfhi", "mthi", "mflo", "mtlo", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu",
    "and", "or", "xor", "nor", "slt", "sltu", "bltz", "bgez", "bltzal", "bgezal", "j", "jal",
    "beq", "bne", "blez", "bgtz", "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
    "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "sb", "sh", "swl", "sw", "swr", "lwc2", "swc2",
    "mfc0", "mtc0", "rfe", "cop0", "mfc2", "cfc2", "mtc2", "ctc2", "cop2"};
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == static_cast<unsigned>(Op::COP2_CMD) + 1, "op name table");
constexpr const char* op_name(Op op) { return kOpNames[static_cast<unsigned>(op)]; }

// ---- Classes ----
constexpr bool is_cond_branch(Op op) {
  return op == Op::BEQ || op == Op::BNE || op == Op::BLEZ || op == Op::BGTZ || op == Op::BLTZ ||
         op == Op::BGEZ || op == Op::BLTZAL || op == Op::BGEZAL;
}
constexpr bool is_jump(Op op) { return op == Op::J || op == Op::JAL || op == Op::JR || op == Op::JALR; }
// Branches and jumps: the instruction after one (its delay slot) runs
// before the transfer takes effect, whether a branch is taken or not; the
// R3000A has no form that skips it.
constexpr bool has_delay_slot(Op op) { return is_cond_branch(op) || is_jump(op); }
// The same of a word, as two compares: REGIMM to BGTZ, JR and JALR.
constexpr bool has_delay_slot(uint32_t w) {
  const uint32_t op = op_of(w);
  return (op >= opc::REGIMM && op <= opc::BGTZ) || (op == opc::SPECIAL && (funct_of(w) | 1u) == fn::JALR);
}
// Transfers that write a return address (pc + 8): JAL, BLTZAL and BGEZAL
// into r31, JALR into rd.
constexpr bool is_link(Op op) { return op == Op::JAL || op == Op::JALR || op == Op::BLTZAL || op == Op::BGEZAL; }
// The instructions that start the multiply/divide unit (HI and LO ready
// after its latency).
constexpr bool starts_muldiv(Op op) { return op == Op::MULT || op == Op::MULTU || op == Op::DIV || op == Op::DIVU; }
// The calls of compiled code: JAL and JALR.
constexpr bool is_call(Op op) { return op == Op::JAL || op == Op::JALR; }
// A load or store of memory (the opcodes LB to SWR).
constexpr bool is_access(Op op) { return op >= Op::LB && op <= Op::SWR; }
constexpr bool is_load(Op op) {
  return op == Op::LB || op == Op::LH || op == Op::LW || op == Op::LBU || op == Op::LHU || op == Op::LWL ||
         op == Op::LWR;
}
constexpr bool is_store(Op op) { return is_access(op) && !is_load(op); }

// Encodings in a branch's place that scanners of guest code must not take
// for straight-line code: REGIMM rt values other than the four above (run
// as BLTZ or BGEZ), branches on a coprocessor's condition line (BCzF,
// BCzT) and the branch-likely opcodes 0x14-0x17.
constexpr bool is_regimm_alias(uint32_t w) {
  const uint32_t rt = rt_of(w);
  return op_of(w) == opc::REGIMM && rt != regimm::BLTZ && rt != regimm::BGEZ && rt != regimm::BLTZAL &&
         rt != regimm::BGEZAL;
}
constexpr bool is_cop_branch(uint32_t w) {
  return op_of(w) >= opc::COP0 && op_of(w) <= opc::COP3 && rs_of(w) == cop::BC;
}
constexpr bool is_branch_likely(uint32_t w) { return op_of(w) >= opc::BEQL && op_of(w) <= opc::BGTZL; }
constexpr bool is_irregular_branch(uint32_t w) {
  return is_regimm_alias(w) || is_cop_branch(w) || is_branch_likely(w);
}

// Register written by the instruction (0 when none or r0); link registers
// included (JALR links rd, whatever it is).
constexpr int dest_reg(const Insn& in) {
  switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::MFHI: case Op::MFLO: case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::JALR:
      return in.rd;
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI:
    case Op::XORI: case Op::LUI: case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU:
    case Op::LHU: case Op::LWR: case Op::MFC0: case Op::MFC2: case Op::CFC2:
      return in.rt;
    case Op::JAL: case Op::BLTZAL: case Op::BGEZAL:
      return 31;
    default:
      return 0;
  }
}

// Whether the instruction reads its rs field, and its rt field, as a
// general register. LWL and LWR read rt: they merge the loaded bytes into
// it.
constexpr bool reads_rs(Op op) {
  switch (op) {
    case Op::SLLV: case Op::SRLV: case Op::SRAV: case Op::ADD: case Op::ADDU: case Op::SUB:
    case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: case Op::BEQ: case Op::BNE:
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR: case Op::LWL: case Op::LWR:
    case Op::JR: case Op::JALR: case Op::MTHI: case Op::MTLO: case Op::BLEZ: case Op::BGTZ:
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL: case Op::ADDI: case Op::ADDIU:
    case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI: case Op::LB:
    case Op::LH: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWC2: case Op::SWC2:
      return true;
    default:
      return false;
  }
}
constexpr bool reads_rt(Op op) {
  switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA:
    case Op::SLLV: case Op::SRLV: case Op::SRAV: case Op::ADD: case Op::ADDU: case Op::SUB:
    case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: case Op::BEQ: case Op::BNE:
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR: case Op::LWL: case Op::LWR:
    case Op::MTC0: case Op::MTC2: case Op::CTC2:
      return true;
    default:
      return false;
  }
}
// True when the instruction reads general register r (never r0).
constexpr bool reads_reg(const Insn& in, int r) {
  return r != 0 && ((reads_rs(in.op) && in.rs == r) || (reads_rt(in.op) && in.rt == r));
}

// The register fields the issue step of the load-delay timing credits:
// bit 0 rs, 1 rt, 2 rd, 3 r31, by primary opcode and by SPECIAL function.
// A load's own fields are credited by the load's step, coprocessor words
// and J name none; JR and JALR name rd as well (JR's is 0 as assembled).
// REGIMM names rs, its linking forms only r31.
constexpr uint8_t kNamesRs = 1, kNamesRt = 2, kNamesRd = 4, kNamesRa = 8;
inline constexpr uint8_t kSpecialNames[64] = {
    /*00 SLL*/ 6, 0, /*SRL*/ 6, /*SRA*/ 6, /*SLLV*/ 7, 0, /*SRLV*/ 7, /*SRAV*/ 7,
    /*08 JR*/ 5, /*JALR*/ 5, 0, 0, /*SYSCALL*/ 0, /*BREAK*/ 0, 0, 0,
    /*10 MFHI*/ 4, /*MTHI*/ 1, /*MFLO*/ 4, /*MTLO*/ 1, 0, 0, 0, 0,
    /*18 MULT*/ 3, 3, 3, /*DIVU*/ 3, 0, 0, 0, 0,
    /*20 ADD*/ 7, 7, 7, /*SUBU*/ 7, /*AND*/ 7, 7, 7, /*NOR*/ 7,
    /*28*/ 0, 0, /*SLT*/ 7, /*SLTU*/ 7, 0, 0, 0, 0,
    /*30*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint8_t kPrimaryNames[64] = {
    /*00 SPECIAL*/ 0, /*REGIMM*/ 1, /*J*/ 0, /*JAL*/ 8, /*BEQ*/ 3, /*BNE*/ 3, /*BLEZ*/ 1, /*BGTZ*/ 1,
    /*08 ADDI*/ 3, 3, /*SLTI*/ 3, 3, /*ANDI*/ 3, 3, /*XORI*/ 3, /*LUI*/ 2,
    /*10 COP0*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*20 LB*/ 1, 1, 1, 1, 1, 1, /*LWR*/ 1, 0,
    /*28 SB*/ 3, 3, 3, /*SW*/ 3, 0, 0, /*SWR*/ 3, 0,
    /*30*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t issue_names(uint32_t w) {
  const uint32_t op = op_of(w);
  if (op == opc::SPECIAL) return kSpecialNames[funct_of(w)];
  if (op == opc::REGIMM) return regimm_links(w) ? kNamesRa : kPrimaryNames[opc::REGIMM];
  return kPrimaryNames[op];
}

// ---- Targets and the delay slot ----
// The delay slot of a branch or jump at pc is the word at pc + 4; a branch
// not taken, and the return of a linking transfer, continue at pc + 8.
constexpr uint32_t delay_slot_pc(uint32_t pc) { return pc + 4u; }
constexpr uint32_t after_delay_slot(uint32_t pc) { return pc + 8u; }
// A conditional branch at pc: relative to its delay slot.
constexpr uint32_t branch_target(uint32_t w, uint32_t pc) { return pc + 4u + (simm_of(w) << 2); }
constexpr uint32_t branch_target(const Insn& in, uint32_t pc) { return pc + 4u + (in.imm_s << 2); }
// J and JAL at pc: inside the 256 MB segment of the delay slot.
constexpr uint32_t jump_target(uint32_t w, uint32_t pc) { return ((pc + 4u) & 0xF0000000u) | (target_of(w) << 2); }
constexpr uint32_t jump_target(const Insn& in, uint32_t pc) {
  return ((pc + 4u) & 0xF0000000u) | (in.target << 2);
}

}  // namespace mips

// ---- The precision-geometry class of an ALU instruction ----
// The classes: a result bare whatever the operands hold without CPU mode
// (shifts, HI/LO moves, set-on-less-than, additions and subtractions of
// two registers, ADDI/ADDIU of a non-zero immediate), a register move
// (ADD, ADDU, OR with r0 as rs, SUB, SUBU, OR with r0 as rt, ADDI/ADDIU of
// 0), LUI, and the bitwise operations (AND, OR, XOR, NOR, ANDI, ORI, XORI);
// each for a destination other than r0.
enum { PSX_PGXP_ALU_BARE = 0, PSX_PGXP_ALU_MOVE = 1, PSX_PGXP_ALU_LUI = 2, PSX_PGXP_ALU_BITWISE = 3 };
// The class of an ALU instruction; b is its second operand (the immediate
// for the immediate forms). The precision hook's decoding entry and the
// code generator both ask this.
static inline int psx_pgxp_alu_class(uint32_t instr, uint32_t b) {
  namespace fn = mips::fn;
  namespace opc = mips::opc;
  const uint32_t op = mips::op_of(instr), funct = mips::funct_of(instr), rs = mips::rs_of(instr),
                 rt = mips::rt_of(instr);
  if (op == opc::SPECIAL) {
    if (funct < fn::ADD || funct > fn::NOR) return PSX_PGXP_ALU_BARE;  // shifts, HI/LO, SLT, SLTU
    if (funct <= fn::SUBU) return rt != 0 && (rs != 0 || funct >= fn::SUB) ? PSX_PGXP_ALU_BARE : PSX_PGXP_ALU_MOVE;
    return funct == fn::OR && (rs == 0 || rt == 0) ? PSX_PGXP_ALU_MOVE : PSX_PGXP_ALU_BITWISE;
  }
  if (op == opc::ADDI || op == opc::ADDIU) return b != 0 ? PSX_PGXP_ALU_BARE : PSX_PGXP_ALU_MOVE;
  if (op < opc::ANDI || op > opc::LUI) return PSX_PGXP_ALU_BARE;  // SLTI, SLTIU (and MFC0)
  return op == opc::LUI ? PSX_PGXP_ALU_LUI : PSX_PGXP_ALU_BITWISE;
}
