// Plugin activation at session start: the resets, the arming of function
// overrides, the activation callbacks in plan order and the hook tables.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/launch_timing.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_immediates.h"
#include "psx_mods.h"
#include "plugin_fixture.h"

using namespace TavrunV4;
using plugfix::calls;
using plugfix::running;

namespace {

int s_provider(uint32_t* request) {
  *request = 0;
  return 0;
}
int s_override(CPUState*) { return 1; }
int s_replacement(CPUState*) { return 1; }

void reset_a() { calls().push_back("reset a"); }
void reset_idle() { calls().push_back("reset idle"); }
void activate_a() {
  calls().push_back("activate a as " + running() + (func_override_count() == 1 ? " armed" : " unarmed"));
  // Only now may a plugin install a disc request provider.
  calls().push_back(psx_mod_set_disc_request_provider(s_provider) ? "provider taken" : "provider refused");
}
void activate_b() { calls().push_back("activate b as " + running()); }
void entry_a(CPUState*, uint32_t) { calls().push_back("entry a"); }
void entry_b(CPUState*, uint32_t) { calls().push_back("entry b"); }
void entry_low(CPUState*, uint32_t) { calls().push_back("entry low"); }

// The launch-timing records written since `since` records were written.
std::vector<HostLaunchTimingRecord> timing_since(uint64_t since) {
  uint64_t total = 0;
  host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
  std::vector<HostLaunchTimingRecord> rows(kHostLaunchTimingCapacity);
  const uint32_t n = host_launch_timing_snapshot(rows.data(), kHostLaunchTimingCapacity, &total, nullptr);
  rows.resize(n);
  std::vector<HostLaunchTimingRecord> out;
  for (const HostLaunchTimingRecord& r : rows)
    if (r.seq > since) out.push_back(r);
  return out;
}

uint64_t timing_total() {
  uint64_t total = 0;
  host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
  return total;
}

class Activation : public plugfix::PluginPlan {};

}  // namespace

TEST_F(Activation, ResetsArmingAndCallbacksRunInOrder) {
  ASSERT_TRUE(mod_register_session_reset_plugin("a", reset_a));
  ASSERT_TRUE(mod_register_session_reset_plugin("idle", reset_idle));  // registered, not in the plan
  ASSERT_TRUE(mod_register_activation_plugin("a", activate_a));
  ASSERT_TRUE(mod_register_activation_plugin("b", activate_b));
  ASSERT_EQ(psx_mod_register_function_override("a:draw", 0x80012000u, s_override, nullptr, 0, 0), 1);
  plan({"b", "a"});
  // What an earlier session left behind goes.
  ASSERT_EQ(psx_mod_set_function_replacement(0x80013000u, s_replacement), 1);
  state().disc_request_provider = s_provider;
  const uint64_t before = timing_total();
  EXPECT_EQ(activate(), "");
  EXPECT_EQ(calls(), (std::vector<std::string>{"reset a", "reset idle", "activate b as b",
                                               "activate a as a armed", "provider taken"}));
  EXPECT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_TRUE(function_override_plugins().at(0).armed);
  EXPECT_EQ(running(), "-");
  EXPECT_FALSE(state().activating);
  // The replacement of the earlier session is gone: the guest runs.
  CPUState cpu{};
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80013000u), 0);
  // The window for activation-only calls is closed again.
  EXPECT_EQ(psx_mod_set_disc_request_provider(s_provider), 0);

  const std::vector<HostLaunchTimingRecord> rows = timing_since(before);
  ASSERT_EQ(rows.size(), 3u);  // two callbacks, then the whole activation closes
  EXPECT_EQ(rows[0].stage, kHostLaunchPluginCallback);
  EXPECT_STREQ(rows[0].package, "pkg");
  EXPECT_STREQ(rows[0].feature, "f-b");
  EXPECT_STREQ(rows[1].feature, "f-a");
  EXPECT_EQ(rows[1].ok, 1u);
  EXPECT_EQ(rows[2].stage, kHostLaunchPluginActivation);
  EXPECT_EQ(rows[2].ok, 1u);
}

TEST_F(Activation, AnArmingFailureStopsBeforeAnyCallback) {
  struct Case {
    const char* what;
    bool own_view;
    bool second_at_same_address;
    const char* error;
  };
  const Case cases[] = {
      {"own view", true, false, "Cannot arm function override a:draw (registration error 2)"},
      {"address taken", false, true, "Cannot arm function override a:again (registration error 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_TRUE(mod_register_activation_plugin("a", activate_a));
    ASSERT_TRUE(mod_register_function_entry_plugin("a", 0x80014000u, entry_a));
    ASSERT_EQ(psx_mod_register_function_override("a:draw", 0x80012000u, s_override, nullptr, 0, 0), 1);
    // The same physical function through KSEG1 under another name.
    if (c.second_at_same_address) {
      ASSERT_EQ(psx_mod_register_function_override("a:again", 0xA0012000u, s_override, nullptr, 0, 0), 1);
    }
    plan({"a"});
    state().netplay_own_view = c.own_view;
    const uint64_t before = timing_total();
    activate();
    ASSERT_NE(mod_runtime_activation_error(), nullptr);
    EXPECT_STREQ(mod_runtime_activation_error(), c.error);
    EXPECT_EQ(state().error, c.error);
    EXPECT_FALSE(state().plan.ok);
    EXPECT_TRUE(calls().empty());
    for (const FunctionOverridePlugin& r : function_override_plugins()) EXPECT_FALSE(r.armed) << r.name;
    EXPECT_EQ(func_override_count(), 0);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    const std::vector<HostLaunchTimingRecord> rows = timing_since(before);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].stage, kHostLaunchPluginActivation);
    EXPECT_EQ(rows[0].ok, 0u);
  }
}

TEST_F(Activation, EntryTablesAreSortedMaskedAndInPlanOrder) {
  // Plugin "a" hooks through KSEG1, "b" through KSEG0, "low" a lower
  // address: the rows meet under the masked key, in plan order.
  ASSERT_TRUE(mod_register_function_entry_plugin("a", 0xA0015000u, entry_a));
  ASSERT_TRUE(mod_register_function_entry_plugin("b", 0x80015000u, entry_b));
  ASSERT_TRUE(mod_register_function_entry_plugin("low", 0x00014000u, entry_low));
  plan({"b", "low", "a"});
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);  // a second activation rebuilds, never appends
    activate();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
    calls().clear();
    CPUState cpu{};
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x00015000u), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"entry b", "entry a"}));
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80014000u), 1);
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80014004u), 0);
  }
}

TEST_F(Activation, NoPlanOrNoHooksLeavesEveryCountZero) {
  ASSERT_TRUE(mod_register_session_reset_plugin("a", reset_a));
  ASSERT_TRUE(mod_register_activation_plugin("a", activate_a));
  ASSERT_TRUE(mod_register_function_entry_plugin("hooked", 0x80015000u, entry_a));
  struct Case {
    const char* what;
    std::vector<std::string> plugins;
    bool ok;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"plan without hooks", {"a"}, true, {"reset a", "activate a as a unarmed", "provider taken"}},
      {"failed plan", {"a", "hooked"}, false, {"reset a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls().clear();
    plan(c.plugins);
    state().plan.ok = c.ok;
    activate();
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(g_psx_mod_guest_functions, 0);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
    EXPECT_TRUE(plugin_tables().pcm_hooks.empty());
  }
}

namespace {
void activate_throws() {
  calls().push_back("throw");
  throw std::runtime_error("no bank");
}
}  // namespace

TEST_F(Activation, AThrowingActivationDisablesOnlyThatPlugin) {
  ASSERT_TRUE(mod_register_activation_plugin("bad", activate_throws));
  ASSERT_TRUE(mod_register_function_entry_plugin("bad", 0x80015000u, entry_a));
  ASSERT_TRUE(mod_register_activation_plugin("b", activate_b));
  ASSERT_TRUE(mod_register_function_entry_plugin("b", 0x80016000u, entry_b));
  plan({"bad", "b"});
  const std::string err = activate();
  EXPECT_NE(err.find("tavrun: plugin bad disabled: its activation failed: no bank"), std::string::npos) << err;
  EXPECT_EQ(calls(), (std::vector<std::string>{"throw", "activate b as b"}));
  EXPECT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_EQ(running(), "-");
  // The failed plugin contributes no hook; the other one does.
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x80015000u), 0);
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x80016000u), 1);
}

// A variant a plugin chooses while it activates reaches the word the core's
// interpreter executes (through the hook table activation installs); after
// activation the choice stands and no more can be made, and the next
// session starts from variant 0 again.
void activate_wide() {
  calls().push_back(psx_mod_set_immediate_selector(3, 2) ? "variant taken" : "variant refused");
}

TEST_F(Activation, AVariantChosenWhileActivatingPatchesTheExecutedWord) {
  // ADDIU a0, zero, 0x0140 at 0x80012340, with 0x01C0 and 0x0200 offered.
  RodAreImmediateSite site{};
  site.address = 0x80012340u;
  site.expected = 0x24040140u;
  site.group = 3;
  site.value_count = 2;
  site.values[0] = 0x01C0;
  site.values[1] = 0x0200;
  ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
  ASSERT_TRUE(mod_register_activation_plugin("wide", activate_wide));
  plan({"wide"});
  EXPECT_EQ(activate(), "");
  EXPECT_EQ(calls(), (std::vector<std::string>{"variant taken"}));
  EXPECT_EQ(psx_mod_immediate_select(3), 2u);
  EXPECT_EQ(psx_mod_immediate_patch(0xA0012340u, 0x24040140u), 0x24040200u);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340u, 0x24050140u), 0x24050140u);  // another word there
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 1), 0);
  plan(std::vector<std::string>{});
  EXPECT_EQ(activate(), "");
  EXPECT_EQ(psx_mod_immediate_select(3), 0u);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340u, 0x24040140u), 0x24040140u);
  psx_mod_immediate_set_sites(nullptr, 0);
}
