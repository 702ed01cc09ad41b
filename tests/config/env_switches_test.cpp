// The environment switches: one rule for on and off, defaults for unset and
// empty values, and a name for every switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "config/env_switches.h"

namespace {

TEST(EnvSwitches, OneRuleForOnAndOff) {
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"yes", 1}, {"2", 1}, {" 0", 1}, {"0", 0}, {"00", 0}, {"0x1", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(psx_env_on(c.value), c.on) << "'" << c.value << "'";
  EXPECT_EQ(psx_env_on(nullptr), 0);
}

TEST(EnvSwitches, UnsetAndEmptyTakeTheDefault) {
  const char* name = psx_env_name(PSX_ENV_POST_LOAD_PROBE);
  unsetenv(name);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 0), 0);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 1), 1);
  setenv(name, "", 1);
  EXPECT_EQ(psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 1), 1);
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
    EXPECT_TRUE(n.rfind("PSX_", 0) == 0 || n.rfind("TAVRUN_", 0) == 0) << n;
    EXPECT_TRUE(names.insert(n).second) << n;
  }
  EXPECT_STREQ(psx_env_name(PSX_ENV_COUNT), "");
}

}  // namespace
