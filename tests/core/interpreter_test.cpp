// The R3000A interpreter instruction by instruction: results, exceptions,
// delay slots, the software load delay, timing and the run loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "core_fixture.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "psx_gte.h"
#include "psx_irq.h"
#include "core/memory.h"

using namespace interptest;

namespace {

// Runs the interpreter one instruction at a time through exec and step, then as a whole through
// interp_run, and compares registers, RAM, COP0 and the cycle counter with fixed expected values.
// exec runs a given word at an address, while step runs code that put_all has laid in RAM, as
// delay slots need. Result 0 means execution goes on at next; result 1 means the next address is
// in cpu.pc, or that the word was refused. The counters are globals that keep running, so tests
// read them before and after and compare the difference.
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kA0 = 4, kV0 = 2, kRa = 31;
constexpr uint32_t kCode = 0x80020000u;   // ordinary RAM above 64 KB
// Code at these addresses gets the software load delay: a loaded value reaches its register one
// instruction late. Code at kCode sees it at once, so the choice of address decides which rule a
// test exercises.
constexpr uint32_t kKernel = 0x80001000u; // the first 64 KB
constexpr uint32_t kData = 0x80030000u;

// One instruction with its two inputs and the value expected in t2. Immediate forms ignore t1 and
// shifts by a constant ignore t0, so those inputs are 0.
struct AluCase {
  const char* name;
  uint32_t word;  // reads t0 (rs) and t1 (rt), writes t2
  uint32_t t0, t1;
  uint32_t expect;
};

// Variable shifts use the low five bits of rs: 33 & 31 = 1, so 3 becomes 6, and 36 & 31 = 4 turns
// 0x80000000 into 0x08000000. SLTIU first extends 0xFFFF to 0xFFFFFFFF and then compares unsigned,
// so 0x7FFFFFFF counts as smaller. ADD, ADDI and SUB must give the wrapped result on signed
// overflow, where an R3000A would raise an exception.
const AluCase kAluCases[] = {
    {"ADD wraps without a trap", R(fAdd, kT0, kT1, kT2), 0x7FFFFFFFu, 1, 0x80000000u},
    {"ADDU", R(fAddu, kT0, kT1, kT2), 0xFFFFFFFFu, 2, 1},
    {"SUB wraps without a trap", R(fSub, kT0, kT1, kT2), 0x80000000u, 1, 0x7FFFFFFFu},
    {"SUBU", R(fSubu, kT0, kT1, kT2), 3, 5, 0xFFFFFFFEu},
    {"AND", R(fAnd, kT0, kT1, kT2), 0xF0F0FFFFu, 0x0FF0F00Fu, 0x00F0F00Fu},
    {"OR", R(fOr, kT0, kT1, kT2), 0xF0000000u, 0x0000000Fu, 0xF000000Fu},
    {"XOR", R(fXor, kT0, kT1, kT2), 0xFF00FF00u, 0x0FF00FF0u, 0xF0F0F0F0u},
    {"NOR", R(fNor, kT0, kT1, kT2), 0xF0000000u, 0x0000000Fu, 0x0FFFFFF0u},
    {"SLT signed", R(fSlt, kT0, kT1, kT2), 0xFFFFFFFFu, 1, 1},
    {"SLT equal", R(fSlt, kT0, kT1, kT2), 5, 5, 0},
    {"SLTU unsigned", R(fSltu, kT0, kT1, kT2), 0xFFFFFFFFu, 1, 0},
    {"SLL", R(fSll, 0, kT1, kT2, 4), 0, 0x8000000Fu, 0x000000F0u},
    {"SRL", R(fSrl, 0, kT1, kT2, 4), 0, 0x800000F0u, 0x0800000Fu},
    {"SRA", R(fSra, 0, kT1, kT2, 4), 0, 0x800000F0u, 0xF800000Fu},
    {"SLLV uses rs & 31", R(fSllv, kT0, kT1, kT2), 33, 3, 6},
    {"SRLV", R(fSrlv, kT0, kT1, kT2), 36, 0x80000000u, 0x08000000u},
    {"SRAV", R(fSrav, kT0, kT1, kT2), 31, 0x80000000u, 0xFFFFFFFFu},
    {"ADDI wraps without a trap", I(kAddi, kT0, kT2, 1), 0x7FFFFFFFu, 0, 0x80000000u},
    {"ADDIU sign-extends", I(kAddiu, kT0, kT2, 0xFFFF), 10, 0, 9},
    {"SLTI signed", I(kSlti, kT0, kT2, 0xFFFF), 0xFFFFFFFEu, 0, 1},
    {"SLTIU compares the sign-extended immediate unsigned", I(kSltiu, kT0, kT2, 0xFFFF), 0x7FFFFFFFu, 0, 1},
    {"ANDI zero-extends", I(kAndi, kT0, kT2, 0xFFFF), 0xFFFFFFFFu, 0, 0x0000FFFFu},
    {"ORI zero-extends", I(kOri, kT0, kT2, 0x8000), 0x00010000u, 0, 0x00018000u},
    {"XORI zero-extends", I(kXori, kT0, kT2, 0xFFFF), 0xFFFF0000u, 0, 0xFFFFFFFFu},
    {"LUI", I(kLui, 0, kT2, 0x8001), 0, 0, 0x80010000u},
};

class InterpAlu : public InterpTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(InterpAlu, Result) {
  const AluCase& c = GetParam();
  cpu.gpr[kT0] = c.t0;
  cpu.gpr[kT1] = c.t1;
  // A filler that no row expects, so an instruction that fails to write t2 cannot pass by
  // accident.
  cpu.gpr[kT2] = 0xCCCCCCCCu;
  const Step s = exec(kCode, c.word);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.next, kCode + 4);
  EXPECT_EQ(cpu.gpr[kT2], c.expect);
  // Mask 0x7C covers CAUSE bits 2 to 6, the exception code.
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0u) << "no exception";
  EXPECT_EQ(g_unsupported_seen, 0);
}

// GoogleTest takes only letters, digits and underscores in these names, so other characters become
// underscores: "SLLV uses rs & 31" turns into SLLV_uses_rs___31. The results must stay distinct,
// or registering the suite fails.
INSTANTIATE_TEST_SUITE_P(Table, InterpAlu, ::testing::ValuesIn(kAluCases),
                         [](const ::testing::TestParamInfo<AluCase>& i) {
                           std::string n;
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (const char* p = i.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// 5 + 7 is computed but must be dropped, since register 0 reads as zero whatever writes to it. LUI
// is checked too because it writes a value that does not depend on a source register.
TEST_F(InterpTest, RegisterZeroStaysZero) {
  cpu.gpr[kT0] = 5;
  exec(kCode, I(kAddiu, kT0, 0, 7));
  EXPECT_EQ(cpu.gpr[0], 0u);
  exec(kCode, I(kLui, 0, 0, 0x1234));
  EXPECT_EQ(cpu.gpr[0], 0u);
}

// Function 0x05 has no meaning under SPECIAL. It runs as a no-op that leaves its destination at 3
// and is not reported as unsupported, unlike the unassigned primary opcodes in kRefuseCases.
TEST_F(InterpTest, UnassignedSpecialFunctionDoesNothing) {
  cpu.gpr[kT0] = 1;
  cpu.gpr[kT1] = 2;
  cpu.gpr[kT2] = 3;
  const Step s = exec(kCode, R(0x05, kT0, kT1, kT2));
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.next, kCode + 4);
  EXPECT_EQ(cpu.gpr[kT2], 3u);
  EXPECT_EQ(g_unsupported_seen, 0);
}

// For a multiply, hi and lo are the two halves of the 64-bit product; for a divide, hi is the
// remainder and lo the quotient.
struct MulDivCase {
  const char* name;
  uint32_t funct;
  uint32_t rs, rt;
  uint32_t hi, lo;
};

// Division truncates toward zero and the remainder takes the dividend's sign: 7 / -2 gives -3 rest
// 1, and -7 / 2 gives -3 rest -1. Dividing by zero raises nothing: HI keeps the dividend and LO
// becomes -1, or +1 for a negative dividend in DIV. The smallest integer divided by -1 would
// overflow in host arithmetic, so it needs its own answer of 0x80000000 rest 0.
const MulDivCase kMulDivCases[] = {
    {"MULT_max_squared", fMult, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x3FFFFFFFu, 0x00000001u},
    {"MULT_neg", fMult, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"MULTU_max_squared", fMultu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x00000001u},
    {"DIV_truncates", fDiv, 7, 0xFFFFFFFEu, 1, 0xFFFFFFFDu},
    {"DIV_neg_dividend", fDiv, 0xFFFFFFF9u, 2, 0xFFFFFFFFu, 0xFFFFFFFDu},
    {"DIV_pos_by_zero", fDiv, 5, 0, 5, 0xFFFFFFFFu},
    {"DIV_neg_by_zero", fDiv, 0xFFFFFFFBu, 0, 0xFFFFFFFBu, 1},
    {"DIV_min_by_minus_one", fDiv, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    {"DIVU_by_zero", fDivu, 5, 0, 5, 0xFFFFFFFFu},
    {"DIVU", fDivu, 0xFFFFFFFFu, 2, 1, 0x7FFFFFFFu},
    {"DIVU_min_by_max", fDivu, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
};

class InterpMulDiv : public InterpTest, public ::testing::WithParamInterface<MulDivCase> {};

TEST_P(InterpMulDiv, HiLo) {
  const MulDivCase& c = GetParam();
  cpu.gpr[kT0] = c.rs;
  cpu.gpr[kT1] = c.rt;
  EXPECT_EQ(exec(kCode, R(c.funct, kT0, kT1, 0)).result, 0);
  // The results are read with MFHI and MFLO rather than from cpu.hi and cpu.lo, so each row also
  // goes through the guest's own way of fetching them.
  exec(kCode + 4, R(fMfhi, 0, 0, kV0));
  exec(kCode + 8, R(fMflo, 0, 0, 3));
  EXPECT_EQ(cpu.gpr[kV0], c.hi);
  EXPECT_EQ(cpu.gpr[3], c.lo);
}

INSTANTIATE_TEST_SUITE_P(Table, InterpMulDiv, ::testing::ValuesIn(kMulDivCases),
                         [](const ::testing::TestParamInfo<MulDivCase>& i) { return std::string(i.param.name); });

// Distinct values in the two registers show up a swap of HI and LO.
TEST_F(InterpTest, MthiMtloMoveWithoutStall) {
  cpu.gpr[kT0] = 0x1234;
  cpu.gpr[kT1] = 0x5678;
  exec(kCode, R(fMthi, kT0, 0, 0));
  exec(kCode, R(fMtlo, kT1, 0, 0));
  EXPECT_EQ(cpu.hi, 0x1234u);
  EXPECT_EQ(cpu.lo, 0x5678u);
}

TEST_F(InterpTest, MfloRightAfterDivideWaitsForTheResult) {
  cpu.gpr[kT0] = 100;
  cpu.gpr[kT1] = 7;
  exec(kCode, R(fDiv, kT0, kT1, 0));
  const uint64_t ready = cpu.muldiv_ready_cycle;
  // Makes sure a wait is still outstanding. Without it the last check would also hold for an
  // interpreter that never stalls.
  ASSERT_GT(ready, cycles() + 30) << "a divide takes 37 cycles";
  exec(kCode + 4, R(fMflo, 0, 0, kV0));
  EXPECT_EQ(cpu.gpr[kV0], 14u);
  // 100 / 7 is 14, and the MFLO may not finish before the divide's ready cycle.
  EXPECT_GE(cycles(), ready);
}

TEST_F(InterpTest, MfhiLongAfterMultiplyDoesNotStall) {
  cpu.gpr[kT0] = 3;
  cpu.gpr[kT1] = 5;
  exec(kCode, R(fMult, kT0, kT1, 0));
  // Forty NOPs at one cycle each let the multiply finish. They fill kCode + 4 to kCode + 0xA0,
  // which puts the MFLO at kCode + 0xA4.
  for (uint32_t i = 0; i < 40; ++i) exec(kCode + 4 + 4 * i, kNop);
  ASSERT_LE(cpu.muldiv_ready_cycle, cycles());
  const uint64_t before = cycles();
  exec(kCode + 0xA4, R(fMflo, 0, 0, kV0));
  EXPECT_EQ(cpu.gpr[kV0], 15u);
  EXPECT_EQ(cycles() - before, 1u) << "only the issue cycle";
}

TEST_F(InterpTest, MultStallMatchesItsLatency) {
  // A small multiplier finishes sooner than a large one.
  cpu.gpr[kT0] = 3;
  cpu.gpr[kT1] = 5;
  uint64_t before = cycles();
  exec(kCode, R(fMult, kT0, kT1, 0));
  exec(kCode + 4, R(fMflo, 0, 0, kV0));
  const uint64_t small = cycles() - before;
  // Only rs changes between the two runs; t1 stays 5. The latency therefore has to follow the size
  // of rs.
  cpu.gpr[kT0] = 0x7FFFFFFFu;
  before = cycles();
  exec(kCode + 8, R(fMult, kT0, kT1, 0));
  exec(kCode + 12, R(fMflo, 0, 0, kV0));
  const uint64_t large = cycles() - before;
  // The pair costs the MULT's issue cycle plus the latency. The MFLO's own issue cycle falls
  // inside the wait and is not added again.
  EXPECT_EQ(small, 1u + psx_mult_latency_s(3));
  EXPECT_EQ(large, 1u + psx_mult_latency_s(0x7FFFFFFF));
  EXPECT_LT(small, large);
}

// ---- Loads and stores ----

TEST_F(InterpTest, LoadWidthsExtendAsTheyShould) {
  // In memory the bytes are 7F FF 81 80 from offset 0 up, so both signs occur in bytes and
  // halfwords. LB at 3 reads 0x80 and gives 0xFFFFFF80; LH at 2 reads 0x8081 and gives 0xFFFF8081.
  put(kData, 0x8081FF7Fu);
  cpu.gpr[kA0] = kData;
  struct {
    uint32_t op, offset, expect;
  } cases[] = {
      {kLb, 0, 0x7Fu}, {kLb, 1, 0xFFFFFFFFu}, {kLbu, 1, 0xFFu}, {kLb, 3, 0xFFFFFF80u},
      {kLh, 0, 0xFFFFFF7Fu}, {kLhu, 0, 0xFF7Fu}, {kLh, 2, 0xFFFF8081u}, {kLw, 0, 0x8081FF7Fu},
  };
  for (const auto& c : cases) {
    // The code sits at kCode, where no load delay applies, so t0 can be read straight after the
    // step.
    EXPECT_EQ(exec(kCode, I(c.op, kA0, kT0, c.offset)).result, 0);
    EXPECT_EQ(cpu.gpr[kT0], c.expect) << "op " << c.op << " offset " << c.offset;
  }
}

// The stores build on each other. SB puts DD in byte 1 of 0x11223344, giving 0x1122DD44; SH then
// puts CCDD in the upper half, giving 0xCCDDDD44; SW replaces the whole word.
TEST_F(InterpTest, StoreWidths) {
  put(kData, 0x11223344u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0xAABBCCDDu;
  exec(kCode, I(kSb, kA0, kT0, 1));
  EXPECT_EQ(ram_word(kData), 0x1122DD44u);
  exec(kCode, I(kSh, kA0, kT0, 2));
  EXPECT_EQ(ram_word(kData), 0xCCDDDD44u);
  exec(kCode, I(kSw, kA0, kT0, 0));
  EXPECT_EQ(ram_word(kData), 0xAABBCCDDu);
  EXPECT_EQ(g_debug_last_store_pc, kCode);
}

// LWL/LWR/SWL/SWR at every alignment, against the R3000A's little-endian
// merge rules.
TEST_F(InterpTest, UnalignedLoadMerges) {
  const uint32_t w = 0x44332211u, r = 0xAABBCCDDu;
  // LWL fills the register from the top and LWR from the bottom, both keeping the other bytes of
  // r. At offset 1, LWL gives 0x2211CCDD and LWR gives 0xAA443322.
  const uint32_t lwl[4] = {(r & 0x00FFFFFFu) | (w << 24), (r & 0xFFFFu) | (w << 16), (r & 0xFFu) | (w << 8), w};
  const uint32_t lwr[4] = {w, (r & 0xFF000000u) | (w >> 8), (r & 0xFFFF0000u) | (w >> 16),
                           (r & 0xFFFFFF00u) | (w >> 24)};
  put(kData, w);
  cpu.gpr[kA0] = kData;
  for (uint32_t k = 0; k < 4; ++k) {
    // Both forms merge into the target, so r has to be put back before each one or the previous
    // result would leak into the check.
    cpu.gpr[kT0] = r;
    exec(kCode, I(kLwl, kA0, kT0, k));
    EXPECT_EQ(cpu.gpr[kT0], lwl[k]) << "LWL +" << k;
    cpu.gpr[kT0] = r;
    exec(kCode, I(kLwr, kA0, kT0, k));
    EXPECT_EQ(cpu.gpr[kT0], lwr[k]) << "LWR +" << k;
  }
  // The pair loads an unaligned word.
  put(kData + 4, 0x88776655u);
  // LWR at 1 brings bytes 22 33 44 into the low three bytes, and LWL at 4 adds 55, the first byte
  // of the next word, on top. Between them they overwrite the whole register, so its old content
  // does not matter.
  exec(kCode, I(kLwr, kA0, kT0, 1));
  exec(kCode, I(kLwl, kA0, kT0, 4));
  EXPECT_EQ(cpu.gpr[kT0], 0x55443322u);
}

TEST_F(InterpTest, UnalignedStoreMerges) {
  const uint32_t w = 0x44332211u, r = 0xAABBCCDDu;
  // SWL writes the register's top bytes at the low end of the word and SWR its low bytes at the
  // high end. At offset 1 the word becomes 0x4433AABB for SWL and 0xBBCCDD11 for SWR.
  const uint32_t swl[4] = {(w & 0xFFFFFF00u) | (r >> 24), (w & 0xFFFF0000u) | (r >> 16),
                           (w & 0xFF000000u) | (r >> 8), r};
  const uint32_t swr[4] = {r, (w & 0xFFu) | (r << 8), (w & 0xFFFFu) | (r << 16), (w & 0x00FFFFFFu) | (r << 24)};
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = r;
  for (uint32_t k = 0; k < 4; ++k) {
    // A store merges into what RAM holds, so the word is reset before each of the two forms.
    put(kData, w);
    exec(kCode, I(kSwl, kA0, kT0, k));
    EXPECT_EQ(ram_word(kData), swl[k]) << "SWL +" << k;
    put(kData, w);
    exec(kCode, I(kSwr, kA0, kT0, k));
    EXPECT_EQ(ram_word(kData), swr[k]) << "SWR +" << k;
  }
}

// ---- Exceptions ----

struct ExcCase {
  const char* name;
  uint32_t word;      // base a0 = kData + 2 (or the JR target in t0)
  uint32_t code;      // CAUSE exception code
  uint32_t bad;       // BadVAddr
};

// With a0 = kData + 2, offset 0 suits a halfword but not a word, and an odd offset breaks
// halfwords: LHU at 3 reports kData + 5. Loads and jumps give the load error code and stores the
// store one. For the two jumps BadVAddr is the jump target.
const ExcCase kExcCases[] = {
    {"LW_misaligned", I(kLw, kA0, kT1, 0), PSX_EXC_ADEL, kData + 2},
    {"LH_odd", I(kLh, kA0, kT1, 1), PSX_EXC_ADEL, kData + 3},
    {"LHU_odd", I(kLhu, kA0, kT1, 3), PSX_EXC_ADEL, kData + 5},
    {"SH_odd", I(kSh, kA0, kT1, 1), PSX_EXC_ADES, kData + 3},
    {"SW_ending_in_2", I(kSw, kA0, kT1, 0), PSX_EXC_ADES, kData + 2},
    {"JR_odd_target", R(fJr, kT0, 0, 0), PSX_EXC_ADEL, 0x80020101u},
    {"JALR_misaligned_target", R(fJalr, kT0, 0, kRa), PSX_EXC_ADEL, 0x80020101u},
};

// The bool is the BEV bit of SR, so each case runs once per exception vector.
class InterpExc : public InterpTest, public ::testing::WithParamInterface<std::tuple<ExcCase, bool>> {};

// Checks both what entering an exception changes and what the faulting instruction must leave
// alone. A misaligned jump is raised at the jump itself, so EPC is kCode, no delay slot runs and
// JALR writes no link.
TEST_P(InterpExc, EntersTheVector) {
  const ExcCase& c = std::get<0>(GetParam());
  const bool bev = std::get<1>(GetParam());
  put(kData, 0x11111111u);
  put(kData + 4, 0x22222222u);
  put(kCode + 4, I(kAddiu, 0, kT2, 0x77));  // the JR's delay slot
  cpu.gpr[kA0] = kData + 2;
  cpu.gpr[kT0] = 0x80020101u;
  cpu.gpr[kT1] = 0xDEADBEEFu;
  cpu.gpr[kT2] = 0;
  cpu.gpr[kRa] = 0x12345678u;
  cpu.cop0[PSX_COP0_SR] = (bev ? 1u << 22 : 0u) | 0x0Du;  // KUc 0 IEc 1, KUp 1 IEp 1
  // BD is set beforehand to show that the exception clears it, and the two software interrupt bits
  // to show that they survive.
  cpu.cop0[PSX_COP0_CAUSE] = PSX_CAUSE_BD | 0x300u;
  const Step s = exec(kCode, c.word);
  EXPECT_EQ(s.result, 1);
  // BEV set selects the vector in ROM, BEV clear the one in RAM.
  EXPECT_EQ(cpu.pc, bev ? 0xBFC00180u : 0x80000080u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
  EXPECT_EQ(cpu.cop0[PSX_COP0_BADVADDR], c.bad);
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, c.code);
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_BD, 0u) << "not in a delay slot";
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x300u, 0x300u) << "software bits kept";
  // The low six bits are three pairs of mode and interrupt enable. Entry shifts them left by two
  // and clears the lowest pair: 001101 becomes 110100, which is 0x34.
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, 0x34u) << "mode stack pushed, kernel mode, interrupts off";
  EXPECT_EQ(cpu.gpr[kT1], 0xDEADBEEFu) << "the load did not write";
  EXPECT_EQ(cpu.gpr[kT2], 0u) << "no delay slot ran";
  EXPECT_EQ(cpu.gpr[kRa], 0x12345678u) << "no link";
  EXPECT_EQ(ram_word(kData), 0x11111111u) << "the store did not happen";
  EXPECT_EQ(ram_word(kData + 4), 0x22222222u);
}

INSTANTIATE_TEST_SUITE_P(Table, InterpExc, ::testing::Combine(::testing::ValuesIn(kExcCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ExcCase, bool>>& i) {
                           return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_bev" : "");
                         });

// LWL and SWR work on the word that contains the address, so kData + 1 is a valid operand for them
// and must not raise the address error that LW and SW give there.
TEST_F(InterpTest, UncheckedFormsIgnoreAlignment) {
  put(kData, 0x44332211u);
  cpu.gpr[kA0] = kData + 1;
  cpu.gpr[kT0] = 0;
  EXPECT_EQ(exec(kCode, I(kLwl, kA0, kT0, 0)).result, 0);
  EXPECT_EQ(exec(kCode, I(kSwr, kA0, kT0, 0)).result, 0);
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0u);
}

// Restarting at the store alone would lose the branch. So EPC points at the branch, BD records
// that the fault was one instruction further on, and a return to EPC runs both again.
TEST_F(InterpTest, ExceptionInBranchDelaySlotNamesTheBranch) {
  // BEQ taken, SW to an address ending in 2 in its slot.
  put_all(kCode, {I(kBeq, 0, 0, off(kCode, kCode + 0x40)), I(kSw, kA0, kT0, 0)});
  put(kData, 0x11111111u);
  cpu.gpr[kA0] = kData + 2;
  cpu.cop0[PSX_COP0_SR] = 1;
  const Step s = step(kCode);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(cpu.pc, 0x80000080u) << "the exception wins over the branch";
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode) << "EPC names the branch";
  EXPECT_NE(cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_BD, 0u);
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, uint32_t(PSX_EXC_ADES));
  EXPECT_EQ(cpu.cop0[PSX_COP0_BADVADDR], kData + 2);
  EXPECT_EQ(ram_word(kData), 0x11111111u);
  // The next exception outside a slot clears BD again.
  cpu.gpr[kA0] = kData + 1;
  // An odd LH outside any slot: EPC is now the faulting instruction itself, and a stale BD would
  // send a handler to the wrong one.
  exec(kCode + 0x100, I(kLh, kA0, kT0, 0));
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_BD, 0u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 0x100);
}

// An installed exception hook takes the place of the built-in entry: the next PC is the one the
// hook stores, 0x80001234, not the vector. The hook gets the address of the J as epc although the
// LW in its slot faulted, with ds = 1 to tell the two cases apart.
TEST_F(InterpTest, ExceptionHookReceivesDelaySlotFlag) {
  struct Seen {
    uint32_t code = 0, epc = 0, bad = 0;
    // Starts at a value that is neither 0 nor 1, so a hook that was not called is noticed.
    int ds = -1;
  } seen;
  PsxInterpHooks h{};
  h.user = &seen;
  h.exception = [](void* u, CPUState* c, uint32_t code, uint32_t epc, int ds, uint32_t bad) {
    auto* s = static_cast<Seen*>(u);
    s->code = code;
    s->epc = epc;
    s->ds = ds;
    s->bad = bad;
    c->pc = 0x80001234u;
  };
  interp_set_hooks(&h);
  put_all(kCode, {Jt(kJ, kCode + 0x80), I(kLw, kA0, kT0, 0)});
  cpu.gpr[kA0] = kData + 1;
  EXPECT_EQ(step(kCode).result, 1);
  EXPECT_EQ(cpu.pc, 0x80001234u);
  EXPECT_EQ(seen.code, uint32_t(PSX_EXC_ADEL));
  EXPECT_EQ(seen.epc, kCode);
  EXPECT_EQ(seen.ds, 1);
  EXPECT_EQ(seen.bad, kData + 1);
}

// ---- Branches and delay slots ----

struct BranchCase {
  // taken and links are separate because the AL forms write ra even when the branch is not taken.
  const char* name;
  uint32_t word;  // at kCode, compares t0 (and t1), target kCode + 0x40
  uint32_t t0, t1;
  bool taken;
  bool links;
};

// Branch offsets count words from the delay slot, so a target 0x40 bytes on is encoded as (0x40 -
// 4) / 4 = 15.
constexpr uint32_t kTgt = kCode + 0x40;
// The rows sit at the edges of each condition: zero is taken by BLEZ and BGEZ but not by BLTZ, and
// 0x80000000 and 0xFFFFFFFF count as negative.
const BranchCase kBranchCases[] = {
    {"BEQ_taken", I(kBeq, kT0, kT1, off(kCode, kTgt)), 3, 3, true, false},
    {"BEQ_not", I(kBeq, kT0, kT1, off(kCode, kTgt)), 3, 4, false, false},
    {"BNE_taken", I(kBne, kT0, kT1, off(kCode, kTgt)), 3, 4, true, false},
    {"BNE_not", I(kBne, kT0, kT1, off(kCode, kTgt)), 3, 3, false, false},
    {"BLEZ_zero", I(kBlez, kT0, 0, off(kCode, kTgt)), 0, 0, true, false},
    {"BLEZ_pos", I(kBlez, kT0, 0, off(kCode, kTgt)), 1, 0, false, false},
    {"BGTZ_pos", I(kBgtz, kT0, 0, off(kCode, kTgt)), 1, 0, true, false},
    {"BGTZ_neg", I(kBgtz, kT0, 0, off(kCode, kTgt)), 0x80000000u, 0, false, false},
    {"BLTZ_neg", I(kRegimm, kT0, 0, off(kCode, kTgt)), 0xFFFFFFFFu, 0, true, false},
    {"BLTZ_zero", I(kRegimm, kT0, 0, off(kCode, kTgt)), 0, 0, false, false},
    {"BGEZ_zero", I(kRegimm, kT0, 1, off(kCode, kTgt)), 0, 0, true, false},
    {"BGEZ_neg", I(kRegimm, kT0, 1, off(kCode, kTgt)), 0xFFFFFFFFu, 0, false, false},
    {"BLTZAL_not_taken_links", I(kRegimm, kT0, 16, off(kCode, kTgt)), 1, 0, false, true},
    {"BLTZAL_taken", I(kRegimm, kT0, 16, off(kCode, kTgt)), 0xFFFFFFFFu, 0, true, true},
    {"BGEZAL_taken", I(kRegimm, kT0, 17, off(kCode, kTgt)), 0, 0, true, true},
    {"BGEZAL_not_taken_links", I(kRegimm, kT0, 17, off(kCode, kTgt)), 0x80000000u, 0, false, true},
    // rt values no assembler writes run as the CPU decodes them: bit 0 the
    // condition, and only 16 and 17 link.
    {"REGIMM_rt2_is_BLTZ", I(kRegimm, kT0, 2, off(kCode, kTgt)), 0xFFFFFFFFu, 0, true, false},
    {"REGIMM_rt2_zero_not", I(kRegimm, kT0, 2, off(kCode, kTgt)), 0, 0, false, false},
    {"REGIMM_rt3_is_BGEZ", I(kRegimm, kT0, 3, off(kCode, kTgt)), 0, 0, true, false},
    {"REGIMM_rt18_no_link", I(kRegimm, kT0, 18, off(kCode, kTgt)), 0x80000000u, 0, true, false},
    {"REGIMM_rt19_no_link", I(kRegimm, kT0, 19, off(kCode, kTgt)), 0xFFFFFFFFu, 0, false, false},
    {"REGIMM_rt31_is_BGEZ", I(kRegimm, kT0, 31, off(kCode, kTgt)), 5, 0, true, false},
};

class InterpBranch : public InterpTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(InterpBranch, DelaySlotRunsEitherWay) {
  const BranchCase& c = GetParam();
  // The slot adds 1 to t2, so 10 stays 10 if it is skipped and becomes 12 if it runs twice.
  put_all(kCode, {c.word, I(kAddiu, kT2, kT2, 1)});
  cpu.gpr[kT0] = c.t0;
  cpu.gpr[kT1] = c.t1;
  cpu.gpr[kT2] = 10;
  cpu.gpr[kRa] = 0;
  const uint64_t runs = g_dirty_ram_insns_run;
  const Step s = step(kCode);
  // A branch returns 1 even when it is not taken. The slot has already run inside the step, so the
  // next address is kCode + 8 and a caller must not go on at kCode + 4.
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(cpu.pc, c.taken ? kTgt : kCode + 8);
  EXPECT_EQ(cpu.gpr[kT2], 11u) << "delay slot ran once";
  // Two instructions ran but the counter moves by one: a single step counts the slot, not the
  // branch.
  EXPECT_EQ(g_dirty_ram_insns_run - runs, 1u) << "the slot counts as an instruction";
  // The link skips the slot as well, hence + 8.
  EXPECT_EQ(cpu.gpr[kRa], c.links ? kCode + 8 : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, InterpBranch, ::testing::ValuesIn(kBranchCases),
                         [](const ::testing::TestParamInfo<BranchCase>& i) { return std::string(i.param.name); });

TEST_F(InterpTest, BgezalTestsRaBeforeTheLink) {
  put_all(kCode, {I(kRegimm, kRa, 17, off(kCode, kTgt)), kNop});
  cpu.gpr[kRa] = 0xFFFFFFF0u;  // negative: not taken, though the link is positive
  step(kCode);
  EXPECT_EQ(cpu.pc, kCode + 8);
  EXPECT_EQ(cpu.gpr[kRa], kCode + 8);
}

TEST_F(InterpTest, JumpsAndLinks) {
  put_all(kCode, {Jt(kJ, 0x80054320u), kNop});
  step(kCode);
  EXPECT_EQ(cpu.pc, 0x80054320u);

  // The slot copies ra to t2. The link therefore has to be written before the slot runs, not when
  // the jump completes.
  put_all(kCode, {Jt(kJal, 0x80054320u), R(fAddu, kRa, 0, kT2)});
  step(kCode);
  EXPECT_EQ(cpu.pc, 0x80054320u);
  EXPECT_EQ(cpu.gpr[kRa], kCode + 8);
  EXPECT_EQ(cpu.gpr[kT2], kCode + 8) << "the slot sees the link";

  cpu.gpr[kT0] = 0x80061000u;
  put_all(kCode, {R(fJalr, kT0, 0, kT1), kNop});
  step(kCode);
  EXPECT_EQ(cpu.pc, 0x80061000u);
  EXPECT_EQ(cpu.gpr[kT1], kCode + 8);

  // JALR whose link register is its own target register jumps to the old value.
  cpu.gpr[kT0] = 0x80062000u;
  // The target must be read before the link is written. In the other order the jump would go to
  // kCode + 8.
  put_all(kCode, {R(fJalr, kT0, 0, kT0), kNop});
  step(kCode);
  EXPECT_EQ(cpu.pc, 0x80062000u);
  EXPECT_EQ(cpu.gpr[kT0], kCode + 8);

  cpu.gpr[kT0] = 0x80063000u;
  put_all(kCode, {R(fJr, kT0, 0, 0), kNop});
  step(kCode);
  EXPECT_EQ(cpu.pc, 0x80063000u);
}

TEST_F(InterpTest, JumpRegionComesFromTheDelaySlotAddress) {
  // J at the last word of a 256 MB region lands in the next region.
  const uint32_t pc = 0x0FFFFFFCu;
  // The top four bits of the target come from the address of the slot: 0x0FFFFFFC + 4 =
  // 0x10000000, and with 0x1000 from the instruction that gives 0x10001000. Taking them from the
  // jump's own address would give 0x00001000.
  const Step s = exec(pc, Jt(kJ, 0x00001000u));
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(cpu.pc, 0x10001000u);
}

TEST_F(InterpTest, CallHookDecidesAfterTheDelaySlot) {
  struct Seen {
    uint32_t call_pc = 0, target = 0, ret = 0, sp = 0;
    int link = -1;
  } seen;
  PsxInterpHooks h{};
  h.user = &seen;
  h.call = [](void* u, CPUState* c, uint32_t call_pc, uint32_t target, uint32_t ret, uint32_t sp, int link,
              uint32_t* next_out) {
    auto* s = static_cast<Seen*>(u);
    *s = {call_pc, target, ret, sp, link};
    c->gpr[2] = 99;  // the callee's result
    *next_out = ret;
    return 0;
  };
  interp_set_hooks(&h);
  // The slot lowers sp by 16, a usual place for the stack adjustment. The hook has to see
  // 0x801FFEF0, not 0x801FFF00, or a callee would work on the wrong frame.
  put_all(kCode, {Jt(kJal, 0x80054320u), I(kAddiu, 29, 29, 0xFFF0)});
  cpu.gpr[29] = 0x801FFF00u;
  const Step s = step(kCode);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.next, kCode + 8);
  EXPECT_EQ(cpu.gpr[2], 99u);
  EXPECT_EQ(seen.call_pc, kCode);
  EXPECT_EQ(seen.target, 0x80054320u);
  EXPECT_EQ(seen.ret, kCode + 8);
  EXPECT_EQ(seen.sp, 0x801FFEF0u) << "sp after the delay slot";
  EXPECT_EQ(seen.link, 31);
}

// The J in the slot is reported and has no effect, while the branch around it still completes. The
// reported PC is that of the slot, kCode + 4, and the abort is counted once.
TEST_F(InterpTest, ControlTransferInDelaySlotIsRefused) {
  put_all(kCode, {I(kBeq, 0, 0, off(kCode, kTgt)), Jt(kJ, 0x80070000u)});
  const uint64_t aborts = g_dirty_ram_aborts;
  const Step s = step(kCode);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(cpu.pc, kTgt) << "the branch still sets its next PC";
  EXPECT_EQ(g_unsupported_seen, 1);
  EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
  EXPECT_EQ(g_unsupported_pc, kCode + 4);
  EXPECT_EQ(g_dirty_ram_aborts - aborts, 1u);
}

// ---- Traps ----

TEST_F(InterpTest, SyscallRunsTheTrapWithThePcPending) {
  // EnterCriticalSection: the trap clears IEc, answers the old IEc in v0
  // and leaves no pending PC, so execution continues after the SYSCALL.
  cpu.gpr[kA0] = 1;
  cpu.cop0[PSX_COP0_SR] = 0x401u;
  const Step s = exec(kCode, R(fSyscall, 0, 0, 0));
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.next, kCode + 4);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 1u, 0u);
  EXPECT_EQ(cpu.gpr[kV0], 1u);
}

TEST_F(InterpTest, BreakEntersTheGuestVectorAfterCommittingTheLoad) {
  // A kernel vector of the usual shape: lui k0; ori k0; jr k0.
  put_all(0x80000080u, {I(kLui, 0, 26, 0x8001), I(kOri, 26, 26, 0x2000), R(fJr, 26, 0, 0), kNop});
  put(kData, 0x5555u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0x1111u;
  // Run from the kernel area so that the loaded value is still withheld when the BREAK comes; the
  // assertion after it confirms that.
  exec(kKernel, I(kLw, kA0, kT0, 0));
  ASSERT_EQ(cpu.gpr[kT0], 0x1111u);
  // The BREAK's code field sits above bit 6 and must not affect how the word is decoded.
  const Step s = exec(kKernel + 4, R(fBreak, 0, 0, 0) | (7u << 6));
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(cpu.pc, 0x80000080u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kKernel + 4);
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, uint32_t(PSX_EXC_BP));
  // The exception ends the straight run of code. A handler that saves registers would otherwise
  // store the old t0 and the loaded value would be lost.
  EXPECT_EQ(cpu.gpr[kT0], 0x5555u) << "the withheld load landed before the vector";
}

// ---- Refused encodings ----

struct RefuseCase {
  // reason is the exact text the interpreter leaves in g_unsupported_reason, compared as a string.
  const char* name;
  uint32_t word;
  const char* reason;
};

// Words the interpreter does not run at all. With reserved traps off they are reported to the host
// instead of raising a guest exception.
const RefuseCase kRefuseCases[] = {
    {"COP1", (kCop1 << 26) | 0x00000000u, "primary opcode"},
    {"COP3", (0x13u << 26), "primary opcode"},
    {"op_0x14", (0x14u << 26), "primary opcode"},
    {"op_0x27", (0x27u << 26), "primary opcode"},
    {"LWC0", (0x30u << 26), "primary opcode"},
    {"SWC0", (0x38u << 26), "primary opcode"},
    {"op_0x3F", 0xFFFFFFFFu, "primary opcode"},
    {"COP0_BC0F", (kCop0 << 26) | (8u << 21), "COP0 op"},
    {"COP0_BC0T", (kCop0 << 26) | (8u << 21) | (1u << 16), "COP0 op"},
    {"COP2_rs_8", (kCop2 << 26) | (8u << 21), "COP2 op"},
};

class InterpRefuse : public InterpTest, public ::testing::WithParamInterface<RefuseCase> {};

// A refusal must leave no trace in the guest: registers, PC and cycle count stay as they were. The
// step still returns 1, so a caller has to look at the unsupported flag before it trusts cpu.pc.
TEST_P(InterpRefuse, NothingExecutes) {
  const RefuseCase& c = GetParam();
  // A value no step would produce, to show that the refusal does not write the PC.
  cpu.pc = 0x1234u;
  uint32_t gpr[32];
  std::memcpy(gpr, cpu.gpr, sizeof gpr);
  const uint64_t before = cycles(), aborts = g_dirty_ram_aborts;
  const Step s = exec(kCode, c.word);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(cpu.pc, 0x1234u);
  EXPECT_EQ(g_unsupported_seen, 1);
  EXPECT_STREQ(g_unsupported_reason, c.reason);
  EXPECT_EQ(g_unsupported_pc, kCode);
  EXPECT_EQ(g_unsupported_insn, c.word);
  EXPECT_EQ(g_dirty_ram_aborts - aborts, 1u);
  EXPECT_EQ(cycles(), before);
  EXPECT_EQ(std::memcmp(gpr, cpu.gpr, sizeof gpr), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InterpRefuse, ::testing::ValuesIn(kRefuseCases),
                         [](const ::testing::TestParamInfo<RefuseCase>& i) { return std::string(i.param.name); });

// With the switch on, words of the refused kind enter the guest's vector instead. Coprocessor
// words raise the unusable exception, with the unit's number in CAUSE bits 28 and 29 taken from
// the low opcode bits (0x3B & 3 = 3), and 0x14 raises reserved instruction.
TEST_F(InterpTest, ReservedTrapsRaiseTheR3000AExceptions) {
  interp_set_reserved_traps(1);
  EXPECT_EQ(exec(kCode, (kCop1 << 26)).result, 1);
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, uint32_t(PSX_EXC_CPU));
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 28) & 3u, 1u) << "coprocessor 1 named";
  EXPECT_EQ(cpu.pc, 0x80000080u);
  EXPECT_EQ(exec(kCode + 4, (0x3Bu << 26)).result, 1);  // SWC3
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 28) & 3u, 3u);
  EXPECT_EQ(exec(kCode + 8, (0x14u << 26)).result, 1);
  EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, uint32_t(PSX_EXC_RI));
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 8);
  EXPECT_EQ(g_unsupported_seen, 0);
}

// This answers whether a word looks like real code, which is not the same as whether a step runs
// it. SPECIAL function 0x05 and REGIMM with rt = 2 give 0 here although they execute, and opcodes
// 0x30 and 0x38 give 1 although they are refused.
TEST_F(InterpTest, DecodableTest) {
  struct {
    uint32_t word;
    int ok;
  } cases[] = {
      {0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0}, {kNop, 1}, {R(0x05, 0, 0, 0), 0}, {R(fSyscall, 0, 0, 0), 1},
      {R(fSltu, 1, 2, 3), 1}, {R(0x2C, 0, 0, 0), 0}, {I(kRegimm, 1, 17, 0), 1}, {I(kRegimm, 1, 2, 0), 0},
      {I(kLui, 0, 1, 5), 1}, {kCop1 << 26, 0}, {0x30u << 26, 1}, {0x38u << 26, 1}, {kLwc2 << 26, 1},
      {0x27u << 26, 0}, {kSwr << 26, 1}, {0x2Fu << 26, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.ok) << std::hex << c.word;
}

// ---- The software load delay ----

TEST_F(InterpTest, KernelLoadIsSeenOneInstructionLate) {
  put(kData, 0x5555u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0x1111u;
  exec(kKernel, I(kLw, kA0, kT0, 0));
  EXPECT_EQ(cpu.gpr[kT0], 0x1111u) << "withheld";
  // This instruction reads t0 while the new value is on its way, so it copies 0x1111; the one
  // after it copies 0x5555.
  exec(kKernel + 4, R(fAddu, kT0, 0, kT1));
  EXPECT_EQ(cpu.gpr[kT1], 0x1111u) << "the load delay slot sees the old value";
  exec(kKernel + 8, R(fAddu, kT0, 0, kT2));
  EXPECT_EQ(cpu.gpr[kT2], 0x5555u);
}

// The address of the instruction decides the delay, not that of the data: the word comes from the
// same RAM as in the kernel test.
TEST_F(InterpTest, RomLoadIsAlsoDelayed) {
  put(kData, 0x5555u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0x1111u;
  exec(0xBFC01000u, I(kLw, kA0, kT0, 0));
  exec(0xBFC01004u, R(fAddu, kT0, 0, kT1));
  EXPECT_EQ(cpu.gpr[kT1], 0x1111u);
  exec(0xBFC01008u, kNop);
  EXPECT_EQ(cpu.gpr[kT0], 0x5555u);
}

// The counterpart to the kernel test: the same load and data, but from kCode the very next
// instruction reads the new value.
TEST_F(InterpTest, OrdinaryRamLoadIsSeenAtOnce) {
  put(kData, 0x5555u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0x1111u;
  exec(kCode, I(kLw, kA0, kT0, 0));
  exec(kCode + 4, R(fAddu, kT0, 0, kT1));
  EXPECT_EQ(cpu.gpr[kT1], 0x5555u);
}

TEST_F(InterpTest, LwlRightAfterKernelLoadMergesOntoTheLoadedValue) {
  put(kData, 0xAABBCCDDu);
  put(kData + 4, 0x44332211u);
  cpu.gpr[kA0] = kData;
  // Zero shows where the merge took place: onto the register it would give 0x11000000, onto the
  // value in flight it gives 0x11BBCCDD.
  cpu.gpr[kT0] = 0;
  exec(kKernel, I(kLw, kA0, kT0, 0));
  exec(kKernel + 4, I(kLwl, kA0, kT0, 4));  // byte 0 of the second word into the top
  exec(kKernel + 8, kNop);                  // the LWL's own load delay slot
  exec(kKernel + 12, kNop);
  EXPECT_EQ(cpu.gpr[kT0], 0x11BBCCDDu);
}

// The second load brings in what t0 already holds, so the register does not change when it
// completes. It must still cancel the first, or 0x5555 would arrive afterwards.
TEST_F(InterpTest, SecondKernelLoadSupersedesTheFirst) {
  put(kData, 0x5555u);
  put(kData + 4, 0x1111u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0x1111u;
  exec(kKernel, I(kLw, kA0, kT0, 0));      // 0x5555 in flight
  exec(kKernel + 4, I(kLw, kA0, kT0, 4));  // loads the old value again
  exec(kKernel + 8, kNop);
  exec(kKernel + 12, kNop);
  EXPECT_EQ(cpu.gpr[kT0], 0x1111u) << "the older load must not land last";
}

// Follows the saved form of a withheld load: word 0 is the register, word 1 the value, and word 3
// tells whether there is one. Saving only looks and leaves the load in place; a null pointer is
// accepted.
TEST_F(InterpTest, WithheldLoadRecord) {
  put(kData, 0x5555u);
  cpu.gpr[kA0] = kData;
  cpu.gpr[kT0] = 0x1111u;
  exec(kKernel, I(kLw, kA0, kT0, 0));
  uint32_t rec[4] = {};
  dirty_ram_ld_delay_save(rec);
  EXPECT_EQ(rec[0], kT0);
  EXPECT_EQ(rec[1], 0x5555u);
  EXPECT_EQ(rec[2], 0u);
  EXPECT_EQ(rec[3], 1u);
  dirty_ram_ld_delay_save(nullptr);

  // A record from a state survives one discard.
  dirty_ram_ld_delay_restore_from_state(rec);
  interp_ld_delay_discard();
  uint32_t after[4] = {};
  dirty_ram_ld_delay_save(after);
  EXPECT_EQ(after[3], 1u);
  // The second discard does clear the record, register number included.
  interp_ld_delay_discard();
  dirty_ram_ld_delay_save(after);
  EXPECT_EQ(after[3], 0u);
  EXPECT_EQ(after[0], 0u);

  dirty_ram_ld_delay_restore(rec);
  uint32_t regs[32] = {};
  regs[0] = 7;
  // Flush writes the value into the array it is given and returns the register number, or 0 when
  // nothing was withheld. It also forces entry 0 to zero, which is why regs[0] starts at 7.
  EXPECT_EQ(dirty_ram_ld_delay_flush(regs), kT0);
  EXPECT_EQ(regs[kT0], 0x5555u);
  EXPECT_EQ(regs[0], 0u);
  EXPECT_EQ(dirty_ram_ld_delay_flush(regs), 0u) << "nothing withheld any more";
}

// Register 40 lies outside the 32-entry file, so applying such a record would write past the
// array. It is dropped on restore, and the later flush and step find nothing.
TEST_F(InterpTest, RestoredRecordWithBadRegisterIsDropped) {
  const uint32_t bad[4] = {40, 0x5555u, 0, 1};
  dirty_ram_ld_delay_restore_from_state(bad);
  // Filled with ones so that the zero has to come from the save.
  uint32_t rec[4] = {1, 1, 1, 1};
  dirty_ram_ld_delay_save(rec);
  EXPECT_EQ(rec[3], 0u);
  uint32_t regs[32] = {};
  EXPECT_EQ(dirty_ram_ld_delay_flush(regs), 0u);
  exec(kKernel, kNop);  // ageing finds nothing to write
}

// ---- Timing ----

TEST_F(InterpTest, RamLoadTimingAndCredits) {
  put(kData, 1);
  cpu.gpr[kA0] = kData;
  uint64_t t = cycles();
  exec(kCode, I(kLw, kA0, kT0, 0));
  EXPECT_EQ(cycles() - t, 8u) << "issue + 5 wait + 2, no load outstanding";
  EXPECT_EQ(cpu.load_pending_reg, kT0);
  EXPECT_EQ(cpu.load_pending_latency, 5u);
  t = cycles();
  exec(kCode + 4, kNop);
  EXPECT_EQ(cycles() - t, 1u) << "retires the load: t0 gets 5 steps of credit";
  for (int i = 0; i < 5; ++i) {
    t = cycles();
    exec(kCode + 8, kNop);
    EXPECT_EQ(cycles() - t, 0u) << "credit step " << i;
  }
  t = cycles();
  exec(kCode + 8, kNop);
  EXPECT_EQ(cycles() - t, 1u);
}

// The second load finds one pending and saves the surcharge of 2. It also waits out the bus
// itself, so nothing of the first load's latency is left over as credit for t0.
TEST_F(InterpTest, BackToBackLoadsChargeLessTheSecondTime) {
  put(kData, 1);
  cpu.gpr[kA0] = kData;
  uint64_t t = cycles();
  exec(kCode, I(kLw, kA0, kT0, 0));
  EXPECT_EQ(cycles() - t, 8u);
  t = cycles();
  exec(kCode + 4, I(kLw, kA0, kT1, 0));
  EXPECT_EQ(cycles() - t, 6u) << "issue + 5";
  EXPECT_EQ(cpu.load_credit[kT0], 0u) << "the first target keeps no credit";
}

TEST_F(InterpTest, InstructionUsingTheTargetEndsItsCredit) {
  put(kData, 1);
  cpu.gpr[kA0] = kData;
  exec(kCode, I(kLw, kA0, kT0, 0));
  exec(kCode + 4, kNop);
  ASSERT_EQ(cpu.load_credit[kT0], 5u);
  // Reading t0 means waiting for the load, so the instructions after it cannot overlap with it any
  // more. All 5 steps go at once and the next NOP pays its full cycle.
  exec(kCode + 8, R(fAddu, kT0, kT0, kT1));
  EXPECT_EQ(cpu.load_credit[kT0], 0u);
  const uint64_t t = cycles();
  exec(kCode + 12, kNop);
  EXPECT_EQ(cycles() - t, 1u);
}

TEST_F(InterpTest, ScratchpadAndDeviceLoads) {
  // A load retired just before: no first-load surcharge.
  auto prime = [this] {
    std::memset(cpu.load_credit, 0, sizeof cpu.load_credit);
    cpu.load_credit_reg = 0;
    cpu.load_pending_reg = 5;
    cpu.load_pending_latency = 0;
    cpu.load_last_reg = 5;
  };
  cpu.gpr[kA0] = 0x1F800010u;
  prime();
  uint64_t t = cycles();
  exec(kCode, I(kLw, kA0, kT0, 0));
  EXPECT_EQ(cycles() - t, 1u) << "scratchpad: the issue cycle only";

  // SPU: byte 18, word and halfword 38, LWC2 37 wait cycles.
  cpu.gpr[kA0] = 0x1F801C00u;
  prime();
  t = cycles();
  exec(kCode, I(kLbu, kA0, kT0, 0));
  EXPECT_EQ(cycles() - t, 1u + 18u);
  prime();
  t = cycles();
  exec(kCode, I(kLhu, kA0, kT0, 0));
  EXPECT_EQ(cycles() - t, 1u + 38u);
  prime();
  t = cycles();
  // Called directly because stepping an LWC2 would add the issue cycle of the instruction.
  psx_cyc_lwc2_read(&cpu, 0x1F801C00u);
  EXPECT_EQ(cycles() - t, 37u) << "LWC2 has no issue step of its own";
  // With no load outstanding the first load pays 2 more.
  prime();
  cpu.load_pending_reg = PSX_LOAD_REG_NONE;
  t = cycles();
  exec(kCode, I(kLbu, kA0, kT0, 0));
  EXPECT_EQ(cycles() - t, 1u + 18u + 2u);
}

// Covers the no-op, immediate, register, store and LUI forms. The store counts as well: it adds no
// wait to the issue cycle.
TEST_F(InterpTest, EveryNonLoadCostsOneCycle) {
  const uint32_t words[] = {kNop, I(kAddiu, 1, 2, 3), R(fSltu, 1, 2, 3), I(kSw, 0, 0, 0x100), I(kLui, 0, 3, 1)};
  for (uint32_t w : words) {
    const uint64_t t = cycles();
    exec(kCode, w);
    EXPECT_EQ(cycles() - t, 1u) << std::hex << w;
  }
}

TEST_F(InterpTest, ScaledClockChargesTheCarry) {
  // The factor is a 16.16 fraction, so 0x8000 adds half a cycle per instruction. The remainder
  // gathers in g_psx_gcs_frac and every second NOP carries one whole cycle over, 5 for 10 NOPs.
  g_psx_gcs_recip_q16 = 0x8000;  // half speed
  g_psx_gcs_frac = 0;
  const uint64_t t = cycles();
  for (int i = 0; i < 10; ++i) exec(kCode, kNop);
  EXPECT_EQ(cycles() - t, 5u);
  // Back to 1.0; the factor is global and would slow the timing of later tests.
  g_psx_gcs_recip_q16 = 0x10000;
}

TEST_F(InterpTest, IssueStepCommitsAnOpenBatch) {
  g_psx_cycle_fast_limit = 0;
  // Nine cycles are waiting in the batch and not yet in psx_cycle_count. The step has to add them
  // along with its own: 9 + 1 = 10. The limit must drop to 0 too, which closes the batch.
  g_psx_cyc_batch = 9;
  g_psx_cyc_batch_limit = 64;
  const uint64_t t = psx_cycle_count;
  exec(kCode, kNop);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
  EXPECT_EQ(psx_cycle_count - t, 10u);
}

TEST_F(InterpTest, ExecutionBitmaps) {
  const uint32_t pc = 0x80012344u;
  // Both maps are indexed by physical address, one bit per word and one per 4 KB page. 0x80012344
  // is word 0x48D1, so bit 17 of entry 0x246, and page 0x12.
  const uint32_t wi = (pc & 0x1FFFFFFFu) >> 2, pg = (pc & 0x1FFFFFFFu) >> 12;
  // Cleared first so that the bit seen afterwards comes from this step.
  g_dirty_ram_exec_pc_bitmap[wi >> 5] &= ~(1u << (wi & 31));
  exec(pc, kNop);
  EXPECT_NE(g_dirty_ram_exec_pc_bitmap[wi >> 5] & (1u << (wi & 31)), 0u);
  EXPECT_NE(g_dirty_ram_exec_page_bitmap[pg >> 5] & (1u << (pg & 31)), 0u);
}

TEST_F(InterpTest, FetchWordReadsRamRomAndScratchpad) {
  put(0x00012340u, 0xCAFEF00Du);
  EXPECT_EQ(fetch_word(0x80012340u), 0xCAFEF00Du);
  EXPECT_EQ(fetch_word(0xA0012340u), 0xCAFEF00Du);
  // RAM repeats every 2 MB, so 0x212340 reads the word at 0x12340.
  EXPECT_EQ(fetch_word(0x80212340u), 0xCAFEF00Du) << "RAM mirror";
  EXPECT_EQ(fetch_word(0xBFC00010u), coretest::rom_word(4));
  std::memcpy(g_psx_scratchpad + 8, "\x11\x22\x33\x44", 4);
  EXPECT_EQ(fetch_word(0x1F800008u), 0x44332211u);
  EXPECT_EQ(sxy_fold_word(0x00012340u), 0xCAFEF00Du);
  // An address beyond the RAM window gives all ones, not a mirrored word.
  EXPECT_EQ(sxy_fold_word(0x00800000u), 0xFFFFFFFFu);
}

// ---- Coprocessors ----

TEST_F(InterpTest, Cop0MovesAndRfe) {
  // MTC0 is operation 4 in bits 21 to 25 and MFC0 operation 0. SR takes the written value as it
  // is, while CAUSE lets through only bits 8 and 9.
  cpu.gpr[kT0] = 0x0000FF0Fu;
  exec(kCode, (kCop0 << 26) | (4u << 21) | (kT0 << 16) | (PSX_COP0_SR << 11));
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x0000FF0Fu);
  cpu.gpr[kT0] = 0xFFFFFFFFu;
  cpu.cop0[PSX_COP0_CAUSE] = 0;
  cpu.cop0[PSX_COP0_SR] = 0;
  exec(kCode, (kCop0 << 26) | (4u << 21) | (kT0 << 16) | (PSX_COP0_CAUSE << 11));
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u) << "only the software bits are writable";
  cpu.cop0[PSX_COP0_EPC] = 0x80012345u;
  exec(kCode, (kCop0 << 26) | (0u << 21) | (kT1 << 16) | (PSX_COP0_EPC << 11));
  EXPECT_EQ(cpu.gpr[kT1], 0x80012345u);
  // MFC0 is recorded as a load, so the timing treats its target like that of an LW.
  EXPECT_EQ(cpu.load_pending_reg, kT1);
  cpu.cop0[PSX_COP0_SR] = 0x10000034u;
  EXPECT_EQ(exec(kCode, (kCop0 << 26) | (16u << 21) | 16u).result, 0);
  // RFE copies bits 5..2 down to 3..0 and leaves bits 5 and 4 alone: 110100 becomes 111101, so
  // 0x34 turns into 0x3D. The bits above are untouched.
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x1000003Du);
}

// COP0 as the CPU decodes it: every operation with function 0x10 is RFE,
// whatever bits 24..6 hold; CFC0 and CTC0 reach no register (COP0 has no
// control registers, so a CTC0 to "SR" cannot set BEV); the other
// operations (the TLB's, absent here) change nothing and are not refused.
TEST_F(InterpTest, Cop0FormsRunAsTheCpuDecodesThem) {
  const uint32_t co = (kCop0 << 26) | (1u << 25);
  // The function is the low six bits, so 0x00ABCD50 also qualifies: 0x50 & 0x3F = 0x10.
  for (const uint32_t rfe : {co | 0x10u, co | (31u << 21) | 0x10u, co | 0x00ABCD50u, co | (17u << 21) | 0x7FC0u | 0x10u}) {
    cpu.cop0[PSX_COP0_SR] = 0x10000034u;
    EXPECT_EQ(exec(kCode, rfe).result, 0) << std::hex << rfe;
    EXPECT_EQ(g_unsupported_seen, 0) << std::hex << rfe;
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x1000003Du) << std::hex << rfe;
  }
  cpu.cop0[PSX_COP0_SR] = 0x400u;
  cpu.cop0[PSX_COP0_CAUSE] = 0;
  cpu.cop0[PSX_COP0_EPC] = 0x80012345u;
  cpu.gpr[kT0] = 0x00400000u;  // BEV
  // A marker value: a CFC0 that delivered EPC, or anything else, would overwrite it.
  cpu.gpr[kT1] = 0x5A5A5A5Au;
  const uint32_t ctc0_sr = (kCop0 << 26) | (6u << 21) | (kT0 << 16) | (PSX_COP0_SR << 11);
  const uint32_t cfc0_epc = (kCop0 << 26) | (2u << 21) | (kT1 << 16) | (PSX_COP0_EPC << 11);
  for (const uint32_t w : {ctc0_sr, cfc0_epc, co | 1u, co | 2u, co | 6u, co | 8u}) {
    const uint64_t aborts = g_dirty_ram_aborts;
    EXPECT_EQ(exec(kCode, w).result, 0) << std::hex << w;
    EXPECT_EQ(g_dirty_ram_aborts, aborts) << std::hex << w;
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x400u) << std::hex << w;
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x80012345u) << std::hex << w;
    EXPECT_EQ(cpu.gpr[kT1], 0x5A5A5A5Au) << std::hex << w;
  }
}

// Unmasking a software interrupt that is already pending must be noticed at once, not at the next
// branch. CAUSE 0x100 matches mask bit 0x100 and IEc is on, so the entry count of the interrupt
// check rises by one.
TEST_F(InterpTest, Mtc0EnablingSoftwareInterruptRunsTheCheckAtTheNextPc) {
  // Hold delivery off so the check only evaluates.
  g_psx_post_exception_cooldown_until = ~0ull;
  cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
  cpu.gpr[kT0] = 0x101u;  // IEc and IM0
  uint64_t entry0 = 0;
  psx_interrupt_check_path_diag(&entry0, nullptr, nullptr, nullptr, nullptr, nullptr);
  const Step s = exec(kCode, (kCop0 << 26) | (4u << 21) | (kT0 << 16) | (PSX_COP0_SR << 11));
  uint64_t entry1 = 0;
  psx_interrupt_check_path_diag(&entry1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(entry1 - entry0, 1u);
  EXPECT_EQ(s.result, 0);
  // The check works with the address to resume at, which is the instruction after the MTC0, since
  // that one has already completed.
  EXPECT_EQ(cpu.pc, kCode + 4);
  EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
  // Without a pending software interrupt no check runs.
  cpu.cop0[PSX_COP0_CAUSE] = 0;
  exec(kCode, (kCop0 << 26) | (4u << 21) | (kT0 << 16) | (PSX_COP0_SR << 11));
  uint64_t entry2 = 0;
  psx_interrupt_check_path_diag(&entry2, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(entry2, entry1);
  // The cooldown is global; left at its maximum it would hold off interrupts in later tests.
  g_psx_post_exception_cooldown_until = 0;
}

// Each value makes a round trip: by MTC2 and MFC2 through a data register, by CTC2 and CFC2
// through a control register, and by LWC2 and SWC2 from RAM to a GTE register and back to another
// address.
TEST_F(InterpTest, Cop2MovesLoadsAndStores) {
  cpu.gpr[kT0] = 0x00420017u;
  exec(kCode, (kCop2 << 26) | (4u << 21) | (kT0 << 16) | (0u << 11));  // MTC2 VXY0
  exec(kCode + 4, (kCop2 << 26) | (0u << 21) | (kT1 << 16) | (0u << 11));
  EXPECT_EQ(cpu.gpr[kT1], 0x00420017u);
  cpu.gpr[kT0] = 0x1234u;
  exec(kCode, (kCop2 << 26) | (6u << 21) | (kT0 << 16) | (24u << 11));  // CTC2 OFX
  exec(kCode + 4, (kCop2 << 26) | (2u << 21) | (kT1 << 16) | (24u << 11));
  EXPECT_EQ(cpu.gpr[kT1], 0x1234u);
  put(kData, 0x00050006u);
  cpu.gpr[kA0] = kData;
  exec(kCode, I(kLwc2, kA0, 2, 0));  // VXY1
  exec(kCode + 4, I(kSwc2, kA0, 2, 8));
  EXPECT_EQ(ram_word(kData + 8), 0x00050006u);
}

// Reads a result register right after starting a command. The read has to stall until the
// command's ready cycle; the assertion before it makes sure there is something to wait for.
TEST_F(InterpTest, Mfc2AfterCommandWaitsForTheEngine) {
  exec(kCode, (kCop2 << 26) | (1u << 25) | 0x0180001u);  // RTPS
  const uint64_t ready = cpu.gte_ready_cycle;
  ASSERT_GT(ready, cycles());
  exec(kCode + 4, (kCop2 << 26) | (0u << 21) | (kT1 << 16) | (14u << 11));
  EXPECT_GE(cycles(), ready);
}

// ---- The run loop ----

TEST_F(InterpTest, RunStopsAtTheStopAddress) {
  // t0 = 10; loop: t1 += t0; t0 -= 1; bne t0, 0, loop; nop; stop:
  put_all(kCode, {I(kAddiu, 0, kT0, 10), R(fAddu, kT1, kT0, kT1), I(kAddiu, kT0, kT0, 0xFFFF),
                  I(kBne, kT0, 0, off(kCode + 12, kCode + 4)), kNop, kNop});
  cpu.gpr[kT1] = 0;
  const uint64_t at0 = psx_hr_interrupt_at_calls;
  PsxInterpRun run{};
  // The first word after the delay slot, reached only when the last BNE falls through.
  run.stop = kCode + 20;
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_HANDBACK);
  EXPECT_EQ(cpu.pc, kCode + 20);
  EXPECT_EQ(cpu.gpr[kT1], 55u);
  // 10 + 9 + ... + 1 = 55. The count is the first ADDIU plus three instructions for each of ten
  // passes, 31 in all, and the BNE that is not taken has its safe point like the others.
  EXPECT_EQ(run.insns, 1u + 10u * 3u) << "delay slots run inside their branch";
  EXPECT_EQ(psx_hr_interrupt_at_calls - at0, 10u) << "a safe point at every transfer";
}

TEST_F(InterpTest, RunGuardCutsAnEndlessLoop) {
  // Offset -1 from the slot leads back to the branch itself.
  put_all(kCode, {I(kBeq, 0, 0, 0xFFFF), kNop});  // b . ; nop
  PsxInterpRun run{};
  run.guard = 1000;
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_GUARD);
  EXPECT_EQ(run.insns, 1000u);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_STREQ(g_unsupported_reason, "instruction guard");
  EXPECT_EQ(g_unsupported_pc, kCode);
  // The guard fills in the reason and PC for diagnosis but does not count as a refused
  // instruction.
  EXPECT_EQ(g_unsupported_seen, 0);
}

TEST_F(InterpTest, RunPollsTheDebugServerAfterEvery4096Instructions) {
  // A three-instruction loop: its transfers fall on n = 3, 6, 9, ...
  put_all(kCode, {kNop, kNop, I(kBeq, 0, 0, off(kCode + 8, kCode)), kNop});
  const uint64_t polls = g_interp_run_debug_polls;
  PsxInterpRun run{};
  // Polling happens at transfers only. The first multiple of 3 from 4096 on is 4098; 4096 more
  // makes 8194, rounded up to 8196, then 12294. The guard ends the run before 16392.
  run.guard = 16000;
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_GUARD);
  EXPECT_EQ(g_interp_run_debug_polls - polls, 3u) << "at n = 4098, 8196, 12294 (the fourth would be 16392)";
}

TEST_F(InterpTest, RunDefaultGuardIsAMillion) {
  put_all(kCode, {I(kBeq, 0, 0, 0xFFFF), kNop});
  // guard is left at 0, which selects the default instead of ending the run at once.
  PsxInterpRun run{};
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_GUARD);
  EXPECT_EQ(run.insns, 1000000u);
}

// The predicate is asked about the target of each transfer, not about the entry address, so two
// jumps make two questions. Answering yes leaves cpu.pc at the target with nothing there executed.
TEST_F(InterpTest, RunHandsBackWhereThePredicateSays) {
  put_all(kCode, {Jt(kJ, 0x80040000u), kNop});
  put_all(0x80040000u, {Jt(kJ, 0x80050000u), kNop});
  struct P {
    static int pred(void* u, CPUState*, uint32_t pc) {
      ++*static_cast<int*>(u);
      return pc == 0x80050000u;
    }
  };
  int asked = 0;
  PsxInterpRun run{};
  run.user = &asked;
  run.hand_back = P::pred;
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_HANDBACK);
  EXPECT_EQ(cpu.pc, 0x80050000u);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(run.insns, 2u);
}

// Address 0 stands for no next PC. The run must say so rather than report a hand-back, although
// the unset stop address is 0 as well.
TEST_F(InterpTest, RunEndsWithoutANextPc) {
  put_all(kCode, {R(fJr, 0, 0, 0), kNop});
  PsxInterpRun run{};
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_NO_PC);
  EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(InterpTest, RunEndsOnARefusedWord) {
  put_all(kCode, {kNop, kNop, kCop1 << 26});
  PsxInterpRun run{};
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_UNSUPPORTED);
  // Here the run loop sets the PC to the refused word, which a single step does not do. The word
  // itself is not counted, so insns is 2.
  EXPECT_EQ(cpu.pc, kCode + 8);
  EXPECT_EQ(run.insns, 2u);
  EXPECT_STREQ(g_unsupported_reason, "primary opcode");
}

// The run stops right after the load, while its value is still withheld. Whoever takes over reads
// cpu.gpr and knows nothing of the record, so the value has to be written and the record emptied
// before returning.
TEST_F(InterpTest, RunCommitsAWithheldLoadAtItsEnd) {
  put(kData, 0x5555u);
  cpu.gpr[kA0] = kData;
  put_all(kKernel, {I(kLw, kA0, kT0, 0), kNop});
  PsxInterpRun run{};
  run.stop = kKernel + 4;
  EXPECT_EQ(interp_run(&cpu, kKernel, &run), PSX_INTERP_END_HANDBACK);
  EXPECT_EQ(cpu.gpr[kT0], 0x5555u);
  uint32_t rec[4] = {};
  dirty_ram_ld_delay_save(rec);
  EXPECT_EQ(rec[3], 0u);
}

// An exception does not end the run. The loop goes on at the vector, whose code leaves 0x42 in v0
// and jumps to the stop address.
TEST_F(InterpTest, RunFollowsAnAddressErrorIntoTheVector) {
  put_all(0x80000080u, {I(kAddiu, 0, kV0, 0x42), Jt(kJ, 0x80045000u), kNop});
  put_all(kCode, {I(kSw, kA0, kT0, 0)});
  cpu.gpr[kA0] = kData + 2;
  PsxInterpRun run{};
  run.stop = 0x80045000u;
  EXPECT_EQ(interp_run(&cpu, kCode, &run), PSX_INTERP_END_HANDBACK);
  EXPECT_EQ(cpu.gpr[kV0], 0x42u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
}

}  // namespace
