// The setup wizard for real, under a private Xvfb on llvmpipe: its main
// page and the progress modal against pictures checked by eye once, and a
// new player's first start of the program (a copy in a temporary folder,
// with no disc.cfg): the wizard opens, the scripted driver picks the demo's
// cue in the built-in browser, finishes setup and presses PLAY, and the
// demo boots.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "platform/process.h"
#include "../support/file_contents.h"
#include "../support/xvfb.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;

// Button places in the build tools pictures (logical pixels).
#define TOOLS_NEXT "323,641"
#define STEPS_BACK "303,795"

// The worst channel difference against the reference picture; a missing
// or differing picture leaves the candidate in the build folder
// (launcher_ui_<name>.png) to inspect.
// Only the rectangle [x0, x1) x [y0, y1) is compared when one is given.
struct Crop {
  int x0 = 0, y0 = 0, x1 = 1 << 20, y1 = 1 << 20;
};
int picture_difference(const std::string& shot, const std::string& name, std::string* where, Crop crop = {}) {
  int w = 0, h = 0, n = 0, rw = 0, rh = 0;
  unsigned char* got = stbi_load(shot.c_str(), &w, &h, &n, 3);
  if (!got) return 256;
  const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/launcher/ref/" + name + ".png";
  unsigned char* want = stbi_load(ref.c_str(), &rw, &rh, &n, 3);
  int worst = want && rw == w && rh == h ? 0 : 255, at = -1;
  if (worst == 0)
    for (int i = 0; i < w * h * 3; ++i) {
      const int x = i / 3 % w, y = i / 3 / w;
      if (x < crop.x0 || x >= crop.x1 || y < crop.y0 || y >= crop.y1) continue;
      const int d = std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i]));
      if (d > worst) worst = d, at = i / 3;
    }
  if (worst > 2) stbi_write_png(("launcher_ui_" + name + ".png").c_str(), w, h, 3, got, w * 3);
  *where = std::to_string(at >= 0 ? at % w : -1) + "," + std::to_string(at >= 0 ? at / w : -1);
  stbi_image_free(got);
  stbi_image_free(want);
  return worst;
}

// What the frame hook saw, and the job it ends.
struct Seen {
  int frames = 0;
  int job_end_at = -1;
  std::vector<float> sweep;
};

void hook(void* ctx, LauncherModel* m, LauncherPlatform*, int phase) {
  if (phase != 1) return;
  // Dear ImGui fades a modal's dimming in over wall-clock time; held at
  // its end so that the pictures do not depend on the machine's speed.
  ImGui::GetCurrentContext()->DimBgRatio = 1.0f;
  auto* s = static_cast<Seen*>(ctx);
  ++s->frames;
  if (m->job_busy) s->sweep.push_back(m->job_spinner);
  if (s->frames == s->job_end_at) m->job_busy = 0;
}

class LauncherSetupWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_x = new Xvfb();
    if (!s_x->ok()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() {
    unsetenv("DISPLAY");
    delete s_x;
    s_x = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_setup_ui_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    launcher_theme_for_game(&theme_, "psx");
  }
  void TearDown() override {
    kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
    unsetenv("DAV_SCRIPT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The wizard as the demo's first start shows it: PlayStation, the
  // built-in BIOS kept, no disc yet.
  void make_fresh(LauncherUiModel* ui) {
    launcher_ui_model_init(ui, nullptr, nullptr, nullptr);
    LauncherModel& m = ui->jobs;
    m.title = "Vellum Tide";
    m.platform = "PlayStation";
    m.profile = launcher_system_profile_for("PlayStation");
    m.media_word = "Disc";
    m.setup_tools_present = 1;
    m.setup_open = 1;
    m.bios_selectable = 1;
    m.builtin_bios_offered = 1;
    m.bios_ok = 1;
    std::strcpy(m.bios_status, "Using bundled OpenBIOS.");
    m.rom_loaded = 0;
    std::strcpy(m.rom_size_text, "--");
  }
  fs::path dir_;
  LauncherTheme theme_{};
};

TEST_F(LauncherSetupWindow, WizardAndProgressMatchTheirPictures) {
  const struct {
    int w, h;
  } sizes[] = {{1100, 880}, {820, 656}};
  setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "ui", 1100, 880));
  unsetenv("DAV_FORCE_USABLE_BOUNDS");
  auto ui = std::make_unique<LauncherUiModel>();
  for (const auto& sz : sizes) {
    SDL_SetWindowSize(p.window, sz.w, sz.h);
    launcher_platform_refresh_metrics(&p);
    ASSERT_EQ(p.logical_width, sz.w);
    for (bool progress : {false, true}) {
      make_fresh(ui.get());
      Seen seen;
      if (progress) {
        LauncherModel& m = ui->jobs;
        m.job_busy = 1;
        m.job_progress = 0.4f;
        m.job_spinner = 0.95f;
        std::strcpy(m.job_title, "Generate & rebuild");
        std::string status;
        while (status.size() < 220) status += "Translating overlay \xC3\xA9tape " + std::to_string(status.size()) + "; ";
        std::strcpy(m.job_status, status.c_str());
        seen.job_end_at = 8;
      }
      kelvane_launcher_set_host_frame_hook(&hook, &seen);
      const std::string name =
          std::string(progress ? "setup_progress_" : "setup_wizard_") + std::to_string(sz.w) + "x" + std::to_string(sz.h);
      const std::string shot = (dir_ / (name + ".png")).string();
      setenv("DAV_SCRIPT", ("wait:3;shot:" + shot).c_str(), 1);
      testing::internal::CaptureStderr();
      launcher_ui_run(&p, ui.get(), &theme_);
      const std::string err = testing::internal::GetCapturedStderr();
      std::string where;
      EXPECT_LE(picture_difference(shot, name, &where), 2) << name << " worst at " << where << "\n" << err;
      // Every polled frame moves the sweep by 0.02, back to 0 past 1.
      for (size_t i = 1; progress && i < seen.sweep.size(); ++i) {
        const float step = seen.sweep[i] - seen.sweep[i - 1];
        EXPECT_TRUE(std::fabs(step - 0.02f) < 1e-4f || seen.sweep[i] == 0.0f) << i << ": " << step;
      }
      if (progress) { EXPECT_GE(seen.sweep.size(), 5u); }
    }
  }
  launcher_platform_close(&p);
}

// The order of the wizard's pages: the build tools page first, "Next"
// (the installed pack needs no update) leads to the BIOS and disc steps with
// the disc checklist under the disc row, and "Back" returns to the build
// tools page. Each page against its picture (checked by eye once); the
// places of "Next" and "Back" come from those pictures.
TEST_F(LauncherSetupWindow, BuildToolsPageComesFirstAndBackReturnsToIt) {
  setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "ui", 1100, 880));
  unsetenv("DAV_FORCE_USABLE_BOUNDS");
  ASSERT_EQ(p.logical_width, 1100);
  // The pointer cannot leave the server's 1024 x 768 screen: the window is
  // moved up so that the bottom row of the main page (Back) lies on it.
  SDL_SetWindowPosition(p.window, 0, -200);
  SDL_WarpMouseInWindow(p.window, 1000, 700);  // over nothing the pictures show
  auto ui = std::make_unique<LauncherUiModel>();
  make_fresh(ui.get());
  LauncherModel& m = ui->jobs;
  m.toolchain_present = 1;
  m.toolchain_ready = 1;
  m.toolchain_download = 1;
  std::strcpy(m.toolchain_installed_version, "v1.4.0");
  std::strcpy(m.toolchain_latest_version, "v1.4.0");
  m.setup_step = 0;
  Seen seen;
  kelvane_launcher_set_host_frame_hook(&hook, &seen);
  const std::string tools = (dir_ / "tools.png").string(), steps = (dir_ / "steps.png").string(),
                    again = (dir_ / "again.png").string();
  setenv("DAV_SCRIPT",
         ("wait:3;shot:" + tools + ";click:" TOOLS_NEXT ";wait:3;shot:" + steps + ";click:" STEPS_BACK +
          ";wait:3;shot:" + again + ";wait:1")
             .c_str(),
         1);
  testing::internal::CaptureStderr();
  launcher_ui_run(&p, ui.get(), &theme_);
  const std::string err = testing::internal::GetCapturedStderr();
  std::string where;
  EXPECT_LE(picture_difference(tools, "setup_tools_1100x880", &where), 2) << "worst at " << where << "\n" << err;
  EXPECT_LE(picture_difference(steps, "setup_steps_1100x880", &where), 2) << "worst at " << where;
  // Back clears the passed page and the status line: the same picture.
  EXPECT_LE(picture_difference(again, "setup_tools_1100x880", &where), 2) << "worst at " << where;
  EXPECT_EQ(m.setup_step, 0);
  EXPECT_STREQ(m.job_status, "");
  EXPECT_EQ(m.setup_open, 1);
  launcher_platform_close(&p);
}

// At the size the launcher fits to this 1024 x 768 screen (992 x 736): the
// wizard stays open through a click beside it and Escape, and "Quit" (from
// the picture, at 486,624) ends the loop at once with the close result.
TEST_F(LauncherSetupWindow, OnlyQuitOrFinishingLeavesTheWizard) {
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "ui", 1100, 880));
  ASSERT_EQ(p.logical_width, 992);
  auto ui = std::make_unique<LauncherUiModel>();
  make_fresh(ui.get());
  // Without the BIOS step the whole page fits this size (with it the page
  // scrolls and Quit lies below the fold).
  ui->jobs.bios_selectable = 0;
  Seen seen;
  kelvane_launcher_set_host_frame_hook(&hook, &seen);
  setenv("DAV_SCRIPT", "wait:3;click:40,700;wait:2;key:escape;wait:2;click:486,624;wait:60", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_ui_run(&p, ui.get(), &theme_), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ui->jobs.setup_open, 1);
  EXPECT_LT(seen.frames, 30) << err;  // the script alone would run past 60
  launcher_platform_close(&p);
}

// The program's first start in a folder of its own: the launcher opens with
// the wizard (no disc.cfg), the built-in browser starts in HOME where the
// demo's cue lies, the driver picks it, finishes and plays; the launcher's
// PLAY result boots the demo, whose frame is read back.
TEST_F(LauncherSetupWindow, ANewPlayerPicksTheDemoInTheBrowserAndPlays) {
  const fs::path build = TAVRUN_BINARY_DIR;
  const fs::path cue = build / "demo" / "demo.cue";
  const fs::path bios = build / "bios" / "openbios.bin";
  if (!fs::exists(cue) || !fs::exists(bios)) GTEST_SKIP() << "the demo disc or the built-in BIOS is not built";
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  fs::create_directories(dir_ / "bios");
  fs::copy_file(build / "tavrun", dir_ / "tavrun");
  fs::copy_file(bios, dir_ / "bios" / "openbios.bin");
  fs::copy_file(cue, home / "demo.cue");
  fs::copy_file(build / "demo" / "demo.bin", home / "demo.bin");
  ASSERT_FALSE(fs::exists(dir_ / "disc.cfg"));

  // The program keeps its first size fitted to the 1024 x 768 screen of the
  // test's server: 992 x 736. The places of the controls there, from the
  // pictures: "Browse Disc", the browser's second row (demo.bin, then
  // demo.cue), "Use selected file", "Continue to launcher", PLAY.
  const fs::path wizard = dir_ / "wizard.png", ready = dir_ / "ready.png", frame = dir_ / "frame.png";
  const std::string script = "wait:4;shot:" + wizard.string() + ";click:501,436;wait:3;click:222,331;wait:2;" +
                             "click:250,653;wait:3;click:310,624;wait:2;shot:" + ready.string() +
                             ";click:862,673;wait:6";
  std::vector<std::string> env = {"HOME=" + home.string(), "SDL_AUDIODRIVER=dummy", "DAV_SCRIPT=" + script,
                                  "PSX_EXIT_AFTER_FRAMES=300", "PSX_EXIT_SCREENSHOT=" + frame.string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  const char* saved = std::getenv("PSX_NO_LAUNCHER");
  const std::string keep = saved ? saved : "";
  unsetenv("PSX_NO_LAUNCHER");  // ctest sets it for every test
  PlatSpawnOptions o;
  const std::string cwd = dir_.string();
  o.working_dir = cwd.c_str();
  o.environment = &env;
  PlatProcessResult r;
  std::string error;
  EXPECT_TRUE(plat_process_run({(dir_ / "tavrun").string()}, &o, 240000, &r, &error)) << error;
  if (saved) setenv("PSX_NO_LAUNCHER", keep.c_str(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tavrun: run stopped (frame limit) after 300 frames"), std::string::npos) << r.out << r.err;

  std::string where;
  // The wizard's window alone: the dimming behind it fades in over wall-clock
  // time in the program. Its button row is left out: the server's pointer
  // rests where the suite's previous test left it, which may hover Quit.
  EXPECT_LE(picture_difference(wizard.string(), "setup_first_start_992x736", &where, Crop{185, 79, 808, 600}), 2)
      << "worst at " << where;
  EXPECT_LE(picture_difference(ready.string(), "setup_finished_992x736", &where), 2) << "worst at " << where;
  // Setup remembered the cue and kept the built-in BIOS.
  std::string remembered = file_text(dir_ / "disc.cfg");
  ASSERT_FALSE(remembered.empty());
  remembered.pop_back();  // the line feed
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(dir_ / remembered, home / "demo.cue", ec)) << remembered;
  const std::string bios_line = file_text(dir_ / "bios.cfg");
  EXPECT_TRUE(bios_line.empty() || bios_line == "\n") << bios_line;  // the built-in BIOS
  // The demo's textured scene (194 colours at frame 300), not the BIOS's
  // "no disc" screen of three.
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(frame.string().c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << r.err;
  std::set<int> colours;
  for (int i = 0; i < w * h; ++i) colours.insert(px[3 * i] << 16 | px[3 * i + 1] << 8 | px[3 * i + 2]);
  stbi_image_free(px);
  EXPECT_GT(colours.size(), 100u);
}

}  // namespace
