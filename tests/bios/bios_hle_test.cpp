// The BIOS high-level hook: its plan, the event calls over an event table
// in guest RAM (with an image that names a DeliverEvent anchor), the ring
// and the boot skip.
#include <gtest/gtest.h>

#include "app/session.h"
#include "app/system.h"
#include "core/bios_backend.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "overlay/bios_hle.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kTable = 0x9000u, kCount = 4, kRet = 0x80001000u;

PsxBiosImage s_image;
PsxBiosBackend s_backend;

class BiosHle : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    memory_init(nullptr);
    psx_session_cpu_init(&cpu);
    psx_cycles_reset_for_boot();
    fntrace_set_game_started(0);
    s_image = OpenBIOS_psx_bios_image;
    s_image.deliver_event_ret = kRet;
    s_backend = OpenBIOS_psx_bios_backend;
    s_backend.image = &s_image;
    ASSERT_EQ(psx_bios_activate(&s_backend), 1);
    psx_write_word(0x120, kTable);
    psx_write_word(0x124, kCount * 28);
  }
  void TearDown() override {
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    psx_bios_hle_configure(0, 0);
  }
  uint32_t status(uint32_t i) { return psx_read_word(kTable + 28 * i + 4); }
  void set_block(uint32_t i, uint32_t cls, uint32_t st, uint32_t event_spec, uint32_t mode, uint32_t handler) {
    const uint32_t w[5] = {cls, st, event_spec, mode, handler};
    for (uint32_t k = 0; k < 5; ++k) psx_write_word(kTable + 28 * i + 4 * k, w[k]);
  }
  // One B0 call through the hook: its answer (handled or not) and v0.
  int b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    cpu.gpr[PSX_R_T1] = fn;
    cpu.gpr[PSX_R_A0] = a0;
    cpu.gpr[PSX_R_A1] = a1;
    cpu.gpr[PSX_R_A2] = a2;
    cpu.gpr[PSX_R_A3] = a3;
    cpu.gpr[PSX_R_V0] = 0xDEADu;
    return bios_hle_dispatch(&cpu, 0xB0u);
  }
  CPUState cpu;
};

TEST(BiosHlePlan, InputsToSwitches) {
  struct Row {
    PsxBiosHlePlanInputs in;
    PsxBiosHlePlan out;
  } rows[] = {
      {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
      {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},   // the built-in image: no DeliverEvent anchor
      {{1, 1, 0, 0, 1, 1}, {0, 0, 1, 0}},   // keep the intro
      {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},   // fast boot alone
      {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},   // no shell anchor
      {{1, 0, 1, 1, 1, 0}, {1, 0, 0, 0}},   // no entry known: no skip
  };
  for (const Row& r : rows) {
    PsxBiosHlePlan p{};
    psx_bios_hle_plan(&p, &r.in);
    EXPECT_EQ(p.call_hle, r.out.call_hle);
    EXPECT_EQ(p.boot_skip, r.out.boot_skip);
    EXPECT_EQ(p.call_hle_unavailable, r.out.call_hle_unavailable);
    EXPECT_EQ(p.boot_skip_unavailable, r.out.boot_skip_unavailable);
  }
}

TEST(BiosHlePlan, TheBuiltInImageKeepsKernelCallsInTheBios) {
  ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_NE(g_psx_bios_hle_hook, nullptr);
  psx_bios_hle_configure(0, 0);
}

// On the wired machine an activation reaches the hook through the overlay
// floor's table: whatever start-up configured before is off again.
TEST(BiosHlePlan, ActivatingABackendSwitchesTheHookOff) {
  system_wire();
  ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
  psx_bios_hle_configure(1, 1);
  ASSERT_NE(g_psx_bios_hle_hook, nullptr);
  ASSERT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

TEST_F(BiosHle, OpenEventFillsTheFirstFreeBlockAndAFullTableAnswersMinusOne) {
  psx_bios_hle_configure(1, 0);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
  set_block(0, 1, 0x2000, 1, 0x2000, 0);
  ASSERT_EQ(b0(0x08, 0xF0000003u, 0x20, 0x2000, 0x1234), 1);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 0xF1000001u);
  EXPECT_EQ(status(1), 0x1000u);
  EXPECT_EQ(psx_read_word(kTable + 28 + 16), 0x1234u);
  set_block(2, 1, 0x1000, 1, 0x2000, 0);
  set_block(3, 1, 0x1000, 1, 0x2000, 0);
  const uint64_t c0 = psx_get_cycle_count();
  ASSERT_EQ(b0(0x08, 1, 2, 0x2000, 0), 1);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 0xFFFFFFFFu);
  EXPECT_EQ(psx_get_cycle_count() - c0, 6u * kCount + 40u);
}

TEST_F(BiosHle, TestEnableDisableAndCloseEvent) {
  psx_bios_hle_configure(1, 0);
  set_block(0, 5, 0x2000, 1, 0x2000, 0);
  set_block(1, 5, 0x4000, 1, 0x2000, 0);
  ASSERT_EQ(b0(0x0B, 0xF1000000u), 1);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 0u) << "enabled, not fired";
  EXPECT_EQ(status(0), 0x2000u);
  ASSERT_EQ(b0(0x0B, 0xF1000001u), 1);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 1u);
  EXPECT_EQ(status(1), 0x2000u) << "re-armed";
  ASSERT_EQ(b0(0x0C, 0xF1000002u), 1);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 1u);
  EXPECT_EQ(status(2), 0u) << "a free block stays free";
  ASSERT_EQ(b0(0x0D, 0xF1000001u), 1);
  EXPECT_EQ(status(1), 0x1000u);
  ASSERT_EQ(b0(0x09, 0xF1000001u), 1);
  EXPECT_EQ(status(1), 0u);
  EXPECT_EQ(b0(0x0A, 0xF1000000u), 0) << "WaitEvent runs in the BIOS";
}

// A handle whose index lies beyond the table is passed to the BIOS: the
// hook writes nothing past the table.
TEST_F(BiosHle, AHandleBeyondTheTableIsPassedOn) {
  psx_bios_hle_configure(1, 0);
  const uint32_t past = kTable + 28 * kCount + 4;
  psx_write_word(past, 0x4000u);
  for (uint32_t fn : {0x09u, 0x0Bu, 0x0Cu, 0x0Du}) {
    EXPECT_EQ(b0(fn, 0xF1000000u | kCount), 0) << fn;
    EXPECT_EQ(psx_read_word(past), 0x4000u);
  }
  EXPECT_EQ(b0(0x0B, 0xF100FFFFu), 0);
}

TEST_F(BiosHle, DeliverEventMarksReadyAndCallsHandlers) {
  psx_bios_hle_configure(1, 0);
  // The handler: v1 = 7, then back through ra (the anchor).
  psx_write_word(0x80100000u, 0x03E00008u);  // jr ra
  psx_write_word(0x80100004u, 0x24030007u);  // addiu v1, zero, 7
  set_block(0, 9, 0x2000, 2, 0x2000, 0);
  set_block(1, 9, 0x2000, 2, 0x1000, 0x80100000u);
  set_block(2, 9, 0x1000, 2, 0x2000, 0);  // disabled: untouched
  set_block(3, 9, 0x2000, 3, 0x2000, 0);  // another event_spec
  cpu.gpr[PSX_R_SP] = 0x801FFF00u;
  cpu.gpr[PSX_R_RA] = 0x80045678u;
  const uint64_t c0 = psx_get_cycle_count();
  ASSERT_EQ(b0(0x07, 9, 2), 1);
  EXPECT_EQ(status(0), 0x4000u);
  EXPECT_EQ(status(2), 0x1000u);
  EXPECT_EQ(status(3), 0x2000u);
  EXPECT_EQ(cpu.gpr[PSX_R_V1], 7u) << "the handler ran";
  EXPECT_EQ(cpu.gpr[PSX_R_RA], 0x80045678u) << "ra kept";
  EXPECT_GE(psx_get_cycle_count() - c0, 12u * kCount + 36u);
}

TEST_F(BiosHle, RepeatedCallsFoldIntoOneRingEntry) {
  psx_bios_hle_configure(1, 0);
  set_block(0, 5, 0x2000, 1, 0x2000, 0);
  const uint64_t seq = psx_hle_ring_seq();
  for (int i = 0; i < 5; ++i) b0(0x0B, 0xF1000000u);
  EXPECT_EQ(psx_hle_ring_seq(), seq + 1);
  const PsxHleRingEntry* e = psx_hle_ring_entry(seq);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->repeat, 5u);
  EXPECT_EQ(e->fn, 0x0Bu);
  EXPECT_EQ(e->route, 1u);
  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
  cpu.gpr[PSX_R_T1] = 0x17;
  bios_hle_dispatch(&cpu, 0xA0u);
  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->vec, 0xA0u);
  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->route, 0u);
}

TEST_F(BiosHle, TheShellIsSkippedOnceAndNotAfterTheGameStarted) {
  psx_bios_hle_configure(0, 1);
  ASSERT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  cpu.gpr[PSX_R_V0] = 5;
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000u), 1);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 0u);
  EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->route, 2u);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000u), 0) << "a second call runs the shell";
  psx_bios_hle_configure(0, 1);
  fntrace_set_game_started(1);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000u), 0);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
  EXPECT_EQ(psx_bios_hle_dispatch_quiet(0x80030000u), 0);
  EXPECT_EQ(psx_bios_hle_dispatch_quiet(0xB0u), 0);
  EXPECT_EQ(psx_bios_hle_dispatch_quiet(0x80010000u), 1);
}


// A dispatcher skips the hook for the targets psx_bios_hle_declines names,
// so each of them must leave the hook without an effect (no answer, no
// ring record, no register written) and each other target must act. The
// shell's entry is 0x30000 here; with no shell entry, target 0 declines.
TEST_F(BiosHle, TheDeclinedTargetsAreExactlyThoseTheHookLeavesAlone) {
  psx_bios_hle_configure(0, 1);
  ASSERT_EQ(psx_bios_image.shell_entry_phys, 0x30000u);
  const struct {
    uint32_t target;
    int declines;
  } cases[] = {{0x0u, 1},        {0x40u, 1},     {0x9Cu, 1},        {0xA0u, 0},
               {0xA4u, 1},       {0xB0u, 0},     {0xBCu, 1},        {0xC0u, 0},
               {0xD0u, 1},       {0x30000u, 0},  {0x30004u, 1},     {0x1FC27F4Cu, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(psx_bios_hle_declines(c.target), c.declines) << std::hex << c.target;
    const uint64_t seq = psx_hle_ring_seq();
    cpu.gpr[PSX_R_T1] = 0x3Fu;
    cpu.gpr[PSX_R_A0] = 0xA5A50000u + static_cast<uint32_t>(seq);  // no earlier record folds this call
    cpu.gpr[PSX_R_V0] = 0xDEADu;
    const int answer = bios_hle_dispatch(&cpu, c.target);
    if (c.declines) {
      EXPECT_EQ(answer, 0) << std::hex << c.target;
      EXPECT_EQ(psx_hle_ring_seq(), seq) << std::hex << c.target;
      EXPECT_EQ(cpu.gpr[PSX_R_V0], 0xDEADu) << std::hex << c.target;
    } else {
      EXPECT_EQ(psx_hle_ring_seq(), seq + 1) << std::hex << c.target << " acts";
    }
    EXPECT_EQ(psx_bios_hle_dispatch_quiet(c.target | 0x80000000u), c.declines) << std::hex << c.target;
  }
  s_image.shell_entry_phys = 0;
  ASSERT_EQ(psx_bios_activate(&s_backend), 1);
  EXPECT_EQ(psx_bios_hle_declines(0x0u), 1);
  EXPECT_EQ(psx_bios_hle_declines(0x30000u), 1);
  EXPECT_EQ(psx_bios_hle_declines(0xC0u), 0);
}

}  // namespace
