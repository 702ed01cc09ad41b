// The project tools' host: regenerates the game's native sources from the
// player's own disc with the project's code-generator tool, rebuilds the
// program with the build toolchain and relaunches it, all from the launcher.
//
// It works inside a project folder (the one holding the game configuration,
// the tool's script and the generated sources), is bound to one game by a
// constant record, and fills the launcher's game record with its operations.
// Outside programs are started from argument vectors, never through a
// shell. State is process-wide; calls must not overlap (the launcher issues
// them one at a time).
#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher_ng_capi.h"

// The game's binding record: sixteen texts, of which the host reads the
// first fourteen. A null or empty field takes its default; the two help
// texts only when null. Paths are relative to the project root with "/".
struct TavrunCodegenConfig {
  const char* display_name;        // "Game"
  const char* project_root_env;    // "TAVRUN_PROJECT_ROOT"
  const char* build_dir_env;       // "TAVRUN_BUILD_DIR"
  const char* force_setup_env;     // "TAVRUN_FORCE_SETUP"
  const char* cli_script;          // "tavrun/tavrun_cli.py" (also tried when the configured one is missing)
  const char* project_marker;      // "game.toml"
  const char* game_toml;           // "game.toml"
  const char* dispatch_marker;     // "generated/VLTD_204.68_dispatch.c"
  const char* build_folder;        // see the build folder rule
  const char* cmake_target;        // required
  const char* exe_basename;        // required
  const char* help_direct_build;   // not read
  const char* help_rebuild;
  const char* help_generate_only;
  const char* reserved[2];
};

// Fills the game record's project-tools slots and texts.
void tavrun_codegen_host_apply(KelvaneLauncherCGameInfo* game, const TavrunCodegenConfig* config);
// Answers "--setup-selfcheck" (the report on standard output, then the
// process ends with 0 ready, 2 sources missing, 1 no config or no project
// root); otherwise returns.
void tavrun_codegen_host_forward_if_built(const TavrunCodegenConfig* config, int argc, char** argv);
// The self-check itself: the exit code, or -1 when "--setup-selfcheck" is
// not among the arguments after the program name.
int tavrun_codegen_host_selfcheck(const TavrunCodegenConfig* config, int argc, char** argv);
// Starts what the launcher recorded for the relaunch (the deferred rebuild
// helper, or a program) and ends the process: 0 when it started, 1 when
// nothing was recorded or it could not start.
[[noreturn]] void tavrun_codegen_host_relaunch_or_exit(const char* disc_path);
// The relaunch without the exit: the exit code the process should end with.
int tavrun_codegen_host_relaunch(const char* disc_path);
// 1 when the generated game sources or the BIOS backends are missing (0 for
// a null or incomplete config, when no project root is found, or when the
// program itself carries a translated game and BIOS).
int tavrun_codegen_host_sources_missing(const TavrunCodegenConfig* config);
// Whether this program was built with a translated game and BIOS (the
// demo's come from this tree's own build): then setup never asks for
// generated sources before the first play; Generate stays offered.
void tavrun_codegen_host_set_program_translated(int translated);

// The game-record slots, for the launcher model and for tests.
int host_prepare_generate(const char* disc, char* output, int output_size, char* error, int error_size,
                          KelvaneProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* output, int output_size, char* error, int error_size,
                      KelvaneProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* output, int output_size, char* error, int error_size,
                      KelvaneProgressFn progress, void* user);
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* error, int error_size,
                                        KelvaneProgressFn progress, void* user);
int host_toolchain_is_ready(void);
int host_toolchain_update_available(char* local, int local_size, char* remote, int remote_size);
const char* host_toolchain_repair_note(void);
int host_persist_setup(void* context, const char* disc, const char* bios);
int host_persist_setup_discs(void* context, const char* const* discs, int count, const char* bios);

// How the host reaches the network for the toolchain. This build has no
// fetch of its own (nothing is downloaded unless a fetch is installed):
// kind 0 asks the release service for its latest release (the JSON body
// into dest), kind 2 downloads the release's pack into dest. The result is
// 0 on success, else a curl-style exit code (23: dest could not be
// written). pinned_sha256 gives the SHA-256 (64 hexadecimal digits) the
// downloaded pack must have; a pack with no known digest is never
// unpacked.
struct TavrunToolchainFetch {
  int (*fetch)(void* user, int kind, const char* url, const char* dest);
  const char* (*pinned_sha256)(void* user, const char* url);
  void* user;
};
// Null puts the default back.
void tavrun_codegen_host_set_toolchain_fetch(const TavrunToolchainFetch* fetch);

// The generator runs under a limit of inactivity: when it prints nothing
// for this long it is stopped (with everything it started). The clock is
// injectable for tests (null: the monotonic clock, in milliseconds).
void tavrun_codegen_host_set_generate_idle_limit_ms(int64_t limit_ms);
void tavrun_codegen_host_set_clock(uint64_t (*now_ms)(void));
// The calendar clock (seconds since the epoch) that stamps a completed
// Generate and ages the stamp; null: the system's. For tests.
void tavrun_codegen_host_set_wall_clock(int64_t (*now_s)(void));

// The process id written into the deferred rebuild helper (the process the
// helper waits for); 0 puts the host's own back. For tests.
void tavrun_codegen_host_set_parent_pid_for_helper(int pid);

// The host's paths after apply, for diagnostics and tests.
struct TavrunCodegenHostPaths {
  std::string project_root, cli_path, game_toml, build_dir, exe_path, helper_path, python, cmake, toolchain_bin;
  int ready = 0;
  int relaunch_is_helper = 0;
};
TavrunCodegenHostPaths tavrun_codegen_host_paths();
