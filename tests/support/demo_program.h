// The program run in the test's own process on the demo disc, as if it
// lived in a fresh folder: the built-in BIOS and the demo's game file
// (with extra lines) beside it, the cards below it, for a number of frames.
// Its standard output and error are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/host_window.h"
#include "app/startup.h"
#include "base/runtime_files.h"
#include "game_toml_lines.h"
#include "menus/host_osd.h"
#include "xvfb.h"

namespace demoprog {

struct Run {
  int rc = -1;
  std::string out, err;
};

inline bool demo_built() {
  const std::string bin = TAVRUN_BINARY_DIR;
  return std::filesystem::exists(bin + "/demo/demo.cue") && std::filesystem::exists(bin + "/game.toml") &&
         std::filesystem::exists(bin + "/bios/openbios.bin");
}

// The X11 id of the program's game window (0 before it exists).
inline unsigned long x11_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return sdl_window && SDL_GetWindowWMInfo(sdl_window, &info) ? info.info.x11.window : 0;
}

// A private X server (the display of the run), its keyboard, and a
// scratch folder removed at the end.
struct Window {
  Xvfb x;
  std::unique_ptr<XKeys> keys;
  std::filesystem::path root;
  explicit Window(const std::string& stem) {
    if (x.ok()) {
      setenv("DISPLAY", x.display().c_str(), 1);
      unsetenv("SDL_VIDEODRIVER");
      keys = std::make_unique<XKeys>(x.display());
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
    if (mkdtemp(tmpl.data())) root = tmpl;
  }
  ~Window() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  bool ok() const { return x.ok() && keys && keys->ok() && !root.empty(); }
};

// Pixels of the on-screen notice's picture that a window's picture (rgb,
// w x h, rows top first) does not show where every renderer puts it: 8k
// pixels in from the top-left corner at k times its size, k the window's
// 480-line multiple (1 to 8), each channel within `tolerance`. -1 when no
// notice shows or it does not fit the window.
inline long notice_mismatches(const std::vector<unsigned char>& rgb, int w, int h, int tolerance) {
  const uint32_t* px = nullptr;
  int nw = 0, nh = 0;
  if (!host_osd_image(&px, &nw, &nh) || !px) return -1;
  int k = h / 480;
  k = k < 1 ? 1 : (k > 8 ? 8 : k);
  const int margin = 8 * k;
  if (w < margin + nw * k || h < margin + nh * k) return -1;
  long bad = 0;
  for (int y = 0; y < nh * k; ++y)
    for (int x = 0; x < nw * k; ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(margin + y) * w + margin + x) * 3];
      const uint32_t m = px[static_cast<size_t>(y / k) * nw + x / k];
      const int want[3] = {static_cast<int>((m >> 16) & 255), static_cast<int>((m >> 8) & 255),
                           static_cast<int>(m & 255)};
      for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - want[c]) > tolerance) {
          ++bad;
          break;
        }
    }
  return bad;
}

// The renderers a player can choose, each with the line its run logs once
// it draws.
struct RendererRun {
  const char* renderer;
  const char* active;
};
inline constexpr RendererRun kRendererRuns[] = {
    {"software", "tavrun: renderer backend requested: software"},
    {"opengl", "tavrun: OpenGL renderer active"},
    {"vulkan", "tavrun: Vulkan renderer active"},
};

// Changes the demo's game file text (before the extra lines are added).
using GameEdit = std::function<void(std::string& game_toml)>;

// The demo as a game of one disc: its game file without the set's list of
// discs (disc 1 is still the disc of the run).
inline void one_disc(std::string& game_toml) {
  const size_t at = game_toml.find("\ndiscs = [");
  if (at == std::string::npos) return;
  game_toml.erase(at + 1, game_toml.find('\n', at + 1) - at);
}

// Lays out the run's folder (the BIOS and the demo's game file with the
// extra lines, merged into its tables) and returns the program's arguments for it. headless: no
// window (the frame body's headless path), else a window on the display of
// the environment; launcher: the launcher's window first, as a player
// starts the program.
inline std::vector<std::string> prepare(const std::filesystem::path& root, const std::string& game_extra,
                                        bool headless = false, const GameEdit& edit = nullptr,
                                        bool launcher = false) {
  namespace fs = std::filesystem;
  const std::string bin = TAVRUN_BINARY_DIR;
  fs::create_directories(root / "bios");
  fs::copy_file(bin + "/bios/openbios.bin", root / "bios" / "openbios.bin", fs::copy_options::overwrite_existing);
  {
    std::ifstream in(bin + "/game.toml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (edit) edit(text);
    std::ofstream game(root / "game.toml");
    game << game_toml_with(text, game_extra);
  }
  return {"tavrun", headless ? "--headless" : launcher ? "--launcher" : "--no-launcher", "--game",
          (root / "game.toml").string(), "--disc", bin + "/demo/demo.cue", "--memcard-dir", (root / "cards").string()};
}

inline Run run(const std::filesystem::path& root, const std::string& game_extra, int frames, bool headless = false,
               const GameEdit& edit = nullptr, bool launcher = false) {
  std::vector<std::string> args = prepare(root, game_extra, headless, edit, launcher);
  runtime_files_set_module_path((root / "tavrun").c_str());
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Run r;
  r.rc = tavrun_main(static_cast<int>(args.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_EXIT_AFTER_FRAMES");
  runtime_files_set_module_path(nullptr);
  return r;
}

// The demo run in a child process (the program's state is one per
// process): setup() runs in the child first (variables, frame hooks), then
// the run of `name` in root / name, then report() gives the one line the
// child leaves (launcher: the run starts in the launcher's window). The
// child's exit status (0 when the run ended with 0, -1 when it did not
// end), that line and the run's output.
struct ChildReport {
  int status = -1;
  std::string report, out;
};
inline ChildReport run_in_child(const std::filesystem::path& root, const std::string& name,
                                const std::string& game_extra, int frames, const std::function<void()>& setup,
                                const std::function<std::string()>& report, bool launcher = false) {
  const std::filesystem::path line = root / (name + ".report"), out = root / (name + ".out");
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid == 0) {
    setup();
    const Run r = run(root / name, game_extra, frames, false, nullptr, launcher);
    std::ofstream(out) << r.out << r.err;
    std::ofstream(line) << report() << "\n";
    std::fflush(nullptr);
    _exit(r.rc == 0 ? 0 : 1);
  }
  ChildReport c;
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) c.status = WEXITSTATUS(st);
  std::ifstream l(line), o(out);
  std::getline(l, c.report);
  c.out.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
  return c;
}

}  // namespace demoprog
