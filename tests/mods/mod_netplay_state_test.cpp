// The netplay-facing mod state over plans committed from a fixture mods
// folder on the core fixture's machine: the view and input queries, the
// host-only test, the session fingerprint and clearing every mod for a
// session played without them.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "core/overrides.h"
#include "core_fixture.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_state.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "psx_cpu.h"

using namespace TavrunV4;

namespace {

// Commits generated packages named np through the real mod runtime and checks what its
// netplay-facing calls answer. A test writes a manifest with package(), start_and_commit() turns
// it into the active plan, and the test then queries the runtime or edits state() directly. Both
// state() and the plugin counters outlive a single test, so tests set or put back the fields they
// depend on. The address below is both the entry point given to the runtime and the target of the
// package's patch.
constexpr uint32_t kEntry = 0x80010000u;

// Shared by three plugin ids, so a count of 1 also shows that registered plugins outside the plan
// were not called.
int g_loads = 0;
int g_resets = 0;
void on_load() { ++g_loads; }
void on_reset() { ++g_resets; }
// Registration runs once, during static initialization, where no gtest assertion can report a
// refusal; SetUp checks the result instead. Only np.view has a reset callback, so each clear adds
// exactly one to g_resets.
const bool g_registered = psx_mod_register_savestate_plugin("np.view", on_load) == 1 &&
                          psx_mod_register_savestate_plugin("np.input", on_load) == 1 &&
                          psx_mod_register_session_reset_plugin("np.view", on_reset) == 1 &&
                          psx_mod_register_savestate_plugin("np.host", on_load) == 1;

class NetplayState : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    ASSERT_TRUE(g_registered);
    g_loads = g_resets = 0;
  }
  // Package np with feature f (a word written at the entry, guarded) and
  // the plugins given.
  void package(const std::string& plugins, int format_version = 13) {
    // A test may call this several times; the previous case's package must not remain beside the
    // new one.
    std::filesystem::remove_all(root() / "mods" / "installed");
    // Both features are enabled by default, so they enter the plan without any selection by the
    // test.
    put_package("mods/installed", "np", "1.0.0",
                "format_version = " + std::to_string(format_version) +
                    "\nid = \"np\"\nversion = \"1.0.0\"\nname = \"Np\"\n"
                    "target = [{ game_id = \"VLTD\" }]\n"
                    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                    "[[feature]]\nid = \"h\"\nname = \"H\"\ndefault_enabled = true\n"
                    "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                    "expected = \"11 22 33 44\"\nreplace = \"AA BB CC DD\"\n" +
                    plugins);
  }
  // Commit runs only if initialization succeeded. A failed assertion here returns from this helper
  // alone, and the calling test goes on.
  void start_and_commit() {
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_initialize(root() / "mods", "VLTD", kEntry, {}, &error) &&
                    mod_runtime_commit({}, &error, true);
    // Both captures have to end before the assertion can return, because gtest allows only one
    // capturer per stream at a time.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error << err;
  }
  static std::string plugin(const std::string& feature, const std::string& id, const std::string& netplay) {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nnetplay = \"" + netplay + "\"\n";
  }
};

TEST_F(NetplayState, OnlyAnOwnViewSessionSeesViewOrInputPlugins) {
  struct Case {
    const char* what;
    std::string plugins;
    bool own_view;
    bool view;
    bool input;
  };
  const std::string view = plugin("f", "np.view", "local_view");
  const std::string input = plugin("f", "np.input", "input");
  // The second and third rows commit the same plugins and differ only in the session flag, so the
  // flag alone turns both answers off.
  const Case cases[] = {
      {"local-view plugins in an own-view session", view, true, true, false},
      {"an input plugin beside them", view + input, true, true, true},
      {"the same plan outside such a session", view + input, false, false, false},
      {"no plugin at all", "", true, false, false},
  };
  for (const Case& c : cases) {
    package(c.plugins);
    start_and_commit();
    state().netplay_own_view = c.own_view;
    EXPECT_EQ(mod_runtime_netplay_view_active(), c.view) << c.what;
    EXPECT_EQ(mod_runtime_netplay_input_active(), c.input) << c.what;
  }
  // A plan that is not ok answers false too.
  state().plan.ok = false;
  EXPECT_FALSE(mod_runtime_netplay_view_active());
  // Put back by hand, since later tests use the same state().
  state().netplay_own_view = false;
}

TEST_F(NetplayState, HostOnlyFeaturesAreThoseOfHostOnlyPlugins) {
  package(plugin("f", "np.view", "local_view") + plugin("h", "np.host", "host_only"));
  start_and_commit();
  EXPECT_TRUE(mod_runtime_feature_host_only("np", "h"));
  EXPECT_FALSE(mod_runtime_feature_host_only("np", "f"));
  EXPECT_FALSE(mod_runtime_feature_host_only("np", "missing"));
  EXPECT_FALSE(mod_runtime_feature_host_only("unknown", "h"));
  // The same question was answered true above with the same plan, so the initialized flag decides
  // before the plan does.
  state().initialized = false;
  EXPECT_FALSE(mod_runtime_feature_host_only("np", "h"));
}

TEST_F(NetplayState, TheAgreedFingerprintIsOneObjectThatStartUpEmpties) {
  mod_runtime_set_session_plan_fp(std::string(64, 'a'));
  // Comparing addresses shows that the setter and both readers work on one string, with no second
  // copy to keep in step.
  EXPECT_EQ(&mod_runtime_session_plan_fp(), &session_plan_fp());
  EXPECT_EQ(session_plan_fp(), std::string(64, 'a'));
  package("");
  // Initialization and commit run together here, so this shows that the pair empties the
  // fingerprint, not which of them does it.
  start_and_commit();
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(NetplayState, AClearedPlanWritesNothingAndRunsNoPluginAfterALoad) {
  CPUState cpu{};
  coretest::boot(&cpu);
  package(plugin("f", "np.view", "local_view"));
  // A runtime never started: nothing printed, still true.
  RuntimeMods& m = state();
  // An earlier test may have left the shared state initialized.
  m.initialized = false;
  // The junk text shows that success also empties the error string.
  std::string error = "x";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(error, "");
  EXPECT_EQ(g_resets, 1);  // plugin sessions are reset in any case
  start_and_commit();
  const uint8_t stock[4] = {0x11, 0x22, 0x33, 0x44};
  // The patch is guarded by these bytes, so memory must hold them before a load can apply it.
  for (uint32_t i = 0; i < 4; ++i) psx_write_byte(kEntry + i, stock[i]);
  // Before the clear a load applies the plan and tells its plugin.
  testing::internal::CaptureStdout();
  mod_runtime_on_savestate_loaded();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_read_byte(kEntry), 0xAA);
  EXPECT_EQ(g_loads, 1);
  // Stock bytes go back so that a write made after the clear would show in the final comparison.
  for (uint32_t i = 0; i < 4; ++i) psx_write_byte(kEntry + i, stock[i]);
  // An override a package armed goes with the mods; the runtime's own stays.
  const FuncOverrideFn none = [](CPUState*) { return 0; };
  ASSERT_EQ(func_override_add("np.own", 0x00012000u, none, 0), FUNC_OVERRIDE_ADDED);
  ASSERT_EQ(func_override_add_package("np.armed", 0x00013000u, none, nullptr, 0, 0), FUNC_OVERRIDE_ADDED);
  // Taken with both overrides in place; the clear must lower it by exactly one.
  const int overrides = func_override_count();
  error = "x";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun: mods cleared for netplay (vanilla session)\n");
  EXPECT_EQ(error, "");
  EXPECT_EQ(g_resets, 2);
  ASSERT_EQ(func_override_count(), overrides - 1);
  uint32_t address = 0;
  char name[64];
  for (int i = 0; i < func_override_count(); ++i) {
    // The count alone would not tell which override went, so the remaining names are checked too.
    ASSERT_EQ(func_override_get(i, name, sizeof name, &address, nullptr), 1);
    EXPECT_STRNE(name, "np.armed");
  }
  const ModRuntimeView v = mod_runtime_view();
  // Clearing leaves an empty plan installed: the view reports a plan, but with no fingerprint and
  // no writes.
  EXPECT_TRUE(v.plan_installed);
  EXPECT_EQ(v.plan_fingerprint, "");
  EXPECT_EQ(v.plan_writes, 0u);
  EXPECT_TRUE(v.raw_write_index.empty() && v.user_overlay_index.empty());
  EXPECT_EQ(v.preview_fingerprint, "");
  EXPECT_EQ(mod_runtime_observes_dispatch(), 0);
  testing::internal::CaptureStdout();
  // Called although the runtime says it observes no dispatch: a stray call must also do nothing.
  mod_runtime_on_dispatch(kEntry);
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(psx_read_byte(kEntry + i), stock[i]);
  EXPECT_EQ(g_loads, 1);
  // A plan without mods keeps the game's states.
  std::string scope = "x";
  EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(scope, "");
}

}  // namespace
