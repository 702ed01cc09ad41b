// The interrupt layer: the CAUSE IP2 mirror, vertical-blank scheduling, the
// delivery test, software interrupts and the dispatch-entry check.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_fixture.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "core/latency.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/wait_skip.h"

namespace {

using namespace ktest;

CPUState g_cpu;
constexpr uint32_t kIMask = 0x1F801074u;

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_kernel(&g_cpu);
    psx_irq_set_cause_ptr(&g_cpu.cop0[PSX_COP0_CAUSE]);
  }
  void TearDown() override { psx_irq_set_cause_ptr(nullptr); }
};

TEST_F(Interrupts, CauseIp2MirrorsStatAndMask) {
  g_cpu.cop0[PSX_COP0_CAUSE] = 0x300u;  // software bits stay untouched
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  EXPECT_EQ(interrupts_get_stat() & 4u, 4u);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE], 0x300u);  // masked: IP2 clear
  psx_write_word(kIMask, 4u);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE], 0x700u);
  psx_write_word(0x1F801070u, ~4u);  // acknowledge
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE], 0x300u);
  // Bits above line 10 never reach IP2.
  psx_write_word(kIMask, 0x7FFu);
  psx_irq_raise(11, 0);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, 0u);
}

TEST_F(Interrupts, VerticalBlankEveryPeriod) {
  const uint32_t period = g_psx_vblank_cycles;
  ASSERT_GT(period, 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), period);
  const uint64_t raised = g_vblank_raise_count;
  interrupts_advance_cycles(period - 1);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
  EXPECT_EQ(g_vblank_raise_count, raised);
  EXPECT_EQ(interrupts_get_stat() & 1u, 0u);
  interrupts_advance_cycles(1);
  EXPECT_EQ(g_vblank_raise_count, raised + 1);
  EXPECT_EQ(interrupts_get_stat() & 1u, 1u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), period);
  // Two periods served at once raise the line twice.
  interrupts_advance_cycles(2 * period + 5);
  EXPECT_EQ(g_vblank_raise_count, raised + 3);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
  // The clock drives it through the deadline.
  psx_cycles_set_device_hooks(nullptr);
  interrupts_set_cycles_since_vblank(0);
  psx_devices_recompute_deadline();
  for (uint32_t i = 0; i < period / 0x1000u + 2; ++i) psx_advance_cycles(0x1000u);
  EXPECT_EQ(g_vblank_raise_count, raised + 4);
  // The device deadline includes the vertical blank only while line 0 is enabled.
  psx_write_word(kIMask, 0);
  uint32_t d = cycles_to_next_event();
  EXPECT_TRUE(d == 0xFFFFFFFFu || d != interrupts_cycles_to_vblank() || d > period);
  psx_write_word(kIMask, 1u);
  EXPECT_LE(cycles_to_next_event(), interrupts_cycles_to_vblank());
}

TEST_F(Interrupts, DeliveryTest) {
  struct Case {
    uint32_t mask, sr;
    int needed;
  };
  const Case cases[] = {
      {0x00u, 0x401u, 0},  // nothing enabled
      {0x10u, 0x400u, 0},  // IEc clear
      {0x10u, 0x001u, 0},  // IM2 clear
      {0x10u, 0x401u, 1},
  };
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  for (const Case& c : cases) {
    psx_write_word(kIMask, c.mask);
    g_cpu.cop0[PSX_COP0_SR] = c.sr;
    EXPECT_EQ(psx_interrupt_delivery_needed(&g_cpu), c.needed) << std::hex << c.mask << " " << c.sr;
  }
  uint64_t need_irq = 0, skip_none = 0, skip_sr = 0;
  psx_interrupt_delivery_diag(nullptr, &need_irq, &skip_none, &skip_sr, nullptr, nullptr);
  EXPECT_GE(need_irq, 1u);
  EXPECT_GE(skip_none, 1u);
  EXPECT_GE(skip_sr, 2u);
  // Inside a handler with an RFE escape pending nothing is delivered.
  g_psx_in_exception = 1;
  g_psx_exception_nest_depth = 1;
  g_rfe_escape_pending = 1;
  EXPECT_EQ(psx_interrupt_delivery_needed(&g_cpu), 0);
  g_rfe_escape_pending = 0;
  g_psx_in_exception = 0;
  g_psx_exception_nest_depth = 0;
}

TEST_F(Interrupts, SoftwareInterruptNeedsNoIm2) {
  // IEc set, IM2 clear: a hardware line alone takes the fast masked path.
  psx_write_word(kIMask, 0x10u);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x101u;
  g_cpu.cop0[PSX_COP0_CAUSE] |= 0x100u;
  psx_check_interrupts_at(&g_cpu, 0x80010000u);
  EXPECT_EQ(g_plan.runs, 0);
  // With no hardware line pending the software interrupt is delivered.
  psx_write_word(0x1F801070u, 0);
  psx_check_interrupts_at(&g_cpu, 0x80010000u);
  EXPECT_EQ(g_plan.runs, 1);
  EXPECT_EQ(g_plan.seen_epc, 0x80010000u);
}

TEST_F(Interrupts, DispatchEntryChecksOncePerCycleAndPc) {
  uint64_t entry0 = 0, entry1 = 0, entry2 = 0;
  psx_write_word(kIMask, 0x10u);
  psx_irq_raise(PSX_IRQ_TIMER0, 0);
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  g_plan.ack_mask = 0;  // leaves the line pending
  psx_interrupt_check_path_diag(&entry0, nullptr, nullptr, nullptr, nullptr, nullptr);
  psx_check_interrupts_dispatch_entry(&g_cpu, 0x80010000u);
  EXPECT_EQ(g_plan.runs, 1);
  psx_interrupt_check_path_diag(&entry1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_GT(entry1, entry0);
  // Recorded at the cycle of the check: a second entry at the same cycle and PC is skipped.
  EXPECT_EQ(psx_last_irq_check_pc(), 0x80010000u);
  psx_irq_clear_resume_latches();
  EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
  psx_check_interrupts_dispatch_entry(&g_cpu, 0x80020000u);
  EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x80020000u), 1);
  psx_interrupt_check_path_diag(&entry1, nullptr, nullptr, nullptr, nullptr, nullptr);
  psx_check_interrupts_dispatch_entry(&g_cpu, 0xA0020000u);  // same physical PC, same cycle
  psx_interrupt_check_path_diag(&entry2, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(entry2, entry1);
}

TEST_F(Interrupts, ResumeTimingSurvivesAResync) {
  InterruptsResumeTiming t{0x123456u, 7u, 0x999u, kTcb0, kTcb1, 5u};
  interrupts_resume_timing_set(&t);
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  interrupts_set_cycles_since_vblank(1234);
  interrupts_resync_after_restore();
  InterruptsResumeTiming back{};
  interrupts_resume_timing_get(&back);
  EXPECT_EQ(back.cooldown_until, 0x123456u);
  EXPECT_EQ(back.last_sio_seq, 7u);
  EXPECT_EQ(back.last_sio_progress_cycle, 0x999u);
  EXPECT_EQ(back.defer_from, kTcb0);
  EXPECT_EQ(back.defer_target, kTcb1);
  EXPECT_EQ(back.defer_pending, 1u);  // normalised
  EXPECT_EQ(interrupts_get_stat() & 4u, 4u);  // kept by the resync
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
  // Without carried timing a second resync clears it.
  interrupts_resync_after_restore();
  interrupts_resume_timing_get(&back);
  EXPECT_EQ(back.cooldown_until, 0u);
  EXPECT_EQ(back.defer_pending, 0u);
  interrupts_resume_timing_set(nullptr);  // ignored
}

}  // namespace

// What generated code reads to pass a safe point inline: the wake summary
// follows the lines under the mask and the states the full check must see,
// and the clock limit is 0 whenever a charge or a safe point needs the
// runtime (the inline test then fails and the full check runs).
TEST_F(Interrupts, InlineSafePointSummaryFollowsLinesAndStates) {
  g_idle_skip_enabled = 0;  // idle-loop skipping keeps every check out of line
  psx_sp_wake_refresh();
  psx_write_word(kIMask, 0);
  psx_write_word(0x1F801070u, 0);  // acknowledge everything
  EXPECT_EQ(g_psx_sp_wake, 0u);
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  EXPECT_EQ(g_psx_sp_wake, 0u) << "raised but masked: nothing for a safe point";
  psx_write_word(kIMask, 4u);
  EXPECT_NE(g_psx_sp_wake, 0u) << "pending under the mask";
  EXPECT_NE(psx_sp_wakes(g_psx_sp_wake, 0), 0u) << "outside an exception IEc does not matter";
  // Inside an exception the pending line wakes only with IEc set.
  g_psx_in_exception = 1;
  psx_sp_wake_refresh();
  EXPECT_EQ(g_psx_sp_wake, PSX_SP_WAKE_PENDING_IN_EXCEPTION);
  EXPECT_EQ(psx_sp_wakes(g_psx_sp_wake, 0x400u), 0u) << "IEc clear: the check would only count";
  EXPECT_NE(psx_sp_wakes(g_psx_sp_wake, 0x401u), 0u) << "IEc set: the line can be taken";
  g_psx_in_exception = 0;
  psx_sp_wake_refresh();
  EXPECT_EQ(g_psx_sp_wake, 1u);
  psx_write_word(0x1F801070u, ~4u);
  EXPECT_EQ(g_psx_sp_wake, 0u);
  CycleFreezeSnapshot snap{};
  ASSERT_EQ(psx_cycle_freeze_begin(&snap, 0, nullptr), 1);
  EXPECT_NE(g_psx_sp_wake, 0u) << "frozen time";
  psx_cycle_freeze_end(&snap);
  EXPECT_EQ(g_psx_sp_wake, 0u);

  g_cpu.cop0[PSX_COP0_SR] = 0;
  g_cpu.cop0[PSX_COP0_CAUSE] = 0;
  const PsxNativeClock plain = psx_native_clock(&g_cpu);
  EXPECT_EQ(plain.clk, psx_cycle_count);
  EXPECT_EQ(plain.lim, psx_next_service_cycle);
  g_cpu.cop0[PSX_COP0_SR] = 0x100u;
  g_cpu.cop0[PSX_COP0_CAUSE] = 0x100u;  // a software interrupt pending
  EXPECT_EQ(psx_native_clock(&g_cpu).lim, 0u);
  g_cpu.cop0[PSX_COP0_CAUSE] = 0;
  g_psx_cyc_batch = 3;  // an open batch must be folded by the full charge
  EXPECT_EQ(psx_native_clock(&g_cpu).lim, 0u);
  g_psx_cyc_batch = 0;
  g_psx_gcs_recip_q16 = 0x8000u;  // a cycle scale
  EXPECT_EQ(psx_native_clock(&g_cpu).lim, 0u);
  g_psx_gcs_recip_q16 = 0x10000u;
  g_cpu.cop0[PSX_COP0_SR] = 0;
}

// The wake word from each reason, set behind the refresh's back and seen by
// the next refresh, alone, in pairs and beside a pending line, in and out of
// an exception (a pending line is bit 1, or 0x100 inside an exception).
TEST_F(Interrupts, WakeRefreshSeesEveryReasonChange) {
  struct Line {
    int in_exception;
    uint32_t lines;
    uint32_t bit;
  };
  const Line lines[] = {{0, 0u, 0u}, {0, 4u, 1u}, {1, 0u, 0u}, {1, 0x401u, PSX_SP_WAKE_PENDING_IN_EXCEPTION}};
  g_idle_skip_enabled = 0;
  for (const Line& l : lines) {
    g_psx_in_exception = l.in_exception;
    psx_sp_wake_refresh_pending(l.lines);
    EXPECT_EQ(g_psx_sp_wake, l.bit) << "no reason, lines " << l.lines;
    for (const WakeReason& r : kWakeReasons) {
      r.on();
      psx_sp_wake_refresh_pending(l.lines);
      EXPECT_EQ(g_psx_sp_wake, l.bit | r.bit) << r.name << ", lines " << l.lines << " in " << l.in_exception;
      for (const WakeReason& q : kWakeReasons) {
        if (&q == &r) continue;
        q.on();
        psx_sp_wake_refresh_pending(l.lines);
        EXPECT_EQ(g_psx_sp_wake, l.bit | r.bit | q.bit) << r.name << " and " << q.name;
        q.off();
      }
      r.off();
      psx_sp_wake_refresh_pending(l.lines);
      EXPECT_EQ(g_psx_sp_wake, l.bit) << r.name << " undone, lines " << l.lines;
    }
  }
  g_psx_in_exception = 0;
  // The plain refresh reads the lines itself.
  psx_write_word(kIMask, 4u);
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  g_psx_wait_watch = 1;
  psx_sp_wake_refresh();
  EXPECT_EQ(g_psx_sp_wake, 1u | 128u);
  g_psx_wait_watch = 0;
  psx_write_word(0x1F801070u, ~4u);
  EXPECT_EQ(g_psx_sp_wake, 0u);
}

// The inline quiet checks count as the full check's quiet path counts: the
// at-calls count and the fast count see them once generated code has
// handed its countdown back.
TEST_F(Interrupts, InlineQuietChecksAreCounted) {
  const uint64_t at0 = psx_hr_interrupt_at_calls;
  const uint32_t fast0 = psx_interrupt_fast_maintenance();
  ASSERT_GT(g_psx_sp_fast_left, 3u);
  g_psx_sp_fast_left -= 3;  // three checks passed inline
  EXPECT_EQ(psx_hr_interrupt_at_calls, at0 + 3);
  EXPECT_EQ(psx_interrupt_fast_maintenance(), fast0 + 3);
  psx_check_interrupts_at(&g_cpu, 0x80010000u);  // and one out of line
  EXPECT_EQ(psx_hr_interrupt_at_calls, at0 + 4);
}

// A memory-card exchange holding a due vertical blank, through one device
// service: a stand-in serial port whose exchange steps once, then stalls.
namespace held {
constexpr uint32_t kPeriod = 100;
uint32_t g_seq = 0;
int g_card = 0;
uint64_t g_step_at = 0;
std::vector<uint64_t> g_raised_at;
uint32_t period() { return kPeriod; }
void tick() { g_raised_at.push_back(psx_get_cycle_count()); }
uint32_t seq() { return g_seq; }
int card() { return g_card; }
uint32_t far() { return 0xFFFFFFFFu; }
uint32_t sio_distance() {
  return psx_cycle_count < g_step_at ? static_cast<uint32_t>(g_step_at - psx_cycle_count) : 0xFFFFFFFFu;
}
void sio_advance(uint32_t) {
  if (psx_cycle_count == g_step_at) g_seq++;
}
void none(uint32_t) {}
const PsxInterruptDevices kDevices = {period, tick, nullptr, nullptr, seq, card, nullptr};
// The interrupt layer's own blank and sample event; the other sources stand-ins.
const PsxClockDeviceHooks kHooks = {{nullptr, far, far, far, sio_distance, nullptr},
                                    {nullptr, none, none, none, sio_advance, nullptr},
                                    nullptr};
}  // namespace held

TEST_F(Interrupts, HeldBlankRaisedAtTheStallLimitAsStepByStep) {
  interrupts_set_devices(&held::kDevices);
  psx_cycles_set_device_hooks(&held::kHooks);
  psx_devices_service_to_now();
  const uint64_t base = psx_cycle_count;
  held::g_raised_at.clear();
  held::g_card = 1;
  held::g_seq = 1;  // a step not yet seen: the exchange progressed at base
  held::g_step_at = base + 250;
  interrupts_set_cycles_since_vblank(held::kPeriod);
  // While due and held the deadline stays one cycle ahead.
  EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank_release(), 0u);  // the step is not seen yet
  const uint64_t events = g_psx_device_events;
  psx_cycle_count = base + 2000;
  psx_devices_service_to_now();
  // By hand: the step at +250 moves the stall limit to +1250, where the
  // 1,350 cycles since the last blank raise it 13 times; then every 100
  // cycles from +1300 to +2000. Stepped cycle by cycle, each of the 1,250
  // held cycles counted as a device event, then the 8 blanks.
  std::vector<uint64_t> want(13, base + 1250);
  for (uint64_t c = 1300; c <= 2000; c += 100) want.push_back(base + c);
  EXPECT_EQ(held::g_raised_at, want);
  EXPECT_EQ(g_psx_device_events - events, 1258u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  // The release distance: the stall limit while the exchange runs and its
  // last step is seen; 0 once it has ended; the plain distance before due.
  const uint64_t now = psx_cycle_count;
  held::g_step_at = now + 1;
  psx_cycle_count = now + 1;
  psx_devices_service_to_now();  // the step at now + 1, seen
  interrupts_set_cycles_since_vblank(held::kPeriod + 7);
  EXPECT_EQ(interrupts_cycles_to_vblank_release(), 10u * held::kPeriod);
  held::g_card = 0;
  EXPECT_EQ(interrupts_cycles_to_vblank_release(), 0u);
  interrupts_set_cycles_since_vblank(30);
  EXPECT_EQ(interrupts_cycles_to_vblank_release(), 70u);
  psx_cycles_set_device_hooks(nullptr);
  interrupts_set_devices(nullptr);
}

// A check with nothing to do leaves early; it must count, poll and serve
// exactly as the full check would have. Each case is a state the safe point
// sees and, worked by hand from the check's rules, what it counts: checks
// that left by neither quiet path (entries less quiet ones; the quiet count
// includes the checks generated code passes inline), checks that left
// quietly with a line masked by SR, evaluations, quiet checks of the
// countdown, the countdown left, and host requests served.
namespace quiet {
int g_served = 0;
void serve(CPUState*, uint32_t) {
  g_served++;
  g_psx_host_request_pending = 0;
}
}  // namespace quiet

TEST_F(Interrupts, QuietChecksCountAndServeAsTheFullCheck) {
  struct Case {
    const char* what;
    uint32_t sr, cause, mask, fast_left;
    int request, in_exception;
    uint64_t loud, fast_sr, eval;
    uint32_t quiet, left_after;
    int served;
  };
  constexpr uint32_t kPeriod = 16384;
  const Case cases[] = {
      {"nothing pending", 0x401u, 0, 0, 100, 0, 0, 0, 0, 0, 1, 99, 0},
      {"the poll due", 0x401u, 0, 0, 1, 0, 0, 0, 0, 0, 1, kPeriod, 0},
      {"a host request", 0x401u, 0, 0, 100, 1, 0, 0, 0, 0, 1, 99, 1},
      {"a line under IEc off", 0x400u, 0, 4u, 100, 0, 0, 1, 1, 0, 1, 99, 0},
      {"a line masked by I_MASK", 0x401u, 0, 0, 100, 0, 0, 0, 0, 0, 1, 99, 0},
      {"a software interrupt", 0x100u, 0x100u, 0, 100, 0, 0, 1, 0, 1, 0, 100, 0},
      // Inside a handler with interrupts off nothing can be taken: a quiet
      // check, whose maintenance poll waits for the handler's end.
      {"a handler with IEc off", 0x400u, 0, 4u, 100, 0, 1, 0, 0, 0, 1, 99, 0},
      {"a handler with IEc off, the poll due", 0x400u, 0, 4u, 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"a handler with IEc on", 0x401u, 0, 0, 100, 0, 1, 1, 0, 1, 0, 100, 0},
  };
  g_idle_skip_enabled = 0;
  psx_set_host_request_service(quiet::serve);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    psx_write_word(0x1F801070u, 0);  // acknowledge everything
    psx_write_word(kIMask, c.mask);
    psx_irq_raise(PSX_IRQ_CDROM, 0);
    g_cpu.cop0[PSX_COP0_SR] = c.sr;
    g_cpu.cop0[PSX_COP0_CAUSE] = (g_cpu.cop0[PSX_COP0_CAUSE] & ~0x300u) | c.cause;
    g_psx_sp_fast_left = c.fast_left;
    g_psx_host_request_pending = c.request;
    g_psx_in_exception = c.in_exception;
    quiet::g_served = 0;
    uint64_t e0, s0, n0, t0, v0, d0;
    psx_interrupt_check_path_diag(&e0, &s0, &n0, &t0, &v0, &d0);
    const uint32_t q0 = psx_interrupt_fast_maintenance();
    psx_check_interrupts_at(&g_cpu, 0x80010000u);
    g_psx_in_exception = 0;
    uint64_t e1, s1, n1, t1, v1, d1;
    psx_interrupt_check_path_diag(&e1, &s1, &n1, &t1, &v1, &d1);
    EXPECT_EQ((e1 - n1) - (e0 - n0), c.loud);
    EXPECT_EQ(s1 - s0, c.fast_sr);
    EXPECT_EQ(v1 - v0, c.eval);
    EXPECT_EQ(psx_interrupt_fast_maintenance() - q0, c.quiet);
    EXPECT_EQ(d1, d0) << "nothing is delivered";
    EXPECT_EQ(g_psx_sp_fast_left, c.left_after);
    EXPECT_EQ(quiet::g_served, c.served);
  }
  psx_set_host_request_service(nullptr);
  g_psx_host_request_pending = 0;
  g_cpu.cop0[PSX_COP0_SR] = 0;
  g_cpu.cop0[PSX_COP0_CAUSE] &= ~0x300u;
}
