// The instruction decoder against words assembled and decoded by hand:
// fields, operation, the register written and read, the classes, branch and
// jump targets and the delay-slot rules.
#include "base/mips_decode.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using mips::Op;

// Class bits of a row.
enum : unsigned {
  kDelay = 1,      // has a delay slot
  kLink = 2,       // writes a return address
  kCall = 4,       // JAL or JALR
  kLoad = 8,
  kStore = 16,
  kIrregular = 32  // a REGIMM alias, a coprocessor branch or a branch-likely opcode
};

struct Row {
  const char* text;  // the instruction as written
  uint32_t word;
  Op op;
  const char* name;
  unsigned rs, rt, rd, sa;
  int dest;          // dest_reg
  int reads;         // a register it reads (0: none asked)
  int not_reads;     // a register it does not read (0: none asked)
  unsigned classes;
  uint32_t target;   // branch or jump target from kPc (0: not a branch)
};

constexpr uint32_t kPc = 0x80012340u;

// Words assembled by hand from the field layout (op | rs | rt | rd | sa | funct,
// op | rs | rt | imm, op | target); targets worked out from kPc.
const Row kRows[] = {
    {"nop", 0x00000000u, Op::SLL, "sll", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"sra t0, t1, 5", 0x00094143u, Op::SRA, "sra", 0, 9, 8, 5, 8, 9, 10, 0, 0},
    {"srlv v0, v1, a0", 0x00831006u, Op::SRLV, "srlv", 4, 3, 2, 0, 2, 4, 2, 0, 0},
    {"addiu sp, sp, -24", 0x27BDFFE8u, Op::ADDIU, "addiu", 29, 29, 31, 31, 29, 29, 0, 0, 0},
    {"lui at, 0x1F80", 0x3C011F80u, Op::LUI, "lui", 0, 1, 3, 30, 1, 0, 1, 0, 0},
    {"ori at, at, 0xFFFF", 0x3421FFFFu, Op::ORI, "ori", 1, 1, 31, 31, 1, 1, 0, 0, 0},
    {"mult a0, a1", 0x00850018u, Op::MULT, "mult", 4, 5, 0, 0, 0, 5, 6, 0, 0},
    {"mfhi t2", 0x00005010u, Op::MFHI, "mfhi", 0, 0, 10, 0, 10, 0, 10, 0, 0},
    {"mtlo s0", 0x02000013u, Op::MTLO, "mtlo", 16, 0, 0, 0, 0, 16, 0, 0, 0},
    {"slt v0, a0, a1", 0x0085102Au, Op::SLT, "slt", 4, 5, 2, 0, 2, 5, 2, 0, 0},
    // Control transfers.
    {"jr ra", 0x03E00008u, Op::JR, "jr", 31, 0, 0, 0, 0, 31, 0, kDelay, 0},
    {"jalr t9 (rd = ra)", 0x0320F809u, Op::JALR, "jalr", 25, 0, 31, 0, 31, 25, 0, kDelay | kLink | kCall, 0},
    {"jalr v0, t9", 0x03201009u, Op::JALR, "jalr", 25, 0, 2, 0, 2, 25, 2, kDelay | kLink | kCall, 0},
    {"jalr zero, t9 (no link written)", 0x03200009u, Op::JALR, "jalr", 25, 0, 0, 0, 0, 25, 0,
     kDelay | kLink | kCall, 0},
    {"j 0x80010000", 0x08004000u, Op::J, "j", 0, 0, 0x08, 0, 0, 0, 0, kDelay, 0x80010000u},
    {"jal 0x80020100", 0x0C008040u, Op::JAL, "jal", 0, 0, 0x10, 1, 31, 0, 0, kDelay | kLink | kCall, 0x80020100u},
    {"beq a0, a1, -2", 0x1085FFFEu, Op::BEQ, "beq", 4, 5, 31, 31, 0, 5, 0, kDelay, kPc + 4 - 8},
    {"bne v0, zero, +16", 0x14400010u, Op::BNE, "bne", 2, 0, 0, 0, 0, 2, 0, kDelay, kPc + 4 + 64},
    {"blez a2, +1", 0x18C00001u, Op::BLEZ, "blez", 6, 0, 0, 0, 0, 6, 0, kDelay, kPc + 8},
    {"bgtz a3, 0", 0x1CE00000u, Op::BGTZ, "bgtz", 7, 0, 0, 0, 0, 7, 0, kDelay, kPc + 4},
    {"bltz a0, +3", 0x04800003u, Op::BLTZ, "bltz", 4, 0, 0, 0, 0, 4, 0, kDelay, kPc + 16},
    {"bgez a0, +3", 0x04810003u, Op::BGEZ, "bgez", 4, 1, 0, 0, 0, 4, 0, kDelay, kPc + 16},
    {"bltzal a0, +4", 0x04900004u, Op::BLTZAL, "bltzal", 4, 16, 0, 0, 31, 4, 0, kDelay | kLink, kPc + 20},
    {"bgezal zero, -1 (branch to itself, linking)", 0x0411FFFFu, Op::BGEZAL, "bgezal", 0, 17, 31, 31, 31, 0, 0,
     kDelay | kLink, kPc},
    // REGIMM rt values no assembler writes: bit 0 is the condition, and
    // only rt 16 and 17 link.
    {"regimm rt=2", 0x04420003u, Op::BLTZ, "bltz", 2, 2, 0, 0, 0, 2, 0, kDelay | kIrregular, kPc + 16},
    {"regimm rt=19", 0x04530003u, Op::BGEZ, "bgez", 2, 19, 0, 0, 0, 2, 0, kDelay | kIrregular, kPc + 16},
    // Loads and stores; LWL and LWR merge into rt, so they read it.
    {"lw t0, 0(a0)", 0x8C880000u, Op::LW, "lw", 4, 8, 0, 0, 8, 4, 8, kLoad, 0},
    {"lwl t0, 3(a0)", 0x88880003u, Op::LWL, "lwl", 4, 8, 0, 0, 8, 8, 0, kLoad, 0},
    {"lwr t0, 0(a0)", 0x98880000u, Op::LWR, "lwr", 4, 8, 0, 0, 8, 8, 0, kLoad, 0},
    {"lbu v0, -1(sp)", 0x93A2FFFFu, Op::LBU, "lbu", 29, 2, 31, 31, 2, 29, 2, kLoad, 0},
    {"sh t1, 2(a1)", 0xA4A90002u, Op::SH, "sh", 5, 9, 0, 0, 0, 9, 0, kStore, 0},
    {"swr t1, 0(a1)", 0xB8A90000u, Op::SWR, "swr", 5, 9, 0, 0, 0, 9, 0, kStore, 0},
    {"lwc2 $9, 4(a0)", 0xC8890004u, Op::LWC2, "lwc2", 4, 9, 0, 0, 0, 4, 9, 0, 0},
    {"swc2 $9, 4(a0)", 0xE8890004u, Op::SWC2, "swc2", 4, 9, 0, 0, 0, 4, 9, 0, 0},
    // Exceptions.
    {"syscall", 0x0000000Cu, Op::SYSCALL, "syscall", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"break 7", 0x000001CDu, Op::BREAK, "break", 0, 0, 0, 7, 0, 0, 0, 0, 0},
    // COP0.
    {"mfc0 k0, SR", 0x401A6000u, Op::MFC0, "mfc0", 0, 26, 12, 0, 26, 0, 26, 0, 0},
    {"mtc0 t0, SR", 0x40886000u, Op::MTC0, "mtc0", 4, 8, 12, 0, 0, 8, 0, 0, 0},
    {"rfe", 0x42000010u, Op::RFE, "rfe", 16, 0, 0, 0, 0, 0, 0, 0, 0},
    {"rfe with rs = 17 (bits 24..6 ignored)", 0x42200010u, Op::RFE, "rfe", 17, 0, 0, 0, 0, 0, 0, 0, 0},
    {"cfc0 t0, $12", 0x40486000u, Op::COP0_OTHER, "cop0", 2, 8, 12, 0, 0, 0, 8, 0, 0},
    {"tlbwi", 0x42000002u, Op::COP0_OTHER, "cop0", 16, 0, 0, 0, 0, 0, 0, 0, 0},
    {"bc0f +3", 0x41000003u, Op::Invalid, "invalid", 8, 0, 0, 0, 0, 0, 0, kIrregular, 0},
    // COP2.
    {"mfc2 t0, $14", 0x48087000u, Op::MFC2, "mfc2", 0, 8, 14, 0, 8, 0, 8, 0, 0},
    {"cfc2 t0, $31", 0x4848F800u, Op::CFC2, "cfc2", 2, 8, 31, 0, 8, 0, 8, 0, 0},
    {"mtc2 t0, $0", 0x48880000u, Op::MTC2, "mtc2", 4, 8, 0, 0, 0, 8, 0, 0, 0},
    {"ctc2 t0, $29", 0x48C8E800u, Op::CTC2, "ctc2", 6, 8, 29, 0, 0, 8, 0, 0, 0},
    {"rtps", 0x4A180001u, Op::COP2_CMD, "cop2", 16, 24, 0, 0, 0, 0, 24, 0, 0},
    {"cop2 rs = 1", 0x48280000u, Op::Invalid, "invalid", 1, 8, 0, 0, 0, 0, 8, 0, 0},
    {"bc2t +1", 0x49010001u, Op::Invalid, "invalid", 8, 1, 0, 0, 0, 0, 0, kIrregular, 0},
    // Reserved encodings.
    {"special funct 0x3F", 0x0000003Fu, Op::Invalid, "invalid", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"special funct 0x01", 0x00000001u, Op::Invalid, "invalid", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"cop1", 0x44000000u, Op::Invalid, "invalid", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"cop3 bc3f", 0x4D000000u, Op::Invalid, "invalid", 8, 0, 0, 0, 0, 0, 0, kIrregular, 0},
    {"beql", 0x50000001u, Op::Invalid, "invalid", 0, 0, 0, 0, 0, 0, 0, kIrregular, 0},
    {"bgtzl", 0x5C800001u, Op::Invalid, "invalid", 4, 0, 0, 0, 0, 0, 4, kIrregular, 0},
    {"op 0x27", 0x9C880000u, Op::Invalid, "invalid", 4, 8, 0, 0, 0, 0, 4, 0, 0},
    {"lwc0", 0xC0880000u, Op::Invalid, "invalid", 4, 8, 0, 0, 0, 0, 4, 0, 0},
    {"op 0x3F", 0xFC880000u, Op::Invalid, "invalid", 4, 8, 0, 0, 0, 0, 4, 0, 0},
};

TEST(MipsDecode, HandDecodedWords) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.text);
    const mips::Insn in = mips::decode(r.word);
    EXPECT_EQ(in.op, r.op);
    EXPECT_STREQ(mips::op_name(in.op), r.name);
    EXPECT_EQ(mips::decode_op(r.word), r.op);
    EXPECT_EQ(in.rs, r.rs);
    EXPECT_EQ(in.rt, r.rt);
    EXPECT_EQ(in.rd, r.rd);
    EXPECT_EQ(in.sa, r.sa);
    EXPECT_EQ(mips::dest_reg(in), r.dest);
    if (r.reads) {
      EXPECT_TRUE(mips::reads_reg(in, r.reads));
    }
    if (r.not_reads) {
      EXPECT_FALSE(mips::reads_reg(in, r.not_reads));
    }
    EXPECT_FALSE(mips::reads_reg(in, 0));
    EXPECT_EQ(mips::has_delay_slot(in.op), (r.classes & kDelay) != 0);
    EXPECT_EQ(mips::is_link(in.op), (r.classes & kLink) != 0);
    EXPECT_EQ(mips::is_call(in.op), (r.classes & kCall) != 0);
    EXPECT_EQ(mips::is_load(in.op), (r.classes & kLoad) != 0);
    EXPECT_EQ(mips::is_store(in.op), (r.classes & kStore) != 0);
    EXPECT_EQ(mips::is_access(in.op), (r.classes & (kLoad | kStore)) != 0);
    EXPECT_EQ(mips::is_irregular_branch(r.word), (r.classes & kIrregular) != 0);
    if (r.target) {
      if (in.op == Op::J || in.op == Op::JAL) {
        EXPECT_EQ(mips::jump_target(in, kPc), r.target);
        EXPECT_EQ(mips::jump_target(r.word, kPc), r.target);
      } else {
        EXPECT_TRUE(mips::is_cond_branch(in.op));
        EXPECT_EQ(mips::branch_target(in, kPc), r.target);
        EXPECT_EQ(mips::branch_target(r.word, kPc), r.target);
      }
    }
  }
}

TEST(MipsDecode, ImmediatesAndCodes) {
  // The immediate of "addiu sp, sp, -24" and "ori at, at, 0xFFFF".
  EXPECT_EQ(mips::simm_of(0x27BDFFE8u), 0xFFFFFFE8u);
  EXPECT_EQ(mips::imm_i32(0x27BDFFE8u), -24);
  EXPECT_EQ(mips::uimm_of(0x3421FFFFu), 0xFFFFu);
  EXPECT_EQ(mips::simm_of(0x3421FFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(mips::imm_i32(0x24027FFFu), 32767);
  // "syscall 0x1234" and "break 7" carry their code in bits 25..6.
  EXPECT_EQ(mips::code_of(0x00048D0Cu), 0x1234u);
  EXPECT_EQ(mips::code_of(0x000001CDu), 7u);
  EXPECT_EQ(mips::code_of(0x03FFFFCCu), 0xFFFFFu);
  // "rtps" (COP2 command 0x180001), "mtc2" has no operation bit.
  EXPECT_TRUE(mips::cop_co(0x4A180001u));
  EXPECT_EQ(mips::cofun_of(0x4A180001u), 0x180001u);
  EXPECT_FALSE(mips::cop_co(0x48880000u));
  EXPECT_EQ(mips::cop_of(0x4A180001u), 2u);
  EXPECT_EQ(mips::cop_of(0xC8890004u), 2u);  // lwc2
  EXPECT_EQ(mips::cop_of(0x42000010u), 0u);  // rfe
  EXPECT_EQ(mips::target_of(0x0FFFFFFFu), 0x3FFFFFFu);
}

TEST(MipsDecode, TargetsAtSegmentAndAddressEdges) {
  // A J in the last word of a 256 MB segment jumps inside its delay slot's
  // segment; a branch's offset counts from the delay slot and wraps.
  EXPECT_EQ(mips::jump_target(0x08004000u, 0x8FFFFFFCu), 0x90010000u);
  EXPECT_EQ(mips::jump_target(0x0BFFFFFFu, 0xBFC00000u), 0xBFFFFFFCu);
  EXPECT_EQ(mips::branch_target(0x10008000u, 0x80000000u), 0x7FFE0004u);  // beq zero, zero, -32768
  EXPECT_EQ(mips::branch_target(0x10007FFFu, 0xFFFFFFF8u), 0x0001FFF8u);   // +32767 past the top
  EXPECT_EQ(mips::delay_slot_pc(kPc), kPc + 4);
  EXPECT_EQ(mips::after_delay_slot(kPc), kPc + 8);
}

TEST(MipsDecode, IssueStepNamesTheOperandFields) {
  struct Case {
    const char* text;
    uint32_t word;
    uint8_t names;
  } cases[] = {
      {"sra t0, t1, 5: rt and rd", 0x00094143u, mips::kNamesRt | mips::kNamesRd},
      {"addu v0, a0, a1: all three", 0x00851021u, mips::kNamesRs | mips::kNamesRt | mips::kNamesRd},
      {"jr ra: rs and rd", 0x03E00008u, mips::kNamesRs | mips::kNamesRd},
      {"mfhi t2: rd", 0x00005010u, mips::kNamesRd},
      {"mtlo s0: rs", 0x02000013u, mips::kNamesRs},
      {"bgez a0: rs", 0x04810003u, mips::kNamesRs},
      {"regimm rt=2: rs", 0x04420003u, mips::kNamesRs},
      {"bltzal a0: r31 only", 0x04900004u, mips::kNamesRa},
      {"jal: r31", 0x0C008040u, mips::kNamesRa},
      {"j: none", 0x08004000u, 0},
      {"lui at: rt", 0x3C011F80u, mips::kNamesRt},
      {"sw: rs and rt", 0xACA90000u, mips::kNamesRs | mips::kNamesRt},
      {"lw: rs (the load credits its rt itself)", 0x8C880000u, mips::kNamesRs},
      {"mfc0: none", 0x401A6000u, 0},
      {"lwc2: none", 0xC8890004u, 0},
      {"syscall: none", 0x0000000Cu, 0},
      {"special funct 0x3F: none", 0x0000003Fu, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mips::issue_names(c.word), c.names);
  }
}

// The two-compare form of the delay-slot rule agrees with the decoded one
// on every primary opcode, SPECIAL function and REGIMM rt.
TEST(MipsDecode, WordDelaySlotRuleMatchesTheDecodedOne) {
  for (uint32_t op = 0; op < 64; ++op)
    for (uint32_t sub = 0; sub < 64; ++sub) {
      // sub is the function of a SPECIAL word and (its low five bits) the rt of a REGIMM one.
      const uint32_t word = op << 26 | 5u << 21 | (sub & 31u) << 16 | sub;
      SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word);
      EXPECT_EQ(mips::has_delay_slot(word), mips::has_delay_slot(mips::decode_op(word)));
    }
}

// Everything is usable in constant expressions, so the interpreter's
// per-instruction reads fold to shifts and masks.
static_assert(mips::decode_op(0x03E00008u) == Op::JR);
static_assert(mips::branch_target(0x1085FFFEu, 0x1000u) == 0xFFCu);
static_assert(mips::dest_reg(mips::decode(0x0320F809u)) == 31);

}  // namespace
