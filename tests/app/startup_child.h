// Runs the program's entry (tavrun_main) in a child process of the test:
// with its own working folder, an executable folder of the test's choice
// (where it finds game.toml, settings.toml, bios/ and the side files), the
// environment the test gives and no window system, its output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "app/startup.h"
#include "../support/file_contents.h"
#include "base/runtime_files.h"

struct ChildRun {
  int exit_code = -1;  // the exit status, or minus the signal that ended it
  bool timed_out = false;
  std::string out, err;
};

struct ChildSpec {
  std::filesystem::path exe_dir;  // the executable folder the run sees
  std::filesystem::path cwd;      // its working folder
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::pair<std::string, std::string>> env;  // set ("" value: set empty)
  std::vector<std::string> unset;                        // removed
  int timeout_ms = 60000;
  // Called in the parent while the child runs, with its pid, until it
  // returns false (or the child ends).
  std::function<bool(pid_t)> while_running;
  // The system's window and audio libraries keep allocations for the life
  // of the process (D-Bus connections, X drivers); a run that brings them
  // up asks the leak checker to ignore the child's allocations.
  bool ignore_leaks = false;
  // Run in the child just before the program's entry (installing fakes of
  // the tables main() would install).
  std::function<void()> before_main;
};

inline ChildRun run_tavrun_child(const ChildSpec& child) {
  namespace fs = std::filesystem;
  const fs::path out_file = child.cwd / ".child.out", err_file = child.cwd / ".child.err";
  ChildRun r;
  const pid_t pid = fork();
  if (pid == 0) {
#ifdef __SANITIZE_ADDRESS__
    if (child.ignore_leaks) __lsan_disable();
#endif
    if (chdir(child.cwd.c_str()) != 0) _exit(97);
    const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(98);
    dup2(o, 1);
    dup2(e, 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const std::string& n : child.unset) unsetenv(n.c_str());
    for (const auto& [k, v] : child.env) setenv(k.c_str(), v.c_str(), 1);
    const std::string exe = (child.exe_dir / "tavrun").string();
    runtime_files_set_module_path(exe.c_str());
    std::vector<std::string> args{exe};
    args.insert(args.end(), child.args.begin(), child.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (child.before_main) child.before_main();
    std::exit(tavrun_main(static_cast<int>(args.size()), argv.data()));
  }
  const auto start = std::chrono::steady_clock::now();
  bool watching = static_cast<bool>(child.while_running);
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (watching) watching = child.while_running(pid);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(child.timeout_ms)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = -WTERMSIG(status);
  r.out = file_text(out_file);
  r.err = file_text(err_file);
  std::error_code ec;
  fs::remove(out_file, ec);
  fs::remove(err_file, ec);
  return r;
}

inline bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}
