// The hook entry points as the core, the GPU and the SPU call them, over an
// activated plan whose plugins the tests register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/crash_dir.h"
#include "core/memory.h"
#include "mods/mod_counters.h"
#include "plugin_fixture.h"

using namespace TavrunV4;
using plugfix::calls;
using plugfix::running;

namespace {

// Address the function hooks are registered on. kRa is the return address the fixture loads, so a
// pc equal to kRa shows that the function was skipped.
constexpr uint32_t kFn = 0x80015000u;
constexpr uint32_t kRa = 0x80010040u;
// One instruction past kFn and different from kRa, so an untouched pc can be told from a return to
// the caller.
constexpr uint32_t kPc = 0x80015004u;

CPUState* s_other_cpu = nullptr;  // a CPU state no hook received

// Asks to finish with the very CPU state the hook was handed. The log records both the answer and
// the plugin that was current during the call.
void entry_finish_own(CPUState* cpu, uint32_t) {
  calls().push_back("entry as " + running() + (psx_mod_finish_function(cpu) ? " finished" : " refused"));
}
// Asks to finish with a CPU state that is not the one being hooked. The request must be refused,
// so the walk over the rows goes on.
void entry_finish_other(CPUState*, uint32_t) {
  calls().push_back(psx_mod_finish_function(s_other_cpu) ? "other finished" : "other refused");
}
// A nonzero answer skips the function and ends the walk, so no later row appears in the log.
int filter_yes(CPUState*, uint32_t) {
  calls().push_back("filter yes as " + running());
  return 1;
}
int filter_no(CPUState*, uint32_t) {
  calls().push_back("filter no as " + running());
  return 0;
}
// Logs the top four address bits, which tell the segment views apart: 0x8F000100 gives "entry 8"
// and 0xAF000100 gives "entry 10".
void entry_plain(CPUState*, uint32_t a) { calls().push_back("entry " + std::to_string(a >> 28)); }
// Belongs to the game and not to a plugin, so it logs no plugin name. It answers 0, so its log
// entry only proves that the walk got as far as the game's row.
int game_filter(CPUState*, uint32_t) {
  calls().push_back("game filter");
  return 0;
}

class Hooks : public plugfix::PluginPlan {
 protected:
  // The base set-up runs first, so the return address and pc are written on top of whatever it
  // leaves in cpu_.
  void SetUp() override {
    PluginPlan::SetUp();
    cpu_.gpr[PSX_R_RA] = kRa;
    cpu_.pc = kPc;
  }
};

}  // namespace

// A row that ends the function stops the walk and sends pc to the return address. Otherwise all
// rows are asked in turn, pc stays put and the caller runs the function.
TEST_F(Hooks, EntryAndFilterRowsDecideWhetherTheFunctionRuns) {
  struct Case {
    const char* what;
    ModHookEntry first_entry;
    ModHookFilter first_filter;
    // 1 when a hook ended the function, 0 when the caller still has to run it.
    int result;
    std::vector<std::string> calls;
  };
  // Plugin "one" holds the first row of the address, "two" the second (an
  // entry hook, then a filter saying no) and the game's netplay filter runs
  // last, offline here only through the probe switch.
  const Case cases[] = {
      {"finish with its own CPU", entry_finish_own, nullptr, 1, {"entry as one finished"}},
      {"finish with another CPU",
       entry_finish_other,
       nullptr,
       0,
       {"other refused", "filter no as two", "game filter"}},
      {"filter says skip", nullptr, filter_yes, 1, {"filter yes as one"}},
      {"filter says run", nullptr, filter_no, 0, {"filter no as one", "filter no as two", "game filter"}},
  };
  // The reset follows every change of the variable, here and at the end, so the hooks act on the
  // new value and later tests do not inherit this one.
  setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
  reset_game_filter_probe_for_tests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case a fresh fixture. The first pass tears down the one gtest set up, and gtest
    // tears down the one from the last pass.
    TearDown();
    SetUp();
    CPUState other{};
    s_other_cpu = &other;
    if (c.first_entry) { ASSERT_TRUE(mod_register_function_entry_plugin("one", kFn, c.first_entry)); }
    if (c.first_filter) { ASSERT_TRUE(mod_register_function_filter_plugin("one", kFn, c.first_filter)); }
    ASSERT_TRUE(mod_register_function_filter_plugin("two", kFn, filter_no));
    ASSERT_EQ(psx_game_register_netplay_function_filter(kFn, game_filter), 1);
    ASSERT_EQ(psx_game_register_netplay_function_filter(kFn, game_filter), 1);  // kept once
    plan({"one", "two"});
    activate();
    // One row from "one", one from "two" and one from the game, whose filter was registered twice
    // but counts once.
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 3);
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFn), c.result);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(cpu_.pc, c.result ? kRa : kPc);
    // "-" means that no plugin is current. It must hold after a walk that was cut short as well as
    // after a full one.
    EXPECT_EQ(running(), "-");
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
  }
  unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
  reset_game_filter_probe_for_tests();
}

// The value is compared as a whole: "10" begins with "1" and still leaves the game's hooks off.
TEST_F(Hooks, GameNetplayHooksRunOfflineOnlyForTheExactProbeValue) {
  ASSERT_EQ(psx_game_register_netplay_function_filter(kFn, game_filter), 1);
  // Address 0 and a null callback are refused with 0, so neither adds a row.
  EXPECT_EQ(psx_game_register_netplay_function_filter(0, game_filter), 0);
  EXPECT_EQ(psx_game_register_netplay_function_entry(kFn, nullptr), 0);
  for (const char* value : {"1", "10", "true", ""}) {
    SCOPED_TRACE(value);
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", value, 1);
    reset_game_filter_probe_for_tests();
    calls().clear();
    const bool runs = std::string(value) == "1";
    EXPECT_EQ(psx_mod_function_entry_has_hook(kFn), runs ? 1 : 0);
    // The result is 0 for each value because game_filter never skips. Only the number of logged
    // calls tells whether it ran.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFn), 0);
    EXPECT_EQ(calls().size(), runs ? 1u : 0u);
  }
  unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
  reset_game_filter_probe_for_tests();
}

// The global count is a gate in front of the table: at 0, neither the call nor the query looks at
// the rows.
TEST_F(Hooks, AZeroCountSkipsTheCallEvenWithRowsInTheTable) {
  ASSERT_TRUE(mod_register_function_filter_plugin("one", kFn, filter_yes));
  plan({"one"});
  activate();
  // Written by hand so that the row stays registered while the gate says there is none.
  g_psx_mod_function_entry_hooks = 0;
  EXPECT_EQ(psx_mod_function_entry(&cpu_, kFn), 0);
  EXPECT_EQ(psx_mod_function_entry_has_hook(kFn), 0);
  EXPECT_TRUE(calls().empty());
  // Recounts from the table, which opens the gate again. The same row then answers and filter_yes
  // skips the function.
  update_function_entry_count();
  EXPECT_EQ(psx_mod_function_entry(&cpu_, kFn), 1);
}

TEST_F(Hooks, GuestFunctionsAreFoundThroughEverySegmentView) {
  ASSERT_TRUE(mod_register_guest_function_plugin("one", 0x8F000100u, entry_plain));
  plan({"one"});
  activate();
  ASSERT_EQ(g_psx_mod_guest_functions, 1);
  struct Case {
    uint32_t address;
    int result;
  };
  // All but the last share the low 29 bits 0x0F000100. Masking alone would therefore also match
  // 0xCF000100, which lies in KSEG2 and must miss. The last one is a word further on.
  const Case cases[] = {{0x0F000100u, 1}, {0x8F000100u, 1}, {0xAF000100u, 1}, {0xCF000100u, 0}, {0x0F000104u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    calls().clear();
    // A handled case leaves pc at kRa, so it is set back before the next one.
    cpu_.pc = kPc;
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, c.address), c.result);
    // entry_plain does not touch pc, so the move to the return address is the dispatcher's work. A
    // miss leaves pc alone.
    EXPECT_EQ(cpu_.pc, c.result ? kRa : kPc);
    // The function gets the address as dispatched.
    EXPECT_EQ(calls(), c.result ? std::vector<std::string>{"entry " + std::to_string(c.address >> 28)}
                                : std::vector<std::string>{});
  }
}

namespace {
constexpr uint32_t kSite = 0x80016000u;
constexpr uint32_t kAddiu = 0x24420001u;  // addiu v0, v0, 1
constexpr uint32_t kLw = 0x8C430010u;     // lw v1, 16(v0)
// Makes two register changes with different fates: the addition to v0 must survive, while the
// write to r0 must not.
void on_site(CPUState* cpu, uint32_t) {
  calls().push_back("site as " + running());
  cpu->gpr[2] += 100;
  cpu->gpr[0] = 7;  // r0 is put back to 0 after the hook
}
// Adds a multiple of four, so the low bits survive and the new address is accepted: 0x80020010
// becomes 0x80020110.
uint32_t redirect(const CPUState*, uint32_t, uint32_t, uint32_t ea) { return ea + 0x100; }
// Changes the low bits, which makes the address unfit for a word load, so the result must be
// discarded.
uint32_t misalign(const CPUState*, uint32_t, uint32_t, uint32_t ea) { return ea + 2; }
// Looks a counter up by name in a snapshot. A name that is not listed reads as 0, so a counter
// that first shows up later still gives a correct difference.
uint64_t counter(const char* name) {
  const char* names[128];
  uint64_t values[128];
  const int n = psx_mod_counters_snapshot(names, values, nullptr, 128, nullptr);
  // Bounded by the array size as well as by n, so a larger returned count cannot lead to a read
  // past the arrays.
  for (int i = 0; i < n && i < 128; ++i)
    if (std::string(names[i]) == name) return values[i];
  return 0;
}
}  // namespace

// A hook needs its address, its instruction word and the same word in guest memory to match. The
// range queries look only at the registered rows.
TEST_F(Hooks, InstructionHooksFireOnlyWhileTheirWordIsInMemory) {
  ASSERT_TRUE(mod_register_instruction_plugin("one", kSite, kAddiu, on_site));
  plan({"one"});
  activate();
  psx_write_word(kSite, kAddiu);
  cpu_.gpr[2] = 5;
  psx_mod_instruction(&cpu_, 0xA0016000u, kAddiu);  // the KSEG1 view meets the row
  EXPECT_EQ(calls(), std::vector<std::string>{"site as one"});
  EXPECT_EQ(cpu_.gpr[2], 105u);
  EXPECT_EQ(cpu_.gpr[0], 0u);
  // Another overlay was loaded over the site: the hook stays quiet.
  psx_write_word(kSite, 0x00000000u);
  calls().clear();
  // The caller still passes kAddiu, so the changed word in memory is the only reason for the hook
  // to stay quiet.
  psx_mod_instruction(&cpu_, kSite, kAddiu);
  EXPECT_TRUE(calls().empty());
  // Still 1 although memory now holds another word: the query answers for the row, not for what is
  // loaded at the moment.
  EXPECT_EQ(psx_mod_instruction_range_has_hook(kSite, kSite + 4), 1);
  EXPECT_EQ(psx_mod_instruction_range_has_hook(kSite + 4, kSite + 64), 0);
  EXPECT_EQ(psx_mod_instruction_range_has_hook(kSite + 4, kSite), 1);  // the safe answer
  // Names the row by address, word and callback. A row on the handled list no longer counts as
  // unhandled, while an empty list leaves it reported.
  const PsxModHandledHook handled = {kSite, kAddiu, on_site};
  EXPECT_EQ(psx_mod_instruction_range_has_unhandled_hook(kSite, kSite + 4, &handled, 1), 0);
  EXPECT_EQ(psx_mod_instruction_range_has_unhandled_hook(kSite, kSite + 4, nullptr, 0), 1);
}

TEST_F(Hooks, MemoryAddressHooksKeepTheLowBits) {
  struct Case {
    const char* what;
    ModMemoryAddressHook hook;
    uint32_t effective;
    uint64_t bad;
  };
  // A result with changed low bits is dropped: the access keeps 0x80020010 and the counter goes up
  // by one.
  const Case cases[] = {{"aligned", redirect, 0x80020110u, 0}, {"moved by two", misalign, 0x80020010u, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_TRUE(mod_register_memory_address_plugin("one", kSite, kLw, c.hook));
    plan({"one"});
    activate();
    psx_write_word(kSite, kLw);
    // Only the difference is checked, so counts left by earlier cases or tests do not matter.
    const uint64_t before = counter("mod.memory_address.bad_alignment");
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kSite, kLw, 0x80020010u), c.effective);
    EXPECT_EQ(counter("mod.memory_address.bad_alignment") - before, c.bad);
    // Another instruction word at the site: no hook.
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kSite, kAddiu, 0x80020010u), 0x80020010u);
  }
}

namespace {
// Changes a register and pc before it throws, so the test can tell a real restore from state that
// was never touched.
void entry_throws(CPUState* cpu, uint32_t) {
  calls().push_back("throw as " + running());
  cpu->gpr[4] = 0xDEAD;
  cpu->pc = 0;
  throw std::runtime_error("bad table");
}
void pc_mover(CPUState* cpu, uint32_t) { cpu->pc += 8; }
}  // namespace

// A failure costs only the plugin that caused it: the walk goes on to "good", and the guest sees
// none of the half-done changes.
TEST_F(Hooks, AThrowingHookIsCaughtItsCpuStateRestoredAndItsPluginDisabled) {
  ASSERT_TRUE(mod_register_function_entry_plugin("bad", kFn, entry_throws));
  ASSERT_TRUE(mod_register_function_filter_plugin("good", kFn, filter_no));
  plan({"bad", "good"});
  activate();
  cpu_.gpr[4] = 44;
  testing::internal::CaptureStderr();
  // 0 because filter_no, the remaining row, lets the function run. The failed hook does not count
  // as having ended it.
  EXPECT_EQ(psx_mod_function_entry(&cpu_, kFn), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrun: plugin bad disabled: its function-entry hook failed: bad table"), std::string::npos)
      << err;
  EXPECT_EQ(calls(), (std::vector<std::string>{"throw as bad", "filter no as good"}));
  EXPECT_EQ(cpu_.gpr[4], 44u);
  EXPECT_EQ(cpu_.pc, kPc);
  EXPECT_EQ(running(), "-");
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
  // Index 0 is "bad", the first name in the plan.
  EXPECT_TRUE(mod_plugin_disabled(&plugin(0)));
  // Disabled for the rest of the session; the next activation brings it back.
  calls().clear();
  psx_mod_function_entry(&cpu_, kFn);
  EXPECT_EQ(calls(), std::vector<std::string>{"filter no as good"});
  activate();
  EXPECT_FALSE(mod_plugin_disabled(&plugin(0)));
}

TEST_F(Hooks, AnInstructionHookThatMovesThePcStopsNamingItsPlugin) {
  // The child process starts the test binary anew and runs only this test, which avoids forking a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(mod_register_instruction_plugin("jumper", kSite, kAddiu, pc_mover));
  plan({"jumper"});
  activate();
  psx_write_word(kSite, kAddiu);
  CrashDir dir;
  // The statement runs in the child, so neither the directory change nor the exit reaches this
  // process. The expected text is matched against the child's stderr.
  EXPECT_EXIT(
      {
        dir.enter();
        psx_mod_instruction(&cpu_, kSite, kAddiu);
      },
      testing::ExitedWithCode(1), "tavrun: plugin jumper changed the PC in its instruction hook at 0x80016000");
}

namespace {
// Tries everything that could leak into the game: finishing the function, a store to memory and a
// register write. The test expects none of them to take effect.
void observe(CPUState* cpu, uint32_t) {
  calls().push_back(std::string("observe as ") + running() + (psx_mod_host_output_scope() ? " in scope" : "") +
                    (psx_mod_finish_function(cpu) ? " finished" : ""));
  cpu->write_word(0x80030000u, 0x12345678u);
  cpu->gpr[2] = 99;
  // Reads the upper half of the little-endian word. It gives 0xABCD, logged as 43981, while the
  // dropped store is not visible; a store that landed would give 0x1234, or 4660.
  calls().push_back("peek " + std::to_string(cpu->read_half(0x80030002u)));
}
// Registered by a plugin without the host output flag, so its text must not show up in the log.
void ordinary(CPUState*, uint32_t) { calls().push_back("ordinary"); }
}  // namespace

TEST_F(Hooks, OwnViewNetplayRunsHostOutputHooksOnAPrivateCopy) {
  ASSERT_TRUE(mod_register_function_entry_plugin("host", kFn, observe));
  ASSERT_TRUE(mod_register_function_entry_plugin("plain", kFn, ordinary));
  plan({"host", "plain"});
  // Set after plan() has made the plugin and before activate().
  plugin(0).netplay_host_output = true;
  activate();
  state().netplay_own_view = true;  // no local-view render pass runs
  psx_write_word(0x80030000u, 0xABCD0001u);
  cpu_.gpr[2] = 5;
  EXPECT_EQ(psx_mod_function_entry(&cpu_, kFn), 0);
  // The missing " finished" shows that the hook's finish request was refused, and the missing
  // "ordinary" that the second plugin was passed over.
  EXPECT_EQ(calls(), (std::vector<std::string>{"observe as host in scope", "peek 43981"}));
  EXPECT_EQ(psx_read_word(0x80030000u), 0xABCD0001u);  // the store was dropped
  EXPECT_EQ(cpu_.gpr[2], 5u);
  EXPECT_EQ(cpu_.pc, kPc);
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
  // Guest functions and instruction hooks keep quiet outside the local view.
  EXPECT_EQ(psx_mod_instruction_range_has_hook(kSite, kSite + 4), 0);
}

namespace {
// Shared by both plugins, so the name from running() is what tells the calls apart.
void vblank_a() { calls().push_back("vblank " + running()); }
// n counts stereo frames, so there are 2 * n samples to change.
void pcm_add(int16_t* f, uint32_t n) {
  for (uint32_t i = 0; i < 2 * n; ++i) f[i] = static_cast<int16_t>(f[i] + 1);
}
void pcm_double(int16_t* f, uint32_t n) {
  for (uint32_t i = 0; i < 2 * n; ++i) f[i] = static_cast<int16_t>(f[i] * 2);
}
}  // namespace

// The plan lists "b" before "a". The PCM callbacks are registered the other way round, so the
// mixed samples show that the plan decides and not the registration.
TEST_F(Hooks, VblankAndPcmCallbacksRunInPlanOrder) {
  ASSERT_TRUE(mod_register_vblank_plugin("b", vblank_a));
  ASSERT_TRUE(mod_register_vblank_plugin("a", vblank_a));
  ASSERT_TRUE(mod_register_pcm_plugin("a", pcm_double));
  ASSERT_TRUE(mod_register_pcm_plugin("b", pcm_add));
  plan({"b", "a"});
  activate();
  const uint64_t before = mod_runtime_vblanks();
  mod_runtime_on_vblank();
  EXPECT_EQ(calls(), (std::vector<std::string>{"vblank b", "vblank a"}));
  // "a" mixes after "b" and hears it: (x + 1) * 2 in each lane.
  int16_t frames[4] = {1, -3, 100, 0};
  mix_plugin_pcm(frames, 2);
  // 1 becomes (1 + 1) * 2 = 4. Doubling first would give 1 * 2 + 1 = 3, so these values depend on
  // the order.
  EXPECT_EQ(frames[0], 4);
  EXPECT_EQ(frames[1], -4);
  EXPECT_EQ(frames[2], 202);
  EXPECT_EQ(frames[3], 2);
  // Own-view netplay silences the callbacks, but the vblank itself is still counted, hence the
  // difference of 2 at the end.
  state().netplay_own_view = true;
  calls().clear();
  mod_runtime_on_vblank();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(mod_runtime_vblanks() - before, 2u);
}

namespace {
// Compares the current CPU by pointer, so it notices if the outer call's state is still installed.
void inner_entry(CPUState* cpu, uint32_t) {
  calls().push_back("inner as " + running() + (state().current_cpu == cpu ? " on its cpu" : ""));
  calls().push_back(psx_mod_function_entry_active() ? "entry active" : "entry idle");
}
// A guest function that runs guest code which reaches another hook.
void outer_function(CPUState* cpu, uint32_t) {
  calls().push_back("outer as " + running());
  // A copy has its own address, which lets the inner hook and the outer function each check for
  // their own CPU state.
  CPUState nested = *cpu;
  psx_mod_function_entry(&nested, kFn);
  calls().push_back("outer again as " + running() + (state().current_cpu == cpu ? " on its cpu" : ""));
}
}  // namespace

// Each hook call saves the current plugin and CPU and puts them back on return, down to "no
// plugin" and a null CPU after the outermost one.
TEST_F(Hooks, ANestedHookSeesItsOwnPluginAndTheOuterOneGetsItsBack) {
  ASSERT_TRUE(mod_register_guest_function_plugin("outer", 0x8F000200u, outer_function));
  ASSERT_TRUE(mod_register_function_entry_plugin("inner", kFn, inner_entry));
  plan({"outer", "inner"});
  activate();
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000200u), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"outer as outer", "inner as inner on its cpu", "entry active",
                                               "outer again as outer on its cpu"}));
  EXPECT_EQ(running(), "-");
  EXPECT_EQ(state().current_cpu, nullptr);
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

namespace {
// Throws an int, so a handler for std::exception alone would miss it, and spoils v0 first to test
// the restore.
void function_throws(CPUState* cpu, uint32_t) {
  calls().push_back("function");
  cpu->gpr[2] = 0xBAD;
  throw 7;  // not even a std::exception
}
}  // namespace

TEST_F(Hooks, AFailedGuestFunctionStillReturnsToItsCaller) {
  ASSERT_TRUE(mod_register_guest_function_plugin("bad", 0x8F000300u, function_throws));
  plan({"bad"});
  activate();
  cpu_.gpr[2] = 2;
  testing::internal::CaptureStderr();
  // Reported as handled even though it failed, and pc goes to the return address, so the guest
  // goes on in the caller.
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000300u), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrun: plugin bad disabled: its guest function failed: an unknown exception"),
            std::string::npos)
      << err;
  EXPECT_EQ(cpu_.pc, kRa);
  EXPECT_EQ(cpu_.gpr[2], 2u);
  // Disabled: the caller still gets control back, the function does not run.
  cpu_.pc = kPc;
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000300u), 1);
  EXPECT_EQ(cpu_.pc, kRa);
  // A single entry after two dispatches: the second one returned to the caller without running the
  // function.
  EXPECT_EQ(calls(), std::vector<std::string>{"function"});
}
