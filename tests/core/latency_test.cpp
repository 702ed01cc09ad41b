/*
 * Checks how long guest code waits for the multiply/divide unit and the geometry engine, and what
 * the windows that stop guest time put back when they close. A set call records the cycle at which
 * a unit is ready. A later stall or read moves the global cycle counter up to that cycle, after
 * counting charges still held back. The counter, its batch, the scale and the window state are
 * globals shared by all the tests, so the fixture boots the core and resets the scale before each
 * of its tests. Expected counts are absolute where a test starts from a counter of 0, and relative
 * to a saved start elsewhere.
 */
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "core/cycle_scale.h"
#include "core/cycles.h"
#include "core/latency.h"
#include "core/render_pass.h"

namespace {

CPUState g_cpu;
// The overrun callback takes no argument, so it can report only through a global; SetUp zeroes the
// count for each test.
int g_overruns = 0;
void on_overrun() { g_overruns++; }

class Latency : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
    psx_devices_recompute_deadline();
    g_overruns = 0;
  }
  // The scale outlives a test. Without this reset a test that chose 2 or 4 would shorten the
  // charges of the tests after it, including the one at the end that does not use this fixture.
  void TearDown() override { psx_guest_cycle_scale_set(1); }
};
TEST_F(Latency, MultiplyLatencyByOperandSize) {
  // The bands are symmetric around the sign: a negative operand is as long as its complement.
  // -0x800 complements to 0x7FF and stays at 7, while -0x801 complements to 0x800 and takes 10.
  // The next step, from 10 to 14, lies between 0xFFFFF and 0x100000.
  struct Case {
    int32_t rs;
    uint32_t lat;
  } signed_cases[] = {{0, 7},      {0x7FF, 7},     {0x800, 10},        {-0x800, 7}, {-0x801, 10},
                      {0xFFFFF, 10}, {0x100000, 14}, {-0x100001, 14}, {INT32_MIN, 14}};
  for (const auto& c : signed_cases) EXPECT_EQ(psx_mult_latency_s(c.rs), c.lat) << c.rs;
  // All ones is the largest unsigned operand and takes the longest time; read as signed, the same
  // bits would be -1, which lies inside the shortest band.
  EXPECT_EQ(psx_mult_latency_u(0xFFFFFFFFu), 14u);
  EXPECT_EQ(psx_mult_latency_u(0x7FFu), 7u);
  EXPECT_EQ(psx_mult_latency_u(0x800u), 10u);
  EXPECT_EQ(psx_mult_latency_u(0xFFFFFu), 10u);
}

TEST_F(Latency, GeometryCommandTable) {
  // Only the low six bits choose the row: 0x41 and 0x4A180001 both reduce to 0x01 and give 14. A
  // number without a command, such as 0x02, costs 0.
  struct Case {
    uint32_t cmd, lat;
  } cases[] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},
               {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13},
               {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},  {0x30, 22},
               {0x3D, 4},  {0x3E, 4},  {0x3F, 38}, {0x02, 0},  {0x41, 14}, {0x4A180001, 14}};
  for (const auto& c : cases) EXPECT_EQ(psx_gte_cmd_latency(c.cmd), c.lat) << std::hex << c.cmd;
}

TEST_F(Latency, MfhiStallsOnlyWhenEarly) {
  // A wait of exactly one cycle is not charged: with latency 7 and 6 cycles gone the counter stays
  // at 6. With 2 gone it moves on by the remaining 5.
  struct Case {
    uint32_t latency, elapsed, stall;
  } cases[] = {{7, 6, 0}, {7, 2, 5}, {7, 7, 0}, {14, 0, 14}, {37, 10, 27}};
  for (const auto& c : cases) {
    // The counter runs on from case to case, so each one is measured from its own start.
    const uint64_t t0 = psx_cycle_count;
    psx_muldiv_set(&g_cpu, c.latency);
    psx_advance_cycles(c.elapsed);
    psx_muldiv_stall(&g_cpu);
    EXPECT_EQ(psx_cycle_count - t0, c.elapsed + c.stall) << c.latency << "/" << c.elapsed;
  }
}

TEST_F(Latency, MuldivStallUsesUpLoadCredit) {
  // The stall takes away the credit of 3 without making the wait shorter: the counter still
  // reaches 10, not 7.
  g_cpu.load_credit_reg = PSX_R_T1;
  g_cpu.load_credit[PSX_R_T1] = 3;
  psx_muldiv_set(&g_cpu, 10);
  psx_muldiv_stall(&g_cpu);
  EXPECT_EQ(g_cpu.load_credit[PSX_R_T1], 0u);
  EXPECT_EQ(psx_cycle_count, 10u);
}

TEST_F(Latency, PendingBatchIsFlushedBeforeTheWait) {
  // The unit is started before the batch is filled, because starting it flushes pending charges
  // too and would move the ready cycle to 14. The 4 batched cycles then count as part of the wait,
  // leaving 6 to stall; adding them afterwards would give 14.
  psx_muldiv_set(&g_cpu, 10);
  g_psx_cyc_batch = 4;
  g_psx_cyc_batch_limit = 64;
  psx_muldiv_stall(&g_cpu);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 10u);
}

TEST_F(Latency, ScaledDivideCarriesFraction) {
  // At scale 2 the odd divide latency of 37 becomes 18 whole cycles and a half. The half is
  // carried as 0x8000 of 0x10000 instead of being lost.
  psx_guest_cycle_scale_set(2);
  psx_muldiv_set(&g_cpu, PSX_DIV_LATENCY);
  EXPECT_EQ(g_cpu.muldiv_ready_cycle, 18u);
  EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
  psx_muldiv_stall(&g_cpu);  // the stall itself is not scaled
  EXPECT_EQ(psx_cycle_count, 18u);
}

TEST_F(Latency, GeometryEngineWaitsAndPendingLoad) {
  psx_gte_set(&g_cpu, psx_gte_cmd_latency(0x30));  // RTPT
  EXPECT_EQ(g_cpu.gte_ready_cycle, 22u);
  psx_advance_cycles(2);
  // Only 2 of the 22 cycles have passed, so the start first waits until 22 and then adds its own
  // 7, which gives 29.
  psx_gte_set(&g_cpu, psx_gte_cmd_latency(0x06));  // waits out RTPT first
  EXPECT_EQ(psx_cycle_count, 22u);
  EXPECT_EQ(g_cpu.gte_ready_cycle, 29u);
  psx_advance_cycles(4);
  // At cycle 26 the read waits 3 cycles. It charges them to the counter and also notes them as the
  // pending latency of the target register.
  psx_gte_read(&g_cpu, PSX_R_V0);
  EXPECT_EQ(psx_cycle_count, 29u);
  EXPECT_EQ(g_cpu.load_pending_latency, 3u);
  EXPECT_EQ(g_cpu.load_pending_reg, PSX_R_V0);
  // The engine is idle by now, so this read replaces the noted 3 with 0 and the counter stands
  // still.
  psx_gte_read(&g_cpu, PSX_R_V1);
  EXPECT_EQ(g_cpu.load_pending_latency, 0u);
  psx_gte_stall(&g_cpu);
  EXPECT_EQ(psx_cycle_count, 29u);
}

// Charges still pending (the batch or a block's local accumulator) count
// before the ready check, whichever way they are held and whether or not
// they cover the whole wait.
TEST_F(Latency, PendingChargesCountBeforeEveryWait) {
  enum Op { kGteStall, kGteRead, kGteSet, kMuldivStall, kMuldivSet };
  // Two rows show the rule. A geometry start with 4 pending waits until 10 and is ready at 10 + 7
  // = 17; with 12 pending the counter is already past 10, so it is ready at 12 + 7 = 19. A
  // multiply start does not wait for the previous result: with 4 pending it is ready at 4 + 7 =
  // 11.
  struct Case {
    Op op;
    bool local_acc;
    uint32_t pending;
    uint64_t counter_after;  // relative to the start, ready at 10
    uint64_t ready_after;    // the started unit's ready cycle (set ops)
    uint32_t read_stall;     // load_pending_latency (psx_gte_read)
  } cases[] = {
      {kGteStall, false, 4, 10, 0, 0},     {kGteStall, true, 4, 10, 0, 0},
      {kGteStall, false, 12, 12, 0, 0},    {kGteRead, false, 4, 10, 0, 6},
      {kGteRead, true, 4, 10, 0, 6},       {kGteRead, true, 12, 12, 0, 0},
      {kGteSet, false, 4, 10, 17, 0},      {kGteSet, true, 12, 12, 19, 0},
      {kMuldivStall, false, 4, 10, 0, 0},  {kMuldivStall, true, 4, 10, 0, 0},
      {kMuldivStall, true, 12, 12, 0, 0},  {kMuldivSet, false, 4, 4, 11, 0},
      {kMuldivSet, true, 4, 4, 11, 0},
  };
  for (const auto& c : cases) {
    const uint64_t t0 = psx_cycle_count;
    // Both units get the same ready cycle again for every case, since the set operations overwrite
    // it.
    g_cpu.gte_ready_cycle = g_cpu.muldiv_ready_cycle = t0 + 10;
    // 99 is no expected result, so a read that failed to write the field would show.
    g_cpu.load_pending_latency = 99;
    uint32_t acc = 0;
    // The pending charges sit in one holder at a time: the block's own accumulator, reached
    // through a global pointer, or the shared batch with a limit well above them.
    if (c.local_acc) {
      acc = c.pending;
      g_psx_cyc_local_acc = &acc;
    } else {
      g_psx_cyc_batch = c.pending;
      g_psx_cyc_batch_limit = 64;
    }
    switch (c.op) {
      case kGteStall: psx_gte_stall(&g_cpu); break;
      case kGteRead: psx_gte_read(&g_cpu, PSX_R_A0); break;
      case kGteSet: psx_gte_set(&g_cpu, 7); break;
      case kMuldivStall: psx_muldiv_stall(&g_cpu); break;
      case kMuldivSet: psx_muldiv_set(&g_cpu, 7); break;
    }
    const std::string what = std::to_string(c.op) + (c.local_acc ? " acc " : " batch ") + std::to_string(c.pending);
    EXPECT_EQ(psx_cycle_count - t0, c.counter_after) << what;
    EXPECT_EQ(g_psx_cyc_batch, 0u) << what;
    EXPECT_EQ(acc, 0u) << what;
    if (c.local_acc) {
      EXPECT_EQ(g_psx_cyc_local_acc, &acc) << what;  // the block keeps its accumulator
    }
    if (c.op == kGteSet) {
      EXPECT_EQ(g_cpu.gte_ready_cycle - t0, c.ready_after) << what;
    }
    if (c.op == kMuldivSet) {
      EXPECT_EQ(g_cpu.muldiv_ready_cycle - t0, c.ready_after) << what;
    }
    if (c.op == kGteRead) {
      EXPECT_EQ(g_cpu.load_pending_latency, c.read_stall) << what;
      EXPECT_EQ(g_cpu.load_pending_reg, PSX_R_A0) << what;
    }
    // The pointer refers to a local of this loop pass and must be cleared before that local goes
    // out of scope.
    g_psx_cyc_local_acc = nullptr;
  }
}

// With the engine idle and nothing pending, a command start still scales
// its latency by the guest cycle scale.
TEST_F(Latency, GeometryCommandLatencyIsScaled) {
  psx_guest_cycle_scale_set(2);
  const uint64_t t0 = psx_cycle_count;
  // A ready cycle equal to the present one means there is nothing to wait for, so the start leaves
  // the counter alone.
  g_cpu.gte_ready_cycle = t0;
  psx_gte_set(&g_cpu, psx_gte_cmd_latency(0x30));  // RTPT: 22 at half speed
  EXPECT_EQ(g_cpu.gte_ready_cycle - t0, 11u);
  EXPECT_EQ(psx_cycle_count, t0);
  psx_gte_read(&g_cpu, PSX_R_V0);  // the wait itself is not scaled
  EXPECT_EQ(psx_cycle_count - t0, 11u);
  EXPECT_EQ(g_cpu.load_pending_latency, 11u);
}

// Without a pass renderer a freeze window is only frozen time: the guest's
// stores in it reach RAM instead of being dropped as a pass's would.
TEST_F(Latency, FreezeWindowWithoutARenderPassKeepsItsStores) {
  CycleFreezeSnapshot s{};
  ASSERT_EQ(psx_cycle_freeze_begin(&s, 0, nullptr), 1);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  psx_write_word(0x80020000u, 0x12345678u);
  psx_cycle_freeze_end(&s);
  // Read after the window has closed, to show that closing it puts back time but not memory.
  EXPECT_EQ(psx_read_word(0x80020000u), 0x12345678u);
}

// The same store inside a window while a pass renderer has a real pass
// open is the pass's (journalled, and with no pass renderer in this build
// dropped and counted), and never reaches RAM; closing the pass gives the
// next window its stores back.
TEST_F(Latency, OnlyARealRenderPassRoutesAWindowsStores) {
  psx_write_word(0x80020010u, 0x11111111u);
  // The drop counters are compared with their values from before, so drops counted earlier do not
  // matter.
  RenderPassStats before, after;
  render_pass_get_stats(&before);
  // The renderer has to be marked open before the window begins for the window to count as a pass.
  render_pass_set_renderer_open(1);
  CycleFreezeSnapshot s{};
  ASSERT_EQ(psx_cycle_freeze_begin(&s, 0, nullptr), 1);
  EXPECT_EQ(g_psx_render_pass_active, 1);
  // RAM takes the store (the pass's checkpoint puts it back); a timer
  // register does not.
  psx_write_word(0x80020010u, 0x22222222u);
  psx_write_half(0x1F801104u, 0x0100u);
  psx_cycle_freeze_end(&s);
  render_pass_set_renderer_open(0);
  EXPECT_EQ(psx_read_word(0x80020010u), 0x22222222u);
  render_pass_get_stats(&after);
  // The timer store is booked once under its own reason, and the sound counter does not move.
  EXPECT_EQ(after.dropped[RENDER_PASS_DROP_TIMER], before.dropped[RENDER_PASS_DROP_TIMER] + 1);
  EXPECT_EQ(after.dropped[RENDER_PASS_DROP_SPU], before.dropped[RENDER_PASS_DROP_SPU]);
  ASSERT_EQ(psx_cycle_freeze_begin(&s, 0, nullptr), 1);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  psx_write_word(0x80020010u, 0x33333333u);
  psx_cycle_freeze_end(&s);
  EXPECT_EQ(psx_read_word(0x80020010u), 0x33333333u);  // kept
}

TEST_F(Latency, FreezeWindowDiscardsTimeAndRefusesNesting) {
  psx_advance_cycles(100);
  const uint64_t deadline = psx_next_service_cycle;
  // Three cycles are left in the batch on purpose. Closing the window must give them back still
  // pending: had they been flushed, the counter would read 103 instead of 100.
  const uint32_t batch_before = g_psx_cyc_batch = 3;
  CycleFreezeSnapshot s{};
  render_pass_set_renderer_open(1);
  ASSERT_EQ(psx_cycle_freeze_begin(&s, 0, nullptr), 1);
  EXPECT_EQ(g_psx_render_pass_active, 1);
  CycleFreezeSnapshot inner{};
  EXPECT_EQ(psx_cycle_freeze_begin(&inner, 0, nullptr), 0);
  EXPECT_EQ(psx_cycle_uncharged_begin(&inner, 0), 0);
  EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
  const uint64_t services = psx_device_service_calls;
  psx_advance_cycles(50000);
  EXPECT_EQ(psx_device_service_calls, services);  // devices not serviced while frozen
  psx_cycle_freeze_end(&s);
  render_pass_set_renderer_open(0);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(psx_cycle_count, 100u);
  EXPECT_EQ(psx_next_service_cycle, deadline);
  EXPECT_EQ(g_psx_cyc_batch, batch_before);
  // Drops the three planted cycles so that they do not outlive the test.
  g_psx_cyc_batch = 0;
}

TEST_F(Latency, FreezeOverrunCallsBackOnce) {
  CycleFreezeSnapshot s{};
  ASSERT_EQ(psx_cycle_freeze_begin(&s, 1000, on_overrun), 1);
  // Each step is 16384 cycles and passes the limit of 1000 by itself, yet the ten steps together
  // call back once.
  for (int i = 0; i < 10; ++i) psx_advance_cycles(0x4000);
  EXPECT_EQ(g_overruns, 1);
  psx_cycle_freeze_end(&s);
  EXPECT_EQ(psx_cycle_count, 0u);
}

TEST_F(Latency, FreezeEndRestoresCycleScaleState) {
  psx_guest_cycle_scale_set(4);
  // One charge at scale 4 is a quarter cycle, held as 0x4000.
  psx_cpu_charge(1);
  ASSERT_EQ(g_psx_gcs_frac, 0x4000u);
  CycleFreezeSnapshot s{};
  ASSERT_EQ(psx_cycle_freeze_begin(&s, 0, nullptr), 1);
  // Three more quarters complete a whole cycle and bring the fraction to 0, so the check below can
  // pass only if closing the window restores the saved 0x4000.
  psx_cpu_charge(3);
  psx_cycle_freeze_end(&s);
  EXPECT_EQ(g_psx_gcs_frac, 0x4000u);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(Latency, UnchargedWindowDiscardsOrKeepsOnOverrun) {
  psx_advance_cycles(10);
  CycleFreezeSnapshot s{};
  // 500 cycles stay below this limit, so the end call returns 1 and the counter goes back to 10.
  ASSERT_EQ(psx_cycle_uncharged_begin(&s, 0x10000), 1);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  psx_advance_cycles(500);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 500u);
  EXPECT_EQ(psx_cycle_uncharged_end(&s), 1);
  EXPECT_EQ(psx_cycle_count, 10u);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);

  // Past its limit the window lets time run again and keeps what was counted: the end call returns
  // 0 and the counter stands at 10 + 65536.
  ASSERT_EQ(psx_cycle_uncharged_begin(&s, 1000), 1);
  for (int i = 0; i < 4; ++i) psx_advance_cycles(0x4000);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);  // thawed
  CycleFreezeSnapshot f{};
  EXPECT_EQ(psx_cycle_freeze_begin(&f, 0, nullptr), 0);  // still open until its end
  EXPECT_EQ(psx_cycle_uncharged_end(&s), 0);
  EXPECT_EQ(psx_cycle_count, 10u + 4u * 0x4000u);
  EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);

  // An end call without an uncharged window leaves a freeze untouched.
  ASSERT_EQ(psx_cycle_freeze_begin(&f, 0, nullptr), 1);
  EXPECT_EQ(psx_cycle_uncharged_end(&s), 0);
  EXPECT_EQ(g_psx_guest_time_frozen, 1);
  psx_cycle_freeze_end(&f);
}

TEST(CoreServices, MultiplyStallChargesTheWaitAndEatsLoadCredit) {
  CPUState cpu;
  coretest::boot(&cpu);
  // The unit is due at 10 and 4 cycles are charged, so the stall adds 6. The credit of 3 is used
  // up without shortening that.
  psx_muldiv_set(&cpu, 10);
  EXPECT_EQ(cpu.muldiv_ready_cycle, 10u);
  psx_cpu_charge(4);
  cpu.load_credit_reg = 5;
  cpu.load_credit[5] = 3;
  psx_muldiv_stall(&cpu);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  EXPECT_EQ(cpu.load_credit[5], 0u);
  psx_muldiv_set(&cpu, 1);
  psx_muldiv_stall(&cpu);  // due in exactly 1 cycle: not waited for
  EXPECT_EQ(psx_get_cycle_count(), 10u);
}

}  // namespace
