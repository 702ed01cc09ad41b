// A Dear ImGui context without a window for the launcher's tests and
// benchmarks: the default font built, no ini file, a 60 Hz frame.
#pragma once

#include <imgui.h>

inline void create_headless_imgui(float width, float height) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}
