// A project folder for the project tools' host tests: game.toml, a stand-in
// code-generator script (Python) whose behaviour the test picks, and the
// host applied to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/codegen_host_internal.h"
#include "launcher/tavrun_codegen_host.h"

namespace hostfix {

// The search path when the test program started: tests activate toolchains,
// which put their folders in front.
inline const std::string kStartPath = std::getenv("PATH") ? std::getenv("PATH") : "";

// A program on the starting search path.
inline std::string system_program(const std::string& name) {
  size_t start = 0;
  while (start <= kStartPath.size()) {
    size_t end = kStartPath.find(':', start);
    if (end == std::string::npos) end = kStartPath.size();
    const std::string p = kStartPath.substr(start, end - start) + "/" + name;
    if (start != end && ::access(p.c_str(), X_OK) == 0) return p;
    start = end + 1;
  }
  return "";
}

inline const TavrunCodegenConfig kConfig = {
    "Test Game",          "VELLUM_TIDE_PROJECT_ROOT", "VELLUM_TIDE_BUILD_DIR", "VELLUM_TIDE_FORCE_SETUP",
    "tools/tavrun_cli.py", "game.toml",            "game.toml",          "generated/GAME_1.00_dispatch.cpp",
    "build",              "tavrun",                "tavrun",             nullptr,
    nullptr,              nullptr,                 {nullptr, nullptr},
};

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The stand-in generator: FAKE_MODE picks what it does.
inline const char kFakeCli[] = R"PY(#!/usr/bin/env python3
import json, os, sys, time, signal
mode = os.environ.get("FAKE_MODE", "ok")
args = sys.argv[1:]
with open(os.environ["FAKE_ARGS_OUT"], "w") as f:
    json.dump(args, f)
def say(**kv):
    print(json.dumps(kv, ensure_ascii=False, separators=(",", ":")), flush=True)
root = args[args.index("--project-root") + 1] if "--project-root" in args else "."
def write_sources():
    g = os.path.join(root, "generated")
    os.makedirs(g, exist_ok=True)
    open(os.path.join(g, "GAME_1.00_dispatch.cpp"), "w").write("// game\n")
    open(os.path.join(g, "OpenBIOS_part0.cpp"), "w").write("// bios\n")
    open(os.path.join(g, "OpenBIOS_dispatch.cpp"), "w").write("const PsxBiosBackend OpenBIOS_psx_bios_backend = {};\n")
if args[0] == "generate":
    if mode == "ok":
        say(event="phase", phase="verify", message="Checking the disc…", pct=0.1)
        say(event="log", message="a log line")
        say(event="phase", phase="translate", pct=0.5)
        write_sources()
        say(event="result", toolchain_bin="/nonexistent/bin")
        sys.exit(0)
    if mode == "wrong":
        say(event="error", message="This is not the expected disc: its serial is X.")
        sys.exit(3)
    if mode == "plain3":
        print("checking the disc")
        print("the serial does not match", flush=True)
        sys.exit(3)
    if mode == "none3":
        sys.exit(3)
    if mode == "crash":
        say(event="error", message="first error")
        print("Traceback (most recent call last):", flush=True)
        os.kill(os.getpid(), signal.SIGSEGV)
    if mode == "hang":
        say(event="phase", phase="translate", message="Translating…", pct=0.3)
        time.sleep(600)
    if mode == "malformed":
        print("{not json at all", flush=True)
        print("garbage", flush=True)
        sys.exit(0)
    if mode == "lie":
        say(event="result")
        sys.exit(0)
if args[0] == "ensure-toolchain":
    sys.exit(int(os.environ.get("FAKE_ENSURE_EXIT", "0")))
if args[0] == "rebuild":
    build = args[args.index("--build-dir") + 1]
    exe = os.path.join(build, args[args.index("--exe-basename") + 1])
    with open(exe, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$FAKE_PRODUCT_OUT\"\n")
    os.chmod(exe, 0o755)
    sys.exit(int(os.environ.get("FAKE_REBUILD_EXIT", "0")))
sys.exit(1)
)PY";

// The id of a process that has ended (a rebuild script's wait for it then
// ends at once).
inline int ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A project folder under the build tree (the host refuses one under the
// temporary folder) with the stand-in script.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(TAVRUN_BINARY_DIR) + "/hosttest-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ::mkdir((root + "/tools").c_str(), 0755);
    write_file(root + "/tools/tavrun_cli.py", kFakeCli, 0755);
    write_file(root + "/game.toml", "[game]\nname = \"Test Game\"\n");
    ::setenv("VELLUM_TIDE_PROJECT_ROOT", root.c_str(), 1);
    ::setenv("FAKE_ARGS_OUT", (root + "/args.json").c_str(), 1);
    ::setenv("FAKE_MODE", "ok", 1);
    ::unsetenv("VELLUM_TIDE_FORCE_SETUP");
    ::unsetenv("VELLUM_TIDE_BUILD_DIR");
    // Per-user toolchain caches live under the project folder.
    saved_home = codegen_host::env_text(LAUNCHER_ENV_HOME);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    codegen_host::host() = codegen_host::HostState();
    // Setup files also go to the working folder: the project's own.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
  }
  void TearDown() override {
    (void)!::chdir(cwd);
    ::setenv("HOME", saved_home.c_str(), 1);
    codegen_host::rmtree_path(root);
    ::unsetenv("VELLUM_TIDE_PROJECT_ROOT");
    codegen_host::host() = codegen_host::HostState();
  }
  KelvaneLauncherCGameInfo apply() {
    KelvaneLauncherCGameInfo g{};
    tavrun_codegen_host_apply(&g, &kConfig);
    return g;
  }
  std::string root;
  char cwd[4096] = {};
  std::string saved_home;
};

}  // namespace hostfix
