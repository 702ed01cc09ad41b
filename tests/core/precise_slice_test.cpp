// Precise slice blocks on the synthetic kernel: a block start with an
// interrupt deliverable takes the interrupt before the block's first
// instruction; a block whose estimate (plus PSX_PRECISE_MARGIN, 8 in this
// program) reaches the next event runs in the interpreter up to a
// resumable address; everything else runs natively. The code under test
// sits in RAM outside the game's text, so every transfer target there is
// resumable.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/precise_slice.h"
#include "core/memory.h"
#include "kernel_fixture.h"
#include "psx_core_seams.h"
#include "psx_irq.h"

namespace {

using namespace ktest;

// The margin is read once, on the first decision.
const int s_env = (setenv("PSX_PRECISE_MARGIN", "8", 1), unsetenv("PSX_PRECISE_SLICE"), 0);

CPUState g_cpu;
constexpr uint32_t kBlock = 0x80030000u;
constexpr uint32_t kIMask = 0x1F801074u;

class PreciseSlice : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)s_env;
    boot_kernel(&g_cpu);
    // addiu v0, zero, 1; addiu v1, zero, 2; j kBlock+0x100; nop
    const uint32_t code[] = {0x24020001u, 0x24030002u, 0x0800C040u, 0x00000000u};
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(kBlock + 4 * i, code[i]);
    // At kBlock+0x40: jal kBlock+0x200; nop
    psx_write_word(kBlock + 0x40, 0x0C00C080u);
    psx_write_word(kBlock + 0x44, 0);
    g_cpu.gpr[2] = g_cpu.gpr[3] = 0;
    psx_precise_slice_set(1);
  }
  void TearDown() override {
    psx_precise_slice_set(0);
    psx_cycles_set_device_hooks(nullptr);
  }
};

TEST_F(PreciseSlice, OffByDefaultNoBlockIsSliced) {
  EXPECT_EQ(psx_precise_slice_init_from_env(), 0);
  EXPECT_EQ(g_psx_precise_slice, 0);
  psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 4, 0), 0);
  EXPECT_EQ(g_plan.runs, 0);
}

// The dispatcher resumes only at the BIOS's function entries in ROM, so a
// slice there could end where nothing can take over: ROM blocks run
// natively even with an interrupt deliverable (seen at their next safe
// point, as without slicing).
TEST_F(PreciseSlice, ABlockInRomIsNeverSliced) {
  psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  const uint64_t fired = g_slice_fired;
  for (const uint32_t rom : {0xBFC00180u, 0x9FC01000u, 0x1FC7FFFCu})
    EXPECT_EQ(psx_slice_block_impl(&g_cpu, rom, 4, 1), 0) << std::hex << rom;
  EXPECT_EQ(g_slice_fired, fired);
  EXPECT_EQ(g_plan.runs, 0);
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 4, 0), 1) << "the same interrupt slices a RAM block";
}

TEST_F(PreciseSlice, ADeliverableInterruptIsTakenBeforeTheFirstInstruction) {
  psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;  // IEc and IM2
  const uint64_t fired = g_slice_fired;
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 4, 0), 1);
  EXPECT_EQ(g_slice_fired, fired + 1);
  EXPECT_EQ(g_slice_entry_deliverable, 1u);
  EXPECT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_plan.seen_epc, kBlock);
  EXPECT_EQ(g_slice_last_committed, kBlock);
  EXPECT_EQ(g_slice_last_istat & (1u << PSX_IRQ_TIMER0), 1u << PSX_IRQ_TIMER0);
  // The slice ended where the guest resumes, before any block instruction.
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(g_slice_exit_iter, 0u);
  EXPECT_EQ(g_cpu.pc, kBlock);
  EXPECT_EQ(g_cpu.gpr[2], 0u);
  EXPECT_EQ(g_precise_mode, 0);
}

TEST_F(PreciseSlice, TheMarginDecidesWhetherABlockReachesTheEvent) {
  g_cpu.cop0[PSX_COP0_SR] = 0;
  psx_write_word(kIMask, 1u);  // the vertical blank is the next event
  const uint32_t e = cycles_to_next_event();
  ASSERT_GT(e, 100u);
  ASSERT_LT(e, 0x100000u);
  // (e - 9) + 8 < e: native.
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, e - 9, 0), 0);
  EXPECT_EQ(g_cpu.gpr[2], 0u);
  // (e - 8) + 8 reaches it: interpreted up to the jump's target.
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kBlock, e - 8, 0), 1);
  EXPECT_EQ(g_slice_entry_deliverable, 0u);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(g_cpu.pc, kBlock + 0x100u);
  EXPECT_EQ(g_slice_exit_pc, kBlock + 0x100u);
  EXPECT_EQ(g_slice_exit_dispatchable, 1u);
  EXPECT_EQ(g_cpu.gpr[2], 1u);
  EXPECT_EQ(g_cpu.gpr[3], 2u);
  // force slices at any distance.
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 1, 1), 1);
  // A sum that wraps counts as reaching every event.
  g_cpu.gpr[2] = 0;
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 0xFFFFFFFCu, 0), 1);
  EXPECT_EQ(g_cpu.gpr[2], 1u);
}

// A slice follows calls itself and ends at the callee's entry.
TEST_F(PreciseSlice, ACallInsideASliceEndsAtTheCalleeEntry) {
  g_cpu.cop0[PSX_COP0_SR] = 0;
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kBlock + 0x40, 1, 1), 1);
  EXPECT_EQ(g_cpu.pc, kBlock + 0x200u);
  EXPECT_EQ(g_cpu.gpr[31], kBlock + 0x48u);
  EXPECT_EQ(g_slice_exit_reason, 1u);
}

// While the safe point's post-exception cooldown holds an interrupt back,
// the interrupt is not deliverable to a slice: the block is not sliced for
// it, a forced slice runs its instructions (before, it "took" nothing and
// ended at once, so slicing every block ran nothing, for ever), and the
// interrupt is taken at the first instruction after the cooldown ends.
TEST_F(PreciseSlice, AnInterruptTheSafePointHoldsBackNeitherSlicesNorStopsASlice) {
  psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_psx_post_exception_cooldown_until = psx_get_cycle_count() + 100000u;
  const uint64_t fired = g_slice_fired, taken = g_slice_irq_taken;
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 4, 0), 0) << "held back: not deliverable";
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 4, 1), 1);
  EXPECT_EQ(g_slice_fired, fired + 1);
  EXPECT_EQ(g_slice_entry_deliverable, 0u);
  EXPECT_EQ(g_slice_irq_taken, taken) << "an empty take is not counted";
  EXPECT_EQ(g_plan.runs, 0);
  EXPECT_EQ(g_cpu.gpr[2], 1u) << "the block ran";
  EXPECT_EQ(g_cpu.gpr[3], 2u);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(g_cpu.pc, kBlock + 0x100u);

  // Eight counted instructions, then the jump; the cooldown ends three
  // cycles in.
  constexpr uint32_t kRun = kBlock + 0x400u, kS0 = 16;
  for (uint32_t i = 0; i < 8; ++i) psx_write_word(kRun + 4 * i, 0x26100001u);  // addiu s0, s0, 1
  psx_write_word(kRun + 32, 0x0800C040u);
  psx_write_word(kRun + 36, 0);
  g_cpu.gpr[kS0] = 0;
  const uint64_t start = psx_get_cycle_count();
  g_psx_post_exception_cooldown_until = start + 3u;
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kRun, 10, 1), 1);
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_slice_irq_taken, taken + 1);
  EXPECT_GE(g_plan.entry_cycle[0], start + 3u);
  EXPECT_GT(g_plan.seen_epc, kRun);
  EXPECT_LT(g_plan.seen_epc, kRun + 32u) << "taken inside the straight run";
  EXPECT_EQ(g_slice_last_committed, g_plan.seen_epc);
  EXPECT_EQ(g_cpu.gpr[kS0], (g_plan.seen_epc - kRun) / 4u) << "every instruction before the take ran, none after";
  g_psx_post_exception_cooldown_until = 0;
}

// Translated code that asks for a slice may still hold cycles it has not
// counted (its batch, its local accumulator). The slice counts them first,
// and after every instruction, so a line that falls due inside the slice
// rises there and is taken at that instruction, not when the slice ends.
TEST_F(PreciseSlice, ALineThatRisesInsideTheSliceIsTakenThere) {
  constexpr uint32_t kRun = kBlock + 0x400u, kS0 = 16;
  for (uint32_t i = 0; i < 24; ++i) psx_write_word(kRun + 4 * i, 0x26100001u);  // addiu s0, s0, 1
  psx_write_word(kRun + 96, 0x0800C040u);
  psx_write_word(kRun + 100, 0);
  psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_cpu.gpr[kS0] = 0;
  // Run once so the words are in the instruction cache; then the line is
  // due 20 cycles on, 16 of them held by the asking code.
  g_cpu.cop0[PSX_COP0_SR] = 0;
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kRun, 1, 1), 1);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_cpu.gpr[kS0] = 0;
  psx_cyc_batch_flush();
  const uint64_t start = psx_get_cycle_count();
  arm_line4_after(20);
  uint32_t held = 16;
  g_psx_cyc_local_acc = &held;
  g_psx_cyc_bb_defer = 1;
  ASSERT_EQ(psx_slice_block_impl(&g_cpu, kRun, 26, 1), 1);
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_local_acc = nullptr;
  EXPECT_EQ(held, 0u) << "counted by the slice";
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_GE(g_plan.entry_cycle[0], start + 20u);
  // The line rises at the fourth instruction's cycle: 16 held + 4.
  EXPECT_EQ(g_plan.seen_epc, kRun + 16u);
  EXPECT_EQ(g_cpu.gpr[kS0], 4u);
}

TEST_F(PreciseSlice, NoSliceInsideAnExceptionHandler) {
  psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_psx_in_exception = 1;
  EXPECT_EQ(psx_slice_block_impl(&g_cpu, kBlock, 4, 1), 0);
  g_psx_in_exception = 0;
  EXPECT_EQ(g_plan.runs, 0);
}

}  // namespace
