// Headless clicks on items drawn at the top level of a modal popup: the
// mouse walks the popup's window until ImGui reports the item hovered
// (disabled or not), then presses and releases it and moves away.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace popup_click {

// Runs `frame` with the mouse at rest outside every window.
template <class F>
void idle(F frame, int frames = 1) {
  ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
  for (int i = 0; i < frames; ++i) frame();
}

// Logs the texts `draw` puts on the screen into *log. A popup's End ends
// ImGui's log, so the log goes to the clipboard, which every end flushes;
// texts drawn after a popup in the same frame are not logged.
template <class F>
void log_frame(F draw, std::string* log) {
  ImGuiIO& io = ImGui::GetIO();
  log->clear();
  io.ClipboardUserData = log;
  io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<std::string*>(user)->append(text); };
  ImGui::LogToClipboard();
  draw();
  ImGui::LogFinish();
  io.SetClipboardTextFn = nullptr;
  io.ClipboardUserData = nullptr;
}

// One 1100 x 880 frame: `draw` inside a full-size window named `host`,
// its texts logged into *log.
template <class F>
void host_frame(const char* host, F draw, std::string* log) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1100, 880));
  ImGui::Begin(host, nullptr, ImGuiWindowFlags_NoDecoration);
  log_frame(draw, log);
  ImGui::End();
  ImGui::Render();
}

// The id of an item under the popup's window: each of `path` pushed in
// turn (a string, or "#n" for PushID(n)), then the label.
inline ImGuiID item_id(const char* popup, std::initializer_list<const char*> path) {
  ImGuiWindow* w = ImGui::FindWindowByName(popup);
  if (!w) return 0;
  ImGuiID seed = w->ID;
  for (const char* p : path) {
    if (p[0] == '#' && p[1] >= '0' && p[1] <= '9') {
      const int n = std::atoi(p + 1);
      seed = ImHashData(&n, sizeof n, seed);
    } else {
      seed = ImHashStr(p, 0, seed);
    }
  }
  return seed;
}

// False when the popup or the item is not there.
template <class F>
bool click_id(const char* popup, ImGuiID id, F frame) {
  ImGuiWindow* w = ImGui::FindWindowByName(popup);
  if (!w || !w->Active || !id) return false;
  const ImRect r = w->Rect();
  ImGuiIO& io = ImGui::GetIO();
  for (float y = r.Min.y + 2; y < r.Max.y; y += 4)
    for (float x = r.Min.x + 4; x < r.Max.x; x += 8) {
      io.MousePos = ImVec2(x, y);
      frame();
      if (ImGui::GetCurrentContext()->HoveredId != id) continue;
      io.MouseDown[0] = true;
      frame();
      io.MouseDown[0] = false;
      frame();
      idle(frame);
      return true;
    }
  return false;
}

template <class F>
bool click(const char* popup, const char* label, F frame) {
  return click_id(popup, item_id(popup, {label}), frame);
}

}  // namespace popup_click
