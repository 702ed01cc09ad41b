// The environment switches: one rule for on and off, defaults for unset and
// empty values, and a name for every switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "config/env_switches.h"

namespace {

// Pins how the switches and host variables are looked up by changing the process environment and
// asking again. Text is judged by one on/off rule, and the flag and choice lookups apply that rule
// after dealing with unset and empty variables. The tests share the one environment of the
// process, so each restores or removes what it set. Lookups go through enum values, and the count
// value of either enum is tried as an index past the end.
TEST(EnvSwitches, OneRuleForOnAndOff) {
  // The results fit a look at the first character alone: '0' or nothing is off, the rest is on. So
  // "0x1" is off though it is not zero as a number, and " 0" is on because it starts with a blank.
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"yes", 1}, {"2", 1}, {" 0", 1}, {"0", 0}, {"00", 0}, {"0x1", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(psx_env_on(c.value), c.on) << "'" << c.value << "'";
  EXPECT_EQ(psx_env_on(nullptr), 0);
}

TEST(EnvSwitches, UnsetAndEmptyTakeTheDefault) {
  // The variable's name comes from the table, so this test holds whatever the name is;
  // SwitchesReadThroughTheTable checks the spelling.
  const char* name = psx_env_name(PSX_ENV_POST_LOAD_PROBE);
  unsetenv(name);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 0), 0);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 1), 1);
  // An empty value must act like an unset one and give back the default 1, although the plain
  // on/off rule calls "" off.
  setenv(name, "", 1);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 1), 1);
  // Each written value is paired with the opposite default, so a lookup that just returned the
  // default would fail.
  setenv(name, "0", 1);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 1), 0);
  setenv(name, "1", 1);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 0), 1);
  EXPECT_STREQ(psx_env_value(PSX_ENV_POST_LOAD_PROBE), "1");
  unsetenv(name);
  EXPECT_EQ(psx_env_value(PSX_ENV_POST_LOAD_PROBE), nullptr);
}

TEST(EnvSwitches, EverySwitchHasItsOwnName) {
  std::set<std::string> names;
  for (int i = 0; i < PSX_ENV_COUNT; ++i) {
    const std::string n = psx_env_name(static_cast<PsxEnvSwitch>(i));
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_TRUE(n.rfind("PSX_", 0) == 0 || n.rfind("TAVRUN_", 0) == 0) << n;
    // insert reports false when the name is already there, so two switches sharing one variable
    // fail here.
    EXPECT_TRUE(names.insert(n).second) << n;
  }
  EXPECT_STREQ(psx_env_name(PSX_ENV_COUNT), "");
}

// The switches that modules used to read by name, now through the table:
// each is found by the variable the user sets (written out by hand here),
// and the one rule decides every flag and override among them.
TEST(EnvSwitches, SwitchesReadThroughTheTable) {
  const struct {
    PsxEnvSwitch which;
    const char* name;
  } table[] = {
      {PSX_ENV_WS_FORCE_2D, "PSX_WS_FORCE_2D"},
      {PSX_ENV_OVERLAY_UNIT_DEFER, "PSX_OVERLAY_UNIT_DEFER"},
      {PSX_ENV_OVERLAY_UNIT_IRQ_DEFER, "PSX_OVERLAY_UNIT_IRQ_DEFER"},
      {PSX_ENV_OVERLAY_FP_LOG, "PSX_OVERLAY_FP_LOG"},
      {PSX_ENV_OVERLAY_CACHE_INVENTORY, "PSX_OVERLAY_CACHE_INVENTORY"},
      {PSX_ENV_OVERLAY_NATIVE_OFF, "PSX_OVERLAY_NATIVE_OFF"},
      {PSX_ENV_OVERLAY_IRQ_SUPPRESS, "PSX_OVERLAY_IRQ_SUPPRESS"},
      {PSX_ENV_OVERLAY_IRQ_RATELIMIT, "PSX_OVERLAY_IRQ_RATELIMIT"},
      {PSX_ENV_OVERLAY_IRQ_BUDGET, "PSX_OVERLAY_IRQ_BUDGET"},
      {PSX_ENV_OVERLAY_IRQ_NO_CDROM, "PSX_OVERLAY_IRQ_NO_CDROM"},
      {PSX_ENV_OVERLAY_IRQ_DEFER_CDROM, "PSX_OVERLAY_IRQ_DEFER_CDROM"},
      {PSX_ENV_OVERLAY_IRQ_POST_PUMP, "PSX_OVERLAY_IRQ_POST_PUMP"},
      {PSX_ENV_OVERLAY_DIFF, "PSX_OVERLAY_DIFF"},
      {PSX_ENV_OVERLAY_DIFF_ADDR, "PSX_OVERLAY_DIFF_ADDR"},
      {PSX_ENV_NATIVE_BLOCK, "PSX_NATIVE_BLOCK"},
      {PSX_ENV_OVERLAY_BACKEND, "PSX_OVERLAY_BACKEND"},
      {PSX_ENV_OVERLAY_CAPTURES, "PSX_OVERLAY_CAPTURES"},
      {PSX_ENV_OVERLAY_CAPTURE_ROOT, "PSX_OVERLAY_CAPTURE_ROOT"},
      {PSX_ENV_OVERLAY_ALLOW_STALE_TOOLCHAIN, "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN"},
      {PSX_ENV_OVERLAY_AUTOCOMPILE_CMD, "PSX_OVERLAY_AUTOCOMPILE_CMD"},
      {PSX_ENV_OVERLAY_AUTOCOMPILE_OFF, "PSX_OVERLAY_AUTOCOMPILE_OFF"},
      {PSX_ENV_OVERLAY_AUTOCOMPILE_CWD, "PSX_OVERLAY_AUTOCOMPILE_CWD"},
      {PSX_ENV_OVERLAY_IMAGE_WARM, "PSX_OVERLAY_IMAGE_WARM"},
      {PSX_ENV_DEBUG_SERVER, "PSX_DEBUG_SERVER"},
      {PSX_ENV_DEBUG_FMV_QUIET, "PSX_DEBUG_FMV_QUIET"},
      {PSX_ENV_DEBUG_TOKEN_FILE, "PSX_DEBUG_TOKEN_FILE"},
      {PSX_ENV_DEBUG_INITIAL_PAD_TYPE, "PSX_DEBUG_INITIAL_PAD_TYPE"},
      {PSX_ENV_RECORD_FRAME, "PSX_RECORD_FRAME"},
      {PSX_ENV_READ_WATCH, "PSX_READ_WATCH"},
      {PSX_ENV_INTRO_PROBE, "PSX_INTRO_PROBE"},
      {PSX_ENV_PC_PROBE, "PSX_PC_PROBE"},
      {PSX_ENV_CYC_WATCH, "PSX_CYC_WATCH"},
      {PSX_ENV_CYC_WATCH_N, "PSX_CYC_WATCH_N"},
      {PSX_ENV_FN_FILTER, "PSX_FN_FILTER"},
      {PSX_ENV_FNTRACE_ARM, "PSX_FNTRACE_ARM"},
      {PSX_ENV_FNTRACE_ALL, "PSX_FNTRACE_ALL"},
      {PSX_ENV_WTRACE_BOOT_RANGES, "PSX_WTRACE_BOOT_RANGES"},
      {PSX_ENV_DEVTRACE, "PSX_DEVTRACE"},
      {PSX_ENV_PARITY_TRACE, "PSX_PARITY_TRACE"},
      {PSX_ENV_PARITY_TCB, "PSX_PARITY_TCB"},
      {PSX_ENV_PARITY_TRIGGER, "PSX_PARITY_TRIGGER"},
      {PSX_ENV_PARITY_WATCH, "PSX_PARITY_WATCH"},
      {PSX_ENV_DISPLAY_RING, "PSX_DISPLAY_RING"},
      {PSX_ENV_PRESENT_IMAGE_RING, "PSX_PRESENT_IMAGE_RING"},
      {PSX_ENV_DUMP_AT_FRAME, "PSX_DUMP_AT_FRAME"},
      {PSX_ENV_FREEZE_WATCHDOG, "PSX_FREEZE_WATCHDOG"},
      {PSX_ENV_FRAME_TRACE, "PSX_FRAME_TRACE"},
      {PSX_ENV_FRAME_TRACE_CAP, "PSX_FRAME_TRACE_CAP"},
      {PSX_ENV_GCP_PERIOD, "PSX_GCP_PERIOD"},
      {PSX_ENV_RUNTIME_PERF_DIAG, "PSX_RUNTIME_PERF_DIAG"},
      {PSX_ENV_AUDIO_SHADOW, "PSX_AUDIO_SHADOW"},
      {PSX_ENV_MENU_OVERLAY, "PSX_OVERLAY"},
  };
  // choice keeps three answers apart: -1 for unset or empty, otherwise 0 or 1 by the rule. "no" is
  // on because it does not begin with '0'.
  const struct {
    const char* value;  // null: unset
    int flag_off, flag_on, choice;
  } values[] = {
      {nullptr, 0, 1, -1}, {"", 0, 1, -1},  {"0", 0, 0, 0},     {"0x10", 0, 0, 0},
      {"1", 1, 1, 1},      {"no", 1, 1, 1}, {"0x801FE000,0x801FF000", 0, 0, 0}, {"1 ", 1, 1, 1},
  };
  for (const auto& t : table) {
    EXPECT_STREQ(psx_env_name(t.which), t.name);
    for (const auto& v : values) {
      if (v.value)
        setenv(t.name, v.value, 1);
      else
        unsetenv(t.name);
      // A std::string must not be built from a null pointer, so the unset row is spelled out for
      // the failure message.
      const std::string what = std::string(t.name) + "=" + (v.value ? v.value : "(unset)");
      if (v.value)
        EXPECT_STREQ(psx_env_value(t.which), v.value) << what;
      else
        EXPECT_EQ(psx_env_value(t.which), nullptr) << what;
      EXPECT_EQ(psx_env_flag(t.which, 0), v.flag_off) << what;
      EXPECT_EQ(psx_env_flag(t.which, 1), v.flag_on) << what;
      EXPECT_EQ(psx_env_choice(t.which), v.choice) << what;
    }
    // Clears the last value set, "1 ", so it does not reach later tests in the same process.
    unsetenv(t.name);
  }
}

// Host variables are read afresh each time: the project tools change PATH
// while the program runs.
TEST(EnvSwitches, HostVariablesAreReadAtEachUse) {
  EXPECT_STREQ(psx_host_var_name(PSX_HOSTVAR_STEAM_GAMEPAD_UI), "SteamGamepadUI");
  EXPECT_STREQ(psx_host_var_name(PSX_HOSTVAR_APPIMAGE), "APPIMAGE");
  EXPECT_STREQ(psx_host_var_name(PSX_HOSTVAR_COUNT), "");
  EXPECT_EQ(psx_host_var(PSX_HOSTVAR_COUNT), nullptr);
  const char* was = std::getenv("WAYLAND_DISPLAY");
  // Copied before the first setenv, because changing the variable may invalidate the pointer
  // getenv returned. Afterwards only whether that pointer was null is used.
  const std::string saved = was ? was : "";
  setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  EXPECT_STREQ(psx_host_var(PSX_HOSTVAR_WAYLAND_DISPLAY), "wayland-7");
  setenv("WAYLAND_DISPLAY", "wayland-8", 1);
  EXPECT_STREQ(psx_host_var(PSX_HOSTVAR_WAYLAND_DISPLAY), "wayland-8");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(psx_host_var(PSX_HOSTVAR_WAYLAND_DISPLAY), nullptr);
  // If the variable was not set at the start, the unsetenv above has already put things back.
  if (was) setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

}  // namespace
