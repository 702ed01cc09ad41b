// The state translated code takes from the runtime in one call, and the
// short answer its slow halves ask for after a call into the runtime: the
// limit and gates held still hold. Where the short answer says so, the
// full state taken afresh must agree with what the code holds (the clock
// and the countdown aside, which the code takes back either way); each case
// says by hand whether the short answer may be given.
#include <gtest/gtest.h>

#include <functional>

#include "core_fixture.h"
#include "core/enhancements.h"
#include "core/latency.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "psx_cpu.h"

// The runtime's gates word for a limit, as generated code linked into the
// program declares it.
extern "C" uint32_t psx_native_gate_word(const CPUState* cpu, uint64_t lim);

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
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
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
      {"a device service began", nothing, [] { psx_in_device_service = 1; }, false},
      {"an empty local accumulator", nothing,
       [] {
         static uint32_t acc;
         acc = 0;
         g_psx_cyc_local_acc = &acc;
       },
       true},
      {"a local accumulator holding cycles", nothing,
       [] {
         static uint32_t acc;
         acc = 3;
         g_psx_cyc_local_acc = &acc;
       },
       false},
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

// Every input of the state, changed alone from the plain state and undone:
// the next taking of the state must show the change, and the one after the
// undo the plain state again, however the runtime holds its answer between
// takings. Inputs only setters change go through their setter (or report
// their change as the setters do). The expected fields by hand from what
// each input means: a clock off its plain path has limit 0 and is busy; a
// busy state holds no countdown.
uint32_t peek_byte(uint32_t) { return 0; }
void drop_half(uint32_t, uint32_t) {}
uint32_t g_acc = 0;
uint32_t g_other_sr = 0;

struct Input {
  const char* name;
  std::function<void()> on, off;
  uint32_t clear;  // gates bits the change takes away
  uint32_t set;    // state bits it adds
  bool plain;      // the clock still plain: the limit is the deadline
};

TEST_F(NativeState, NextTakingSeesEveryInputChange) {
  constexpr uint32_t kGates = PSX_NATIVE_GATE_LOADS | PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED;
  constexpr uint32_t kStores = PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED;
  constexpr uint32_t kBusy = PSX_NATIVE_GATE_BUSY;
  static const PsxPrecisionHooks hooks{};
  const auto reported = [](auto change) {
    return [change] {
      change();
      psx_native_gates_changed();
    };
  };
  // Credit in slot for register reg; and none again.
  const auto credit = [](uint8_t reg, uint32_t slot) {
    return [reg, slot] {
      g_cpu.load_credit_reg = reg;
      g_cpu.load_credit[slot] = 2;
    };
  };
  const auto uncredit = [](uint32_t slot) {
    return [slot] {
      g_cpu.load_credit[slot] = 0;
      g_cpu.load_credit_reg = PSX_LOAD_REG_NONE;
    };
  };
  const Input inputs[] = {
      {"a cycle batch", [] { g_psx_cyc_batch = 2; }, [] { g_psx_cyc_batch = 0; }, 0, kBusy, false},
      {"a device service", [] { psx_in_device_service = 1; }, [] { psx_in_device_service = 0; }, 0, kBusy, false},
      {"a cycle scale", [] { g_psx_gcs_recip_q16 = 0x8000u; }, [] { g_psx_gcs_recip_q16 = 0x10000u; }, 0, kBusy,
       false},
      {"a local accumulator holding cycles",
       [] {
         g_acc = 3;
         g_psx_cyc_local_acc = &g_acc;
       },
       [] { g_psx_cyc_local_acc = nullptr; }, 0, kBusy, false},
      {"an empty local accumulator",
       [] {
         g_acc = 0;
         g_psx_cyc_local_acc = &g_acc;
       },
       [] { g_psx_cyc_local_acc = nullptr; }, 0, 0, true},
      {"a software interrupt pending",
       [] {
         g_cpu.cop0[PSX_COP0_SR] = 0x200u;
         g_cpu.cop0[PSX_COP0_CAUSE] = 0x200u;
       },
       [] {
         g_cpu.cop0[PSX_COP0_SR] = 0;
         g_cpu.cop0[PSX_COP0_CAUSE] = 0;
       },
       0, kBusy, false},
      {"blocks offered to the precise slice runner", [] { psx_precise_slice_set(1); },
       [] { psx_precise_slice_set(0); }, 0, kBusy, false},
      {"every block leader wanted", [] { psx_block_leader_hook_want(1); }, [] { psx_block_leader_hook_want(0); }, 0,
       kBusy, false},
      {"conservative event stepping", reported([] { g_event_step_conservative = 1; }),
       reported([] { g_event_step_conservative = 0; }), 0, kBusy, false},
      {"load/store replay",
       [] {
         ASSERT_EQ(ls_shadow_record_begin(), 1);
         ls_shadow_record_end(nullptr, nullptr);
         ASSERT_EQ(ls_shadow_replay_begin(), 1);
       },
       [] { ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, kGates, kBusy, false},
      {"precision hooks", [] { psx_set_precision_hooks(&hooks); }, [] { psx_set_precision_hooks(nullptr); }, 0,
       PSX_NATIVE_GATE_PGXP, true},
      {"widescreen sites live", reported([] { g_psx_ws_sites_live = 1; }),
       reported([] { g_psx_ws_sites_live = 0; }), 0, PSX_NATIVE_GATE_WS, true},
      {"load timing off", reported([] { g_psx_native_load_timing = 0; }),
       reported([] { g_psx_native_load_timing = 1; }), PSX_NATIVE_GATE_LTIME, 0, true},
      {"a DMA master", [] { g_dma_exec_depth = 1; }, [] { g_dma_exec_depth = 0; }, kGates, 0, true},
      {"a host store", [] { g_host_store_depth = 1; }, [] { g_host_store_depth = 0; }, kStores, 0, true},
      {"the render pass", [] { g_psx_render_pass_active = 1; }, [] { g_psx_render_pass_active = 0; }, kStores, 0,
       true},
      {"idle skip store tracking", [] { g_psx_track_last_store = 1; }, [] { g_psx_track_last_store = 0; }, kStores, 0,
       true},
      {"the write check", [] { g_debug_write_check_armed = 1; }, [] { g_debug_write_check_armed = 0; },
       PSX_NATIVE_GATE_STORES, 0, true},
      {"an isolated cache", [] { g_cpu.cop0[PSX_COP0_SR] = 1u << 16; }, [] { g_cpu.cop0[PSX_COP0_SR] = 0; }, kStores,
       0, true},
      {"the bus's SR elsewhere, isolated",
       [] {
         g_other_sr = 1u << 16;
         memory_set_sr_ptr(&g_other_sr);
       },
       [] { memory_set_sr_ptr(&g_cpu.cop0[PSX_COP0_SR]); }, kStores, 0, true},
      {"the bus's SR elsewhere, not isolated",
       [] {
         g_other_sr = 0;
         memory_set_sr_ptr(&g_other_sr);
       },
       [] { memory_set_sr_ptr(&g_cpu.cop0[PSX_COP0_SR]); }, 0, 0, true},
      {"a hooked byte read", [] { g_cpu.read_byte = peek_byte; }, [] { g_cpu.read_byte = psx_read_byte; },
       PSX_NATIVE_GATE_LOADS, 0, true},
      {"a hooked half write", [] { g_cpu.write_half = drop_half; }, [] { g_cpu.write_half = psx_write_half; }, kStores,
       0, true},
      {"a wake reason", [] { g_psx_sp_wake = 4; }, [] { g_psx_sp_wake = 0; }, 0, kBusy, true},
      {"a line pending in an exception, IEc clear", [] { g_psx_sp_wake = PSX_SP_WAKE_PENDING_IN_EXCEPTION; },
       [] { g_psx_sp_wake = 0; }, 0, 0, true},
      {"a line pending in an exception, IEc set",
       [] {
         g_psx_sp_wake = PSX_SP_WAKE_PENDING_IN_EXCEPTION;
         g_cpu.cop0[PSX_COP0_SR] = 1u;
       },
       [] {
         g_psx_sp_wake = 0;
         g_cpu.cop0[PSX_COP0_SR] = 0;
       },
       0, kBusy, true},
      {"a host request", [] { g_psx_host_request_pending = 1; }, [] { g_psx_host_request_pending = 0; }, 0, kBusy,
       true},
      {"a load credit in use", credit(7, 7), uncredit(7), 0, PSX_NATIVE_GATE_CREDIT, true},
      {"a credit register past the last, the none slot holding credit", credit(40, 32), uncredit(32), 0,
       PSX_NATIVE_GATE_CREDIT, true},
  };
  g_psx_native_load_timing = 1;
  psx_native_gates_changed();
  plain_clock();
  const PsxNativeState plain = psx_native_state(&g_cpu);
  ASSERT_EQ(plain.clk, kNow);
  ASSERT_EQ(plain.lim, kDeadline);
  ASSERT_EQ(plain.spl, kCountdown);
  ASSERT_EQ(plain.gate, kGates | PSX_NATIVE_GATE_LTIME);
  const auto same = [](const PsxNativeState& a, const PsxNativeState& b) {
    return a.clk == b.clk && a.lim == b.lim && a.spl == b.spl && a.gate == b.gate;
  };
  for (const Input& in : inputs) {
    plain_clock();
    ASSERT_TRUE(same(psx_native_state(&g_cpu), plain)) << in.name << " before";
    in.on();
    const PsxNativeState s = psx_native_state(&g_cpu);
    const uint32_t gate = (plain.gate & ~in.clear) | in.set;
    const bool busy = (gate & kBusy) != 0;
    EXPECT_EQ(s.clk, kNow) << in.name;
    EXPECT_EQ(s.lim, in.plain ? kDeadline : 0u) << in.name;
    EXPECT_EQ(s.gate, gate) << in.name << std::hex << " got " << s.gate;
    EXPECT_EQ(s.spl, busy ? 0u : kCountdown) << in.name;
    // The word alone for the same limit, as code that takes the clock
    // apart asks it.
    EXPECT_EQ(psx_native_gate_word(&g_cpu, in.plain ? kDeadline : 0u), gate) << in.name;
    in.off();
    EXPECT_TRUE(same(psx_native_state(&g_cpu), plain)) << in.name << " undone";
    EXPECT_EQ(psx_native_gate_word(&g_cpu, kDeadline), plain.gate) << in.name << " undone";
  }
  // A deadline of 0 is a limit of 0: busy too, the clock otherwise plain.
  plain_clock();
  psx_next_service_cycle = 0;
  const PsxNativeState zero = psx_native_state(&g_cpu);
  EXPECT_EQ(zero.lim, 0u);
  EXPECT_EQ(zero.gate, plain.gate | kBusy);
  EXPECT_EQ(zero.spl, 0u);
  EXPECT_EQ(psx_native_gate_word(&g_cpu, 0), plain.gate | kBusy);
}

}  // namespace
