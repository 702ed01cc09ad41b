// The benchmark's guest loops charge the same guest cycles per pass
// translated and interpreted, and that is the R3000A's time as the
// runtime models it, counted here by hand from the loops' instructions:
// one cycle per instruction, a main-RAM load 1 + 5 cycles of bus wait
// (+2 when the instruction before it was no load) with up to 5 following
// instructions that do not use the loaded register run in its shadow,
// and MFLO waits for the multiply issued before it (7, 10 or 14 cycles by
// the size of the first operand).
//
// A run of N passes is compared with a run of 2N: what the longer run adds
// is N passes of the loop, nothing of the set-up or the exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/guest_cycle_profile.h"
#include "core/enhancements.h"
#include "guest_core.h"
#include "loop_run.h"
#include "psx_irq.h"
#include "loops.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

constexpr uint32_t kMul = 1103515245u;
constexpr uint32_t kPasses = 4000;

using looptest::LoopRun;

LoopRun run(CPUState* cpu, uint32_t which, uint32_t n, bool interpreted) {
  return looptest::run(cpu, GUEST_EXE, which, n, interpreted);
}

// Multiply latency by the size of the operand (its magnitude for MULT).
uint64_t mult_latency(uint32_t rs) {
  const uint32_t m = rs ^ static_cast<uint32_t>(static_cast<int32_t>(rs) >> 31);
  return m < 0x800u ? 7 : m < 0x100000u ? 10 : 14;
}

// Passes [from, to) of loops_compute. Each pass: MFLO waiting out the
// multiply issued in the previous pass's delay slot (MFLO and its wait
// take the multiply's latency), then ADDIU, SRL, XOR, ANDI, BEQZ, its
// delay slot, ADDIU, BNE and the MULT in its delay slot (9), and the ADDU
// when the pass adds.
uint64_t compute_model(uint32_t from, uint32_t to) {
  uint32_t x = 1, acc = 0;
  uint64_t cycles = 0;
  for (uint32_t i = 0; i < to; ++i) {
    const uint64_t wait = mult_latency(x);
    x = x * kMul + 12345u;
    acc ^= x >> 16;
    const bool adds = (acc & 1u) != 0;
    if (adds) acc += i;
    if (i >= from) cycles += wait + 9 + (adds ? 1 : 0);
  }
  return cycles;
}

// A pass of loops_table: SLL, ADDU (2), LW after a non-load (1 + 5 + 2),
// the NOP after it (1) which retires the load, ADDU of the loaded value
// (in the load's shadow: 0), ADDU, XOR, ADDIU, SW, BNE and its ANDI (6).
constexpr uint64_t kTablePass = 2 + 8 + 1 + 0 + 6;
// A pass of loops_calls: JAL and its delay slot, XOR, SRL, JR and ADDU in
// loops_step, ADDIU, BNE and its MOVE.
constexpr uint64_t kCallsPass = 9;

}  // namespace

TEST(GuestLoops, TranslatedAndInterpretedChargeTheSameCycles) {
  CPUState cpu;
  core_boot(&cpu);
  struct Case {
    uint32_t which;
    const char* name;
    uint64_t model;
  } cases[] = {{0, "compute", compute_model(kPasses, 2 * kPasses)},
               {1, "table", kTablePass * kPasses},
               {2, "calls", kCallsPass * kPasses}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopRun t1 = run(&cpu, c.which, kPasses, false), t2 = run(&cpu, c.which, 2 * kPasses, false);
    // The interpreter times instruction fetches through the code cache,
    // which native code leaves alone: its first run of the program fills
    // the lines and pays the misses once. A run ahead of the measured two
    // fills them, so that neither measured run pays them and the
    // difference is the passes' time alone.
    (void)run(&cpu, c.which, kPasses, true);
    const LoopRun i1 = run(&cpu, c.which, kPasses, true), i2 = run(&cpu, c.which, 2 * kPasses, true);
    EXPECT_EQ(t2.cycles - t1.cycles, c.model) << "translated";
    EXPECT_EQ(i2.cycles - i1.cycles, c.model) << "interpreted";
  }
  // The guest computes what the host computes.
  EXPECT_EQ(run(&cpu, 0, kPasses, false).result, loops_compute(kPasses, kMul));
  uint32_t table[LOOPS_TABLE_WORDS];
  for (uint32_t i = 0; i < LOOPS_TABLE_WORDS; ++i) table[i] = i * 2654435761u;
  EXPECT_EQ(run(&cpu, 1, kPasses, false).result, loops_table(kPasses, table));
  EXPECT_EQ(run(&cpu, 2, kPasses, true).result, loops_calls(kPasses));
  EXPECT_EQ(run(&cpu, 2, kPasses, false).result, loops_calls(kPasses));
}

namespace {

// Precision hooks that count the multiplies they hear of, installed by the
// host request service at the kInstallAt-th safe point that serves it
// (every safe point does while the request stays raised).
constexpr uint64_t kInstallAt = 1001;
uint64_t s_served = 0, s_mults = 0;
uint32_t s_pass_at_install = 0;
void count_mult(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { ++s_mults; }
const PsxPrecisionHooks kCounting = {nullptr, nullptr, nullptr, count_mult, nullptr, nullptr, {}};
void install_late(CPUState* cpu, uint32_t) {
  if (++s_served < kInstallAt) return;
  s_pass_at_install = cpu->gpr[6];  // the loop's pass counter, i
  psx_set_precision_hooks(&kCounting);
  g_psx_host_request_pending = 0;
}

}  // namespace

// Translated code holds the precision and widescreen flags with its gates
// and reads them again where it takes the runtime's state: hooks that the
// runtime installs at a safe point in the middle of the compute loop hear
// of every multiply from there on, as the interpreter's do. The loop's
// MULT sits in its closing branch's delay slot, so with its counter i in
// r6 at either of the pass's two safe points, n - i multiplies remain.
TEST(GuestLoops, HooksInstalledAtASafePointMidLoopHearEveryLaterMultiply) {
  CPUState cpu;
  core_boot(&cpu);
  for (bool interpreted : {false, true}) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    s_served = 0;
    s_mults = 0;
    s_pass_at_install = 0;
    psx_set_host_request_service(install_late);
    g_psx_host_request_pending = 1;
    const LoopRun r = run(&cpu, 0, kPasses, interpreted);
    psx_set_host_request_service(nullptr);
    g_psx_host_request_pending = 0;
    psx_set_precision_hooks(nullptr);
    EXPECT_EQ(r.result, loops_compute(kPasses, kMul));
    ASSERT_GE(s_served, kInstallAt);
    ASSERT_GT(s_pass_at_install, 0u) << "installed inside the loop";
    ASSERT_LT(s_pass_at_install, kPasses);
    EXPECT_EQ(s_mults, kPasses - s_pass_at_install);
  }
}

namespace {

// A host request raised for the first s_full_for safe points of each run
// (all of them with the largest count), served by counting.
uint64_t s_full_served = 0, s_full_for = 0;
void serve_for_a_while(CPUState*, uint32_t) {
  if (++s_full_served >= s_full_for) g_psx_host_request_pending = 0;
}

struct Offered {
  uint64_t safe_points = 0, served = 0;
};

Offered offered(CPUState* cpu, uint32_t n, uint64_t full_for) {
  s_full_served = 0;
  s_full_for = full_for;
  psx_set_host_request_service(serve_for_a_while);
  g_psx_host_request_pending = full_for != 0 ? 1 : 0;
  const uint64_t before = psx_interrupt_at_calls();
  const LoopRun r = run(cpu, 0, n, false);
  Offered o{psx_interrupt_at_calls() - before, s_full_served};
  psx_set_host_request_service(nullptr);
  g_psx_host_request_pending = 0;
  EXPECT_EQ(r.result, loops_compute(n, kMul));
  return o;
}

}  // namespace

// Every safe point translated code offers is counted once, whether it is
// quiet (counted down inline) or full: while a host request is raised every
// one is full and the runtime holds the countdown, which the function must
// neither step nor overwrite; once the request is served the function takes
// the countdown again. The compute loop offers two a pass (its two
// branches), so N more passes offer 2N more, with the request raised for
// none of them, for all of them (every one serves it) or for the first
// thousand of each run.
TEST(GuestLoops, EverySafePointIsCountedOnceQuietOrFull) {
  CPUState cpu;
  core_boot(&cpu);
  for (const uint64_t full_for : {uint64_t{0}, ~uint64_t{0}, uint64_t{1000}}) {
    SCOPED_TRACE(full_for);
    const Offered a = offered(&cpu, kPasses, full_for), b = offered(&cpu, 2 * kPasses, full_for);
    EXPECT_EQ(b.safe_points - a.safe_points, 2 * kPasses);
    if (full_for == ~uint64_t{0}) { EXPECT_EQ(b.served - a.served, 2 * kPasses); }
    if (full_for == 1000) { EXPECT_EQ(b.served, a.served); }
  }
}

namespace {

// The runtime's access counters that translated code moves at an inline
// RAM access: direct loads, word loads, RAM stores, word stores, and the
// guest store count.
struct AccessCounts {
  uint64_t loads = 0, word_loads = 0, stores = 0, word_stores = 0, store_count = 0;
};

AccessCounts access_counts() {
  return {g_psx_direct_memory_stats[0], g_psx_memory_width_stats[2], g_psx_direct_memory_stats[8],
          g_psx_memory_width_stats[26], g_guest_store_count};
}

AccessCounts counted_over(CPUState* cpu, uint32_t which, uint32_t n, bool interpreted) {
  const AccessCounts a = access_counts();
  (void)run(cpu, which, n, interpreted);
  const AccessCounts b = access_counts();
  return {b.loads - a.loads, b.word_loads - a.word_loads, b.stores - a.stores, b.word_stores - a.word_stores,
          b.store_count - a.store_count};
}

// The guest store count as each full safe point sees it, and how many of
// them saw exactly one store more than the one before.
uint64_t s_last_stores = 0, s_points = 0, s_one_more = 0;
void see_stores(CPUState*, uint32_t) {
  s_one_more += g_guest_store_count - s_last_stores == 1 ? 1 : 0;
  s_last_stores = g_guest_store_count;
  ++s_points;
}

}  // namespace

// A loop function counts its loops' inline accesses in locals and hands
// them to the runtime's counters with its registers: after a run the
// counters hold what every access adds at once, and every call out of the
// function sees them up to date. By hand from the loops' instructions:
// a pass of the table loop makes one word load (LW) and one word store
// (SW) in main RAM, the compute and calls loops none; N more passes add N
// times that. The interpreter counts the same stores.
TEST(GuestLoops, AccessCountersHoldEveryPassesAccesses) {
  CPUState cpu;
  core_boot(&cpu);
  const struct {
    uint32_t which;
    const char* name;
    uint64_t loads, stores;  // a pass
  } cases[] = {{0, "compute", 0, 0}, {1, "table", 1, 1}, {2, "calls", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessCounts t1 = counted_over(&cpu, c.which, kPasses, false),
                       t2 = counted_over(&cpu, c.which, 2 * kPasses, false);
    EXPECT_EQ(t2.loads - t1.loads, c.loads * kPasses);
    EXPECT_EQ(t2.word_loads - t1.word_loads, c.loads * kPasses);
    EXPECT_EQ(t2.stores - t1.stores, c.stores * kPasses);
    EXPECT_EQ(t2.word_stores - t1.word_stores, c.stores * kPasses);
    EXPECT_EQ(t2.store_count - t1.store_count, c.stores * kPasses);
    const AccessCounts i1 = counted_over(&cpu, c.which, kPasses, true),
                       i2 = counted_over(&cpu, c.which, 2 * kPasses, true);
    EXPECT_EQ(i2.word_stores - i1.word_stores, c.stores * kPasses) << "interpreted";
    EXPECT_EQ(i2.store_count - i1.store_count, c.stores * kPasses) << "interpreted";
  }
  // With a host request raised throughout every safe point is full: the
  // table loop's one a pass (its closing branch) sees the pass's store.
  psx_set_host_request_service(see_stores);
  g_psx_host_request_pending = 1;
  uint64_t points[2] = {}, one_more[2] = {};
  for (int k = 0; k < 2; ++k) {
    s_last_stores = g_guest_store_count;
    s_points = s_one_more = 0;
    (void)run(&cpu, 1, (k + 1) * kPasses, false);
    points[k] = s_points;
    one_more[k] = s_one_more;
  }
  psx_set_host_request_service(nullptr);
  g_psx_host_request_pending = 0;
  EXPECT_EQ(points[1] - points[0], kPasses);
  EXPECT_EQ(one_more[1] - one_more[0], kPasses);
}

namespace {

// A device deadline a few cycles ahead, whatever the devices say.
constexpr uint32_t kNearDeadline = 8;
uint32_t near_deadline() { return kNearDeadline; }

}  // namespace

// Translated loops run a pass under one test at its head, in a copy with
// no block, quiet or site tests, while the pass's largest charge stays
// below the device deadline; else the checked code runs it. With the
// devices' own deadlines (up to 16384 cycles ahead) nearly every pass
// takes the copy; with every deadline 8 cycles ahead of the service that
// set it, less than one pass of any of the loops (compute at least 7 + 9,
// table 17, calls 9), every pass takes the checked code and meets the
// deadline inside it. Both charge the hand-counted cycles, compute what
// the host computes and offer every safe point once (two a pass in the
// compute loop, one in the table loop, three in the calls loop: the call,
// the callee's return and the loop's branch; there a call whose safe point
// took the full check goes through the dispatcher, which offers one more
// at the return, so its count is a floor).
TEST(GuestLoops, PassCopyAndCheckedCodeChargeAndOfferTheSame) {
  CPUState cpu;
  core_boot(&cpu);
  uint32_t table[LOOPS_TABLE_WORDS];
  for (uint32_t i = 0; i < LOOPS_TABLE_WORDS; ++i) table[i] = i * 2654435761u;
  struct Case {
    uint32_t which;
    const char* name;
    uint64_t model, safe_points;
    uint32_t result;
  } cases[] = {{0, "compute", compute_model(kPasses, 2 * kPasses), 2 * kPasses, loops_compute(2 * kPasses, kMul)},
               {1, "table", kTablePass * kPasses, kPasses, loops_table(2 * kPasses, table)},
               {2, "calls", kCallsPass * kPasses, 3 * kPasses, loops_calls(2 * kPasses)}};
  PsxClockDeviceHooks near{};
  for (auto& fn : near.cycles_to_next) fn = near_deadline;
  for (const Case& c : cases) {
    for (const bool limit_near : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (limit_near ? ", deadline near" : ", deadlines far"));
      // The deadline set before the stand-in went in is set again from it.
      if (limit_near) psx_cycles_set_device_hooks(&near);
      (void)psx_devices_recompute_deadline();
      const uint64_t s0 = psx_interrupt_at_calls();
      const LoopRun a = run(&cpu, c.which, kPasses, false);
      const uint64_t s1 = psx_interrupt_at_calls(), d1 = psx_device_service_calls;
      const LoopRun b = run(&cpu, c.which, 2 * kPasses, false);
      const uint64_t s2 = psx_interrupt_at_calls(), d2 = psx_device_service_calls;
      psx_cycles_set_device_hooks(nullptr);
      (void)psx_devices_recompute_deadline();
      EXPECT_EQ(b.result, c.result);
      EXPECT_EQ(b.cycles - a.cycles, c.model);
      if (c.which == 2) {
        EXPECT_GE((s2 - s1) - (s1 - s0), c.safe_points);
      } else {
        EXPECT_EQ((s2 - s1) - (s1 - s0), c.safe_points);
      }
      // The stand-in was asked: with the deadline 8 cycles ahead of every
      // service (so never far enough for a pass's test) the clock meets it
      // at least once a pass; the far ones leave most passes without one.
      if (limit_near) {
        EXPECT_GE(d2 - d1, 2 * uint64_t{kPasses});
      } else {
        EXPECT_LT(d2 - d1, 2 * uint64_t{kPasses} / 8);
      }
    }
  }
}

// The cycle profile's samples are taken where the checked code would take
// them when the compute loop runs in its pass copy: the copy stops short
// of a sample's deadline and, after a sample in the head's multiply wait,
// goes on in the copy from the wait's end. Run once so and once with every
// pass in the checked code (the widescreen gate raised with no site named,
// which leaves the copy's test failing and nothing else changed), with
// periods that put the deadlines at every point of a pass (its last
// block too), the two runs take the same samples (every field of every
// record) and charge the same cycles; also where the period changes
// between two runs of the loop (the deadline armed with the old period
// stands, the samples after it take the new one).
TEST(GuestLoops, PassCopyTakesTheCycleProfileSamplesTheCheckedCodeTakes) {
  CPUState cpu;
  struct Run {
    std::vector<GuestCycleSample> samples;
    LoopRun loop;
  };
  auto sampled = [&](const char* period, const char* then, bool checked) {
    // Each run from power-on: the same cycles, the same deadlines.
    core_boot(&cpu);
    setenv("PSX_GCP_PERIOD", period, 1);
    debug_server_set_cpu(&cpu);
    guest_cycle_profile_reset();
    g_psx_ws_sites_live = checked ? 1 : 0;
    Run out;
    out.loop = run(&cpu, 0, kPasses, false);
    if (then != nullptr) {
      psx_cycle_sample_period = uint32_t(std::strtoul(then, nullptr, 10));
      const LoopRun more = run(&cpu, 0, kPasses, false);
      EXPECT_EQ(more.result, out.loop.result);
      out.loop.cycles += more.cycles;
    }
    g_psx_ws_sites_live = 0;
    for (uint64_t q = guest_cycle_profile_oldest(); q < guest_cycle_profile_total(); ++q) {
      GuestCycleSample g;
      EXPECT_EQ(guest_cycle_profile_get(q, &g), 1);
      out.samples.push_back(g);
    }
    debug_server_set_cpu(nullptr);
    unsetenv("PSX_GCP_PERIOD");
    return out;
  };
  // 4,000 passes of 23.5 cycles on average: a sample every 97 cycles lands
  // in every block and wait of a pass many times over, every 47 cycles
  // (two passes) at each block in turn; 4,096 is the profile's own period.
  struct Periods {
    const char* period;
    const char* then;  // the period of a second run of the loop (null: none)
  };
  for (const Periods& p : {Periods{"97", nullptr}, Periods{"47", nullptr}, Periods{"1000", nullptr},
                           Periods{"4096", nullptr}, Periods{"97", "61"}, Periods{"4096", "1000"}}) {
    SCOPED_TRACE(std::string("period ") + p.period + (p.then ? std::string(" then ") + p.then : std::string()));
    const Run copy = sampled(p.period, p.then, false), checked = sampled(p.period, p.then, true);
    const uint64_t model = compute_model(0, kPasses);
    EXPECT_EQ(copy.loop.result, loops_compute(kPasses, kMul));
    EXPECT_EQ(copy.loop.result, checked.loop.result);
    EXPECT_EQ(copy.loop.cycles, checked.loop.cycles);
    EXPECT_EQ(copy.samples.size(), checked.samples.size());
    EXPECT_GE(copy.samples.size(), model / std::strtoul(p.period, nullptr, 10) +
                                       (p.then ? model / std::strtoul(p.then, nullptr, 10) : 0));
    size_t differ = 0;
    for (size_t i = 0; i < std::min(copy.samples.size(), checked.samples.size()); ++i) {
      const GuestCycleSample &a = copy.samples[i], &b = checked.samples[i];
      const bool same = a.cycle == b.cycle && a.frame == b.frame && a.block == b.block && a.fn == b.fn &&
                        a.ra == b.ra && a.native == b.native && a.disp == b.disp && a.weight == b.weight &&
                        a.phase == b.phase && a.flags == b.flags;
      if (!same && differ++ == 0)
        ADD_FAILURE() << "sample " << i << " differs: cycle " << a.cycle << " / " << b.cycle << ", fn " << std::hex
                      << a.fn << " / " << b.fn;
    }
    EXPECT_EQ(differ, 0u);
  }
}
