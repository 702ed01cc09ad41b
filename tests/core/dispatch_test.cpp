// Hand-written native functions in the shape the code generator emits,
// run through the dispatcher.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "core/memory.h"

namespace {

CPUState g_cpu;

constexpr uint32_t kMain = 0xBFC01000u;      // main: loop, call sum, nested call, return
constexpr uint32_t kMainCont = 0xBFC01040u;  // continuation after "jal sum"
constexpr uint32_t kSum = 0xBFC02000u;       // sum of five RAM words into v0
constexpr uint32_t kSquare = 0xBFC03000u;    // v0 = a0 * a0, by repeated addition
constexpr uint32_t kHostRet = 0xBFC0FFF0u;   // return address of the nested host call


// main:
//   sw ra, -4(sp); li s0, 0
// loop:
//   sw s0, 0x1000(s0 * 4); addiu s0, 1; bne s0, 5, loop
//   jal sum
// cont:
//   sw v0, 0x2000
//   (host helper: nested call of square(v0) returning to kHostRet)
//   sw v0, 0x2004; lw ra, -4(sp)
//   jr ra
void OpenBIOS_func_1FC01000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC01000u;
  if (cpu->pc != 0) {
    uint32_t label = cpu->pc;
    cpu->pc = 0;
    if (label == kMainCont) goto cont;
  }
  psx_cpu_charge(2);
  g_debug_last_store_pc = kMain;
  psx_native_store_word(cpu, cpu->gpr[PSX_R_SP] - 4, cpu->gpr[PSX_R_RA]);  // sw ra, -4(sp)
  cpu->gpr[PSX_R_S0] = 0;
loop:
  psx_cpu_charge(4);
  g_debug_last_store_pc = kMain + 8;
  psx_native_store_word(cpu, 0x80001000u + cpu->gpr[PSX_R_S0] * 4, cpu->gpr[PSX_R_S0] + 10);
  cpu->gpr[PSX_R_S0]++;
  if (cpu->gpr[PSX_R_S0] != 5) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, kMain + 4);
    goto loop;
  }
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, kMain + 0x18);
  psx_cpu_charge(2);
  cpu->gpr[PSX_R_RA] = kMainCont;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, kSum);
  cpu->pc = kSum;
  goto exit;
cont:
  psx_cpu_charge(3);
  g_debug_last_store_pc = kMainCont;
  psx_native_store_word(cpu, 0x80002000u, cpu->gpr[PSX_R_V0]);
  {
    // Host code calling a guest function and taking control back.
    uint32_t saved_ra = cpu->gpr[PSX_R_RA];
    cpu->gpr[PSX_R_A0] = cpu->gpr[PSX_R_V0];
    cpu->gpr[PSX_R_RA] = kHostRet;
    psx_dispatch_call(cpu, kSquare, kHostRet);
    cpu->gpr[PSX_R_RA] = saved_ra;
  }
  g_debug_last_store_pc = kMainCont + 0x10;
  psx_native_store_word(cpu, 0x80002004u, cpu->gpr[PSX_R_V0]);
  cpu->gpr[PSX_R_RA] = psx_native_span_word(cpu, cpu->gpr[PSX_R_SP] - 4);  // lw ra, -4(sp)
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
exit:
  psx_cyc_bb_defer_end();
}

void OpenBIOS_func_1FC01000_cont_BFC01040(CPUState* cpu) {
  cpu->pc = kMainCont;
  OpenBIOS_func_1FC01000(cpu);
}

void OpenBIOS_func_1FC02000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC02000u;
  cpu->pc = 0;
  psx_cpu_charge(2);
  cpu->gpr[PSX_R_V0] = 0;
  cpu->gpr[PSX_R_T1] = 0;
  do {
    psx_cpu_charge(3);
    cpu->gpr[PSX_R_V0] += psx_native_span_word(cpu, 0x80001000u + cpu->gpr[PSX_R_T1] * 4);
    cpu->gpr[PSX_R_T1]++;
    bool taken = cpu->gpr[PSX_R_T1] != 5;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, taken ? kSum + 8 : kSum + 0x18);
    if (!taken) break;
  } while (true);
  psx_cpu_charge(2);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
  psx_cyc_bb_defer_end();
}

void OpenBIOS_func_1FC03000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC03000u;
  cpu->pc = 0;
  psx_cpu_charge(1);
  cpu->gpr[PSX_R_V0] = 0;
  for (uint32_t i = 0; i < cpu->gpr[PSX_R_A0]; ++i) {
    psx_cpu_charge(2);
    cpu->gpr[PSX_R_V0] += cpu->gpr[PSX_R_A0];
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, kSquare + 4);
  }
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
  psx_cyc_bb_defer_end();
}

// Kernel function at RAM 0x5C4 (runs from the RAM copy of the kernel).
void OpenBIOS_func_000005C4(CPUState* cpu) {
  g_psx_last_fn_entry = 0x5C4u;
  psx_cpu_charge(4);
  cpu->gpr[PSX_R_V0] = 0x1234;
  cpu->pc = cpu->gpr[PSX_R_RA];
}

// Ends with no next PC, abandoning its caller.
void OpenBIOS_func_1FC04000(CPUState* cpu) {
  psx_cpu_charge(1);
  cpu->pc = 0;
}

void OpenBIOS_func_1FC05000(CPUState* cpu) {
  psx_cpu_charge(1);
  cpu->gpr[PSX_R_V1] = 0x77;
  cpu->pc = 0;
}

// Sets v1 and jumps to the host call's return address.
void OpenBIOS_func_1FC07000(CPUState* cpu) {
  psx_cpu_charge(1);
  cpu->gpr[PSX_R_V1] = 0x77;
  cpu->pc = kHostRet;
}

// Switches the stack to the scratchpad and returns to ra.
void OpenBIOS_func_1FC06000(CPUState* cpu) {
  psx_cpu_charge(1);
  cpu->gpr[PSX_R_SP] = 0x1F8003F0u;
  cpu->pc = cpu->gpr[PSX_R_RA];
}

const PsxDispatchEntry kTable[] = {
    {0x000005C4u, 0, OpenBIOS_func_000005C4},
    {0x1FC01000u, 0, OpenBIOS_func_1FC01000},
    {0x1FC01040u, 0, OpenBIOS_func_1FC01000_cont_BFC01040},
    {0x1FC02000u, 0, OpenBIOS_func_1FC02000},
    {0x1FC03000u, 0, OpenBIOS_func_1FC03000},
    {0x1FC04000u, 0, OpenBIOS_func_1FC04000},
    {0x1FC05000u, 0, OpenBIOS_func_1FC05000},
    {0x1FC06000u, 0, OpenBIOS_func_1FC06000},
    {0x1FC07000u, 0, OpenBIOS_func_1FC07000},
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_dispatch_set_table(kTable, sizeof kTable / sizeof kTable[0]);
    g_cpu.gpr[PSX_R_SP] = 0x801FFF00u;
  }
};

TEST_F(Dispatch, MultiFunctionProgramRunsToCompletion) {
  g_cpu.gpr[PSX_R_RA] = 0;  // main returns to "no next PC"
  const uint64_t safe0 = psx_hr_interrupt_at_calls;
  const uint64_t hits0 = g_dispatch_static_hits;
  psx_dispatch(&g_cpu, kMain);
  EXPECT_EQ(g_cpu.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(psx_read_word(0x80001000u + 4 * i), 10u + i);
  const uint32_t sum = 10 + 11 + 12 + 13 + 14;
  EXPECT_EQ(psx_read_word(0x80002000u), sum);
  EXPECT_EQ(psx_read_word(0x80002004u), sum * sum);
  // main, sum, main's continuation, square.
  EXPECT_EQ(g_dispatch_static_hits - hits0, 4u);
  // Block charges: main 2 + 5*4 + 2 + 3; sum 2 + 5*3 + 2; square 1 + 60*2.
  EXPECT_EQ(psx_get_cycle_count(), 27u + 19u + 121u);
  EXPECT_GT(psx_hr_interrupt_at_calls - safe0, 5u + 5u + 60u);
}

TEST_F(Dispatch, BiosVectorStubLandsInKernelTable) {
  // li form at 0xB0: addiu t0, zero, 0x5C4; jr t0; nop; nop
  psx_write_word(0xB0, 0x240805C4u);
  psx_write_word(0xB4, 0x01000008u);
  psx_write_word(0xB8, 0);
  psx_write_word(0xBC, 0);
  // The kernel's RAM copy of 0x5C4 equals its ROM image at 0x1E4D4 + 0xC4.
  uint32_t rom = 0;
  ASSERT_EQ(psx_peek_word(0xBFC00000u + 0x1E4D4u + 0xC4u, &rom), 1);
  psx_write_word(0x5C4, rom);
  g_cpu.gpr[PSX_R_RA] = 0;
  const uint64_t misses = psx_segment_miss_count();
  psx_dispatch(&g_cpu, 0x800000B0u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_T0], 0x5C4u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 0x1234u);
  EXPECT_EQ(psx_get_cycle_count(), 3u + 4u);  // three stub steps, then the kernel block
  EXPECT_EQ(psx_segment_miss_count(), misses);  // 0x5C4 reached in its own segment
  // With the kernel body changed in RAM the row is not run.
  g_cpu.gpr[PSX_R_V0] = 0;
  psx_write_word(0x5C4, rom ^ 1u);
  const uint64_t unknown = psx_unknown_dispatch_count();
  psx_dispatch(&g_cpu, 0x800000B0u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 0u);
  EXPECT_EQ(psx_unknown_dispatch_count(), unknown + 1);
}

TEST_F(Dispatch, LuiFormStepsFourInstructions) {
  // lui t0, 0xBFC0; addiu t0, t0, 0x5000; jr t0; nop  -> 0xBFC05000
  psx_write_word(0xA0, 0x3C08BFC0u);
  psx_write_word(0xA4, 0x25085000u);
  psx_write_word(0xA8, 0x01000008u);
  psx_write_word(0xAC, 0);
  psx_dispatch(&g_cpu, 0xA00000A0u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_T0], 0xBFC05000u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V1], 0x77u);
  EXPECT_EQ(psx_get_cycle_count(), 4u + 1u);
}

TEST_F(Dispatch, KernelRowThroughKseg0RecordsSegmentMiss) {
  uint32_t rom = 0;
  ASSERT_EQ(psx_peek_word(0xBFC00000u + 0x1E4D4u + 0xC4u, &rom), 1);
  psx_write_word(0x5C4, rom);
  g_cpu.gpr[PSX_R_RA] = 0;
  const uint64_t misses = psx_segment_miss_count();
  psx_dispatch(&g_cpu, 0x800005C4u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 0x1234u);
  EXPECT_EQ(psx_segment_miss_count(), misses + 1);
  EXPECT_EQ(psx_segment_miss_last_resolved(), 0x5C4u);
}

TEST_F(Dispatch, AbandonedNestedCallIsFlattenedAtOutermostLevel) {
  // The called function ends with no next PC while ra != ret: a bail that
  // the outermost level absorbs, continuing at ra, whose code returns to ret.
  g_cpu.gpr[PSX_R_RA] = 0xBFC07000u;
  const uint64_t first = g_psx_bail_first, flat = g_psx_bail_flattened;
  psx_dispatch_call(&g_cpu, 0xBFC04000u, kHostRet);
  EXPECT_EQ(g_psx_bail_first, first + 1);
  EXPECT_EQ(g_psx_bail_flattened, flat + 1);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V1], 0x77u);  // ran the function at ra
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, ReturnWithStackMovedToScratchpadIsRecognised) {
  g_cpu.gpr[PSX_R_RA] = kHostRet;
  psx_dispatch_call(&g_cpu, 0xBFC06000u, kHostRet);
  EXPECT_EQ(g_cpu.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_cpu.gpr[PSX_R_SP], 0x1F8003F0u);
}

TEST_F(Dispatch, UnknownTargetEndsWithNoNextPc) {
  const uint64_t unknown = psx_unknown_dispatch_count();
  psx_dispatch(&g_cpu, 0xBFC0F000u);
  EXPECT_EQ(g_cpu.pc, 0u);
  EXPECT_EQ(psx_unknown_dispatch_count(), unknown + 1);
}

TEST_F(Dispatch, ShellRamMirrorMapsToShellRomRow) {
  static const PsxDispatchEntry shell[] = {{0x1FC0A500u, 0, OpenBIOS_func_1FC05000}};
  psx_dispatch_set_table(shell, 1);
  g_cpu.gpr[PSX_R_V1] = 0;
  psx_dispatch(&g_cpu, 0x80230000u);  // 2 MB mirror of the shell's RAM copy
  EXPECT_EQ(g_cpu.gpr[PSX_R_V1], 0x77u);
}

// A row once found is remembered, and so is a key found to have none;
// installing a table forgets both, so the key reaches the new table's row,
// or no row at all.
TEST_F(Dispatch, InstallingATableForgetsTheRowsFoundBefore) {
  static const PsxDispatchEntry other[] = {{0x1FC05000u, 0, OpenBIOS_func_000005C4}};
  static const PsxDispatchEntry without[] = {{0x1FC07000u, 0, OpenBIOS_func_1FC07000}};
  constexpr uint32_t kCount = sizeof kTable / sizeof kTable[0];
  struct Case {
    const PsxDispatchEntry* before;  // the key is looked up here first
    uint32_t before_count;
    const PsxDispatchEntry* rows;
    uint32_t count;
    uint32_t v0, v1;
    uint64_t unknown;
  };
  const Case cases[] = {
      {kTable, kCount, kTable, kCount, 0u, 0x77u, 0},
      {kTable, kCount, other, 1, 0x1234u, 0u, 0},
      {kTable, kCount, nullptr, 0, 0u, 0u, 1},
      {kTable, kCount, kTable, kCount, 0u, 0x77u, 0},
      {without, 1, kTable, kCount, 0u, 0x77u, 0},
      {nullptr, 0, other, 1, 0x1234u, 0u, 0},
      {without, 1, without, 1, 0u, 0u, 1},
  };
  for (const Case& c : cases) {
    psx_dispatch_set_table(c.before, c.before_count);
    g_cpu.gpr[PSX_R_RA] = 0;
    psx_dispatch(&g_cpu, 0xBFC05000u);  // found or not, and remembered
    psx_dispatch_set_table(c.rows, c.count);
    g_cpu.gpr[PSX_R_V0] = 0;
    g_cpu.gpr[PSX_R_V1] = 0;
    g_cpu.gpr[PSX_R_RA] = 0;
    const uint64_t unknown = psx_unknown_dispatch_count();
    psx_dispatch(&g_cpu, 0xBFC05000u);
    EXPECT_EQ(g_cpu.gpr[PSX_R_V0], c.v0) << c.count;
    EXPECT_EQ(g_cpu.gpr[PSX_R_V1], c.v1) << c.count;
    EXPECT_EQ(psx_unknown_dispatch_count() - unknown, c.unknown) << c.count;
  }
}

}  // namespace
