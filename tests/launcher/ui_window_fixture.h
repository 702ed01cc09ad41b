// The launcher window tests' common fixture: a private X server for the
// suite, a scratch folder per test, the real window at a fixed size on
// llvmpipe, the window model of this program's game and a run of the
// window loop under the scripted driver.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "ui_pictures.h"

namespace uipic {

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = start_display();
    pointer_home_known_ = false;
  }
  static void TearDownTestSuite() { stop_display(x_); }
  void TearDown() override {
    if (open_) launcher_platform_close(&p_);
    unsetenv("DAV_SCRIPT");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The scratch folder, named from `prefix` (check HasFatalFailure after).
  void make_dir(const char* prefix) {
    ASSERT_TRUE(x_ && x_->ok()) << "Xvfb did not start";
    std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  // The window, `w` x `h` logical units on a screen that holds it.
  void open_window(int w = 1100, int h = 880) {
    setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    open_ = launcher_platform_open(&p_, "ui", w, h);
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    ASSERT_TRUE(open_);
    home_pointer();
    ASSERT_EQ(p_.logical_width, w);
    ASSERT_EQ(p_.logical_height, h);
  }
  // The full model with this program's game record and theme, setup done.
  void init_model() {
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    LauncherModel& m = ui_.jobs;
    m.title = "Vellum Tide";
    m.platform = "PlayStation";
    m.profile = launcher_system_profile_for("PlayStation");
    m.setup_open = 0;
    launcher_theme_for_game(&theme_, "psx");
  }

  // The window loop under `script`; its standard error kept in err_.
  int run(const std::string& script) {
    setenv("DAV_SCRIPT", script.c_str(), 1);
    testing::internal::CaptureStderr();
    const int rc = launcher_ui_run(&p_, &ui_, &theme_);
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string shot(const std::string& name) const { return (dir_ / (name + ".png")).string(); }

  // The X server outlives each test's window, and so does its pointer: a
  // scripted click leaves it over a control, which the next test's window
  // would show hovered. Each window starts with the pointer where the
  // server had it at the suite's first window.
  static void home_pointer() {
    if (!pointer_home_known_) {
      SDL_GetGlobalMouseState(&pointer_home_x_, &pointer_home_y_);
      pointer_home_known_ = true;
    } else {
      SDL_WarpMouseGlobal(pointer_home_x_, pointer_home_y_);
    }
  }

  static inline Xvfb* x_ = nullptr;
  static inline bool pointer_home_known_ = false;
  static inline int pointer_home_x_ = 0, pointer_home_y_ = 0;
  // Kept off the stack: the model is large.
  static inline LauncherUiModel ui_;
  std::filesystem::path dir_;
  LauncherPlatform p_{};
  bool open_ = false;
  LauncherTheme theme_{};
  std::string err_;
};

}  // namespace uipic
