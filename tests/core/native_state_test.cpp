// The state translated code takes from the runtime in one call, and the
// short answer its slow halves ask for after a call into the runtime: the
// limit and gates held still hold. Where the short answer says so, the
// full state taken afresh must agree with what the code holds (the clock
// and the countdown aside, which the code takes back either way); each case
// says by hand whether the short answer may be given.
#include <gtest/gtest.h>

#include <functional>

#include "core_fixture.h"
#include "psx_cpu.h"

namespace {

CPUState g_cpu;

constexpr uint64_t kNow = 100000;
constexpr uint64_t kDeadline = kNow + 5000;
constexpr uint32_t kCountdown = 700;

struct Case {
  const char* name;
  std::function<void()> before;  // the state the code took (plain unless set here)
  std::function<void()> call;    // what the call into the runtime changed
  bool kept;                     // by hand: limit and gates still hold
  bool limit_moved = false;      // by hand: the gates hold and only the plain limit moved
};

class NativeState : public ::testing::Test {
 protected:
  void SetUp() override { coretest::boot(&g_cpu); }
  void TearDown() override {
    g_psx_sp_wake = 0;
    g_psx_host_request_pending = 0;
    g_psx_cyc_batch = 0;
    g_psx_gcs_recip_q16 = 0x10000u;
  }
};

void plain_clock() {
  psx_cycle_count = kNow;
  psx_next_service_cycle = kDeadline;
  g_psx_cyc_batch = 0;
  g_psx_sp_wake = 0;
  g_psx_host_request_pending = 0;
  g_psx_sp_fast_left = kCountdown;
  g_cpu.cop0[PSX_COP0_SR] = 0;
  g_cpu.cop0[PSX_COP0_CAUSE] = 0;
  g_cpu.load_credit_reg = 32;
}

TEST_F(NativeState, OneCallGivesTheClockGatesAndCountdown) {
  plain_clock();
  const PsxNativeState s = psx_native_state(&g_cpu);
  const PsxNativeClock c = psx_native_clock(&g_cpu);
  EXPECT_EQ(s.clk, kNow);
  EXPECT_EQ(s.lim, kDeadline);
  EXPECT_EQ(s.lim, c.lim);
  EXPECT_EQ(s.gate & 0xFFu, psx_native_gates(&g_cpu));
  EXPECT_EQ(s.gate & PSX_NATIVE_GATE_BUSY, 0u);
  EXPECT_EQ(s.spl, kCountdown);
  // A wake reason: every safe point takes the full check, the code holds no
  // countdown.
  g_psx_sp_wake = 1;
  const PsxNativeState w = psx_native_state(&g_cpu);
  EXPECT_NE(w.gate & PSX_NATIVE_GATE_BUSY, 0u);
  EXPECT_EQ(w.spl, 0u);
  // A clock that is not plain: limit 0, busy too.
  g_psx_sp_wake = 0;
  // The busy bit by hand for each wake word and IEc.
  const struct {
    uint32_t wake, sr;
    bool busy;
  } wakes[] = {
      {1u, 0u, true},
      {1u, 1u, true},
      {PSX_SP_WAKE_PENDING_IN_EXCEPTION, 0u, false},
      {PSX_SP_WAKE_PENDING_IN_EXCEPTION, 1u, true},
      {PSX_SP_WAKE_PENDING_IN_EXCEPTION | 2u, 0u, true},
  };
  for (const auto& k : wakes) {
    g_psx_sp_wake = k.wake;
    g_cpu.cop0[PSX_COP0_SR] = k.sr;
    const PsxNativeState e = psx_native_state(&g_cpu);
    EXPECT_EQ((e.gate & PSX_NATIVE_GATE_BUSY) != 0, k.busy) << std::hex << k.wake << " sr " << k.sr;
    EXPECT_EQ(e.spl, k.busy ? 0u : kCountdown) << std::hex << k.wake << " sr " << k.sr;
  }
  g_psx_sp_wake = 0;
  g_cpu.cop0[PSX_COP0_SR] = 0;
  g_psx_cyc_batch = 2;
  const PsxNativeState b = psx_native_state(&g_cpu);
  EXPECT_EQ(b.lim, 0u);
  EXPECT_NE(b.gate & PSX_NATIVE_GATE_BUSY, 0u);
}

TEST_F(NativeState, ShortAnswerOnlyWhereTheFullStateAgrees) {
  const auto nothing = [] {};
  const Case cases[] = {
      {"nothing moved", nothing, nothing, true},
      {"the clock moved below the deadline", nothing, [] { psx_cycle_count += 40; }, true},
      {"the countdown stepped", nothing, [] { g_psx_sp_fast_left -= 3; }, true},
      {"the deadline moved", nothing, [] { psx_next_service_cycle += 100; }, false, true},
      {"a device was served to a new deadline", nothing,
       [] {
         psx_cycle_count = kDeadline;
         psx_next_service_cycle = kDeadline + 2000;
       },
       false, true},
      {"a wake reason came", nothing, [] { g_psx_sp_wake = 1; }, false},
      {"a host request came", nothing, [] { g_psx_host_request_pending = 1; }, false},
      {"a load credit is in use", nothing,
       [] {
         g_cpu.load_credit_reg = 5;
         g_cpu.load_credit[5] = 2;
       },
       false},
      {"a cycle batch opened", nothing, [] { g_psx_cyc_batch = 3; }, false},
      {"a cycle scale was set", nothing, [] { g_psx_gcs_recip_q16 = 0x8000u; }, false},
      {"a software interrupt is pending", nothing,
       [] {
         g_cpu.cop0[PSX_COP0_SR] = 0x100u;
         g_cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
       },
       false},
      {"a gates setter ran", nothing, [] { psx_native_gates_changed(); }, false},
      // Taken with the clock not plain (limit 0, busy): still so.
      {"batch open, nothing moved", [] { g_psx_cyc_batch = 3; }, [] { psx_cycle_count += 5; }, true},
      {"batch open, then closed", [] { g_psx_cyc_batch = 3; }, [] { g_psx_cyc_batch = 0; }, false},
      {"a wake reason, still there", [] { g_psx_sp_wake = 1; }, [] { psx_cycle_count += 5; }, true},
      {"a wake reason, gone", [] { g_psx_sp_wake = 1; }, [] { g_psx_sp_wake = 0; }, false},
      {"a line pending in an exception, IEc set by the call",
       [] { g_psx_sp_wake = PSX_SP_WAKE_PENDING_IN_EXCEPTION; }, [] { g_cpu.cop0[PSX_COP0_SR] = 1u; }, false},
      {"a line pending in an exception, IEc still clear",
       [] { g_psx_sp_wake = PSX_SP_WAKE_PENDING_IN_EXCEPTION; }, [] { psx_cycle_count += 5; }, true},
      {"a line pending in an exception, IEc cleared by the call",
       [] {
         g_psx_sp_wake = PSX_SP_WAKE_PENDING_IN_EXCEPTION;
         g_cpu.cop0[PSX_COP0_SR] = 1u;
       },
       [] { g_cpu.cop0[PSX_COP0_SR] = 0u; }, false},
  };
  for (const Case& c : cases) {
    coretest::boot(&g_cpu);
    plain_clock();
    c.before();
    const PsxNativeState held = psx_native_state(&g_cpu);
    const uint32_t gen = psx_native_gates_generation();
    c.call();
    const int answer = psx_native_state_kept(&g_cpu, held.lim, held.gate, gen);
    const bool kept = answer == 1;
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(answer == 2, c.limit_moved) << c.name;
    const PsxNativeState now = psx_native_state(&g_cpu);
    if (answer == 2) {
      // The limit is the new deadline, the rest as the code holds it.
      EXPECT_EQ(now.lim, psx_next_service_cycle) << c.name;
      EXPECT_NE(now.lim, held.lim) << c.name;
      EXPECT_EQ(now.gate, held.gate) << c.name;
      EXPECT_EQ(now.spl, (held.gate & PSX_NATIVE_GATE_BUSY) ? 0u : g_psx_sp_fast_left) << c.name;
    } else if (kept) {
      EXPECT_EQ(now.lim, held.lim) << c.name;
      EXPECT_EQ(now.gate, held.gate) << c.name;
      // What the code takes back alone: the clock and (not busy) the count.
      EXPECT_EQ(now.clk, psx_cycle_count) << c.name;
      EXPECT_EQ(now.spl, (held.gate & PSX_NATIVE_GATE_BUSY) ? 0u : g_psx_sp_fast_left) << c.name;
    } else {
      EXPECT_TRUE(now.lim != held.lim || now.gate != held.gate || psx_native_gates_generation() != gen) << c.name;
    }
    TearDown();
  }
}

}  // namespace
