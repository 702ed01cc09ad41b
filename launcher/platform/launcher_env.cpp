// The launcher's table of environment variables (launcher_env.h).
#include "launcher/platform/launcher_env.h"

#include <cstdlib>
#include <cstring>

namespace {

// Answers every lookup from one array indexed by the enum value, so the names must stand in the
// same order as LauncherEnv; a name out of place would read another variable. A name taken from a
// record goes through launcher_env_entry first, and the result goes to launcher_env_value.
constexpr const char* kNames[] = {
    "DAV_SCRIPT",
    "DAV_TEST_HIDDEN",
    "DAV_SMOKE_FRAMES",
    "DAV_BOOT_TIMING",
    "DAV_FORCE_USABLE_BOUNDS",
    "DAV_FORCE_SCALE",
    "KELVANE_UI_PICKER_SELFTEST",
    "KELVANE_DISC_HINT",
    "KELVANE_APPIMAGE_PATH",
    "KELVANE_NETPLAY_LAUNCH",
    "KELVANE_UI_KEYBOARD_PROFILES_DIR",
    "TAVRUN_PROJECT_ROOT",
    "TAVRUN_BUILD_DIR",
    "TAVRUN_FORCE_SETUP",
    "VELLUM_TIDE_PROJECT_ROOT",
    "VELLUM_TIDE_BUILD_DIR",
    "VELLUM_TIDE_FORCE_SETUP",
    "TAVRUN_KEYBOARD_PROFILES_DIR",
    "TAVRUN_TOOLCHAIN_DIR",
    "TAVRUN_TOOLCHAIN_READONLY",
    "TAVRUN_TOOLCHAIN_SHA256",
    "VARDEK_TOOLCHAIN_DIR",
    "VARDEK_TOOLCHAIN_CACHE",
    "VARDEK_TOOLCHAIN_MIN_VERSION",
    "VARDEK_TOOLCHAIN_SKIP_UPDATE",
    "VARDEK_DATA_HOME",
    "VARDEK_PYTHON",
    "TOOLCHAIN_DIR",
    "ZUR_TOOLCHAIN_DIR",
    "HOME",
    "PATH",
    "TMPDIR",
    "APPDATA",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "PYTHON",
    "CMAKE",
    "CMAKE_PREFIX_PATH",
    "LP_NUM_THREADS",
};
// Proves the count only; the order has to be kept by hand.
static_assert(sizeof kNames / sizeof kNames[0] == LAUNCHER_ENV_COUNT, "one name for every variable of the table");

}  // namespace

const char* launcher_env_name(LauncherEnv which) {
  return which >= 0 && which < LAUNCHER_ENV_COUNT ? kNames[which] : "";
}

const char* launcher_env_value(LauncherEnv which) {
  // The string belongs to the C runtime, and a later change to the environment may invalidate it.
  return which >= 0 && which < LAUNCHER_ENV_COUNT ? std::getenv(kNames[which]) : nullptr;
}

// Null ends as LAUNCHER_ENV_COUNT too, which launcher_env_value turns into null.
LauncherEnv launcher_env_entry(const char* name) {
  if (name)
    for (int i = 0; i < LAUNCHER_ENV_COUNT; ++i)
      if (std::strcmp(kNames[i], name) == 0) return static_cast<LauncherEnv>(i);
  return LAUNCHER_ENV_COUNT;
}
