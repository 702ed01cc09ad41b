// A Dear ImGui context without a window for the interface's tests: the
// default font built, an 800 x 600 display and the PlayStation theme as the
// running theme.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_headless.h"

class HeadlessUi : public testing::Test {
 protected:
  void SetUp() override {
    create_headless_imgui(800, 600);
    launcher_theme_for_game(&theme, "psx");
    g_th = &theme;
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  // One frame of `draw` in a window at (0, 0) of the given width; returns
  // the text ImGui logged. `probe` names an item whose id is kept.
  template <class F>
  std::string logged_frame(F draw, float width = 420, const char* probe = nullptr) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 600));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    if (probe) probe_id = ImGui::GetID(probe);
    ImGui::LogToBuffer();
    draw();
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  // Moves the mouse until it rests on the item (disabled or not), clicks
  // it and moves away, so that no tooltip stays; false when no such item
  // is drawn.
  template <class F>
  bool click(const char* label, F draw, float width = 420) {
    ImGuiIO& io = ImGui::GetIO();
    for (float y = 0; y < 560; y += 4)
      for (float x = 4; x < width; x += 12) {
        io.MousePos = ImVec2(x, y);
        logged_frame(draw, width, label);
        if (ImGui::GetCurrentContext()->HoveredId != probe_id) continue;
        io.MouseDown[0] = true;
        logged_frame(draw, width);
        io.MouseDown[0] = false;
        logged_frame(draw, width);
        io.MousePos = ImVec2(-1000, -1000);
        logged_frame(draw, width);
        return true;
      }
    return false;
  }
  LauncherTheme theme{};
  ImGuiID probe_id = 0;
};
