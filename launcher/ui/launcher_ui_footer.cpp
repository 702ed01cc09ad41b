// The footer and the play action (see the header).
#include "launcher/ui/launcher_ui_footer.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

void text_into(char* out, size_t size, const char* text) {
  if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

void footer_play_tooltip(const LauncherModel* m, char* out, size_t size) {
  if (!out || !size) return;
  out[0] = '\0';
  if (!m) return;
  const char* media = m->media_word && *m->media_word ? m->media_word : "ROM";
  char line[192];
  // The BIOS comes before the disc: a missing BIOS is named even when no
  // disc is chosen either.
  if (launcher_model_bios_applies(m) && launcher_model_bios_missing(m)) {
    text_into(out, size,
              launcher_model_bundled_bios_offered(m)
                  ? launcher_i18n_text("Select a valid BIOS first (or Use OpenBIOS when this build allows it).")
                  : launcher_i18n_text("Select a valid BIOS first."));
    return;
  }
  const bool no_media = !m->rom_loaded || std::strcmp(m->rom_file_name, "--") == 0 ||
                        std::strcmp(m->rom_size_text, "--") == 0;
  if (no_media) {
    std::snprintf(line, sizeof line, launcher_i18n_text("Select a valid %s first"), media);
    text_into(out, size, line);
    return;
  }
  if (m->profile && m->profile->host_disc_verify == 1 && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
    std::snprintf(line, sizeof line, launcher_i18n_text("Select a verified %s first"), media);
    text_into(out, size, line);
    return;
  }
  if (m->job_busy) {
    text_into(out, size, launcher_i18n_text("Wait for the current setup job to finish"));
    return;
  }
  if (m->rom_note[0]) {
    char head[64];
    launcher_model_rom_headline(m, head, sizeof head);
    std::snprintf(out, size, "%s\n%s", head, m->rom_note);
    return;
  }
  std::snprintf(line, sizeof line, launcher_i18n_text("Select a valid %s first"), media);
  text_into(out, size, line);
}

bool launch_play_now(LauncherUiModel* ui) {
  // A launch that waits for the commit job counts as going ahead: the job's
  // end proceeds or finishes it as failed.
  return mod_jobs_play(ui) != 0;
}

void draw_footer(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const DavColor& l = t.border;
  const DavColor& r = t.accent2;
  const ImU32 left = ImGui::GetColorU32(ImVec4(l.r, l.g, l.b, l.a * 0.2f));
  const ImU32 right = ImGui::GetColorU32(ImVec4(r.r, r.g, r.b, r.a * 0.7f));
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), left, right, right, left);
  const float row_y = ImGui::GetCursorPosY() + 22.25f;
  const float x0 = ImGui::GetCursorPosX();
  if (ui->view == 0) {
    ImGui::SetCursorPosY(row_y + (46.0f - ImGui::GetFrameHeight()) * 0.5f);
    // Turning it on asks first (the router's confirmation).
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    if (launcher_model_record_replay_available(m)) {
      ImGui::SameLine(0, 18);
      bool rec = m->settings.record_replay != 0;
      if (ImGui::Checkbox(launcher_i18n_text("Record replay"), &rec)) launcher_model_toggle_record_replay(m);
      // 1.86 has no hover delay flag: the hovered item's own timer stands in.
      if (ImGui::IsItemHovered() && ImGui::GetCurrentContext()->HoveredIdTimer >= 0.5f) {
        const char* tip = launcher_model_record_replay_tooltip(m);
        ImGui::SetTooltip("%s", tip ? tip : launcher_i18n_text("Record this session's inputs to a replay file."));
      }
    }
  } else if (ui->view == 1 && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPosY(row_y + 6);
    if (ImGui::Button(launcher_i18n_text("Restore Defaults"), ImVec2(150, 34)))
      launcher_model_request_restore_defaults(m);
  }
  const float x = x0 + w - 210.0f;
  const bool in_game = m->in_game != 0;
  if (in_game) {
    // Ends the running game with the launcher.
    ImGui::SetCursorPos(ImVec2(x - 182.0f, row_y));
    if (ImGui::Button(launcher_i18n_text("QUIT GAME"), ImVec2(170, 46))) ui->exit_action = 2;
  } else if (m->netplay && ui->view >= 0 && ui->view <= 2) {
    ImGui::SetCursorPos(ImVec2(x - 182.0f, row_y));
    if (ImGui::Button(launcher_i18n_text("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, 8);
  }
  if (ui->view == 8) return;
  ImGui::SetCursorPos(ImVec2(x, row_y));
  const bool announced = launcher_model_launch_announced(m);
  const bool blocks = launcher_model_bios_blocks_play(m);
  const bool enabled = !announced && (launcher_model_can_launch(m) || blocks);
  const char* label = announced ? launcher_i18n_text("Launching...")
                      : in_game ? launcher_i18n_text("RESUME")
                                : launcher_i18n_text("PLAY");
  if (neon_cta("##play", label, ImVec2(210, 46), enabled, true)) {
    if (blocks)
      launcher_model_bios_play_prompt(m);
    else if (in_game)
      launch_play_now(ui);  // back to the game at once, without the announcement
    else
      launcher_model_launch_request(m);
  }
  if (!enabled && !announced) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char tip[1280];
      footer_play_tooltip(m, tip, sizeof tip);
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
      ImGui::TextUnformatted(tip);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
      // A click on the disabled button opens the first-run setup.
      if (ImGui::IsMouseClicked(0) && m->setup_tools_present) m->setup_open = 1;
    }
  }
  ImGui::SetItemDefaultFocus();
}
