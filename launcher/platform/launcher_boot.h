// Small services of the launcher library: start-up timing marks, the
// assets folder, the launch switches of a host that embeds the launcher,
// the game-version text, the mods' file-path options and the interface's
// text hook.
#pragma once

#include <cstddef>
#include <cstdint>

struct KelvaneLauncherCModProvider;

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

// How the Mods page offers a browse button for a text option that holds a
// file path: the dialog's title and the file-name patterns of its filter.
struct KelvaneLauncherCModTextPath {
  char title[128];
  int32_t pattern_count;  // 0..8
  char patterns[8][64];   // wildcard patterns, e.g. "*.png"
};
static_assert(sizeof(KelvaneLauncherCModTextPath) == 644, "mod text-path record layout");

// The registry of such options (at most 128), keyed by provider, package,
// feature (null or empty for a package option) and option; every id is
// non-empty (feature excepted) and below 96 bytes, the title terminated
// within its field and each counted pattern non-empty and terminated.
// Registering a descriptor adds the entry or replaces the descriptor of the
// same key (1; 0 for a refused text or a full registry); a null descriptor
// removes the key's entry (1 whether or not there was one).
int kelvane_launcher_register_mod_text_path_v1(const KelvaneLauncherCModProvider* provider, const char* package,
                                               const char* feature, const char* option,
                                               const KelvaneLauncherCModTextPath* descriptor);
// Clears the output, then copies the key's descriptor: 1 found, 0 not.
int kelvane_launcher_get_mod_text_path_v1(const KelvaneLauncherCModProvider* provider, const char* package,
                                          const char* feature, const char* option,
                                          KelvaneLauncherCModTextPath* descriptor);
// Removes every entry of the provider.
void kelvane_launcher_unregister_mod_text_paths(const KelvaneLauncherCModProvider* provider);
// Writes a browsed path into the option: through the provider's
// feature_set_option slot when a feature id is given, else its set_option
// slot. 1 when the slot exists and accepts; 0 for a path of 128 bytes or
// more (an option value's width), a null text or a missing slot.
int launcher_mod_text_path_set(const KelvaneLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* option, const char* path);

// Every user-facing text of the interface passes through here.
const char* launcher_i18n_text(const char* text);
const char* launcher_i18n_language(void);
