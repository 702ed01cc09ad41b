// System calls, BREAK, overflow, unaligned access and unknown dispatch
// targets. Fatal paths run in child processes inside a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kernel_fixture.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/traps.h"

namespace {

using namespace ktest;

CPUState g_cpu;
constexpr uint32_t kEnd = 0xBFC04000u;
int g_end_reached = 0;

void OpenBIOS_func_1FC04000(CPUState* cpu) {
  g_end_reached++;
  cpu->pc = 0;
}
const PsxDispatchEntry kRows[] = {{0x1FC04000u, 0, OpenBIOS_func_1FC04000}};

class Traps : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_kernel(&g_cpu, kRows, 1);
    g_end_reached = 0;
  }
};

TEST_F(Traps, CriticalSections) {
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  psx_write_word(kTcb0 + 0x10, 0xFFu);
  g_cpu.gpr[PSX_R_A0] = 1;
  g_cpu.pc = 0xBFC00100u;
  EXPECT_EQ(psx_syscall(&g_cpu, 0), 0);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 1u);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_SR] & 1u, 0u);
  EXPECT_EQ(g_cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 3u);
  // The TCB holds what the BIOS's own handler would have saved.
  EXPECT_EQ(psx_read_word(kTcb0 + 0x88), 0xBFC00104u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x10), 1u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x94) & 0x404u, 0u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x98) & 0x7Cu, 0x20u);
  g_cpu.pc = 0xBFC00100u;
  EXPECT_EQ(psx_syscall(&g_cpu, 0), 0);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 0u);  // already disabled
  g_cpu.cop0[PSX_COP0_SR] = 0;
  g_cpu.gpr[PSX_R_A0] = 2;
  g_cpu.pc = 0xBFC00200u;
  EXPECT_EQ(psx_syscall(&g_cpu, 0), 0);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_SR], 0x401u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x94) & 0x404u, 0x404u);
}

TEST_F(Traps, OtherSyscallEntersTheRamVector) {
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_cpu.gpr[PSX_R_A0] = 0;
  g_cpu.pc = kEnd;  // the SYSCALL's address; the handler returns there
  // An earlier exception in a delay slot left the branch-delay bit; an
  // interrupt is pending.
  g_cpu.cop0[PSX_COP0_CAUSE] = 0x80000000u | 0x400u | 0x24u;
  EXPECT_EQ(psx_syscall(&g_cpu, 0), 1);
  EXPECT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_plan.seen_epc, kEnd);
  EXPECT_EQ(g_plan.seen_cause, 0x420u) << "ExcCode 8, the pending line kept, the branch-delay bit clear";
  EXPECT_EQ(g_plan.seen_sr, 0x404u);
  EXPECT_EQ(g_end_reached, 1);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_SR], 0x401u);  // the handler's RFE
}

TEST_F(Traps, BreakEntersOnlyAVectorIntoRam) {
  struct Case {
    uint32_t w1;
    int entered;
  };
  // lui k0, 0x8001; <w1>; jr k0
  const Case cases[] = {
      {0x275A0000u, 1},  // addiu k0, k0, 0   -> 0x80010000
      {0x375A0100u, 1},  // ori   k0, k0, 0x100
      {0x275B0000u, 0},  // addiu k1, k0: registers differ
  };
  for (const Case& c : cases) {
    SetUp();
    psx_write_word(0x80000080u, 0x3C1A8001u);
    psx_write_word(0x80000084u, c.w1);
    psx_write_word(0x80000088u, 0x03400008u);
    g_cpu.cop0[PSX_COP0_SR] = 0x1u;
    EXPECT_EQ(psx_break_enter_guest_vector(&g_cpu, 0x80020000u), c.entered) << std::hex << c.w1;
    if (c.entered) {
      EXPECT_EQ(g_cpu.pc, 0x80000080u);
      EXPECT_EQ(g_cpu.cop0[PSX_COP0_EPC], 0x80020000u);
      EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0x24u);  // ExcCode 9
      EXPECT_EQ(g_cpu.cop0[PSX_COP0_SR], 0x4u);
    }
  }
  // A vector into the BIOS ROM is refused.
  SetUp();
  psx_write_word(0x80000080u, 0x3C1ABFC0u);
  psx_write_word(0x80000084u, 0x275A0000u);
  psx_write_word(0x80000088u, 0x03400008u);
  EXPECT_EQ(psx_break_enter_guest_vector(&g_cpu, 0x80020000u), 0);
}

TEST_F(Traps, UnknownDispatchFollowsBiosStubs) {
  // j 0x80010000 at a RAM target.
  psx_write_word(0x80030000u, 0x08004000u);
  psx_unknown_dispatch(&g_cpu, 0x80030000u, 0x30000u);
  EXPECT_EQ(g_cpu.pc, 0x80010000u);
  // addiu t1, zero, 0x5C4; jr t1; addiu t0, zero, 7 (delay slot)
  psx_write_word(0x80030100u, 0x240905C4u);
  psx_write_word(0x80030104u, 0x01200008u);
  psx_write_word(0x80030108u, 0x24080007u);
  psx_unknown_dispatch(&g_cpu, 0x80030100u, 0x30100u);
  EXPECT_EQ(g_cpu.pc, 0x5C4u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_T0], 7u);
  // The call-table pattern: lui t0, 0x8004; addiu t0, t0, 0x10; sll t1, t1, 2;
  // addu t0, t0, t1; lw t0, 0(t0); nop; jr t0.
  psx_write_word(0x80030200u, 0x3C088004u);
  psx_write_word(0x80030204u, 0x25080010u);
  psx_write_word(0x80030208u, 0x00094880u);
  psx_write_word(0x8003020Cu, 0x01094021u);
  psx_write_word(0x80030210u, 0x8D080000u);
  psx_write_word(0x80030214u, 0);
  psx_write_word(0x80030218u, 0x01000008u);
  psx_write_word(0x80040010u + 4 * 3, 0x80050000u);
  g_cpu.gpr[PSX_R_T1] = 3;
  psx_unknown_dispatch(&g_cpu, 0x80030200u, 0x30200u);
  EXPECT_EQ(g_cpu.pc, 0x80050000u);
  // Address 0 and the quiet key end the dispatch loop without a report.
  g_cpu.pc = 1;
  psx_unknown_dispatch(&g_cpu, 0, 0);
  EXPECT_EQ(g_cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
  g_cpu.pc = 1;
  psx_unknown_dispatch(&g_cpu, 0x80030000u, 0xE10u);
  EXPECT_EQ(g_cpu.pc, 0u);
}

// The sentinel outside an exception: an asynchronous RFE of the
// interpreter continues at its resume PC; otherwise the quiet key ends the
// loop and any other key decodes the (NOP) word there as a stub.
TEST_F(Traps, SentinelOutsideAnException) {
  const uint64_t reached = g_sentinel_reach_traps, fired = g_async_rfe_fire_count;
  g_async_rfe_resume_pc = 0x80010040u;
  g_cpu.pc = 1;
  psx_unknown_dispatch(&g_cpu, PSX_EXC_SENTINEL, 0x48u);
  EXPECT_EQ(g_cpu.pc, 0x80010040u);
  EXPECT_EQ(g_sentinel_reach_async, 0x80010040u);
  EXPECT_EQ(g_async_rfe_fire_count, fired + 1);
  g_async_rfe_resume_pc = 0;
  g_cpu.pc = 1;
  psx_unknown_dispatch(&g_cpu, PSX_EXC_SENTINEL, 0xE10u);
  EXPECT_EQ(g_cpu.pc, 0u);
  EXPECT_EQ(g_sentinel_reach_traps, reached + 2);
  EXPECT_EQ(g_async_rfe_fire_count, fired + 1);
}

struct FatalCase {
  const char* name;
  void (*run)(void*);
  const char* text;
};

void boot_child(CPUState* cpu) { boot_kernel(cpu, kRows, 1); }
void do_break(void*) {
  CPUState cpu{};
  boot_child(&cpu);
  psx_break(&cpu, 0x12345u, 0x80010010u);
}
void do_overflow(void*) {
  CPUState cpu{};
  boot_child(&cpu);
  cpu.pc = 0x80010020u;
  psx_arith_overflow(&cpu);
}
void do_unaligned(void*) {
  CPUState cpu{};
  boot_child(&cpu);
  cpu.gpr[PSX_R_RA] = 0x80010100u;
  psx_unaligned_access(&cpu, 0x80100001u, 0x80010030u);
}
void do_syscall_no_vector(void*) {
  CPUState cpu{};
  boot_child(&cpu);
  psx_write_word(0x80000080u, 0);
  cpu.gpr[PSX_R_A0] = 9;
  cpu.pc = 0x80010040u;
  psx_syscall(&cpu, 0);
}
void do_misaligned_dispatch(void*) {
  CPUState cpu{};
  boot_child(&cpu);
  psx_write_word(0x80060000u, 0x80010002u);
  psx_unknown_dispatch(&cpu, 0x80010002u, 0x10002u);
}
void do_fail_fast(void*) {
  CPUState cpu{};
  boot_child(&cpu);
  cpu.gpr[PSX_R_RA] = 0x80010200u;
  psx_unknown_dispatch(&cpu, 0x80070000u, 0x70000u);
}
void do_survive(void*) {
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  CPUState cpu{};
  boot_child(&cpu);
  cpu.pc = 5;
  psx_unknown_dispatch(&cpu, 0x80070000u, 0x70000u);
  _exit(cpu.pc == 0 && g_pc0_reason == 4 ? 0 : 5);
}

TEST(TrapsFatal, ReportsGoToTheCrashFileAndStop) {
  const FatalCase cases[] = {
      {"break", do_break, "BREAK @ PC=0x80010010, code=0x12345"},
      {"overflow", do_overflow, "OVERFLOW @ PC=0x80010020"},
      {"unaligned", do_unaligned,
       "ADEL: addr=0x80100001 PC=0x80010030 ra=0x80010100 v0=0x00000000 a0=0x00000000 t9=0x00000000 (hit #1)\n"
       "  Callback table at 0x800DFEE0: [0]=0x00000000"},
      {"syscall", do_syscall_no_vector, "SYSCALL 9 with no handler @ PC=0x80010040"},
      {"misaligned", do_misaligned_dispatch,
       "DISPATCH FATAL: misaligned target 0x80010002\n  aligned form: 0x80010000\n  physical:     0x00010002"},
      {"fail-fast", do_fail_fast,
       "FAIL-FAST unknown dispatch: addr=0x80070000 phys=0x00070000 ra=0x80010200 a0=0x00000000 a1=0x00000000"},
  };
  for (const FatalCase& c : cases) {
    const ChildResult r = run_in_child(c.run, nullptr);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.crash.find(c.text), std::string::npos) << c.name << ": " << r.crash;
  }
  const ChildResult m = run_in_child(do_misaligned_dispatch, nullptr);
  EXPECT_NE(m.crash.find("COP0_Cause:   0x00000000\n\n  dispatch_tail (last 0 of 0):\n\n  RAM scan for"),
            std::string::npos)
      << m.crash;
  EXPECT_NE(m.crash.find("RAM scan for 0x80010002:\n    RAM[0x80060000] = 0x80010002\n"), std::string::npos);
  EXPECT_NE(m.crash.find("RAM scan for 0x80010000:\n    (not found in live PSX RAM)\n"), std::string::npos);
}

TEST(TrapsFatal, FailFastOffEndsTheDispatchLoop) {
  const ChildResult r = run_in_child(do_survive, nullptr);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.crash, "");
}

}  // namespace
