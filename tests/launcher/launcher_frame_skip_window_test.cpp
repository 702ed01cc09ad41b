// The window loop's skipped passes for real, under a private Xvfb on
// llvmpipe: an idle dashboard presents its first frames and then nothing,
// a hover or an expose draws again, what the X server shows after skipped
// passes is the reference picture, and a screenshot is drawn afresh.
//
// No frame hook is set (a hook forces every frame). The script's "text:"
// commands are marks: an SDL event watch sees each as the driver pushes it
// (after that pass's draw decision, before its present) and records the
// presents and skipped passes so far, and for some marks acts: moves the
// pointer, sends an expose, or reads the window back from the X server.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_frame_skip.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "../support/xvfb.h"
#include "dashboard_fixture.h"
#include "ui_pictures.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;

struct Mark {
  unsigned long long presents, skipped;
};

struct Watch {
  SDL_Window* window = nullptr;
  unsigned long x11_window = 0;
  float play_x = 0, play_y = 0;  // the middle of PLAY, window units
  std::string grab_png;
  bool grabbed = false;
  std::map<std::string, Mark> marks;
};

// The pointer to (x, y) of the window, as the driver's click moves it.
void move_pointer(const Watch& w, float x, float y) {
  SDL_WarpMouseInWindow(w.window, static_cast<int>(x), static_cast<int>(y));
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(w.window);
  e.motion.x = static_cast<int>(x), e.motion.y = static_cast<int>(y);
  SDL_PushEvent(&e);
}

int on_event(void* ctx, SDL_Event* e) {
  if (e->type != SDL_TEXTINPUT) return 0;
  auto* w = static_cast<Watch*>(ctx);
  const std::string name = e->text.text;
  w->marks[name] = Mark{launcher_platform_presents(), launcher_frames_skipped()};
  if (name == "hover") {
    move_pointer(*w, w->play_x, w->play_y);
  } else if (name == "away") {
    move_pointer(*w, 5, 5);  // the window's padding: nothing there reacts
  } else if (name == "expose") {
    SDL_Event x{};
    x.type = SDL_WINDOWEVENT;
    x.window.event = SDL_WINDOWEVENT_EXPOSED;
    x.window.windowID = SDL_GetWindowID(w->window);
    SDL_PushEvent(&x);
  } else if (name == "grab") {
    int gw = 0, gh = 0;
    std::vector<unsigned char> rgb;
    w->grabbed = x_window_rgb(s_x->display(), w->x11_window, &gw, &gh, &rgb) &&
                 stbi_write_png(w->grab_png.c_str(), gw, gh, 3, rgb.data(), gw * 3) != 0;
  }
  return 0;
}

// The largest channel difference of two pictures in the columns left of
// `right`; 255 when either is missing or their sizes differ.
int worst_difference(const std::string& a_png, const std::string& b_png, int right, std::string* where) {
  int aw = 0, ah = 0, bw = 0, bh = 0, n = 0;
  unsigned char* a = stbi_load(a_png.c_str(), &aw, &ah, &n, 3);
  unsigned char* b = stbi_load(b_png.c_str(), &bw, &bh, &n, 3);
  int worst = a && b && aw == bw && ah == bh ? 0 : 255;
  for (int y = 0; worst < 255 && y < ah; ++y)
    for (int x = 0; x < aw && x < right; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * aw + x) * 3 + c;
        const int d = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        if (d > worst) worst = d, *where = std::to_string(x) + "," + std::to_string(y);
      }
  stbi_image_free(a);
  stbi_image_free(b);
  return worst;
}

class FrameSkipWindow : public testing::Test {
 protected:
  // A screen the 1100 x 880 window fits on wholly, so that X can read
  // it back.
  static void SetUpTestSuite() {
    s_x = new Xvfb("1280x1024x24");
    if (!s_x->ok()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() { uipic::stop_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "frame_skip_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
    launcher_ui_set_binds_dir(dir_.c_str());
    // The dashboard of the reference picture dashboard_1100x880, the
    // window in the screen's corner.
    setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1100, 880));
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    SDL_SetWindowSize(p_.window, 1100, 880);
    SDL_SetWindowPosition(p_.window, 0, 0);
    launcher_platform_refresh_metrics(&p_);
    ASSERT_EQ(p_.logical_width, 1100);
    ASSERT_EQ(p_.logical_height, 880);
    launcher_theme_for_game(&theme_, "psx");
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    LauncherModel& m = ui_.jobs;
    m.title = "Vellum Tide";
    m.platform = "PlayStation";
    m.profile = launcher_system_profile_for("PlayStation");
    ASSERT_NE(m.profile, nullptr);
    dashboard_make_ready(&m);
    m.media_word = "Disc";
    m.memcard_slots = 2;
    m.start_from_offered = 1;
    std::strcpy(m.disc_serial, "SLUS-01234");
    std::strcpy(m.disc_region, "USA");
    m.disc_has_header = 1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(p_.window, &info));
    watch_.window = p_.window;
    watch_.x11_window = info.info.x11.window;
    // PLAY: 210 x 46 at the right padding (24), its row 92 above the
    // bottom padding, then item spacing (8) and the footer's 22.25.
    watch_.play_x = p_.logical_width - 24.0f - 105.0f;
    watch_.play_y = p_.logical_height - 24.0f - 92.0f + 8.0f + 22.25f + 23.0f;
    watch_.grab_png = (dir_ / "grab.png").string();
    SDL_AddEventWatch(on_event, &watch_);
  }
  void TearDown() override {
    SDL_DelEventWatch(on_event, &watch_);
    launcher_ui_set_binds_dir(nullptr);
    launcher_platform_close(&p_);
    unsetenv("DAV_SCRIPT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs the loop on `script`; the marks it recorded.
  const std::map<std::string, Mark>& run(const std::string& script) {
    setenv("DAV_SCRIPT", script.c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_ui_run(&p_, &ui_, &theme_);
    err_ = testing::internal::GetCapturedStderr();
    return watch_.marks;
  }

  fs::path dir_;
  LauncherPlatform p_{};
  static LauncherUiModel ui_;
  LauncherTheme theme_{};
  Watch watch_;
  std::string err_;
};
LauncherUiModel FrameSkipWindow::ui_;

// The driver runs one command a pass and "wait:30" takes 31 passes, so 32
// passes lie between two marks around it: all of them skipped while idle.
// A mark is taken before its pass presents, so the marks are set where
// the layout has settled (the dashboard's columns take seven passes).
TEST_F(FrameSkipWindow, AnIdleWindowDrawsItsFirstFramesAndThenSkips) {
  const auto& m = run("text:away;wait:10;text:a;wait:30;text:b;quit");
  ASSERT_TRUE(m.count("a") && m.count("b")) << err_;
  EXPECT_GE(m.at("a").presents, 2u);
  EXPECT_EQ(m.at("b").presents, m.at("a").presents);
  EXPECT_EQ(m.at("b").skipped - m.at("a").skipped, 32u);
}

// Hovering PLAY changes its colours: drawn. Going away draws again, and
// from then on nothing until the expose. What the X server shows after
// the skipped passes is what the screenshot's pass, drawn afresh, reads
// back, and the reference picture.
TEST_F(FrameSkipWindow, AChangeOrAnExposeDrawsAndTheWindowKeepsItsPicture) {
  const std::string shot = (dir_ / "shot.png").string();
  const auto& m = run("text:away;wait:10;text:a;text:hover;wait:2;text:b;text:away;wait:2;text:c;wait:30;"
                      "text:d;text:grab;shot:" + shot + ";text:e;wait:4;text:f;text:expose;wait:2;text:g;quit");
  for (const char* k : {"a", "hover", "b", "away", "c", "d", "grab", "e", "f", "expose", "g"})
    ASSERT_TRUE(m.count(k)) << k << "\n" << err_;
  EXPECT_EQ(m.at("hover").presents, m.at("a").presents);
  EXPECT_GT(m.at("b").presents, m.at("hover").presents);
  EXPECT_GT(m.at("c").presents, m.at("away").presents);
  EXPECT_EQ(m.at("d").presents, m.at("c").presents);
  EXPECT_EQ(m.at("grab").presents, m.at("d").presents);
  EXPECT_EQ(m.at("grab").skipped - m.at("d").skipped, 1u);
  // The shot's pass drew, the one before and the four after did not.
  EXPECT_EQ(m.at("e").presents, m.at("grab").presents + 1);
  EXPECT_EQ(m.at("f").presents, m.at("e").presents);
  EXPECT_GT(m.at("g").presents, m.at("expose").presents);
  ASSERT_TRUE(watch_.grabbed) << "the window could not be read from the X server";
  std::string where;
  EXPECT_EQ(worst_difference(watch_.grab_png, shot, 1100, &where), 0) << "at " << where;
  // The reference was taken on the fifth pass, before the right column's
  // scroll height settled: its scrollbar (from x 1056) is left out.
  const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/launcher/ref/dashboard_1100x880.png";
  EXPECT_LE(worst_difference(watch_.grab_png, ref, 1056, &where), 2) << "at " << where;
}

}  // namespace
