// The lobby's mods dialog and the Report Message dialog drawn for real in
// an SDL window with OpenGL under a private Xvfb on llvmpipe, against a
// fake netplay table and mod provider, compared with pictures checked by
// eye once. The dialogs are drawn by the test's own frame loop (ImGui's
// default font and style, the PlayStation theme's colours), since the room
// and the router that draw them in the launcher are separate pages.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_netplay_mods.h"
#include "launcher/ui/launcher_ui_netplay_player.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_pictures.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;

std::vector<KelvaneNetPlanPackage> s_plan;

KelvaneNetPlanPackage plan(const char* name, const char* version, int installed, const char* note = "") {
  KelvaneNetPlanPackage r{};
  std::snprintf(r.id, sizeof r.id, "pkg.%s", name);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  std::snprintf(r.version, sizeof r.version, "%s", version);
  std::snprintf(r.note, sizeof r.note, "%s", note);
  r.installed = installed;
  return r;
}

class LauncherNetplayDialogsWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = uipic::start_display(); }
  static void TearDownTestSuite() { uipic::stop_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_np_dialogs_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    ASSERT_TRUE(launcher_platform_open(&p_, "ui", 900, 640));
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    ASSERT_EQ(p_.pixel_width, 900);
    launcher_theme_for_game(&theme_, "psx");
    g_th = &theme_;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& s = ImGui::GetStyle();
    s.Colors[ImGuiCol_PopupBg] = theme_colour(theme_.panel);
    s.Colors[ImGuiCol_Button] = theme_colour(theme_.control);
    s.Colors[ImGuiCol_ChildBg] = theme_colour(theme_.background2);
    s.Colors[ImGuiCol_Text] = theme_colour(theme_.text);
    ImGui_ImplSDL2_InitForOpenGL(p_.window, p_.gl_context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
  }
  void TearDown() override {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_th = nullptr;
    launcher_platform_close(&p_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Draws `frames` frames of `draw` in a full-window host and keeps the
  // last one in a PNG; the mouse stays outside the window.
  std::string draw_frames(const std::string& name, int frames, const std::function<void()>& draw) {
    const LauncherGl* gl = launcher_gl();
    for (int i = 0; i < frames; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = ImVec2(-1000, -1000);
      io.DeltaTime = 1.0f / 60.0f;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("room", nullptr, ImGuiWindowFlags_NoDecoration);
      draw();
      ImGui::End();
      ImGui::Render();
      gl->Viewport(0, 0, p_.pixel_width, p_.pixel_height);
      gl->ClearColor(theme_.background.r, theme_.background.g, theme_.background.b, 1.0f);
      gl->Clear(0x00004000);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (i + 1 == frames) {
        gl->Finish();
        launcher_capture_png(shot(name).c_str(), p_.pixel_width, p_.pixel_height);
      }
      launcher_platform_present(&p_);
    }
    return shot(name);
  }
  std::string shot(const std::string& name) const { return (dir_ / (name + ".png")).string(); }
  fs::path dir_;
  LauncherPlatform p_{};
  LauncherTheme theme_{};
};

// A guest's view of the host's plan: an installed row, a row being
// downloaded (its bar), a failed one, one for another disc image, the
// unavailable count with both warnings, Download All and the failure line.
TEST_F(LauncherNetplayDialogsWindow, GuestLobbyModsMatchesItsPicture) {
  s_plan = {plan("Widescreen", "1.2", 1), plan("Palette Fix", "0.3", 0),
            plan("Voice Pack", "2.0", 0, "built for another disc image"), plan("Trainer", "1.0", 0)};
  std::snprintf(s_plan[0].host_runs, sizeof s_plan[0].host_runs, "%s", "widescreen.lua");
  KelvaneLauncherCNetplayCallbacks t{};
  t.plan_count = [](void*) { return static_cast<int>(s_plan.size()); };
  t.plan_get = [](void*, int i, KelvaneNetPlanPackage* r) {
    if (i < 0 || i >= static_cast<int>(s_plan.size())) return 0;
    *r = s_plan[static_cast<size_t>(i)];
    return 1;
  };
  t.need_mods_count = [](void*) { return 3; };
  t.mod_xfer_progress_of = [](void*, int i) { return i == 1 ? 40 : i == 3 ? -2 : -1; };
  t.mod_xfer_failed = [](void*, char* buf, int cap) {
    std::snprintf(buf, static_cast<size_t>(cap), "%s", "the host left");
    return 1;
  };
  KelvaneLauncherCModProvider provider{};
  LauncherModel* m = new LauncherModel{};
  m->netplay_present = 1;
  m->netplay = &t;
  m->mods = &provider;
  m->np.lobby_mods_open = 1;
  const std::string png =
      draw_frames("lobby_mods", 4, [&] { draw_lobby_mods_dialog(m, theme_, &t, false); });
  delete m;
  uipic::expect_matches(png, "netplay_lobby_mods_guest_900x640", 2);
}

TEST_F(LauncherNetplayDialogsWindow, ReportMessageMatchesItsPicture) {
  KelvaneLauncherCNetplayCallbacks t{};
  t.report_chat = [](void*, const char* const*, int, const char*, const char*) { return 1; };
  LauncherModel* m = new LauncherModel{};
  m->netplay_present = 1;
  m->netplay = &t;
  np_report_open(m, "msg-7", "Mallory");
  m->np.report_reason = 4;
  std::snprintf(m->np.report_note, sizeof m->np.report_note, "%s", "the same link ten times");
  std::snprintf(m->np.report_error, sizeof m->np.report_error, "%s",
                "Could not send the report. Are you still connected?");
  const std::string png = draw_frames("report", 4, [&] { draw_netplay_report_modal(m, theme_); });
  delete m;
  uipic::expect_matches(png, "netplay_report_900x640", 2);
}

}  // namespace
