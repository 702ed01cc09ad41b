// The game page (see the header).
#include "launcher/ui/launcher_ui_game.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_cover.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_discs.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Lays out the page from top to bottom: cover, disc verdict, file name, browse buttons and the
// setup error. game_cover_height gives the cover only what is left after the other parts, so the
// page is measured before it is drawn. A profile whose media word is "Disc" gets the gallery and
// the verdict, others a single image. The main button goes through request_rom_picker, and a
// second one opens the built-in browser directly when the desktop dialog is absent or has failed;
// both hand the chosen path to launcher_model_set_rom.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// Reads the profile's media word with an exact, case-sensitive comparison. media() below reads the
// model's own word, so this test does not depend on the text shown to the player.
bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->media_word && std::strcmp(m->profile->media_word, "Disc") == 0; }

const char* media(const LauncherModel* m) { return m->media_word && *m->media_word ? m->media_word : "ROM"; }

}  // namespace

// r is the height kept for everything but the cover. Two discs without tabs keep 434, so a view of
// 800 with a padding of 16 leaves 800 - 32 - 434 = 334. At 560 only 94 would be left, which is
// under 96, so the result is 0 and no cover is drawn. 368 is the upper limit.
float game_cover_height(const LauncherModel* m, float visible_h, float pad_y, bool native_picker, float extra) {
  const int discs = launcher_model_disc_count(m);
  float r = 0;
  if (disc_profile(m))
    r = launcher_model_dashboard_tabbed(m) && discs >= 2 ? 464 : discs >= 2 ? 434 : 372;
  else
    r = discs >= 2 ? 260 : 198;
  // Room for the notice and the second browse button, which appear when there is no desktop
  // picker.
  if (!native_picker) r += 84;
  r += extra;
  const float h = std::min(368.0f, visible_h - 2 * pad_y - r);
  return h < 96 ? 0.0f : h;
}

void draw_game_page(LauncherModel* m, const LauncherTheme& t, unsigned boxart, int bw, int bh) {
  const float w = ImGui::GetContentRegionAvail().x;
  float extra = 0;
  // Measured with the same wrap width that the error text has at the end of the page, so a long
  // message shrinks the cover instead of pushing the buttons down.
  if (m->setup_error[0])
    extra += ImGui::CalcTextSize(m->setup_error, nullptr, false, w).y + ImGui::GetStyle().ItemSpacing.y;
  const float cover = game_cover_height(m, g_game_visible_h, ImGui::GetStyle().WindowPadding.y,
                                        launcher_native_file_picker_available() != 0, extra);
  if (cover > 0) {
    // Taken before the gallery moves the cursor, so that the cover actions can be placed from the
    // cover's own corner.
    const ImVec2 start = ImGui::GetCursorPos();
    if (disc_profile(m)) {
      draw_cover_gallery(m, t, LauncherTexture{boxart, bw, bh}, cover, w);
      if (m->profile && m->profile->runner && std::strcmp(m->profile->runner, "psx") == 0)
        draw_cover_actions(m, t, start, w, boxart != 0 || cover_gallery_count() > 0);
    } else {
      image_fit_centered(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(boxart)), bw, bh, w, cover, w);
    }
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (disc_profile(m)) {
    draw_verdict_block(m, t, w, !launcher_model_dashboard_tabbed(m), true);
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::TextUnformatted(tr("File"));
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(m->rom_file_name[0] ? m->rom_file_name : "(none)");
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 12));
  // A locked disc replaces all the browse buttons with this notice, so no pick can start from
  // here.
  if (m->rom_locked) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::TextWrapped("%s", tr("This disc was chosen before the game started. To change it, quit and start again."));
    ImGui::PopStyleColor();
  } else {
    const int sel = launcher_model_disc_selected(m);
    // Stays 0 with fewer than two discs or no selection, and then the texts carry no number. With
    // the second of two discs numbered 2, the title becomes "Select Disc 2".
    const int n = launcher_model_disc_count(m) >= 2 && sel >= 0 ? launcher_model_disc_number(m, sel) : 0;
    char caption[48], title[64];
    if (n > 0) {
      std::snprintf(caption, sizeof caption, "%s %s %d", tr("Browse For"), tr(media(m)), n);
      std::snprintf(title, sizeof title, "Select %s %d", media(m), n);
    } else {
      std::snprintf(caption, sizeof caption, "%s %s", tr("Browse For"), tr(media(m)));
      std::snprintf(title, sizeof title, "Select %s", media(m));
    }
    const LauncherSystemProfile* p = m->profile;
    // Patterns, count and label are used together or not at all. Without a list the request has no
    // patterns and offers every file.
    const bool list = p && p->file_patterns && p->file_pattern_count >= 1;
    const char* const* patterns = list ? p->file_patterns : nullptr;
    const int count = list ? p->file_pattern_count : 0;
    const char* label = list ? p->picker_label : nullptr;
    // The desktop dialog when one runs, else the built-in browser.
    if (ImGui::Button(caption, ImVec2(w, 34))) request_rom_picker(m, title, patterns, count, label, false);
    const bool native = launcher_native_file_picker_available() != 0;
    // Read after the button above, so a dialog that fails during this click shows its notice in
    // the same frame. Since the flag stays set, the built-in button then remains on the page.
    if (g_native_picker_failed || !native) {
      ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
      ImGui::TextWrapped("%s", tr(g_native_picker_failed ? "The desktop file picker could not run."
                                                         : "No desktop file picker (zenity/kdialog) found."));
      ImGui::PopStyleColor();
      char builtin[64];
      std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", tr("Browse For"), tr(media(m)));
      if (ImGui::Button(builtin, ImVec2(w, 28))) {
        char pick_title[64];
        std::snprintf(pick_title, sizeof pick_title, "Select %s", media(m));
        // The request comes without a callback, so one must be attached before it is handed over.
        // It skips ui_pick so that the desktop dialog is not tried again.
        PickRequest r = rom_pick_request(m, pick_title, patterns, count, label, false);
        r.callback = [m](const char* path) {
          if (path) launcher_model_set_rom(m, path);
        };
        open_builtin_picker(m, std::move(r));
      }
    }
  }
  // Drawn last, so an error set by a click above appears in the same frame; the cover makes room
  // for it on the next.
  if (m->setup_error[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.warn));
    ImGui::TextWrapped("%s", m->setup_error);
    ImGui::PopStyleColor();
  }
}
