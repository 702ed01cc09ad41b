// Option values as plugins and the in-game menu read them, live changes and
// their roll-back, and the launcher's "disabled by" question, over a
// package of a fixture mods folder committed for real.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/netplay_hooks.h"
#include "mods/mod_options.h"
#include "mods_fixture.h"
#include "plugin_fixture.h"

using namespace TavrunV4;
using plugfix::calls;
using plugfix::running;

namespace {

int s_one_accepts = 0;
int s_two_accepts = 0;
std::string s_seen_by_two;

void activate_noop() {}
int one_changed(const char* option, const char* value) {
  calls().push_back("one " + running() + " " + option + "=" + value);
  return s_one_accepts;
}
int two_changed(const char* option, const char* value) {
  char now[16];
  // The new value is visible to the plugin while it decides.
  s_seen_by_two = psx_mod_current_option_value(option, now, sizeof now) ? now : "";
  calls().push_back("two " + running() + " " + option + "=" + value);
  return s_two_accepts;
}

const bool g_registered = mod_register_activation_plugin("opt.one", activate_noop) &&
                          mod_register_activation_plugin("opt.two", activate_noop) &&
                          mod_register_activation_plugin("opt.still", activate_noop) &&
                          psx_mod_register_option_changed_plugin("opt.one", one_changed) == 1 &&
                          psx_mod_register_option_changed_plugin("opt.two", two_changed) == 1;

// Feature "f": two plugins that hear changes, an integer "level" (default
// 3, the player chose 12), a boolean "off" and a choice "mode" disabled by
// it; feature "still" (declares vsync off): a plugin with no
// option-changed callback.
const char* kManifest =
    "format_version = 13\nid = \"opt.mod\"\nversion = \"1.0.0\"\nname = \"Opt\"\n"
    "target = [{ game_id = \"VLTD\" }]\n"
    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"still\"\nname = \"S\"\ndefault_enabled = true\nvsync = \"off\"\n"
    "[[feature]]\nid = \"later\"\nname = \"L\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 100\n"
    "default = 3\n"
    "[[option]]\nfeature = \"f\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "disabled_by = \"off\"\n"
    "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
    "[[plugin]]\nfeature = \"f\"\nid = \"opt.one\"\n"
    "[[plugin]]\nfeature = \"f\"\nid = \"opt.two\"\n"
    "[[plugin]]\nfeature = \"still\"\nid = \"opt.still\"\n";

class Options : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    ASSERT_TRUE(g_registered);
    calls().clear();
    s_one_accepts = s_two_accepts = 0;
    put_package("mods/installed", "opt.mod", "1.0.0", kManifest);
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &error);
    ok = ok && state().manager.set_feature_option("opt.mod", "f", "level", "12", &error);
    ok = ok && mod_runtime_commit({}, &error, true);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error << err;
    ASSERT_EQ(state().plan.plugins.size(), 3u);
  }
  void TearDown() override {
    reset_plugin_runtime();
    state().initialized = false;
    ModsFolder::TearDown();
  }
  // The value and result of psx_mod_option_value with a buffer of size.
  static std::pair<int, std::string> value(const char* option, uint32_t size = 32, const char* feature = "f") {
    std::vector<char> buffer(size + 1, 'x');
    const int r = psx_mod_option_value("opt.mod", feature, option, buffer.data(), size);
    return {r, size ? std::string(buffer.data()) : std::string()};
  }
};

}  // namespace

TEST_F(Options, ValuesComeFromThePlanAndFitTheBufferOrNothing) {
  struct Case {
    const char* option;
    uint32_t size;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"level", 32, 1, "12"},   // the player's choice the plan recorded
      {"mode", 32, 1, "a"},     // the default
      {"level", 3, 1, "12"},    // exactly one byte longer than the value
      {"level", 2, 0, ""},      // exactly the value's length: not cut
      {"missing", 32, 0, ""},   // no such option: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.size));
    EXPECT_EQ(value(c.option, c.size), std::make_pair(c.result, std::string(c.text)));
  }
  // Later edits of the player do not change the session's plan.
  std::string error;
  ASSERT_TRUE(state().manager.set_feature_option("opt.mod", "f", "level", "40", &error)) << error;
  EXPECT_EQ(value("level"), std::make_pair(1, std::string("12")));
  // Without a running plugin there is no current feature.
  char buffer[8] = "x";
  EXPECT_EQ(psx_mod_current_option_value("level", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(Options, FeatureQuestionsCompareIdsExactly) {
  EXPECT_EQ(psx_mod_feature_active("opt.mod", "f"), 1);
  EXPECT_EQ(psx_mod_feature_active("Opt.mod", "f"), 0);
  EXPECT_EQ(psx_mod_feature_active("opt.mod", "later"), 0);
  EXPECT_EQ(psx_mod_feature_selected("opt.mod", "f"), 1);
  EXPECT_EQ(psx_mod_feature_selected("opt.mod", "later"), 0);
  std::string error;
  ASSERT_TRUE(state().manager.set_feature_enabled("opt.mod", "later", true, &error)) << error;
  EXPECT_EQ(psx_mod_feature_selected("opt.mod", "later"), 1);  // follows the player's edits
  EXPECT_EQ(psx_mod_feature_active("opt.mod", "later"), 0);    // the plan does not
  EXPECT_EQ(psx_mod_option_live_capable("opt.mod", "f"), 1);
  EXPECT_EQ(psx_mod_option_live_capable("opt.mod", "still"), 0);
  EXPECT_EQ(psx_mod_option_live_host_only("opt.mod", "f"), 0);
  for (ModResolution::Plugin& p : state().plan.plugins)
    if (p.feature_id == "f") p.netplay_host_only = true;
  EXPECT_EQ(psx_mod_option_live_host_only("opt.mod", "f"), 1);
  EXPECT_EQ(psx_mod_option_live_host_only("opt.mod", "later"), 0);  // no plugin at all
}

TEST_F(Options, ALiveChangeStaysOnlyWhenSomePluginAcceptsIt) {
  struct Case {
    const char* what;
    int one, two;
    const char* before;  // a live value already in force, or null
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"the second plugin accepts", 0, 1, nullptr, 1, "50"},
      {"nobody accepts", 0, 0, nullptr, 0, "12"},
      {"nobody accepts an earlier live value", 0, 0, "30", 0, "30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_live_option_overrides();
    if (c.before) {
      s_one_accepts = 1;
      ASSERT_EQ(psx_mod_set_option_live("opt.mod", "f", "level", c.before), 1);
    }
    calls().clear();
    s_one_accepts = c.one;
    s_two_accepts = c.two;
    EXPECT_EQ(psx_mod_set_option_live("opt.mod", "f", "level", "50"), c.result);
    EXPECT_EQ(calls(), (std::vector<std::string>{"one opt.one level=50", "two opt.two level=50"}));
    EXPECT_EQ(s_seen_by_two, "50");
    EXPECT_EQ(value("level"), std::make_pair(1, std::string(c.after)));
    EXPECT_EQ(running(), "-");
  }
  // A feature without a callback refuses; a new plan drops live values.
  EXPECT_EQ(psx_mod_set_option_live("opt.mod", "still", "level", "1"), 0);
  s_two_accepts = 1;
  ASSERT_EQ(psx_mod_set_option_live("opt.mod", "f", "level", "77"), 1);
  std::string error;
  ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
  EXPECT_EQ(value("level"), std::make_pair(1, std::string("12")));
}

TEST_F(Options, AnOptionIsDisabledWhileItsSwitchIsTrue) {
  const ModPackage* p = state().manager.selected_package("opt.mod");
  ASSERT_NE(p, nullptr);
  const ModOption* mode = nullptr;
  for (const ModOption& o : p->options)
    if (o.id == "mode") mode = &o;
  ASSERT_NE(mode, nullptr);
  EXPECT_FALSE(option_is_disabled(*p, *mode));
  std::string error;
  ASSERT_TRUE(state().manager.set_feature_option("opt.mod", "f", "off", "true", &error)) << error;
  EXPECT_TRUE(option_is_disabled(*p, *mode));
  EXPECT_EQ(selected_value(*p, *mode), "a");
  // A switch that names no option of the package disables nothing.
  ModOption stray = *mode;
  stray.disabled_by = "nowhere";
  EXPECT_FALSE(option_is_disabled(*p, stray));
}

TEST_F(Options, AForcedVsyncIsNotedOncePerFeature) {
  const ModResolution::Plugin* one = nullptr;
  const ModResolution::Plugin* still = nullptr;
  for (const ModResolution::Plugin& p : state().plan.plugins) {
    if (p.id == "opt.one") one = &p;
    if (p.id == "opt.still") still = &p;
  }
  ASSERT_TRUE(one && still);
  testing::internal::CaptureStdout();
  for (const ModResolution::Plugin* p : {one, one, still}) {
    state().current_plugin = p;
    mod_runtime_note_vsync_forced_off();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  state().current_plugin = nullptr;
  EXPECT_EQ(out,
            "tavrun: mod opt.mod/" + one->feature_id +
                " forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; the launcher can "
                "show that only from now on, not before the first session\n");
  // The feature that declares it is recorded without a warning.
  EXPECT_EQ(vsync_forced_features(), (std::set<std::string>{"opt.mod/f", "opt.mod/still"}));
}

TEST_F(Options, DuringNetplayOnlyHostOnlyFeaturesChangeLive) {
  static const PsxNetplayHooks kSession = {[] { return 1; }, nullptr, nullptr, nullptr};
  psx_set_netplay_hooks(&kSession);
  s_one_accepts = 1;
  const int result = psx_mod_set_option_live("opt.mod", "f", "level", "50");
  psx_set_netplay_hooks(nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(value("level"), std::make_pair(1, std::string("12")));
}

namespace {
void entry_noop(CPUState*, uint32_t) {}
int override_noop(CPUState*) { return 1; }
}  // namespace

// The hook tables and armed overrides point into the plan they were built
// from: a new commit empties them before the old plan goes, and the next
// session start builds them again.
TEST_F(Options, ANewCommitEmptiesTheTablesOfTheOldPlan) {
  ASSERT_TRUE(mod_register_function_entry_plugin("opt.one", 0x80018000u, entry_noop));
  ASSERT_EQ(psx_mod_register_function_override("opt.two:fn", 0x80018100u, override_noop, nullptr, 0, 0), 1);
  testing::internal::CaptureStdout();
  mod_runtime_activate_plugins();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x80018000u), 1);
  EXPECT_EQ(func_override_count(), 1);
  std::string error;
  ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x80018000u), 0);
  EXPECT_EQ(func_override_count(), 0);
  testing::internal::CaptureStdout();
  mod_runtime_activate_plugins();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x80018000u), 1);
  function_override_plugins().clear();
}
