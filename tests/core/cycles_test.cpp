#include <gtest/gtest.h>

#include <vector>

#include "core_fixture.h"
#include "core/cycles.h"
#include "core/guest_cycle_profile.h"
#include "core/idle_skip.h"
#include "core/latency.h"
#include "core/wait_skip.h"
#include "psx_irq.h"
#include "core/memory.h"

namespace {

CPUState g_cpu;

// A stand-in device: distance per source and a log of what was advanced.
uint32_t g_dist[6];
std::vector<uint32_t> g_pieces;
std::vector<uint64_t> g_events_at;
uint64_t g_sio_advanced_to = 0;

uint32_t d0() { return g_dist[0]; }
uint32_t d1() { return g_dist[1]; }
uint32_t d2() { return g_dist[2]; }
uint32_t d3() { return g_dist[3]; }
uint32_t d4() { return g_dist[4]; }
uint32_t d5() { return g_dist[5]; }
void adv_timers(uint32_t n) { g_pieces.push_back(n); }
void adv_sio(uint32_t) { g_sio_advanced_to = psx_cycle_count; }
void adv_nop(uint32_t) {}
void events() { g_events_at.push_back(psx_cycle_count); }

const PsxClockDeviceHooks kHooks = {{d0, d1, d2, d3, d4, d5},
                                    {adv_nop, adv_timers, adv_nop, adv_nop, adv_sio, adv_nop},
                                    events};

class Cycles : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    for (auto& d : g_dist) d = 0xFFFFFFFFu;
    g_pieces.clear();
    g_events_at.clear();
    g_sio_advanced_to = 0;
    psx_cycles_set_device_hooks(&kHooks);
    psx_devices_recompute_deadline();
  }
  void TearDown() override {
    psx_cycles_set_device_hooks(nullptr);
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
  }
};

TEST_F(Cycles, HalfScaleChargesZeroThenOne) {
  g_psx_gcs_recip_q16 = 0x8000;
  psx_cpu_charge(1);
  EXPECT_EQ(psx_cycle_count, 0u);
  psx_cpu_charge(1);
  EXPECT_EQ(psx_cycle_count, 1u);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(Cycles, UnitScaleLeavesFractionAlone) {
  g_psx_gcs_frac = 0x1234;
  psx_cpu_charge(7);
  EXPECT_EQ(psx_cycle_count, 7u);
  EXPECT_EQ(g_psx_gcs_frac, 0x1234u);
}

TEST_F(Cycles, AdvanceZeroCommitsPendingBatch) {
  g_psx_cyc_batch = 5;
  g_psx_cyc_batch_limit = 10;
  psx_advance_cycles(0);
  EXPECT_EQ(psx_cycle_count, 5u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
}

TEST_F(Cycles, TenthSingleStepCommitsAndServices) {
  g_dist[0] = 10;
  psx_devices_recompute_deadline();
  ASSERT_EQ(psx_next_service_cycle, 10u);
  const uint64_t services = psx_device_service_calls;
  psx_cyc_step(&g_cpu, 1);
  EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
  for (int i = 0; i < 8; ++i) psx_cyc_step(&g_cpu, 1);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(g_psx_cyc_batch, 9u);
  EXPECT_EQ(psx_get_cycle_count(), 9u);
  EXPECT_EQ(psx_device_service_calls, services);
  psx_cyc_step(&g_cpu, 1);
  EXPECT_EQ(psx_cycle_count, 10u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_device_service_calls, services + 1);
}

TEST_F(Cycles, DeferDepthTwoFlushesOnlyAtOutermostEnd) {
  g_dist[0] = 10;
  psx_devices_recompute_deadline();
  g_psx_cyc_bb_defer = 2;
  for (int i = 0; i < 100; ++i) psx_cyc_step(&g_cpu, 1);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(g_psx_cyc_batch, 100u);
  psx_cyc_bb_defer_end();
  EXPECT_EQ(psx_cycle_count, 0u);
  psx_cyc_bb_defer_end();
  EXPECT_EQ(psx_cycle_count, 100u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Cycles, LoadCreditsAfterLatencyThreeLoad) {
  // A timed load into r5 with latency 3 issues with the credit register 0.
  g_cpu.load_credit_reg = 0;
  g_cpu.load_pending_reg = 5;
  g_cpu.load_pending_latency = 3;
  const int expect_charge[5] = {1, 0, 0, 0, 1};
  for (int i = 0; i < 5; ++i) {
    uint64_t before = psx_get_cycle_count();
    psx_cyc_step(&g_cpu, 1);
    EXPECT_EQ(psx_get_cycle_count() - before, static_cast<uint64_t>(expect_charge[i])) << "step " << i;
    if (i == 0) {
      EXPECT_EQ(g_cpu.load_last_reg, 5u);
      EXPECT_EQ(g_cpu.load_credit_reg, 5u);
    }
    EXPECT_EQ(g_cpu.load_pending_reg, PSX_LOAD_REG_NONE);
  }
}

TEST_F(Cycles, KindZeroStepClearsOnlyT0Credit) {
  g_cpu.load_credit_reg = 5;
  g_cpu.load_credit[5] = 3;
  g_cpu.load_credit[8] = 2;
  g_cpu.load_pending_reg = PSX_LOAD_REG_NONE;
  psx_cyc_step(&g_cpu, 0);
  EXPECT_EQ(g_cpu.load_credit[8], 0u);
  EXPECT_EQ(g_cpu.load_credit[5], 2u);
  EXPECT_EQ(g_cpu.load_credit_reg, 5u);
}

struct DeadlineCase {
  uint32_t dist[6];
  uint64_t ahead;
  int source;
};

TEST_F(Cycles, DeadlineTakesSmallestInOrderClamped) {
  constexpr uint32_t kCap = PSX_DEADLINE_MAX_AHEAD;
  // Code in a loop pays its way out to a service at the cap and back in:
  // no oftener than every 65,536 cycles.
  EXPECT_GE(kCap, 0x10000u);
  const DeadlineCase cases[] = {
      {{50, 40, 40, 60, 70, 80}, 40, PSX_DEADLINE_TIMERS},   // tie: the earlier source
      {{90, 90, 90, 90, 7, 90}, 7, PSX_DEADLINE_SIO},
      {{0, 0, 0, 0, 0, 0}, 1, PSX_DEADLINE_VBLANK},          // at least 1 ahead
      {{kCap + 0x1000, kCap + 1, 0xFFFFFFFF, kCap + 0x5000, kCap + 1, 0xFFFFFFFF}, kCap, PSX_DEADLINE_CAP},
      {{kCap, kCap, kCap, kCap, kCap, kCap - 1}, kCap - 1, PSX_DEADLINE_SPU},
      {{kCap, kCap, kCap, kCap, kCap, kCap}, kCap, PSX_DEADLINE_VBLANK},  // at the cap: not clamped
  };
  psx_cycle_count = 1000;
  for (const auto& c : cases) {
    for (int i = 0; i < 6; ++i) g_dist[i] = c.dist[i];
    EXPECT_EQ(psx_devices_recompute_deadline(), 1000u + c.ahead);
    EXPECT_EQ(psx_next_service_cycle, 1000u + c.ahead);
    EXPECT_EQ(psx_cycles_deadline_source(), c.source);
  }
}

// An event 5 cycles ahead inside a 100-cycle window: pieces 4 and 1, the
// scheduled events after the 1, then the rest.
uint64_t g_event_cycle = 5;
uint32_t event_distance() {
  return psx_cycle_count < g_event_cycle ? static_cast<uint32_t>(g_event_cycle - psx_cycle_count)
                                         : 0xFFFFFFFFu;
}

TEST_F(Cycles, ServiceCrossesEventOnSingleCycleStep) {
  PsxClockDeviceHooks hooks = kHooks;
  hooks.cycles_to_next[PSX_DEADLINE_TIMERS] = event_distance;
  psx_cycles_set_device_hooks(&hooks);
  psx_cycle_count = 100;
  psx_devices_service_to_now();
  EXPECT_EQ(g_pieces, (std::vector<uint32_t>{4, 1, 95}));
  EXPECT_EQ(g_events_at, (std::vector<uint64_t>{0, 5, 100}));
  EXPECT_EQ(psx_cycles_devices_synced(), 100u);
  EXPECT_EQ(psx_cycle_count, 100u);
}

TEST_F(Cycles, EventOneCycleAheadIsSinglePiece) {
  PsxClockDeviceHooks hooks = kHooks;
  g_event_cycle = 1;
  hooks.cycles_to_next[PSX_DEADLINE_TIMERS] = event_distance;
  psx_cycles_set_device_hooks(&hooks);
  psx_cycle_count = 1;
  psx_devices_service_to_now();
  g_event_cycle = 5;
  EXPECT_EQ(g_pieces, (std::vector<uint32_t>{1}));
}

TEST_F(Cycles, ChargeDuringServiceOnlyAdds) {
  psx_next_service_cycle = 0;
  const uint64_t services = psx_device_service_calls;
  psx_in_device_service = 1;
  psx_cpu_charge(5);
  psx_cyc_step(&g_cpu, 1);
  psx_in_device_service = 0;
  EXPECT_EQ(psx_cycle_count, 6u);
  EXPECT_EQ(psx_device_service_calls, services);
}

TEST_F(Cycles, RegisterReadBringsDevicesToNow) {
  for (auto& d : g_dist) d = 0x4000;
  psx_devices_recompute_deadline();
  psx_cpu_charge(50);
  g_psx_cyc_batch = 7;
  EXPECT_EQ(psx_cycles_devices_synced(), 0u);
  EXPECT_EQ(g_sio_advanced_to, 0u);
  (void)psx_read_word(0x1F801074);  // I_MASK
  EXPECT_EQ(g_sio_advanced_to, 57u);
  EXPECT_EQ(psx_cycles_devices_synced(), 57u);
  EXPECT_EQ(psx_cycle_count, 57u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Cycles, SyncWithNothingPendingOnlyRecomputesDeadline) {
  psx_devices_service_to_now();
  const uint64_t services = psx_device_service_calls;
  g_dist[2] = 33;
  psx_devices_mmio_sync();
  EXPECT_EQ(psx_device_service_calls, services);
  EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 33);
}

TEST_F(Cycles, ResyncMakesFirstChargeService) {
  for (auto& d : g_dist) d = 0x4000;
  psx_devices_recompute_deadline();
  psx_cycle_count = 5000;
  psx_cycles_resync_after_restore(&g_cpu);
  EXPECT_EQ(g_cpu.load_pending_reg, PSX_LOAD_REG_NONE);
  EXPECT_EQ(g_cpu.muldiv_ready_cycle, 5000u);
  const uint64_t services = psx_device_service_calls;
  psx_cpu_charge(1);
  EXPECT_EQ(psx_device_service_calls, services + 1);
}

uint64_t g_hook_now, g_hook_due;
uint32_t g_hook_periods;
int g_hook_calls;
void sample_hook(uint64_t now, uint32_t periods, uint64_t due) {
  g_hook_now = now;
  g_hook_periods = periods;
  g_hook_due = due;
  g_hook_calls++;
}

TEST_F(Cycles, LateSampleHookCalledOnceWithMissedPeriods) {
  psx_cycle_sample_hook = sample_hook;
  psx_cycle_sample_period = 100;
  psx_next_cycle_sample = 100;
  g_hook_calls = 0;
  psx_cycle_count = 350;
  psx_devices_service_to_now();
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g_hook_periods, 3u);
  EXPECT_EQ(g_hook_due, 100u);
  EXPECT_EQ(psx_next_cycle_sample, 400u);
}

// The stand-in timer's event at event, the profile's period 100 with hook,
// and the clock charged to 150: past the first sample (at 100), the next
// at 200 the deadline unless the event comes first.
void run_to_150_sampled(uint64_t event, PsxCycleSampleHook hook) {
  static PsxClockDeviceHooks hooks;
  hooks = kHooks;
  hooks.cycles_to_next[PSX_DEADLINE_TIMERS] = event_distance;
  g_event_cycle = event;
  psx_cycles_set_device_hooks(&hooks);
  psx_cycle_sample_hook = hook;
  psx_cycle_sample_period = 100;
  psx_devices_service_to_now();
  psx_advance_cycles(150);
}

// A charge that reaches only the profile's sample, taken short by code
// that holds the clock (a block's charge, a multiply's wait), leaves the
// clock, the sample and the deadline as the whole charge does; where a
// device event is due too, the clock is not plain or the sample is not
// reached, it does nothing and the whole charge follows. Each case runs
// twice from the same start, once by the whole charge alone.
TEST_F(Cycles, ASampleOnlyChargeTakenShortEndsAsTheWholeCharge) {
  struct Case {
    const char* what;
    uint64_t event;   // the stand-in timer's event
    uint32_t charge;  // cycles from 150
    uint32_t batch;   // a pending batch (the clock not plain)
    bool stall;       // a multiply's wait to 150 + charge
    int short_taken;
    // The profile's next sample set apart from the deadline armed, as a
    // restore of the clock can leave it (0: left at the deadline).
    uint64_t next_sample = 0;
  };
  const Case cases[] = {
      {"the sample alone", 100000, 70, 0, false, 1},
      {"the next sample moved past the charge", 100000, 70, 0, false, 0, 250},
      {"a wait, the next sample moved past it", 100000, 70, 0, true, 0, 250},
      {"a wait to the sample alone", 100000, 70, 0, true, 1},
      {"a device event due as well", 210, 70, 0, false, 0},
      {"the sample not reached", 100000, 20, 0, false, 0},
      {"the clock not plain", 100000, 70, 3, false, 0},
      {"a wait of one cycle", 100000, 1, 0, true, 0},
  };
  struct End {
    uint64_t count, next_sample, next_service, services;
    int hook_calls;
    uint64_t hook_now, hook_due;
    uint8_t credit;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    End ends[2];
    for (int run = 0; run < 2; ++run) {
      SetUp();
      run_to_150_sampled(c.event, sample_hook);  // the sample at 200 is the deadline now
      ASSERT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_SAMPLE);
      g_hook_calls = 0;
      if (c.next_sample != 0) psx_next_cycle_sample = c.next_sample;
      g_psx_cyc_batch = c.batch;
      g_cpu.load_credit_reg = 5;
      g_cpu.load_credit[5] = 90;
      g_cpu.muldiv_ready_cycle = psx_cycle_count + c.charge;
      const uint64_t services = psx_device_service_calls;
      if (run == 0) {
        const int taken = c.stall ? psx_muldiv_stall_sampled(&g_cpu)
                                  : psx_devices_sample_at(&g_cpu, psx_cycle_count + c.charge);
        EXPECT_EQ(taken, c.short_taken);
        if (!taken) {
          EXPECT_EQ(psx_cycle_count, 150u);
          if (c.stall) psx_muldiv_stall(&g_cpu);
          else psx_cpu_charge(c.charge);
        }
      } else if (c.stall) {
        psx_muldiv_stall(&g_cpu);
      } else {
        psx_cpu_charge(c.charge);
      }
      g_psx_cyc_batch = 0;
      ends[run] = {psx_cycle_count, psx_next_cycle_sample, psx_next_service_cycle,
                   psx_device_service_calls - services, g_hook_calls, g_hook_now, g_hook_due, g_cpu.load_credit[5]};
      g_event_cycle = 5;
      TearDown();
    }
    EXPECT_EQ(ends[0].count, ends[1].count);
    EXPECT_EQ(ends[0].next_sample, ends[1].next_sample);
    EXPECT_EQ(ends[0].next_service, ends[1].next_service);
    EXPECT_EQ(ends[0].services, ends[1].services);
    EXPECT_EQ(ends[0].hook_calls, ends[1].hook_calls);
    EXPECT_EQ(ends[0].credit, ends[1].credit);
    if (c.short_taken) {
      // By hand: the clock at 220, the sample due at 200 taken there, the
      // next at 300 and the deadline with it; the wait used 70 of the
      // credit.
      EXPECT_EQ(ends[0].count, 220u);
      EXPECT_EQ(ends[0].hook_calls, 1);
      EXPECT_EQ(ends[0].hook_now, 220u);
      EXPECT_EQ(ends[0].hook_due, 200u);
      EXPECT_EQ(ends[0].next_service, 300u);
      EXPECT_EQ(ends[0].credit, c.stall ? 20 : 90);
    }
  }
}

// What the hooks of the cases below do beside the sample (kHook's).
void (*g_also)() = nullptr;
template <PsxCycleSampleHook kHook>
void hook_also(uint64_t now, uint32_t periods, uint64_t due) {
  kHook(now, periods, due);
  if (g_also) g_also();
}

// The short path's own answer on the state that code holding the clock
// keeps (psx_devices_sample_kept, psx_muldiv_stall_sampled_kept) is what
// psx_native_state_kept answers after the same sample taken by
// psx_devices_sample_at (psx_muldiv_stall_sampled): the limit the sample
// armed is trusted only when the profile's own hook alone ran, and a gates
// setter or the load credit used up still count. Each case
// runs twice from the same start, once through the older two calls.
TEST_F(Cycles, TheSampleShortPathAnswersAsTheStateKeptAfterIt) {
  struct Case {
    const char* what;
    void (*also)();  // null: the profile's own hook
    bool stall;      // a multiply's wait to the sample (70 cycles)
    uint8_t credit;  // the load credit in use before
    int answer;      // by hand
    uint8_t left;    // the credit after it, by hand: a wait of 70 uses up as much
  };
  const Case cases[] = {
      {"the profile's sample alone", nullptr, false, 90, 2, 90},
      {"a wait to the sample, credit left", nullptr, true, 90, 2, 20},
      {"a wait that uses the credit up", nullptr, true, 50, 0, 0},
      {"a hook that opens a batch", [] { g_psx_cyc_batch = 3; }, false, 90, 0, 90},
      {"a hook that runs a gates setter", [] { psx_native_gates_changed(); }, false, 90, 0, 90},
      {"a hook that does nothing more", [] {}, false, 90, 2, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int answers[2];
    uint64_t next_service[2];
    uint8_t left[2];
    for (int run = 0; run < 2; ++run) {
      SetUp();
      g_also = nullptr;
      run_to_150_sampled(100000, c.also ? hook_also<sample_hook> : gcp_record);  // the sample at 200 is the deadline now
      ASSERT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_SAMPLE);
      g_also = c.also;
      g_cpu.load_credit_reg = 5;
      g_cpu.load_credit[5] = c.credit;
      g_cpu.muldiv_ready_cycle = psx_cycle_count + 70;
      const PsxNativeState held = psx_native_state(&g_cpu);
      ASSERT_NE(held.lim, 0u);
      if (run == 0) {
        answers[run] = c.stall ? psx_muldiv_stall_sampled_kept(&g_cpu, held.lim, held.gate)
                               : psx_devices_sample_kept(&g_cpu, psx_cycle_count + 70, held.lim, held.gate);
      } else {
        const uint32_t gen = psx_native_gates_generation();
        const int taken = c.stall ? psx_muldiv_stall_sampled(&g_cpu) : psx_devices_sample_at(&g_cpu, 220);
        ASSERT_EQ(taken, 1);
        answers[run] = psx_native_state_kept(&g_cpu, held.lim, held.gate, gen);
      }
      next_service[run] = psx_next_service_cycle;
      left[run] = g_cpu.load_credit[5];
      EXPECT_EQ(psx_cycle_count, 220u);
      g_psx_cyc_batch = 0;
      g_also = nullptr;
      g_cpu.load_credit[5] = 0;
      g_event_cycle = 5;
      TearDown();
    }
    EXPECT_EQ(answers[0], c.answer);
    EXPECT_EQ(answers[1], c.answer);
    // By hand: the next sample at 300 is the new deadline.
    EXPECT_EQ(next_service[0], 300u);
    EXPECT_EQ(next_service[1], 300u);
    EXPECT_EQ(left[0], c.left);
    EXPECT_EQ(left[1], c.left);
  }
}

// The stand-in timer's event at base + event, the profile's period 100
// with hook from base, and the clock charged to base + 150: past the
// sample at base + 100, the next at base + 200 the deadline unless the
// event comes first. Before base, no profile: the services' watchdog,
// checked at the first service (at 0), is next due at 0x10000.
void run_to_150_sampled_from(uint64_t base, uint64_t event, PsxCycleSampleHook hook) {
  static PsxClockDeviceHooks hooks;
  hooks = kHooks;
  hooks.cycles_to_next[PSX_DEADLINE_TIMERS] = event_distance;
  g_event_cycle = base + event;
  psx_cycles_set_device_hooks(&hooks);
  if (base != 0) {
    psx_devices_service_to_now();
    psx_advance_cycles(static_cast<uint32_t>(base));
  }
  psx_cycle_sample_hook = hook;
  psx_cycle_sample_period = 100;
  psx_devices_service_to_now();
  psx_advance_cycles(150);
}

// The slow halves that code holding the clock gives the short path as its
// rest: the whole charge (or wait) with the clock handed over, answering
// kRest.
constexpr uint32_t kRest = 0x40u;
int g_rest_calls;
uint32_t block_rest(CPUState*, uint32_t n, uint64_t clk, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t) {
  g_rest_calls++;
  psx_cycle_count = clk;
  psx_cpu_charge(n);
  return kRest;
}
uint32_t stall_rest(CPUState* cpu, uint64_t clk, uint32_t, uint64_t, uint32_t) {
  g_rest_calls++;
  psx_cycle_count = clk;
  psx_muldiv_stall(cpu);
  return kRest;
}

// The sample's own path for code that holds the clock (a block's charge,
// psx_block_sample_own; a multiply's wait, psx_stall_sample_own) ends as
// the whole charge does: the clock, the next sample and the deadline, the
// services counted, the load credit and the profile's record (every
// field). It answers the limit with the clock (9) or, where more than the
// sample ran (a watchdog, the wait detector armed), the whole state (3); where the sample is not all that is due
// or not its common case (a device event within the charge, a register
// access's sync or a nearer event a register write set, the sample not
// reached, the devices' events not trusted, time frozen, another hook, a
// safe point woken, a load credit the wait does not use up) it does nothing
// and the rest (the whole charge) answers. Each case runs twice from the
// same start, once by the whole charge alone.
TEST_F(Cycles, TheSampleOwnPathEndsAsTheWholeCharge) {
  struct Case {
    const char* what;
    uint64_t event;    // the stand-in timer's event, from base
    uint32_t charge;   // cycles from base + 150
    bool stall;        // a multiply's wait of the charge, else a block's charge
    void (*before)();  // what runs after the deadline was armed (null: nothing)
    void (*also)();    // what the hook does beside the profile's record (null: the profile's own hook)
    uint32_t answer;   // by hand (9: the limit, 3: the whole state, kRest: not taken)
    uint64_t next_service;  // by hand, from base, where the path is taken
    uint64_t base = 0;
    uint8_t credit = 0;  // the load credit in use before
    uint8_t left = 0;    // the credit after it, by hand
    bool arms = false;   // the wait detector armed at the sample's deadline
  };
  const Case cases[] = {
      {"the sample alone", 100000, 70, false, nullptr, nullptr, 9, 300},
      {"a wait to the sample alone", 100000, 70, true, nullptr, nullptr, 9, 300},
      {"a wait that uses the credit up", 100000, 70, true, nullptr, nullptr, 9, 300, 0, 50, 0},
      {"a wait that leaves credit", 100000, 70, true, nullptr, nullptr, kRest, 0, 0, 90, 20},
      {"a block's charge with credit in use", 100000, 70, false, nullptr, nullptr, kRest, 0, 0, 90, 90},
      {"a device event in the same charge", 210, 70, false, nullptr, nullptr, kRest, 0},
      {"a device event at the charge's end", 220, 70, false, nullptr, nullptr, kRest, 0},
      {"a device event just after it", 221, 70, false, nullptr, nullptr, 9, 221},
      {"the sample not reached", 100000, 20, false, nullptr, nullptr, kRest, 0},
      {"a wait of one cycle", 100000, 1, true, nullptr, nullptr, kRest, 0},
      {"the period changed since the deadline armed", 100000, 70, false, [] { psx_cycle_sample_period = 50; },
       nullptr, 9, 250},
      {"a register access's sync after it", 100000, 70, false, [] { psx_devices_mmio_sync(); }, nullptr, kRest, 0},
      {"the deadline moved by a register write", 100000, 70, false,
       [] {
         g_event_cycle = 180;
         psx_devices_mmio_accessed();
       },
       nullptr, kRest, 0},
      {"the devices' events not trusted", 100000, 70, false, [] { psx_cycles_set_known_event(0); }, nullptr, kRest,
       0},
      {"time frozen", 100000, 70, false, [] { g_psx_guest_time_frozen = 1; }, nullptr, kRest, 0},
      {"a safe point woken", 100000, 70, false,
       [] {
         g_idle_skip_enabled = 1;
         psx_sp_wake_refresh();
       },
       nullptr, kRest, 0},
      {"another hook", 100000, 70, false, nullptr, [] {}, kRest, 0},
      {"a watchdog due", 100000, 70, false, nullptr, nullptr, 3, 300, 0x10000 - 151},
      {"a wait with a watchdog due", 100000, 70, true, nullptr, nullptr, 3, 300, 0x10000 - 151},
      {"the wait detector armed at the sample", 100000, 70, false, nullptr, nullptr, 3, 300, 0, 0, 0, true},
  };
  struct End {
    uint64_t count, next_sample, next_service, services, samples, epoch;
    GuestCycleSample last;
    uint8_t credit;
    int watching;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    End ends[2];
    uint32_t answer = 0;
    int rest_calls = 0;
    for (int run = 0; run < 2; ++run) {
      SetUp();
      guest_cycle_profile_reset();
      g_also = nullptr;
      // No reason to wake a safe point (the function would take the whole
      // state at its next one): the wait detector and the idle skip off.
      const int32_t wait_skip = g_psx_wait_skip_enabled, idle_skip = g_idle_skip_enabled;
      g_psx_wait_skip_enabled = 0;
      g_idle_skip_enabled = 0;
      psx_wait_reset();
      psx_sp_wake_refresh();
      run_to_150_sampled_from(c.base, c.event, c.also ? hook_also<gcp_record> : gcp_record);
      ASSERT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_SAMPLE);
      g_cpu.load_credit_reg = 5;
      g_cpu.load_credit[5] = 0;
      const PsxNativeState held = psx_native_state(&g_cpu);
      ASSERT_NE(held.lim, 0u);
      // A load the code ran since it took the state.
      g_cpu.load_credit[5] = c.credit;
      if (c.before) c.before();
      g_also = c.also;
      // The detector may arm at the sample's deadline from here.
      g_psx_wait_skip_enabled = c.arms ? 1 : 0;
      const uint64_t clk = psx_cycle_count, services = psx_device_service_calls, epoch = g_psx_clock_epoch;
      g_cpu.muldiv_ready_cycle = clk + c.charge;
      if (run == 0) {
        g_rest_calls = 0;
        answer = c.stall ? psx_stall_sample_own(&g_cpu, clk, 0, held.lim, held.gate, stall_rest)
                         : psx_block_sample_own(&g_cpu, c.charge, clk, 0, held.lim, held.gate, 0x80010000u, 4,
                                                block_rest);
        rest_calls = g_rest_calls;
      } else {
        psx_cycle_count = clk;
        if (c.stall) psx_muldiv_stall(&g_cpu);
        else psx_cpu_charge(c.charge);
      }
      const int watching = g_psx_wait_watch;
      psx_wait_reset();
      g_psx_wait_skip_enabled = wait_skip;
      g_idle_skip_enabled = idle_skip;
      g_psx_guest_time_frozen = 0;
      psx_sp_wake_refresh();
      g_also = nullptr;
      psx_cycles_set_known_event(1);
      ends[run] = {psx_cycle_count, psx_next_cycle_sample, psx_next_service_cycle,
                   psx_device_service_calls - services, guest_cycle_profile_total(), g_psx_clock_epoch - epoch,
                   {}, g_cpu.load_credit[5], watching};
      EXPECT_EQ(guest_cycle_profile_get(ends[run].samples - 1, &ends[run].last), 1);
      g_cpu.load_credit[5] = 0;
      g_event_cycle = 5;
      TearDown();
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(rest_calls, c.answer == kRest ? 1 : 0);
    EXPECT_EQ(ends[0].count, ends[1].count);
    EXPECT_EQ(ends[0].next_sample, ends[1].next_sample);
    EXPECT_EQ(ends[0].next_service, ends[1].next_service);
    EXPECT_EQ(ends[0].services, ends[1].services);
    EXPECT_EQ(ends[0].samples, ends[1].samples);
    EXPECT_EQ(ends[0].credit, ends[1].credit);
    EXPECT_EQ(ends[0].credit, c.left);
    EXPECT_EQ(ends[0].watching, ends[1].watching);
    EXPECT_EQ(ends[0].watching, c.arms ? 1 : 0);
    const GuestCycleSample &a = ends[0].last, &b = ends[1].last;
    EXPECT_TRUE(a.cycle == b.cycle && a.frame == b.frame && a.block == b.block && a.fn == b.fn && a.ra == b.ra &&
                a.native == b.native && a.disp == b.disp && a.weight == b.weight && a.phase == b.phase &&
                a.flags == b.flags);
    if (c.answer != kRest) {
      // By hand: the clock at base + 220, the sample due at base + 200
      // taken there once (the first at base + 100, at the service to base
      // + 150), the deadline the next sample's or the devices' event; one
      // service, which moves the clock's epoch no more than the whole
      // charge's.
      EXPECT_EQ(ends[0].count, c.base + 220u);
      EXPECT_EQ(ends[0].samples, 2u);
      EXPECT_EQ(a.cycle, c.base + 220u);
      EXPECT_EQ(a.weight, 1u);
      EXPECT_EQ(ends[0].next_service, c.base + c.next_service);
      EXPECT_EQ(ends[0].services, 1u);
      EXPECT_EQ(ends[0].epoch, ends[1].epoch);
    }
  }
}

// The sample's deadlines come between the devices' events; a service
// there leaves the devices where they are, trusting the event the last
// deadline found. A register access, read or write, may move that event
// (here the stand-in timer's, as a command or a target would): the devices
// are asked again after it, and the event is crossed where it now falls,
// on its single-cycle step, with the scheduled events after it.
TEST_F(Cycles, AnEventARegisterAccessMovedIsCrossedWhereItFalls) {
  struct Case {
    bool write;
    uint32_t address;
  };
  const Case cases[] = {{false, 0x1F801074u}, {true, 0x1F801118u}};  // I_MASK read, timer 1 target
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    SetUp();
    run_to_150_sampled(100000, sample_hook);  // past the first sample: the devices unasked
    g_event_cycle = psx_cycle_count + 80;  // what the access does
    if (c.write) psx_write_word(c.address, 0);
    else (void)psx_read_word(c.address);
    g_pieces.clear();
    g_events_at.clear();
    psx_advance_cycles(100);
    EXPECT_EQ(g_pieces, (std::vector<uint32_t>{79, 1, 20}));
    ASSERT_EQ(g_events_at.size(), 3u);
    EXPECT_EQ(g_events_at[1], g_event_cycle);
    g_event_cycle = 5;
    TearDown();
  }
}

TEST_F(Cycles, ReplayWindowOnlyInsideLoadStoreReplay) {
  psx_cycle_count = 42;
  EXPECT_EQ(psx_cycle_replay_begin(7), 0);
  EXPECT_EQ(psx_cycle_replay_end(), 42u);
  EXPECT_EQ(psx_cycle_count, 42u);
}

TEST_F(Cycles, MultiplyLatencyByOperandSize) {
  EXPECT_EQ(psx_mult_latency_u(0x7FF), 7u);
  EXPECT_EQ(psx_mult_latency_u(0x800), 10u);
  EXPECT_EQ(psx_mult_latency_u(0xFFFFF), 10u);
  EXPECT_EQ(psx_mult_latency_u(0x100000), 14u);
  EXPECT_EQ(psx_mult_latency_s(-1), 7u);
  EXPECT_EQ(psx_mult_latency_s(-0x800), 7u);
  EXPECT_EQ(psx_mult_latency_s(-0x801), 10u);
}

// The interrupt layer's own blank, served by the clock. After a step the
// scheduled events run again only when the step raised a blank (the blank's
// advance ran them already); with a stand-in SPU advance they run after
// every step, as the clock always did. Both forms must raise every blank,
// cut every piece and see every exchange step at the same cycles, which are
// worked by hand below.
namespace blank {
uint32_t g_period = 100;
uint32_t g_seq = 0;
int g_bump_seq = 0;
std::vector<uint64_t> g_raised;
uint32_t period() { return g_period; }
void tick() {
  g_raised.push_back(psx_cycle_count);
  if (g_bump_seq) g_seq++;  // host work at the blank moves the exchange on
}
uint32_t seq() { return g_seq; }
int card() { return 0; }
uint32_t far() { return 0xFFFFFFFFu; }
const PsxInterruptDevices kDevices = {period, tick, nullptr, nullptr, seq, card, nullptr};
}  // namespace blank

TEST_F(Cycles, BlanksAndPiecesFallAtTheSameCyclesWithTheStepShortCut) {
  struct Case {
    uint32_t since;
    int bump_seq;
    std::vector<uint32_t> charges;
    std::vector<uint64_t> raised;  // cycles after the start
    std::vector<uint32_t> pieces;
    uint64_t progress;  // the exchange's last step seen, after the start
  };
  const Case cases[] = {
      // Three blanks inside one charge: each crossed on a single-cycle step.
      {0, 0, {350}, {100, 200, 300}, {99, 1, 99, 1, 99, 1, 50}, 0},
      // 40 cycles to the first: no service before the deadline at +40; the
      // rest of each charge runs to now in one piece.
      {60, 0, {30, 30, 200}, {40, 140, 240}, {39, 1, 20, 79, 1, 99, 1, 20}, 0},
      // The exchange steps during the blank's host work: seen at the blank.
      {0, 1, {150}, {100}, {99, 1, 50}, 100},
  };
  for (int form = 0; form < 2; ++form) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "form " << form << ", since " << c.since);
      PsxClockDeviceHooks hooks = {{nullptr, blank::far, blank::far, blank::far, blank::far, nullptr},
                                   {nullptr, adv_timers, adv_nop, adv_nop, adv_nop, form ? adv_nop : nullptr},
                                   nullptr};
      interrupts_set_devices(&blank::kDevices);
      psx_cycles_set_device_hooks(&hooks);
      psx_devices_service_to_now();
      const uint64_t base = psx_cycle_count;
      interrupts_set_cycles_since_vblank(c.since);
      psx_devices_recompute_deadline();
      blank::g_raised.clear();
      blank::g_bump_seq = c.bump_seq;
      g_pieces.clear();
      for (uint32_t n : c.charges) psx_advance_cycles(n);
      std::vector<uint64_t> raised;
      for (uint64_t at : blank::g_raised) raised.push_back(at - base);
      EXPECT_EQ(raised, c.raised);
      EXPECT_EQ(g_pieces, c.pieces);
      InterruptsResumeTiming t{};
      interrupts_resume_timing_get(&t);
      EXPECT_EQ(t.last_sio_seq, blank::g_seq);
      if (c.bump_seq) {
        EXPECT_EQ(t.last_sio_progress_cycle - base, c.progress);
      }
      blank::g_bump_seq = 0;
    }
  }
  psx_cycles_set_device_hooks(nullptr);
  interrupts_set_devices(nullptr);
}

}  // namespace
