// The environment as the launcher reads it, all in one table as the
// runtime's PSX_ switches are in runtime/config: the launcher library's own
// switches (the names it has always answered to), the variables the game
// binding records name, and the variables of the desktop and the system it
// needs. Values are read afresh at each call: the project tools change
// some of them (PATH, the toolchain folders) while the launcher runs.
// Nothing else in launcher/ or tools/ reads the environment
// (tools/check_layers.sh keeps it so).
#pragma once

typedef enum LauncherEnv {
  // The launcher's own switches.
  LAUNCHER_ENV_DAV_SCRIPT,                     // a test script of input steps
  LAUNCHER_ENV_DAV_TEST_HIDDEN,                // with a script: keep the window hidden
  LAUNCHER_ENV_DAV_SMOKE_FRAMES,               // value: frames after which the window closes
  LAUNCHER_ENV_DAV_BOOT_TIMING,                // start-up timing marks
  LAUNCHER_ENV_DAV_FORCE_USABLE_BOUNDS,        // value: WxH of the usable desktop
  LAUNCHER_ENV_DAV_FORCE_SCALE,                // value: the display scale
  LAUNCHER_ENV_KELVANE_UI_PICKER_SELFTEST,     // value: the answer the file pickers give
  LAUNCHER_ENV_KELVANE_DISC_HINT,              // value: a disc the disc picker opens beside
  LAUNCHER_ENV_KELVANE_APPIMAGE_PATH,          // value: the AppImage the program runs from
  LAUNCHER_ENV_KELVANE_NETPLAY_LAUNCH,         // value: a match handed over by the lobby
  LAUNCHER_ENV_KELVANE_UI_KEYBOARD_PROFILES_DIR,  // value: the folder of keyboard profiles
  // The project tools.
  LAUNCHER_ENV_TAVRUN_PROJECT_ROOT,            // value: the project folder (demo binding)
  LAUNCHER_ENV_TAVRUN_BUILD_DIR,               // value: its build folder
  LAUNCHER_ENV_TAVRUN_FORCE_SETUP,             // the setup wizard even when sources exist
  LAUNCHER_ENV_VELLUM_TIDE_PROJECT_ROOT,       // the same three for the game's binding
  LAUNCHER_ENV_VELLUM_TIDE_BUILD_DIR,
  LAUNCHER_ENV_VELLUM_TIDE_FORCE_SETUP,
  LAUNCHER_ENV_TAVRUN_KEYBOARD_PROFILES_DIR,   // value: the PlayStation's keyboard profiles
  LAUNCHER_ENV_TAVRUN_TOOLCHAIN_DIR,           // value: a toolchain folder
  LAUNCHER_ENV_TAVRUN_TOOLCHAIN_READONLY,      // install no toolchain
  LAUNCHER_ENV_TAVRUN_TOOLCHAIN_SHA256,        // value: the digest a toolchain pack must have
  LAUNCHER_ENV_VARDEK_TOOLCHAIN_DIR,           // value: a toolchain folder
  LAUNCHER_ENV_VARDEK_TOOLCHAIN_CACHE,         // value: where toolchain packs are unpacked
  LAUNCHER_ENV_VARDEK_TOOLCHAIN_MIN_VERSION,   // value: the oldest toolchain taken
  LAUNCHER_ENV_VARDEK_TOOLCHAIN_SKIP_UPDATE,   // look for no newer toolchain
  LAUNCHER_ENV_VARDEK_DATA_HOME,               // value: the tools' data folder
  LAUNCHER_ENV_VARDEK_PYTHON,                  // value: the Python the project tools run
  LAUNCHER_ENV_TOOLCHAIN_DIR,                  // value: a toolchain folder (older names)
  LAUNCHER_ENV_ZUR_TOOLCHAIN_DIR,
  // The desktop and the system.
  LAUNCHER_ENV_HOME,
  LAUNCHER_ENV_PATH,
  LAUNCHER_ENV_TMPDIR,
  LAUNCHER_ENV_APPDATA,
  LAUNCHER_ENV_XDG_CONFIG_HOME,
  LAUNCHER_ENV_XDG_DATA_HOME,
  LAUNCHER_ENV_PYTHON,
  LAUNCHER_ENV_CMAKE,
  LAUNCHER_ENV_CMAKE_PREFIX_PATH,
  LAUNCHER_ENV_LP_NUM_THREADS,                 // Mesa's rasteriser threads
  LAUNCHER_ENV_COUNT
} LauncherEnv;

// The variable's name.
const char* launcher_env_name(LauncherEnv which);
// Its value now; null when unset (and for LAUNCHER_ENV_COUNT).
const char* launcher_env_value(LauncherEnv which);
// The entry of the table with that name, for the names a record carries (a
// game binding's project-root variable, a keyboard runner's folder
// variable); LAUNCHER_ENV_COUNT for a name the table lacks, whose value
// then reads as unset. Only the table's variables are ever read.
LauncherEnv launcher_env_entry(const char* name);
