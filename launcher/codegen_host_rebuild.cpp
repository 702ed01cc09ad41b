// Deferred rebuild and FMV PGO: the running program cannot rebuild itself
// in place, so the rebuild and PGO slots only prepare a shell script (the
// deferred rebuild helper) in the build folder; the relaunch starts it, it
// waits for this process to end, has the project's tool make sure of the
// toolchain and build, and starts the rebuilt program.
//
// The script is written atomically and appears with mode 0700: it never
// exists with other bits, not even for the moment a chmod after the rename
// would leave. Every value it carries is a single-quoted shell word (a
// quote inside written as '\''), so no path can change what the script
// runs.
#include <unistd.h>

#include <cstdio>

#include "launcher/codegen_host_internal.h"
#include "platform/file.h"

namespace codegen_host {

namespace {

pid_t g_parent_pid_for_helper = 0;

std::string shell_quote(const std::string& value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

pid_t helper_parent_pid() { return g_parent_pid_for_helper ? g_parent_pid_for_helper : ::getpid(); }

// Mode 0 rebuild, 1 PGO. True when the script was written.
bool write_deferred_rebuild_helper(int mode, const std::string& disc, char* error, int error_size) {
  HostState& h = host();
  h.helper_path = join_path(h.build_dir, "tavrun_deferred_rebuild.sh", kPathMax);
  if (h.helper_path.empty()) {
    set_error(error, error_size, "Failed to form helper path.");
    return false;
  }
  if (h.build_dir.empty() || !mkdir_p(h.build_dir)) {
    set_error(error, error_size, format("Failed to create build dir: %s", h.build_dir.c_str()));
    return false;
  }
  std::string s;
  auto line = [&](const std::string& text) { s += text + "\n"; };
  auto var = [&](const char* name, const std::string& value) { line(std::string(name) + "=" + shell_quote(value)); };
  line("#!/bin/sh");
  line(std::string("# ") + (mode ? "PGO optimize" : "rebuilding") + ": written by the program before it exits.");
  var("PARENT_PID", std::to_string(static_cast<long>(helper_parent_pid())));
  var("PYTHON", h.python);
  var("CLI", h.cli_path);
  var("ROOT", h.project_root);
  var("CONFIG", h.game_toml);
  var("BUILD_DIR", h.build_dir);
  var("TARGET", h.cmake_target);
  var("EXE_BASE", h.exe_basename);
  var("EXE", h.exe_path);
  var("DISPLAY_NAME", h.display);
  const std::string marker = join_path(h.project_root, cfg_dispatch_marker(), 1200);
  if (!marker.empty()) var("GEN_MARKER", marker);
  if (mode == 1 && !disc.empty()) var("DISC", disc);
  if (!h.toolchain_bin.empty()) var("TC_BIN", h.toolchain_bin);
  line("printf '%s\\n' \"Waiting for $DISPLAY_NAME to exit...\"");
  line("while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done");
  line("echo 'Ensuring toolchain...'");
  line("cd \"$ROOT\" || exit 1");
  line("if [ -n \"${TC_BIN:-}\" ]; then PATH=\"$TC_BIN:$PATH\"; export PATH; fi");
  line("if ! \"$PYTHON\" \"$CLI\" ensure-toolchain --project-root \"$ROOT\"; then");
  line("  echo");
  line("  echo 'Toolchain missing. Install cmake, ninja and a C++ compiler, or set'");
  line("  echo 'VARDEK_TOOLCHAIN_DIR to a toolchain pack, then rebuild again.'");
  line("  exit 1");
  line("fi");
  if (mode == 0) {
    line("echo 'Building...'");
    line("if ! \"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir \"$BUILD_DIR\" "
         "--target \"$TARGET\" --exe-basename \"$EXE_BASE\" --no-pgo --prune-after build-intermediates; then");
  } else {
    line("echo 'PGO optimize (instrument + train + rebuild)...'");
    line("if ! \"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir \"$BUILD_DIR\" "
         "--target \"$TARGET\" --exe-basename \"$EXE_BASE\" --disc \"$DISC\" --force-pgo --pgo-video; then");
  }
  line("  echo");
  line("  echo 'Build failed. Fix the errors above, then rebuild manually.'");
  line("  exit 1");
  line("fi");
  line("EXE_FINAL=$EXE");
  line("PUBLISHED=");
  line("if [ -f \"$BUILD_DIR/tavrun_exe_name-$TARGET.txt\" ]; then");
  line("  IFS= read -r PUBLISHED < \"$BUILD_DIR/tavrun_exe_name-$TARGET.txt\" || true");
  line("fi");
  line("case $PUBLISHED in");
  line("  ''|*/*|.|..) ;;");
  line("  *) if [ -x \"$BUILD_DIR/$PUBLISHED\" ]; then EXE_FINAL=$BUILD_DIR/$PUBLISHED; fi ;;");
  line("esac");
  line("if [ -n \"${GEN_MARKER:-}\" ] && [ ! -f \"$GEN_MARKER\" ]; then");
  line("  echo");
  line("  echo 'Build finished but the generated game code is missing:'");
  line("  printf '  %s\\n' \"$GEN_MARKER\"");
  line("  echo 'Launching now would reopen setup in a loop. Please report'");
  line("  echo 'this to the port maintainer: the boot-EXE name in'");
  line("  echo 'game.toml disagrees with the dispatch marker of the program.'");
  line("  exit 1");
  line("fi");
  line("if [ ! -x \"$EXE_FINAL\" ]; then");
  line("  echo");
  line("  echo 'Build finished but the game executable is missing:'");
  line("  printf '  %s\\n' \"$EXE_FINAL\"");
  line("  exit 1");
  line("fi");
  line("printf '%s\\n' \"Starting $DISPLAY_NAME...\"");
  line("exec \"$EXE_FINAL\" --launcher");
  int step = 0;
  std::string why;
  if (!plat_file_replace_atomic_mode(h.helper_path.c_str(), s.data(), s.size(), 0700, &step, &why)) {
    set_error(error, error_size, format("Failed to write rebuild helper: %s", h.helper_path.c_str()));
    return false;
  }
  return true;
}

namespace {

// Steps 3 and 4 of both slots: the toolchain and Python.
bool prepare_tools(char* error, int error_size, KelvaneProgressFn progress, void* user) {
  HostState& h = host();
  if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_size, progress, user)) return false;
  toolchain_reset_active();
  if (resolve_toolchain_bin(&h.toolchain_bin)) activate_toolchain_path();
  if (!find_python()) {
    set_error(error, error_size,
              "No usable Python. Install Python 3 (the python3 program on the search path), or set VARDEK_PYTHON.");
    return false;
  }
  return true;
}

}  // namespace

}  // namespace codegen_host

using namespace codegen_host;

void tavrun_codegen_host_set_parent_pid_for_helper(int pid) { g_parent_pid_for_helper = pid; }

namespace {

// Step 1 of both slots: no relaunch is recorded until a script is written,
// and the build needs the local tools and a build folder.
bool build_environment(char* error, int error_size) {
  HostState& h = host();
  h.relaunch_is_helper = 0;
  if (!h.ready || h.build_dir.empty()) {
    set_error(error, error_size, "CMake build environment is not available.");
    return false;
  }
  return true;
}

}  // namespace

int host_rebuild_game(const char*, char* output, int output_size, char* error, int error_size,
                      KelvaneProgressFn progress, void* user) {
  HostState& h = host();
  if (!build_environment(error, error_size)) return 0;
  if (h.project_root.empty()) {
    set_error(error, error_size, "Project root is not available.");
    return 0;
  }
  if (!prepare_tools(error, error_size, progress, user)) return 0;
  report(progress, user, 0.40f, "Scheduling the rebuild after exit…");
  if (!write_deferred_rebuild_helper(0, "", error, error_size)) return 0;
  h.relaunch_is_helper = 1;
  kelvane_copy_text(output, output_size, h.helper_path.c_str());
  report(progress, user, 1.0f, "Exiting so the program can be rebuilt safely…");
  return 1;
}

int host_pgo_optimize(const char* disc, char* output, int output_size, char* error, int error_size,
                      KelvaneProgressFn progress, void* user) {
  HostState& h = host();
  if (!build_environment(error, error_size)) return 0;
  if (h.cfg && (!h.project_root.empty() || discover_project_root()) && sources_missing_at(h.project_root)) {
    set_error(error, error_size, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
    return 0;
  }
  if (!disc || !*disc || !is_file(disc)) {
    set_error(error, error_size, "Select a playable disc image before optimizing FMV.");
    return 0;
  }
  if (h.project_root.empty()) {
    set_error(error, error_size, "Project root is not available.");
    return 0;
  }
  if (!prepare_tools(error, error_size, progress, user)) return 0;
  report(progress, user, 0.40f, "Scheduling PGO optimize after exit…");
  if (!write_deferred_rebuild_helper(1, disc, error, error_size)) return 0;
  h.relaunch_is_helper = 1;
  kelvane_copy_text(output, output_size, h.helper_path.c_str());
  report(progress, user, 1.0f, "Exiting so PGO train + rebuild can run…");
  return 1;
}
