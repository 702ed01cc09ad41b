// Interrupt delivery through the synthetic kernel: the handler runs at the
// next safe point that SR allows, and the interrupted code resumes with its
// registers; restore rules, the sentinel EPC, cool-downs and escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "kernel_fixture.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "psx_irq.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/idle_skip.h"
#include "core/wait_skip.h"

namespace {

using namespace ktest;

CPUState g_cpu;
constexpr uint32_t kMain = 0xBFC01000u;
constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;

// main: ten passes of a four-cycle loop body that counts s0, then jr ra.
void OpenBIOS_func_1FC01000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC01000u;
  cpu->pc = 0;
  cpu->gpr[PSX_R_S0] = 0;
  do {
    psx_cpu_charge(4);
    cpu->gpr[PSX_R_S0]++;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, kMain + 4);
  } while (cpu->gpr[PSX_R_S0] != 10);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
  psx_cyc_bb_defer_end();
}

const PsxDispatchEntry kRows[] = {{0x1FC01000u, 0, OpenBIOS_func_1FC01000}};

class Exceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_kernel(&g_cpu, kRows, 1);
    psx_exceptions_force_restore_mode(1);
    for (uint32_t i = 1; i < 32; ++i) g_cpu.gpr[i] = 0x11110000u + i;
    g_cpu.gpr[PSX_R_RA] = 0;
    g_cpu.hi = 0x12345678u;
    g_cpu.lo = 0x9ABCDEF0u;
    psx_write_word(kIMask, 1u << PSX_IRQ_TIMER0);
  }
  void TearDown() override {
    psx_exceptions_force_restore_mode(-2);
    psx_cycles_set_device_hooks(nullptr);
  }
  void expect_registers_of_main(bool k0_from_handler) {
    for (uint32_t i = 1; i < 32; ++i) {
      if (i == PSX_R_S0 || i == PSX_R_K0) continue;
      EXPECT_EQ(g_cpu.gpr[i], (i == PSX_R_RA) ? 0u : 0x11110000u + i) << "register " << i;
    }
    EXPECT_EQ(g_cpu.gpr[PSX_R_S0], 10u);
    EXPECT_EQ(g_cpu.hi, 0x12345678u);
    EXPECT_EQ(g_cpu.lo, 0x9ABCDEF0u);
    if (k0_from_handler) {
      EXPECT_EQ(g_cpu.gpr[PSX_R_K0], kMain + 4);
    }
  }
};

TEST_F(Exceptions, DeviceLineIsTakenAtNextSafePointAndResumesIntact) {
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  arm_line4_after(18);
  psx_dispatch(&g_cpu, kMain);
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_plan.seen_epc, kMain + 4);
  EXPECT_EQ(g_plan.seen_sr, 0x404u);  // KU/IE stack pushed: interrupts off in the handler
  EXPECT_EQ(g_plan.seen_cause & 0x7Cu, 0u);  // ExcCode 0: interrupt
  EXPECT_NE(g_plan.seen_cause & PSX_CAUSE_IP2, 0u);
  EXPECT_EQ(g_plan.seen_stat & 0x10u, 0x10u);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_SR], 0x401u);
  EXPECT_EQ(interrupts_get_stat() & 0x10u, 0u);
  EXPECT_EQ(g_psx_in_exception, 0);
  EXPECT_EQ(g_psx_exception_nest_depth, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_cpu.pc, 0u);
  // Mode 1 with the thread unchanged: everything from the snapshot but k0.
  expect_registers_of_main(true);
  // The ring record tells the same story.
  const uint8_t* rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
  uint32_t epc, restored;
  std::memcpy(&epc, rec + 52, 4);
  std::memcpy(&restored, rec + 68, 4);
  EXPECT_EQ(epc, kMain + 4);
  EXPECT_EQ(restored, 1u);
}

// The epoch an escape hands the overlay loader names the entry it jumps
// into: inside a handler the live entry's number (new for every arming),
// after the return the one outside again.
TEST_F(Exceptions, JumpBufferEpochNamesTheInnermostLiveEntry) {
  const uint64_t outside = psx_exception_setjmp_epoch();
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  arm_line4_after(18);
  psx_dispatch(&g_cpu, kMain);
  ASSERT_EQ(g_plan.runs, 1);
  const uint64_t first = g_plan.seen_epoch;
  EXPECT_GT(first, outside);
  EXPECT_EQ(psx_exception_setjmp_epoch(), outside) << "the returned entry's number outlived it";
  SetUp();
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  arm_line4_after(18);
  psx_dispatch(&g_cpu, kMain);
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_GT(g_plan.seen_epoch, first) << "a later arming reuses a number";
  EXPECT_EQ(psx_exception_setjmp_epoch(), outside);
}

// Each delivery counts one for every line pending under the mask at its
// entry (slot 11: none was), and the cycles it took for each of them; the
// slots by hand from the lines raised.
TEST_F(Exceptions, SourceCountsFollowThePendingLines) {
  struct Case {
    uint32_t mask;    // I_MASK
    uint32_t raised;  // lines raised before the check
    uint32_t slots;   // slots counted, bit per slot
  };
  const Case cases[] = {
      {0x010u, 0x010u, 0x010u},  // the timer line alone
      {0x7FFu, 0x401u, 0x401u},  // the lowest and the highest line
      {0x7FFu, 0x7FFu, 0x7FFu},  // every line
      {0x0F0u, 0x5FFu, 0x0F0u},  // only those under the mask
  };
  for (const Case& c : cases) {
    SetUp();
    psx_write_word(kIMask, c.mask);
    g_cpu.cop0[PSX_COP0_SR] = 0x401u;
    for (int line = 0; line < 11; ++line)
      if (c.raised & (1u << line)) psx_irq_raise(line, 0);
    uint64_t deliveries[12], cycles[12];
    std::memcpy(deliveries, g_exc_src_deliveries, sizeof deliveries);
    std::memcpy(cycles, g_exc_src_cycles, sizeof cycles);
    psx_check_interrupts_at(&g_cpu, kMain + 4);
    ASSERT_EQ(g_plan.runs, 1) << std::hex << c.raised;
    const uint8_t* rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
    uint64_t entry, exit;
    std::memcpy(&entry, rec + 8, 8);
    std::memcpy(&exit, rec + 112, 8);
    ASSERT_GT(exit, entry);
    for (unsigned slot = 0; slot < 12; ++slot) {
      const bool counted = (c.slots >> slot) & 1u;
      EXPECT_EQ(g_exc_src_deliveries[slot] - deliveries[slot], counted ? 1u : 0u) << std::hex << c.raised << " slot " << slot;
      EXPECT_EQ(g_exc_src_cycles[slot] - cycles[slot], counted ? exit - entry : 0u) << std::hex << c.raised << " slot " << slot;
    }
  }
  // No line pending under the mask: the last slot.
  SetUp();
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  const uint64_t none = g_exc_src_deliveries[11];
  psx_exception_deliver(&g_cpu, kMain + 4);
  EXPECT_EQ(g_exc_src_deliveries[11], none + 1);
}

// The safe points' wake word inside the handler and after it: the pending
// line in its in-exception place while the handler runs, and each other
// reason switched on between two deliveries seen by the next one (and gone
// after it is switched off); bits by hand from the word's definition.
TEST_F(Exceptions, WakeWordFollowsEachDeliveryAndEveryReasonBetween) {
  const WakeReason none{"no reason", [] {}, [] {}, 0u};
  std::vector<WakeReason> reasons(std::begin(kWakeReasons), std::end(kWakeReasons));
  reasons.push_back(none);
  struct Ack {
    uint32_t mask;   // what the handler acknowledges
    uint32_t after;  // the pending bit after the delivery
  };
  const Ack acks[] = {{0xFFFFFFFFu, 0u}, {0u, 1u}};
  for (const Ack& a : acks) {
    for (const WakeReason& r : reasons) {
      SetUp();
      g_idle_skip_enabled = 0;
      g_cpu.cop0[PSX_COP0_SR] = 0x401u;
      g_plan.ack_mask = a.mask;
      // The handler's read of I_STAT may start the wait watcher, a reason
      // of its own (128).
      const auto watching = [] { return g_psx_wait_watch ? 128u : 0u; };
      r.on();
      psx_irq_raise(PSX_IRQ_TIMER0, 0);
      uint32_t watch = watching();
      psx_exception_deliver(&g_cpu, kMain + 4);
      ASSERT_EQ(g_plan.runs, 1) << r.name;
      EXPECT_EQ(g_plan.seen_wake, PSX_SP_WAKE_PENDING_IN_EXCEPTION | r.bit | watch) << r.name;
      EXPECT_EQ(g_psx_sp_wake, a.after | r.bit | watching()) << r.name << " ack " << std::hex << a.mask;
      r.off();
      psx_write_word(kIStat, 0);
      psx_irq_raise(PSX_IRQ_TIMER0, 0);
      watch = watching();
      psx_exception_deliver(&g_cpu, kMain + 4);
      ASSERT_EQ(g_plan.runs, 2) << r.name;
      EXPECT_EQ(g_plan.seen_wake, PSX_SP_WAKE_PENDING_IN_EXCEPTION | watch) << r.name << " switched off";
      EXPECT_EQ(g_psx_sp_wake, a.after | watching()) << r.name << " switched off";
      psx_write_word(kIStat, 0);
    }
  }
}

TEST_F(Exceptions, SrGatesDeliveryUntilItAllows) {
  struct Case {
    uint32_t sr;
    bool taken;
  };
  const Case cases[] = {{0x000u, false}, {0x400u, false}, {0x001u, false}, {0x401u, true}};
  for (const Case& c : cases) {
    SetUp();
    g_cpu.cop0[PSX_COP0_SR] = c.sr;
    arm_line4_after(18);
    psx_dispatch(&g_cpu, kMain);
    EXPECT_EQ(g_plan.runs, c.taken ? 1 : 0) << std::hex << c.sr;
    EXPECT_EQ(g_cpu.gpr[PSX_R_S0], 10u);
    EXPECT_EQ(interrupts_get_stat() & 0x10u, c.taken ? 0u : 0x10u);
    if (!c.taken) {
      // Allowing interrupts later delivers the pending line at the next safe point.
      g_cpu.cop0[PSX_COP0_SR] = 0x401u;
      psx_check_interrupts_at(&g_cpu, kMain + 0x20);
      EXPECT_EQ(g_plan.runs, 1);
      EXPECT_EQ(g_plan.seen_epc, kMain + 0x20);
    }
  }
}

TEST_F(Exceptions, ModeZeroKeepsTheHandlersRegisters) {
  psx_exceptions_force_restore_mode(0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  arm_line4_after(18);
  psx_dispatch(&g_cpu, kMain);
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 0xDEAD0001u);
  EXPECT_EQ(g_cpu.hi, 0x0BADBAD0u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_S0], 10u);
}

TEST_F(Exceptions, NoResumePcUsesTheSentinelAndAlwaysRestores) {
  psx_exceptions_force_restore_mode(0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  psx_write_word(PSX_EXC_SENTINEL, 0xFFFFFFFFu);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  psx_check_interrupts(&g_cpu);  // no compiled resume PC supplied
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_plan.seen_epc, PSX_EXC_SENTINEL);
  EXPECT_EQ(psx_read_word(PSX_EXC_SENTINEL), 0u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 0x11110002u);  // snapshot written back even in mode 0
  EXPECT_EQ(g_cpu.hi, 0x12345678u);
  EXPECT_EQ(g_psx_in_exception, 0);
}

TEST_F(Exceptions, CooldownFollowsWhatTheHandlerAcknowledged) {
  struct Case {
    uint32_t lines;
    uint32_t ack;
    uint32_t cooldown;
  };
  const Case cases[] = {
      {0x10u, 0u, 0x2000u},          // nothing acknowledged
      {0x90u, 0x80u, 0u},            // line 7 acknowledged
      {0x10u, 0xFFFFFFFFu, 0x80u},   // everything acknowledged
  };
  for (const Case& c : cases) {
    SetUp();
    psx_write_word(kIMask, c.lines);
    g_cpu.cop0[PSX_COP0_SR] = 0x401u;
    g_plan.ack_mask = c.ack;
    for (int line = 0; line < 11; ++line)
      if (c.lines & (1u << line)) psx_irq_raise(line, 0);
    psx_check_interrupts_at(&g_cpu, kMain + 4);
    ASSERT_EQ(g_plan.runs, 1);
    uint32_t left = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
    EXPECT_EQ(left, c.cooldown) << std::hex << c.lines;
    if (c.cooldown == 0x2000u) {
      // The line is still pending: no delivery until the cool-down is over.
      psx_check_interrupts_at(&g_cpu, kMain + 4);
      EXPECT_EQ(g_plan.runs, 1);
      EXPECT_EQ(psx_interrupt_delivery_needed(&g_cpu), 0);
      psx_cpu_charge(0x2000);
      psx_check_interrupts_at(&g_cpu, kMain + 4);
      EXPECT_EQ(g_plan.runs, 2);
    }
  }
}

TEST_F(Exceptions, RestoreStateEscapeRedispatchesInTheSameException) {
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_plan.restore_escape_at_run = 1;
  g_plan.restore_target = kHandler;
  const uint64_t entries = g_exception_entries_total;
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  psx_check_interrupts_at(&g_cpu, kMain + 4);
  EXPECT_EQ(g_plan.runs, 2);
  EXPECT_EQ(g_exception_entries_total, entries + 1);
  const uint8_t* rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
  uint32_t restores;
  std::memcpy(&restores, rec + 96, 4);
  EXPECT_EQ(restores, 1u);
  EXPECT_EQ(g_psx_in_exception, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Exceptions, EscapesOutsideAnExceptionDoNothing) {
  EXPECT_EQ(psx_restore_state_escape(), 0);
  EXPECT_EQ(psx_rfe_mark_escape(), 0);
  psx_rfe_escape_check(&g_cpu);
  EXPECT_EQ(g_rfe_escape_pending, 0);
}

// The interpreter's resume latch wins over the compiled resume PC; it is
// cleared while the handler runs and put back afterwards.
TEST_F(Exceptions, InterpreterLatchIsTheResumeCandidate) {
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_dirty_safe_resume_pc = 0x80012340u;
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  psx_check_interrupts_at(&g_cpu, kMain + 4);
  ASSERT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_plan.seen_epc, 0x80012340u);
  EXPECT_EQ(g_plan.seen_latch, 0u);
  EXPECT_EQ(g_dirty_safe_resume_pc, 0x80012340u);
  g_dirty_safe_resume_pc = 0;
}

// Without any candidate, a resume after a state restore offers the pending
// PC; an unresumable one still falls back to the sentinel.
TEST_F(Exceptions, TopLevelResumeOffersThePendingPc) {
  struct Case {
    uint32_t pending;
    uint32_t epc;
  };
  const Case cases[] = {{kMain + 8, kMain + 8}, {kMain + 2, PSX_EXC_SENTINEL}, {0x1F000000u, PSX_EXC_SENTINEL}};
  for (const Case& c : cases) {
    SetUp();
    g_cpu.cop0[PSX_COP0_SR] = 0x401u;
    ASSERT_EQ(psx_scheduler_arm_resume(0x80012000u), 1);
    psx_irq_clear_compiled_resume_pc();
    g_cpu.pc = c.pending;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts(&g_cpu);
    psx_scheduler_top_level_resume_clear();
    ASSERT_EQ(g_plan.runs, 1);
    EXPECT_EQ(g_plan.seen_epc, c.epc) << std::hex << c.pending;
    EXPECT_EQ(g_cpu.pc, c.pending);
  }
}

// Interrupted code keeps its cycle bookkeeping across the handler.
TEST_F(Exceptions, InterruptedCodeKeepsItsDeferralState) {
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  arm_line4_after(18);
  g_plan.restore_escape_at_run = 1;  // the handler leaves by an escape
  g_plan.restore_target = kHandler;
  psx_dispatch(&g_cpu, kMain);
  EXPECT_EQ(g_plan.runs, 2);
  EXPECT_EQ(g_cpu.gpr[PSX_R_S0], 10u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

namespace {

// The read routine of a hooked bus: notes each RAM address it is asked
// for and answers the game word the ring records with its own value.
std::vector<uint32_t> g_hooked_reads;
uint32_t hooked_read_word(uint32_t a) {
  if ((a & 0x1F800000u) == 0) g_hooked_reads.push_back(a);
  const uint32_t v = psx_read_word(a);
  return a == 0x80079D44u ? 0xC0DE0001u : v;
}

}  // namespace

// The delivery's words of RAM (the game word it records, the process
// pointer and the TCB before and after the handler, the two words of the
// RAM vector): seven reads the bus counts as RAM word reads, by hand from
// the delivery's steps, whether the bus itself reads them (a watched RAM
// read, recorded loads and stores) or the delivery does. Each input is switched on
// between two deliveries and seen by the second; the CPU's own read
// routine, when not the bus's, is asked for the three it reads for the CPU.
TEST_F(Exceptions, RamWordReadsKeepTheBusCountsAndHooks) {
  struct Case {
    const char* name;
    void (*on)();
    void (*off)();
    bool hooked;  // the CPU's read routine replaced
  };
  const Case cases[] = {
      {"plain bus", [] {}, [] {}, false},
      {"a watched RAM read", [] { g_ram_read_watch_active = 1; }, [] { g_ram_read_watch_active = 0; }, false},
      // The recording takes loads outside an exception: of the seven only
      // the game word, read before the delivery enters the exception.
      {"recorded loads and stores", [] { ASSERT_EQ(ls_shadow_record_begin(), 1); },
       [] {
         uint32_t n = 0;
         ls_shadow_record_end(&n, nullptr);
         EXPECT_EQ(n, 1u) << "loads recorded";
       },
       false},
      {"the CPU's own read routine", [] {}, [] {}, true},
  };
  constexpr unsigned kRamWordReads = 1 * 12 + 0 * 3 + 2;  // bus group, RAM region, word width
  for (const Case& c : cases) {
    SetUp();
    g_cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_write_word(0x80079D44u, 0x5EED1234u);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        c.on();
        if (c.hooked) g_cpu.read_word = hooked_read_word;
      }
      g_hooked_reads.clear();
      const uint64_t before = g_psx_memory_width_stats[kRamWordReads];
      psx_irq_raise(PSX_IRQ_TIMER0, 0);
      psx_exception_deliver(&g_cpu, kMain + 4);
      const uint64_t counted = g_psx_memory_width_stats[kRamWordReads] - before;
      if (pass == 1) c.off();
      g_cpu.read_word = psx_read_word;
      ASSERT_EQ(g_plan.runs, pass + 1) << c.name;
      EXPECT_EQ(counted, 7u) << c.name << " pass " << pass;
      const uint8_t* rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
      uint32_t word;
      std::memcpy(&word, rec + 32, 4);
      const bool through_hook = pass == 1 && c.hooked;
      EXPECT_EQ(word, through_hook ? 0xC0DE0001u : 0x5EED1234u) << c.name << " pass " << pass;
      const std::vector<uint32_t> want =
          through_hook ? std::vector<uint32_t>{0x80079D44u, 0x80000080u, 0x80000084u} : std::vector<uint32_t>{};
      EXPECT_EQ(g_hooked_reads, want) << c.name << " pass " << pass;
      psx_write_word(kIStat, 0);
    }
  }
}

TEST_F(Exceptions, SnapshotSafety) {
  struct Case {
    int site;
    uint32_t latch, pc;
    int depth;
    int host_calls;
    int safe;
  };
  const Case cases[] = {
      {0, 0, 0, 3, 0, 1},                          // no pump site: always safe
      {0, 0, 0, 0, 1, 0},                          // host-initiated guest call
      {1, 0x80010000u, 0x80010000u, 1, 0, 1},
      {6, 0x80010000u, 0xA0010000u, 1, 0, 1},      // segments compare physically
      {5, 0x80010000u, 0x80010000u, 1, 0, 0},      // site 5 never
      {2, 0x80010000u, 0x80010004u, 1, 0, 0},      // latch elsewhere
      {2, 0, 0x80010000u, 1, 0, 0},                // no latch
      {2, 0x80010000u, 0x80010000u, 2, 0, 0},      // nested dispatch
      {2, 0x80010002u, 0x80010002u, 1, 0, 0},      // unaligned
      {2, 0x80010000u, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    g_cosim_dirty_pump_site = c.site;
    g_dirty_safe_resume_pc = c.latch;
    g_psx_dispatch_depth = c.depth;
    for (int i = 0; i < c.host_calls; ++i) psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe)
        << c.site << " " << std::hex << c.latch << " " << c.pc;
    psx_snapshot_host_call_reset();
  }
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;
  g_psx_dispatch_depth = 0;
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe(), 1);
}

}  // namespace
