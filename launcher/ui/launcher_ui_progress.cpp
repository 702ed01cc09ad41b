// The setup progress modal (see the header).
#include "launcher/ui/launcher_ui_progress.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

void wrapped_colour(const DavColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

}  // namespace

bool progress_status_is_warning(const char* s) {
  if (!s) return false;
  return std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") || std::strstr(s, "DO NOT");
}

size_t progress_fit_length(const char* text, size_t length, const std::function<bool(size_t)>& fits) {
  const auto inside = [&](size_t n) { return n < length && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; };
  size_t low = 0, high = length;
  while (low < high) {
    const size_t mid = low + (high - low + 1) / 2;
    size_t cut = mid;
    while (cut > low && inside(cut)) --cut;
    // No character ends between low and the middle: the next end above it
    // is tried instead, or a longer prefix that fits would be missed.
    if (cut <= low) {
      cut = mid;
      while (cut <= high && inside(cut)) ++cut;
      if (cut > high) break;
    }
    if (fits(cut))
      low = cut;
    else
      high = cut - 1;
  }
  return low;
}

std::string progress_heading(const LauncherUiModel* ui) {
  if (ui && ui->jobs.job_title[0]) return ui->jobs.job_title;
  if (ui && ui->game && ui->game->prepare_label && *ui->game->prepare_label) return ui->game->prepare_label;
  return "Setup";
}

void draw_setup_progress_modal(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  const char* name = "Setup progress";
  if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal(name, nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  const float wrap = ImGui::GetContentRegionAvail().x;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextColored(theme_colour(t.accent), "%s", progress_heading(ui).c_str());
  // Built as a string: the title is the game record's and may be long; a
  // fixed buffer could end inside a UTF-8 character.
  const char* title = m->title && *m->title ? m->title : "this game";
  std::string please = launcher_i18n_text("Please wait \xE2\x80\x94 %s is working. Do not close this window.");
  const size_t at = please.find("%s");
  if (at != std::string::npos) please.replace(at, 2, title);
  wrapped_colour(t.text_muted, please.c_str());
  ImGui::Dummy(ImVec2(0, 14));

  const float line = ImGui::GetTextLineHeight();
  const float limit = 2.0f * line + 1.0f;
  char status[260];
  kelvane_copy_text(status, sizeof status,
                    m->job_status[0] ? m->job_status : launcher_i18n_text("Working\xE2\x80\xA6"));
  const auto height = [&](const char* s) { return ImGui::CalcTextSize(s, nullptr, false, wrap).y; };
  std::string shown = status;
  if (height(status) > limit) {
    const size_t n = progress_fit_length(status, std::strlen(status), [&](size_t len) {
      return height((std::string(status, len) + kEllipsis).c_str()) <= limit;
    });
    shown = std::string(status, n) + kEllipsis;
  }
  const float top = ImGui::GetCursorPosY();
  wrapped_colour(progress_status_is_warning(status) ? t.warn : t.accent, shown.c_str());
  // The same height whatever the line: the window keeps its size.
  ImGui::SetCursorPosY(top + limit);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::ProgressBar(m->job_progress >= 0.0f ? m->job_progress : m->job_spinner, ImVec2(-1, 14), "");
  if (m->setup_error[0]) {
    ImGui::Dummy(ImVec2(0, 8));
    wrapped_colour(t.warn, m->setup_error);
  }
  ImGui::PopTextWrapPos();
  ImGui::EndPopup();
  if (m->job_busy && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
}
