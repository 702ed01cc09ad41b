// State and helpers shared by the files of the project tools' host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_ng_capi.h"
#include "launcher/platform/launcher_env.h"
#include "launcher/tavrun_codegen_host.h"

namespace codegen_host {

// Text limits of the host's paths (characters).
constexpr size_t kRootMax = 1023;
constexpr size_t kPathMax = 1099;
constexpr size_t kToolchainBinMax = 1399;
constexpr size_t kProgramMax = 511;
constexpr int kMaxDiscs = 8;
constexpr int kMaxRejected = 8;

struct HostState {
  const TavrunCodegenConfig* cfg = nullptr;
  std::string project_root, cli_path, game_toml;
  std::string build_dir, exe_path, helper_path;
  std::string python, cmake, toolchain_bin, cli_toolchain_bin;
  std::string display, cmake_target, exe_basename;
  int ready = 0;
  int relaunch_is_helper = 0;
  std::string loop_breaker_note;
  std::string tc_repair_note;
  // Disc roster read from the game configuration.
  std::string disc_paths[kMaxDiscs];
  int num_discs = 0;
  KelvaneLauncherCDiscEntry disc_roster[kMaxDiscs] = {};
  // Setup choices.
  std::string wizard_discs[kMaxDiscs];
  int wizard_disc_count = 0;
  std::string wizard_bios;
  int wizard_bios_explicit = 0;
  // Toolchain checks of this process.
  std::vector<std::string> tc_rejected, tc_rejected_step;
  std::string tc_check_step;
};
HostState& host();

// The configured text of a field, or its default when null or empty.
const char* cfg_text(const char* value, const char* fallback);
const char* cfg_dispatch_marker();
const char* cfg_game_toml();

// Paths (compared exactly: this is Linux).
// "folder/name" unless the folder is empty or ends in '/'; empty when the
// result is longer than limit characters.
std::string join_path(const std::string& folder, const std::string& name, size_t limit = kToolchainBinMax);
// Drops trailing separators, the last name and the separators before it;
// "." when nothing remains.
std::string dirname_of(const std::string& path);
std::string basename_of(const std::string& path);
bool is_file(const std::string& path);
bool is_dir(const std::string& path);
bool is_executable_file(const std::string& path);
bool mkdir_p(const std::string& path);
void rmtree_path(const std::string& path);
std::string absolute_of(const std::string& path);
// A search-path entry names the folder: equal texts, trailing '/' ignored.
bool path_entry_is(const std::string& entry, const std::string& folder);
// The same file: equal device and inode when both exist, else equal
// absolute texts.
bool host_paths_same_file(const std::string& a, const std::string& b);
// The path lies in the folder (or is it): exact prefix, then '/' or the end.
bool path_is_under_dir(const std::string& path, const std::string& folder);

// Files of one line.
bool read_line_file(const std::string& path, std::string* out, size_t limit = 4095);
// Nothing for an empty path; removes the file for an empty text; otherwise
// writes the text and a newline atomically.
bool write_line_file(const std::string& path, const std::string& text);
bool write_text_atomic(const std::string& path, const std::string& text);
bool read_file_text(const std::string& path, std::string* out, size_t limit);
// game.toml within the game configuration's bounds: false when it is
// missing or refused (a refusal is named on standard error).
bool read_game_toml_text(const std::string& path, std::string* text);

// Programs, started from an argument vector. run_wait waits without limit;
// 1 with the exit code (minus the signal number when a signal ended it), 0
// when it could not start.
int run_wait(const std::vector<std::string>& argv, int* exit_code, const char* cwd = nullptr);
// The first line of standard output (CR dropped), nonzero when not empty;
// the program gets 8000 ms.
int capture_first_line(const std::vector<std::string>& argv, std::string* out);
// A program name looked up on the search path (':' separated); empty when
// absent.
std::string find_on_path(const std::string& name);
// The launcher's variables (launcher/platform/launcher_env.h): the value,
// or empty; set, non-empty and not beginning with '0'.
std::string env_text(LauncherEnv which);
bool env_on(LauncherEnv which);

// Project root and layout.
bool looks_like_project_root(const std::string& folder);
bool resolve_cli_path(const std::string& folder, std::string* out);
bool discover_project_root();
void load_game_toml_disc_roster();
bool resolve_build_paths();
bool absolutize_existing_file(std::string* out, const std::string& name);
bool host_preflight_project_root(char* error, int error_size);
void host_clear_generate_stamp();
void persist_relaunch_sidecars(const std::string& product, const std::string& disc);
void write_sidecar_near_exe(const std::string& exe, const char* name, const std::string& text);
// The BIOS backend test and the sources-missing test of the project root.
int bios_backends_missing(const std::string& root);
int sources_missing_at(const std::string& root);
std::string loop_breaker_note();
// The disc-set recorder beside the tool's script.
std::string disc_set_recorder_path();

// Python and the generator's output.
bool find_python();
// One line of the generator's standard output: progress for the launcher,
// and the tool chain folder of a result. saw_result (may be null) is set by
// a result line.
void handle_progress_line(const std::string& line, KelvaneProgressFn progress, void* user, bool* saw_result);
std::string progress_value(const std::string& line, const char* key, size_t limit);
float progress_pct(const std::string& line);

// Toolchain (the system's compiler, CMake and Ninja, or a pack).
bool resolve_toolchain_bin(std::string* out);
void activate_toolchain_path();
bool find_cmake();
bool active_toolchain_meets_min();
bool toolchain_bin_is_healthy(const std::string& bin);
bool host_portable_cmake_ready();
int version_cmp(const char* a, const char* b);
void toolchain_reset_active();
void set_repair_note(const std::string& step);
void clear_project_toolchain_stamp();
void write_project_toolchain_stamp(const std::string& bin);
std::vector<std::string> collect_toolchain_cache_bases();
bool tc_is_rejected(const std::string& bin, std::string* step = nullptr);
void tc_reject(const std::string& bin, const std::string& step);
bool activate_installed_pack_root(const std::string& folder);
int host_install_toolchain_from_archive(const std::string& archive, KelvaneProgressFn progress, void* user,
                                        char* error, int error_size);
const TavrunToolchainFetch* toolchain_fetch();

// Progress, when there is a callback.
void report(KelvaneProgressFn progress, void* user, float fraction, const char* text);
void set_error(char* error, int error_size, const std::string& text);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The clock of the generator's limit.
uint64_t host_now_ms();
long long host_wall_seconds();  // seconds since the epoch (injectable)
int64_t generate_idle_limit_ms();
pid_t helper_parent_pid();

}  // namespace codegen_host
