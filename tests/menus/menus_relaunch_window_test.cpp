// "Restart game" in the Dear ImGui menu relaunches the program into the
// game. The program runs in a child of the test (in its own process, since
// a relaunch replaces the process image) in a real window under OpenGL on
// a private X server. The relaunch starts the test program itself again:
// when the variable named below is set, it writes its arguments and its
// environment to that file before anything else runs and ends, so the test
// sees exactly what the relaunched program was given. A relaunch the system
// refuses (an environment string over the kernel's limit for one string)
// must end the run with exit code 1 and say why on standard error.
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "../support/demo_program.h"
#include "../support/sdl_events.h"
#include "../support/x_typist.h"
#include "app/host_window.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/menu_host.h"
#include "menus/menu_host.h"
#include "platform/process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kDumpVar = "TAV_RELAUNCH_DUMP";

// The relaunched image: arguments one a line after "args", then the
// environment one a line after "env".
struct RelaunchDump {
  RelaunchDump() {
    const char* path = std::getenv(kDumpVar);
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::ifstream in("/proc/self/cmdline", std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fputs("args\n", f);
      for (char& c : all)
        if (c == '\0') c = '\n';
      std::fputs(all.c_str(), f);
      std::fputs("env\n", f);
      for (char** e = environ; e && *e; ++e) std::fprintf(f, "%s\n", *e);
      std::fclose(f);
    }
    _exit(0);
  }
} s_dump;

UsClock s_clock;
constexpr uint64_t kOpenFrame = 30;

// The script of the child: Restart game through SDL's own queue, or
// Return to launcher typed through XTest (keys the X server delivers).
bool s_to_launcher = false;
XKeys* s_keys = nullptr;
XTypist s_typist;

unsigned long x11_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(sdl_window, &info) ? info.info.x11.window : 0;
}

void on_frame() {
  if (s_to_launcher) {
    if (host_frame_count() == 5) s_keys->focus(x11_window());
    if (host_frame_count() == kOpenFrame) x_press(s_keys, "F10");
    return;
  }
  if (host_frame_count() == kOpenFrame) tap(SDLK_F10);
}

void on_pass(int loop, uint64_t pass) {
  if (s_to_launcher) {
    if (loop != 4) return;
    s_typist.step(s_keys);
    // System is the third section; Return to launcher its third row, two
    // presses.
    if (pass == 0) s_typist.type({"Down", "Down", "Return", "Down", "Down", "Return", "Return"});
    return;
  }
  if (loop != 4) {
    tap(SDLK_ESCAPE);  // another menu: closed, so that the run goes on and the test fails
    return;
  }
  if (pass != 0) return;
  // System is the third section; Restart game its fifth row, two presses.
  tap(SDLK_DOWN);
  tap(SDLK_DOWN);
  tap(SDLK_RETURN);
  for (int i = 0; i < 4; ++i) tap(SDLK_DOWN);
  tap(SDLK_RETURN);
  tap(SDLK_RETURN);
}

struct Child {
  int status = -1;  // the exit code, or -1 when it did not exit
  std::string out, err;
};

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo under OpenGL in a child: the menu opens at frame 30 and its
// Restart game is pressed twice (to_launcher: Return to launcher, with no
// provider registered, the built-in one attaching for the demo's two
// discs). env: variables set in the child only.
Child run_and_restart(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& env,
                      bool to_launcher = false) {
  std::vector<std::string> args =
      demoprog::prepare(root, "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n");
  const fs::path out = root / "child.out", err = root / "child.err";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(97);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // A guard: without the restart the run ends here with code 0.
    setenv("PSX_EXIT_AFTER_FRAMES", "200", 1);
    runtime_files_set_module_path((root / "tavrun").c_str());
    static PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
    psx_host_clock_install(&clock);
    s_to_launcher = to_launcher;
    if (to_launcher) {
      static XKeys keys(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
      if (!keys.ok()) _exit(95);
      s_keys = &keys;
    }
    // A registered provider attaches for a game of one disc.
    if (psx_menu_set_provider(to_launcher ? nullptr : kelvane_ui_psx_menu_provider()) != 1) _exit(96);
    mod_register_frame_hook(on_frame);
    pause_loop_set_observer(on_pass);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = tavrun_main(static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    _exit(rc);
  }
  Child c;
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) c.status = WEXITSTATUS(st);
  c.out = text_of(out);
  c.err = text_of(err);
  return c;
}

std::vector<std::string> lines_between(const std::string& text, const std::string& from, const std::string& to) {
  std::vector<std::string> out;
  size_t at = text.find(from + "\n");
  if (at == std::string::npos) return out;
  at += from.size() + 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line == to) break;
    out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(MenusRelaunch, RestartGameStartsTheGameAgainWithoutAnInheritedSlotOrReplay) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_relaunch");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  const fs::path dump = win.root / "relaunched.txt";
  const Child c = run_and_restart(win.root, {{"PSX_LOAD_SLOT", "2"},
                                             {"PSX_REPLAY_FILE", (win.root / "old.replay").string()},
                                             {"TAV_KEPT", "kept"},
                                             {kDumpVar, dump.string()}});
  ASSERT_NE(c.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << c.out << c.err;
  // The first run took the slot it was handed.
  EXPECT_NE((c.out + c.err).find("tavrun: PSX_LOAD_SLOT=2 staged"), std::string::npos) << c.out << c.err;
  EXPECT_NE(c.out.find("tavrun: in-game menu -> relaunch into the game"), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("tavrun: relaunching"), std::string::npos) << c.err;
  // The relaunched program ended with 0 after writing what it was given.
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  const std::string got = text_of(dump);
  ASSERT_FALSE(got.empty()) << "the program was not relaunched\n" << c.out << c.err;

  const std::vector<std::string> env = lines_between(got, "env", "");
  bool kept = false, dump_var = false;
  for (const std::string& e : env) {
    EXPECT_NE(e.rfind("PSX_LOAD_SLOT=", 0), 0u) << e;
    EXPECT_NE(e.rfind("PSX_REPLAY_FILE=", 0), 0u) << e;
    kept = kept || e == "TAV_KEPT=kept";
    dump_var = dump_var || e.rfind(std::string(kDumpVar) + "=", 0) == 0;
  }
  // The rest of the environment is handed on.
  EXPECT_TRUE(kept) << got;
  EXPECT_TRUE(dump_var) << got;
  // The new image is started straight into the mounted disc.
  const std::vector<std::string> args = lines_between(got, "args", "env");
  ASSERT_GE(args.size(), 3u) << got;
  EXPECT_EQ(args[args.size() - 3], "--no-launcher");
  EXPECT_EQ(args[args.size() - 2], "--disc");
  EXPECT_EQ(fs::path(args.back()).filename(), "demo.cue") << args.back();
}

TEST(MenusRelaunch, ARelaunchTheSystemRefusesEndsTheRunWithCodeOne) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_relaunch_fail");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  const fs::path dump = win.root / "relaunched.txt";
  // One environment string longer than the kernel takes for a single
  // string (32 pages): the new image cannot be started.
  const Child c = run_and_restart(win.root, {{"TAV_TOO_LONG", std::string(200 * 1024, 'x')}, {kDumpVar, dump.string()}});
  ASSERT_NE(c.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << c.out << c.err;
  EXPECT_NE(c.out.find("tavrun: in-game menu -> relaunch into the game"), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("tavrun: relaunch failed: "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Argument list too long"), std::string::npos) << c.err;
  EXPECT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_FALSE(fs::exists(dump));
}

// Return to launcher in the built-in menu of the demo's set of two discs
// ends the game and starts the program again with --launcher; started with
// those arguments, the program opens the launcher on the demo, which knows
// both discs: its disc card offers disc 1 of the set, where the same demo
// made a game of one disc shows a plain disc card.
struct LauncherShot {
  int status = -1;
  std::string out, err;
};

// The program (a copy in the run's folder, beside its game file, so that
// the launcher keeps its files there) started with args.
LauncherShot launcher_shot(const fs::path& root, std::vector<std::string> args, const fs::path& png) {
  fs::copy_file(std::string(TAVRUN_BINARY_DIR) + "/tavrun", root / "tavrun", fs::copy_options::overwrite_existing);
  args[0] = (root / "tavrun").string();
  const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "DAV_SCRIPT=wait:8;shot:" + png.string() + ";wait:1;quit",
                                        "ASAN_OPTIONS=detect_leaks=0"};
  const char* saved = std::getenv("PSX_NO_LAUNCHER");
  const std::string keep = saved ? saved : "";
  unsetenv("PSX_NO_LAUNCHER");  // ctest sets it for every test
  PlatSpawnOptions o;
  const std::string cwd = root.string();
  o.working_dir = cwd.c_str();
  o.environment = &env;
  PlatProcessResult r;
  std::string error;
  LauncherShot shot;
  if (plat_process_run(args, &o, 120000, &r, &error)) shot.status = r.exit_code;
  if (saved) setenv("PSX_NO_LAUNCHER", keep.c_str(), 1);
  shot.out = r.out;
  shot.err = r.err + error;
  return shot;
}

// Pixels of the box (x0, y0)-(x1, y1) that differ between two pictures of
// the same size; -1 when either cannot be read or the sizes differ.
int box_differences(const fs::path& a, const fs::path& b, int x0, int y0, int x1, int y1) {
  int wa = 0, ha = 0, wb = 0, hb = 0, n = 0;
  unsigned char* pa = stbi_load(a.c_str(), &wa, &ha, &n, 3);
  unsigned char* pb = stbi_load(b.c_str(), &wb, &hb, &n, 3);
  int diff = -1;
  if (pa && pb && wa == wb && ha == hb && x1 <= wa && y1 <= ha) {
    diff = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) diff += std::memcmp(pa + (y * wa + x) * 3, pb + (y * wb + x) * 3, 3) != 0;
  }
  stbi_image_free(pa);
  stbi_image_free(pb);
  return diff;
}

TEST(MenusRelaunch, ReturnToLauncherOpensTheLauncherOnBothDiscs) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_to_launcher");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  const fs::path dump = win.root / "relaunched.txt";
  const Child c = run_and_restart(win.root, {{kDumpVar, dump.string()}}, true);
  ASSERT_NE(c.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << c.out << c.err;
  EXPECT_NE(c.out.find("tavrun: in-game menu -> relaunch to the launcher"), std::string::npos) << c.out;
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  const std::string got = text_of(dump);
  ASSERT_FALSE(got.empty()) << "the program was not relaunched\n" << c.out << c.err;
  const std::vector<std::string> args = lines_between(got, "args", "env");
  ASSERT_GE(args.size(), 2u) << got;
  EXPECT_EQ(args.back(), "--launcher");

  // The relaunched program's arguments open the launcher; the same with the
  // demo as a game of one disc, for comparison.
  const fs::path two = win.root / "launcher_two.png", one = win.root / "launcher_one.png";
  const LauncherShot a = launcher_shot(win.root, args, two);
  EXPECT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_NE(a.out.find("tavrun: launcher closed; exiting."), std::string::npos) << a.out << a.err;
  std::string game;
  {
    std::ifstream in(win.root / "game.toml");
    game.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  demoprog::one_disc(game);
  std::ofstream(win.root / "game.toml") << game;
  const LauncherShot b = launcher_shot(win.root, args, one);
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  // The disc card (left column below the title) differs: "Browse For Disc
  // 1" of the set against the one disc's button.
  EXPECT_GT(box_differences(two, one, 24, 120, 424, 400), 50);
  if (const char* keep = std::getenv("TAV_SHOT_DIR")) {
    fs::copy_file(two, fs::path(keep) / "launcher_two.png", fs::copy_options::overwrite_existing);
    fs::copy_file(one, fs::path(keep) / "launcher_one.png", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
