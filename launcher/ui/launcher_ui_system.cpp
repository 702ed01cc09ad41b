// The System panel (see the header).
#include "launcher/ui/launcher_ui_system.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model_bios.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Draws the BIOS choice and, depending on the profile's runner, the controls beneath it. An empty
// path in the model stands for no chosen file, and the text, its colour and the buttons all follow
// from that. Nothing here changes the path directly: the buttons hand requests to the model or the
// file picker, and a later frame draws the result.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// A model without a profile or a runner name matches no id, so it gets the controls of the last
// branch below.
bool is_runner(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->runner && std::strcmp(m->profile->runner, id) == 0;
}

// The tooltip of the item just drawn, also while it is disabled.
void tip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A button of its text's width, 34 high, disabled when asked.
bool button_34(const char* label, bool enabled) {
  // The disabled state wraps the button alone; a tip drawn after it still appears, because it asks
  // for hovering on disabled items too.
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(0, 34));
  ImGui::EndDisabled();
  return pressed && enabled;
}

}  // namespace

void draw_system_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  const bool gba = is_runner(m, "gba");
  const char* path = m->settings.bios_path;
  row_label("BIOS", t);
  // What Browse (96) and the gap leave for the path, but at least 50, so a narrow panel does not
  // give a negative width. Of 400 available, the path gets 304 less the gap.
  const float column = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - kHalfGap);
  const char* full;
  char shown[192];
  if (path[0]) {
    full = path;
    elide_left(path, column, shown, sizeof shown);
  } else {
    // With no path the text says what that means: the bundled BIOS where it is offered, a file
    // still required for "gba", else nothing selected.
    full = launcher_model_bundled_bios_offered(m) ? "OpenBIOS"
           : gba                                  ? "Retail GBA BIOS required"
                                                  : "(none selected)";
    std::strncpy(shown, full, sizeof shown - 1);
    // strncpy writes no terminator when the text fills the buffer.
    shown[sizeof shown - 1] = '\0';
  }
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(path[0] ? t.text : t.text_muted));
  ImGui::TextUnformatted(shown);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", full);
  // Places Browse so that its 96 end at the right edge of the content, whatever the length of the
  // path.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 96.0f));
  if (ImGui::Button(tr("Browse"), ImVec2(96, 34))) {
    // The desktop dialog, or the built-in browser when none can run.
    request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
  }
  const float indent = ImGui::CalcTextSize(tr("BIOS")).x + kGap;
  if (is_runner(m, "psx")) {
    if (launcher_model_bundled_bios_offered(m)) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
      const bool chosen = path[0] != 0;
      // An empty path is the request for the bundled BIOS, so the button is live only while
      // another file is chosen.
      if (button_34(tr("Use OpenBIOS"), chosen)) launcher_model_request_bios_path(m, "");
      tip(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    if (m->pgo) {
      ImGui::Dummy(ImVec2(0, 14));
      ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
      ImGui::TextWrapped("%s",
                         "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                         "rollback netplay \xE2\x80\x94 each peer may optimize independently.");
      ImGui::PopStyleColor();
      ImGui::Dummy(ImVec2(0, 8));
      const bool busy = m->job_busy != 0;
      // A loaded disc is not enough: a size text of "--" still counts as no disc.
      const bool measured = m->rom_loaded && std::strcmp(m->rom_size_text, "--") != 0;
      if (button_34(tr("Optimize FMV Playback"), measured && !busy)) launcher_model_request_pgo_optimize(m);
      // Gives the reason that stops the button, the running job first, so that a missing disc is
      // named only when no job is in the way.
      tip(busy        ? "A build job is already running."
          : !measured ? "Select a disc image first."
                      : "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                        "generated C (no setup wizard).");
    }
  } else if (path[0]) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (button_34(tr("Clear"), true)) launcher_model_request_bios_path(m, "");
    tip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
            : "Stop using this BIOS and go back to the one included with this build.");
  }
  // Matches the push at the top, so a return added in between would leave the padding on ImGui's
  // stack.
  ImGui::PopStyleVar();
}
