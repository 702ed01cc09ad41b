// Small services of the launcher library: start-up timing marks, the
// assets folder, the launch switches of a host that embeds the launcher,
// the game-version text and the interface's text hook.
#pragma once

#include <cstddef>

// With PSX_LAUNCHER_BOOT_TIMING (else DAV_BOOT_TIMING) set and not "0...":
// "[boot-timing] +%7.1f ms  total %7.1f ms  %s" on standard error. The
// decision is taken at the first mark.
void launcher_boot_timing_mark(const char* label);
// For tests: forget the decision and take the clock from now (null: the
// monotonic clock, in nanoseconds).
void launcher_boot_timing_reset(unsigned long long (*clock_ns)(void));

// The folder holding the launcher's pictures, fonts and theme_game.ini:
// base/assets when that folder exists, else base itself. The length
// written, 0 on failure (absent or empty base, no room).
size_t launcher_assets_dir_resolve(const char* base, char* out, size_t out_size);

// 0 no switch, 1 "--launcher", 2 "--no-launcher"/"--skip-launcher" (the
// last wins); the switches are removed from the vector; "--" ends the scan.
int kelvane_launcher_parse_cli_args(int* argc, char** argv);
int kelvane_launcher_cli_should_skip(int cli_switch, int skip_by_default);

void kelvane_launcher_set_game_version(const char* text);
const char* kelvane_launcher_get_game_version(void);

// Every user-facing text of the interface passes through here.
const char* launcher_i18n_text(const char* text);
const char* launcher_i18n_language(void);
