// Render-pass transactions on a booted core with a fake renderer: fake
// guest spans change RAM, the scratchpad, registers and host globals, and
// every pass must leave the machine exactly as it found it; aborts list what
// they skipped, eight faults disable passes, and admission answers 0-6.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/netplay_hooks.h"
#include "core_fixture.h"
#include "gpu/gpu.h"
#include "psx_cpu.h"
#include "psx_irq.h"
#include "vulkan/render_pass.h"

namespace {

// Read once per process: verification on, the watchdog lowered.
const bool kEnv = (setenv("PSX_RENDER_PASS_VERIFY", "1", 1), setenv("PSX_RENDER_PASS_WATCHDOG", "20000", 1), true);

// Counters that the fake_backend callbacks write. Those lambdas capture nothing, so their state
// has to be global; SetUp assigns a fresh object, and each test counts from zero.
struct FakeRenderer {
  // Answer of the stereo, local pair and local view queries: 0 admits the pass, and another value
  // comes back as the admission status.
  int unavailable = 0;
  int begins = 0, ends = 0, kept = 0, published = 0;
  uint32_t leaks = 0;
  int leak_per_pass = 0;
} g_fake;

// The table starts value-initialised, so an operation that is not assigned here stays null.
RenderPassBackendOps fake_backend() {
  RenderPassBackendOps b{};
  // Plain passes are refused whatever g_fake.unavailable holds, which is why the admission table
  // expects 1 for that kind.
  b.pass_unavailable = [] { return 1; };
  b.stereo_unavailable = [] { return g_fake.unavailable; };
  b.local_pair_unavailable = [] { return g_fake.unavailable; };
  b.local_view_unavailable = [] { return g_fake.unavailable; };
  b.stereo_begin = [](int32_t, int32_t, int32_t, int32_t, int) {
    g_fake.begins++;
    return 1;
  };
  // Both kinds of pair share one callback, so begins does not tell them apart.
  b.local_pair_begin = b.stereo_begin;
  b.local_view_begin = [](int32_t, int32_t, int32_t, int32_t) {
    g_fake.begins++;
    return 1;
  };
  b.stereo_end = [](uint32_t, int keep) {
    g_fake.ends++;
    // Adds one only when the renderer is told to keep the picture. Tests read kept as 0 after a
    // discarded or aborted pass, while ends still rises.
    g_fake.kept += keep != 0;
    return 1;
  };
  b.local_view_end = [](int keep) {
    g_fake.ends++;
    g_fake.kept += keep != 0;
    return 1;
  };
  b.pass_leaks = [] { return g_fake.leaks; };
  b.stereo_publish = [](uint64_t, uint64_t, const int32_t[2][3]) {
    g_fake.published++;
    return 1;
  };
  return b;
}
const RenderPassBackendOps kBackend = fake_backend();

int s_rewind_open = 0, s_fast_forward = 0, s_netplay = 0;
// Both answers come from the s_ variables, so a test opens rewind or starts fast forward by
// setting an integer; SetUp clears them again.
RenderPassHostOps host_ops() {
  RenderPassHostOps h{};
  h.rewind_is_open = [] { return s_rewind_open; };
  h.fast_forward = [] { return s_fast_forward; };
  return h;
}
// SetUp passes the address of this table and not a temporary, so it must outlive the passes that
// use it.
const RenderPassHostOps kHost = host_ops();

class RenderPass : public ::testing::Test {
 protected:
  // Boots the machine before anything writes to guest memory, then installs both tables and resets
  // the session, which also lifts the disabling that eight faults leave behind.
  void SetUp() override {
    coretest::boot(&cpu);
    gpu_init();
    g_fake = FakeRenderer{};
    s_rewind_open = s_fast_forward = s_netplay = 0;
    render_pass_set_backend(&kBackend);
    render_pass_set_host(&kHost);
    render_pass_reset_session();
    // Word i holds 0xA5A50000 + i here and 0x5A5A0000 + i after busy_span. The upper halves differ
    // in all 64 words, so a single word left unrestored shows in the RAM comparison.
    for (uint32_t i = 0; i < 64; ++i) psx_write_word(0x80010000u + 4 * i, 0xA5A50000u + i);
    cpu.gpr[4] = 0x1234;
    cpu.pc = 0x80010000u;
  }
  // Detaches the fakes, so nothing reaches these callbacks between tests.
  void TearDown() override {
    render_pass_set_backend(nullptr);
    render_pass_set_host(nullptr);
  }
  RenderPassStats stats() {
    RenderPassStats s;
    render_pass_get_stats(&s);
    return s;
  }
  CPUState cpu{};
};

// Size 16, the argument 0x8000 that busy_span checks, then a 320 x 240 rectangle at the origin.
// One byte less in size is refused, as the bad-request test shows.
const RenderPassRequest kReq = {16, 0x8000, 0, 0, 320, 240};

// A fake span: RAM, scratchpad, registers, interrupt mask, host counters and
// guest time all move.
int busy_span(CPUState* cpu, void*, uint32_t argument) {
  EXPECT_EQ(argument, 0x8000u);
  for (uint32_t i = 0; i < 64; ++i) psx_write_word(0x80010000u + 4 * i, 0x5A5A0000u + i);
  psx_write_byte(0x1F800010u, 0x77);
  cpu->gpr[4] = 0xDEAD;
  cpu->hi = 99;
  interrupts_set_mask(0x3FF);
  // Changes a host-side global directly. It lies outside guest memory, so restoring RAM alone
  // would not put it back.
  g_guest_store_count += 5;
  // The AStereoEye test expects exactly these 500 cycles in guest_cycles_last.
  psx_advance_cycles(500);
  return 1;
}

// A copy of everything the spans disturb, taken before and after a transaction and compared by
// expect_same.
struct MachineImage {
  std::vector<uint8_t> ram;
  uint8_t pad[1024];
  CPUState cpu;
  uint32_t mask;
  uint64_t cycles, stores;
  int call_depth, store_depth;
};

// Copies by value, 2 MiB of RAM included, because the live buffers go on changing while the
// earlier image is still needed.
MachineImage image(const CPUState& cpu) {
  MachineImage m;
  const uint8_t* ram = memory_get_ram_ptr();
  m.ram.assign(ram, ram + 2 * 1024 * 1024);
  std::memcpy(m.pad, memory_get_scratchpad_ptr(), 1024);
  m.cpu = cpu;
  m.mask = interrupts_get_mask();
  m.cycles = psx_cycle_count;
  m.stores = g_guest_store_count;
  m.call_depth = g_call_unit_depth;
  m.store_depth = g_host_store_depth;
  return m;
}

// Compares two images field by field. Of the CPU state it looks at the general registers and hi,
// the parts that the spans here write.
void expect_same(const MachineImage& a, const MachineImage& b) {
  EXPECT_TRUE(a.ram == b.ram) << "RAM";
  EXPECT_EQ(std::memcmp(a.pad, b.pad, 1024), 0) << "scratchpad";
  EXPECT_EQ(std::memcmp(a.cpu.gpr, b.cpu.gpr, sizeof a.cpu.gpr), 0) << "registers";
  EXPECT_EQ(a.cpu.hi, b.cpu.hi);
  EXPECT_EQ(a.mask, b.mask);
  EXPECT_EQ(a.cycles, b.cycles) << "guest time";
  EXPECT_EQ(a.stores, b.stores);
  EXPECT_EQ(a.call_depth, b.call_depth);
  EXPECT_EQ(a.store_depth, b.store_depth);
}

TEST_F(RenderPass, AStereoEyeIsRenderedAndTheMachinePutBack) {
  const MachineImage before = image(cpu);
  // An assertion and not an expectation: a refused pass would leave the machine untouched too, and
  // the comparison below would then prove nothing.
  ASSERT_EQ(render_transaction(&cpu, &kReq, busy_span, nullptr, 0), 1);
  expect_same(before, image(cpu));
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  // The check runs because kEnv sets PSX_RENDER_PASS_VERIFY to 1 before the first pass reads it.
  EXPECT_EQ(s.verify_checks, 1u);
  EXPECT_EQ(s.verify_mismatch, 0u) << "the state hash proves the restore";
  // The cost of the pass survives in the statistics although psx_cycle_count itself has gone back
  // to its old value.
  EXPECT_EQ(s.guest_cycles_last, 500u);
  EXPECT_EQ(g_fake.kept, 1);
  RenderStereoStats st;
  render_stereo_get_stats(&st);
  EXPECT_NE(st.eye_hashes[0], 0u);
  EXPECT_EQ(st.checkpoint_saves, 1u);
  EXPECT_EQ(st.checkpoint_ram_bytes, 2u * 1024 * 1024);
  // The state hash does see what a span changes.
  const uint64_t h = render_pass_state_hash(&cpu);
  // After the restore this word is 0xA5A50000 again, so writing 1 is a real change. Without this
  // check a hash that ignored RAM would also report no mismatch.
  psx_write_word(0x80010000u, 1);
  EXPECT_NE(render_pass_state_hash(&cpu), h);
}

TEST_F(RenderPass, ADiscardedPassCountsNoFault) {
  const MachineImage before = image(cpu);
  // The span does all of busy_span's damage and then returns 0. That answer rolls the machine back
  // and counts as discarded, not as aborted, so it does not bring the session nearer to being
  // disabled.
  EXPECT_EQ(render_transaction(&cpu, &kReq, [](CPUState* c, void* u, uint32_t a) { return busy_span(c, u, a) * 0; },
                               nullptr, 0),
            0);
  expect_same(before, image(cpu));
  EXPECT_EQ(stats().discarded, 1u);
  EXPECT_EQ(stats().aborted, 0u);
  EXPECT_EQ(g_fake.kept, 0);
}

// A span that goes one call unit and one host store deep and never ends.
int runaway_span(CPUState* cpu, void* u, uint32_t a) {
  busy_span(cpu, u, a);
  // Neither depth is lowered again in this function. They stand for nested calls whose exits the
  // abort jumps over, and the rollback has to repair them.
  g_call_unit_depth++;
  g_host_store_depth++;
  // Offers ten million cycles against a limit of 20000. With the 500 from busy_span the limit
  // comes after about 195 of the 100000 steps, and psx_advance_cycles then does not return here.
  for (int i = 0; i < 100000; ++i) psx_advance_cycles(100);
  ADD_FAILURE() << "the watchdog did not stop the span";
  return 1;
}

TEST_F(RenderPass, TheWatchdogAbortsAndListsWhatTheJumpSkipped) {
  const MachineImage before = image(cpu);
  // The abort reports go to stderr, so capturing must begin before the transaction.
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_transaction(&cpu, &kReq, runaway_span, nullptr, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  expect_same(before, image(cpu));
  const RenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 1u);
  EXPECT_EQ(s.aborted, 1u);
  // Two counters were put right but the repair counts once: it is counted for the pass, not for
  // each counter.
  EXPECT_EQ(s.nesting_repairs, 1u);
  EXPECT_STREQ(s.last_abort_detail, "call unit +1, host store depth +1");
  EXPECT_NE(err.find("tavrun: render pass watchdog pc="), std::string::npos) << err;
  EXPECT_NE(err.find("rolled back (guest-cycle watchdog; restored skipped exits: call unit +1, host store depth +1)"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_fake.kept, 0);
}

TEST_F(RenderPass, ADeviceReadAbortsThePass) {
  const MachineImage before = image(cpu);
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_transaction(&cpu, &kReq,
                               [](CPUState* c, void* u, uint32_t a) {
                                 // Changes the machine first, so that the abort in the next
                                 // statement has something to roll back.
                                 busy_span(c, u, a);
                                 // Control leaves the span inside this read. The address must turn
                                 // up in last_device_read, and the line after it must not run.
                                 psx_read_half(0x1F801C00u);
                                 ADD_FAILURE() << "the read returned";
                                 return 1;
                               },
                               nullptr, 0),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  expect_same(before, image(cpu));
  const RenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 1u);
  EXPECT_EQ(s.last_device_read, 0x1F801C00u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_NE(err.find("read from an uncheckpointed device"), std::string::npos) << err;
}

TEST_F(RenderPass, TheEighthFaultDisablesPassesOnceUntilTheNextSession) {
  testing::internal::CaptureStderr();
  // Runs one to eight each end in the watchdog. The eighth disables passes, so the ninth is
  // refused by its status before the span starts, giving watchdog 8 and status_refused 1.
  for (int i = 0; i < 9; ++i) render_transaction(&cpu, &kReq, runaway_span, nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const RenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 8u) << "the ninth attempt is refused";
  EXPECT_EQ(s.disabled, 1);
  EXPECT_EQ(s.status_refused, 1u);
  const std::string line = "tavrun: render passes disabled for this session after 8 faults";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching again from one character past the first hit finds only a second copy of the line.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "printed once";
  size_t rolled = 0;
  // Steps one character past each hit, or the loop would find the same one for ever. Eight passes
  // are rolled back but four lines are expected, since later ones are not printed.
  for (size_t p = err.find("rolled back"); p != std::string::npos; p = err.find("rolled back", p + 1)) ++rolled;
  EXPECT_EQ(rolled, 4u) << "rolled-back lines for the first four only";
  EXPECT_EQ(transaction_status(RENDER_PASS_KIND_STEREO), 3);
  // Only the new session changes the answer from 3 to 0; no other setting is touched between the
  // two queries.
  render_pass_reset_session();
  EXPECT_EQ(stats().disabled, 0);
  EXPECT_EQ(transaction_status(RENDER_PASS_KIND_STEREO), 0);
}

TEST_F(RenderPass, BadRequestsAreRefusedWithTheAdmissionStatus) {
  RenderPassRequest small = kReq;
  small.size = 15;
  RenderPassRequest empty = kReq;
  empty.w = 0;
  // Fast forward alone would be refused with status 5. The requests are still counted as argument
  // failures, so arguments are judged first, and the status is merely noted beside the reason.
  s_fast_forward = 1;
  EXPECT_EQ(render_transaction(&cpu, &small, busy_span, nullptr, 0), 0);
  // The null here is the span itself; the request is a good one.
  EXPECT_EQ(render_transaction(&cpu, &kReq, nullptr, nullptr, 0), 0);
  EXPECT_EQ(render_transaction(&cpu, &empty, busy_span, nullptr, 0), 0);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.argument_refused, 3u);
  ASSERT_NE(s.last_failure.reason, nullptr);
  EXPECT_STREQ(s.last_failure.reason, "arguments");
  EXPECT_EQ(s.last_failure.status, 5u) << "fast forward at that moment";
  // Refused calls are numbered as attempts too, so the third refusal is attempt 3.
  EXPECT_EQ(s.last_failure.attempt, 3u);
  EXPECT_EQ(g_fake.begins, 0);
}

TEST_F(RenderPass, AdmissionAnswersWithTheFirstRuleThatApplies) {
  // One row sets its condition through set, asks for the status of kind and expects want. The last
  // row sets two conditions at once, disabled and fast forward, and 3 instead of 5 shows which
  // rule comes first.
  struct Case {
    const char* what;
    void (*set)();
    int kind;
    int want;
  } cases[] = {
      {"admitted", [] {}, RENDER_PASS_KIND_STEREO, 0},
      {"plain passes: the renderer cannot", [] {}, RENDER_PASS_KIND_PLAIN, 1},
      {"a local view needs netplay", [] {}, RENDER_PASS_KIND_LOCAL_VIEW, 4},
      {"renderer refuses", [] { g_fake.unavailable = 2; }, RENDER_PASS_KIND_STEREO, 2},
      {"rewind open", [] { s_rewind_open = 1; }, RENDER_PASS_KIND_STEREO, 4},
      {"load/store shadow", [] { g_ls_mode = 1; }, RENDER_PASS_KIND_LOCAL_PAIR, 4},
      {"fast forward", [] { s_fast_forward = 1; }, RENDER_PASS_KIND_STEREO, 5},
      {"time frozen", [] { g_psx_guest_time_frozen = 1; }, RENDER_PASS_KIND_STEREO, 6},
      {"disabled first", [] { render_pass_stats_record()->disabled = 1, s_fast_forward = 1; }, RENDER_PASS_KIND_STEREO, 3},
  };
  for (const Case& c : cases) {
    c.set();
    // An expectation lets the resets below run after a failure. An assertion would return at once
    // and leave g_ls_mode or the frozen clock set.
    EXPECT_EQ(transaction_status(c.kind), c.want) << c.what;
    g_fake.unavailable = 0;
    s_rewind_open = s_fast_forward = 0;
    g_ls_mode = 0;
    g_psx_guest_time_frozen = 0;
    render_pass_stats_record()->disabled = 0;
  }
  EXPECT_EQ(psx_mod_render_pass_status(), 1) << "the plain-pass query never answers 0";
  EXPECT_EQ(psx_mod_render_local_view_status(), 4);
}

// Leaves different values in RAM and a register for each eye. If the second eye started from what
// the first left, the two starting hashes would differ.
int eye_span(CPUState* cpu, void*, uint32_t eye) {
  psx_write_word(0x80010000u, 0x100 + eye);
  cpu->gpr[5] = eye;
  return 1;
}

TEST_F(RenderPass, APairRendersBothEyesFromOneCheckpoint) {
  const MachineImage before = image(cpu);
  RenderPassRequest req = kReq;
  req.argument = 1;  // the pair period in frames
  // For a pair the request's argument is the period, and the span receives the eye in its place.
  ASSERT_EQ(psx_mod_render_stereo(&cpu, &req, eye_span, nullptr), 1);
  expect_same(before, image(cpu));
  RenderStereoStats s;
  render_stereo_get_stats(&s);
  EXPECT_EQ(s.pairs, 1u);
  EXPECT_EQ(s.last_pair_id, 1u);
  EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
  EXPECT_EQ(s.eye_hashes[0], s.eye_hashes[1]) << "both eyes began from the same machine";
  EXPECT_EQ(s.checkpoint_saves, 1u);
  EXPECT_EQ(s.checkpoint_reuses, 1u) << "the second eye reuses the first's checkpoint";
  EXPECT_EQ(g_fake.published, 1);
  // One frame is 564480 cycles at 33868.8 cycles a millisecond, about 16.67 ms; 80 percent of that
  // gives a budget of about 13.33 ms.
  EXPECT_NEAR(s.budget_ms, 564480 / 33868.8 * 0.8, 1e-9);
  EXPECT_EQ(s.budget_source, 0u);
  // Refused arguments: a period of 0 or 9, a rectangle past column 1023.
  for (uint32_t period : {0u, 9u}) {
    req.argument = period;
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &req, eye_span, nullptr), 0);
  }
  req.argument = 1;
  // 705 + 320 = 1025, so the last column would be 1024. An x of 704 would end exactly at 1023.
  req.x = 705;
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &req, eye_span, nullptr), 0);
  render_stereo_get_stats(&s);
  // The two bad periods and the rectangle.
  EXPECT_EQ(s.refused, 3u);
  EXPECT_STREQ(s.last_failure, "arguments");
  // The width changes: the budget is reset.
  req.x = 0;
  // Moves from 320 to 256 columns within a valid rectangle, so the pair is rendered and the reset
  // comes from the width alone.
  req.w = 256;
  ASSERT_EQ(psx_mod_render_stereo(&cpu, &req, eye_span, nullptr), 1);
  render_stereo_get_stats(&s);
  EXPECT_EQ(s.budget_resets, 1u);
}

TEST_F(RenderPass, InPassCallsRefuseOutsideAPass) {
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
  GteRenderPose pose{};
  // A size that is accepted inside a pass below, so the refusal here is due to there being no
  // pass.
  pose.size = 176;
  EXPECT_EQ(psx_mod_render_view(&pose), 0);
  EXPECT_EQ(psx_mod_run_guest_span(&cpu, 0x80010000u, 0x80010010u), 0);
  ASSERT_EQ(render_transaction(&cpu, &kReq,
                               [](CPUState*, void*, uint32_t) {
                                 GteRenderPose p{};
                                 p.size = 172;
                                 EXPECT_EQ(psx_mod_render_view(&p), 0) << "too short";
                                 p.size = 176;
                                 // 4096 is 1.0 in the GTE's fixed-point format, so the three
                                 // diagonal entries make an identity rotation.
                                 p.rotation[0] = p.rotation[4] = p.rotation[8] = 4096;
                                 EXPECT_EQ(psx_mod_render_view(&p), 1);
                                 EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 1);
                                 return 1;
                               },
                               nullptr, 0),
            1);
  RenderStereoStats s;
  render_stereo_get_stats(&s);
  // The third component of the offset (1, 2, 3) set inside the span, recorded before the restore
  // clears it.
  EXPECT_EQ(s.eye_view[0][2], 3) << "the view read after the span";
  int32_t v[3];
  gte_render_view_get(v);
  // The OR is zero only if all three components are zero.
  EXPECT_EQ(v[0] | v[1] | v[2], 0) << "the restore put the pose back";
  // A budget of 1500 is answered with 0, while 12.5 is taken and comes back unchanged.
  EXPECT_EQ(psx_mod_stereo_set_budget_ms(1500), 0.0);
  EXPECT_EQ(psx_mod_stereo_set_budget_ms(12.5), 12.5);
  EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
}

}  // namespace
