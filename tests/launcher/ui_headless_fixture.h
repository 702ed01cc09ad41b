// A Dear ImGui context without a window for the interface's tests: the
// default font built, an 800 x 600 display and the PlayStation theme as the
// running theme.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_widgets.h"

class HeadlessUi : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    launcher_theme_for_game(&theme, "psx");
    g_th = &theme;
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  LauncherTheme theme{};
};
