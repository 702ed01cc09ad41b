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
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_host.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Draws the row below the current view and turns its clicks into model requests, dialog flags or a
// launch. draw_footer chooses by ui->view: the lobby room and the lobby browser get a row of their
// own and return early, while the other views share a left-hand control, an optional second button
// and, except in view 8, PLAY. The automatch button, its label and its hover text each ask the
// netplay callback table anew through automatch_of, so no copy of that state is kept. PLAY leads
// to the BIOS prompt, straight back into the game, or to a launch request, and footer_play_tooltip
// explains it when disabled.
void text_into(char* out, size_t size, const char* text) {
  if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

// What the table says of automatch (all zero without its slots).
struct Automatch {
  bool offered;
  int state;  // 1 queued, 2 and 3 a match offer awaits an answer
  int waiting, seconds;
};
// Each callback slot is optional and tested by itself; a missing one reads as 0 or false. The
// values follow the field order of Automatch, so reordering the fields means reordering this list.
Automatch automatch_of(const LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return {};
  return {t->automatch_available && t->automatch_available(t->context) != 0,
          t->automatch_state ? t->automatch_state(t->context) : 0, t->automatch_pool ? t->automatch_pool(t->context) : 0,
          t->automatch_queued_secs ? t->automatch_queued_secs(t->context) : 0};
}

// Only these two states block the button. In state 1 it stays enabled, because a click then leaves
// the queue.
bool offer_pending(const Automatch& a) { return a.state == 2 || a.state == 3; }

// The state is read again at the click. A queued player leaves; otherwise more than one ruleset
// opens the dialog to choose, and one ruleset, or a table that cannot count them, queues at once.
void automatch_click(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  if (automatch_of(m).state == 1) {
    if (t->automatch_cancel) t->automatch_cancel(t->context);
  } else if (t->automatch_ruleset_count && t->automatch_ruleset_count(t->context) > 1) {
    m->np.automatch_dialog_open = 1;
  } else {
    np_automatch_queue(m, "");
  }
}

void open_network_settings(LauncherModel* m) {
  // The reload comes before the flag, so the dialog is not opened until the address has been read
  // again.
  np_reload_lobby_url(m);
  m->np.network_settings_open = 1;
}

const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

// The lobby browser's actions: wide, a row of buttons; narrow, a menu.
void netplay_actions(LauncherModel* m, const LauncherTheme& t, float x0, float row_y, float w) {
  const bool lan = m->np.netplay_mode == 1;
  const Automatch am = automatch_of(m);
  const bool automatch_enabled = am.offered && !offer_pending(am);
  char label[80];
  footer_automatch_label(m, label, sizeof label);
  // The left buttons end at x0 + 500 (380 + 120) and the right one starts at x0 + w - 190. At the
  // limit of 708 that is x0 + 518, which leaves a gap of 18; below it the row becomes a menu.
  if (w >= 708) {
    ImGui::SetCursorPos(ImVec2(x0, row_y));
    if (neon_cta("##np_host", launcher_i18n_text("Host Lobby"), ImVec2(190, 46), true, false)) np_host_lobby_action(m);
    ImGui::SetCursorPos(ImVec2(x0 + 200, row_y));
    if (ImGui::Button(launcher_i18n_text("Network Settings"), ImVec2(170, 46))) open_network_settings(m);
    ImGui::SetCursorPos(ImVec2(x0 + 380, row_y));
    if (ImGui::Button(launcher_i18n_text("Refresh"), ImVec2(120, 46))) footer_netplay_refresh(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(kRefreshTip));
    const float right = x0 + w - 190;
    ImGui::SetCursorPos(ImVec2(right, row_y));
    if (lan) {
      if (ImGui::Button(launcher_i18n_text("Join Direct"), ImVec2(190, 46))) m->np.join_direct_dialog_open = 1;
      return;
    }
    if (neon_cta("##np_automatch", label, ImVec2(190, 46), automatch_enabled, false)) automatch_click(m);
    // A disabled item normally reports no hover. The flag lifts that, since the text matters most
    // when the button is disabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", footer_automatch_tooltip(m));
    if (am.state == 1) {
      char waiting[32];
      std::snprintf(waiting, sizeof waiting, launcher_i18n_text("%d waiting"), am.waiting);
      const float tw = ImGui::CalcTextSize(waiting).x;
      // Centres the count under the button, 2 pixels below its edge: a text 60 wide starts (190 -
      // 60) / 2 = 65 pixels in.
      ImGui::SetCursorPos(ImVec2(right + (190 - tw) * 0.5f, row_y + 46 + 2));
      ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
      ImGui::TextUnformatted(waiting);
      ImGui::PopStyleColor();
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(x0, row_y));
  if (ImGui::Button(launcher_i18n_text("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
  // EndPopup may be called only after BeginPopup returned true, hence the early return.
  if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
  ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false);
  if (ImGui::Selectable(launcher_i18n_text("Host Lobby"))) np_host_lobby_action(m);
  if (ImGui::Selectable(launcher_i18n_text("Network Settings"))) open_network_settings(m);
  if (ImGui::Selectable(launcher_i18n_text("Refresh"))) footer_netplay_refresh(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(kRefreshTip));
  if (lan) {
    if (ImGui::Selectable(launcher_i18n_text("Join Direct"))) m->np.join_direct_dialog_open = 1;
  } else {
    if (ImGui::Selectable(label, false, automatch_enabled ? 0 : ImGuiSelectableFlags_Disabled)) automatch_click(m);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", footer_automatch_tooltip(m));
  }
  // EndChild is due whatever BeginChild returned, so its result is not tested.
  ImGui::EndChild();
  ImGui::EndPopup();
}

}  // namespace

void footer_automatch_label(const LauncherModel* m, char* out, size_t size) {
  if (!out || !size) return;
  const Automatch a = automatch_of(m);
  char text[80];
  // A negative time counts as 0. 75 seconds show as 1:15, and 5 seconds as 0:05.
  const int secs = a.seconds > 0 ? a.seconds : 0;
  if (a.state == 1)
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s %d:%02d", launcher_i18n_text("Queued"), secs / 60, secs % 60);
  else
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s", launcher_i18n_text("Automatch"));
  // The text starts with an emoji in plain UTF-8, which the fonts cannot draw. Converting the
  // finished text last puts the sprite's placeholder into the label.
  emoji_display(text, out, size);
}

const char* footer_automatch_tooltip(const LauncherModel* m) {
  // Tested apart from a.offered, because automatch_of gives all zeros without a table and the
  // player would be told that the server lacks automatch.
  if (!np_table(m)) return launcher_i18n_text("This build has no automatch support yet");
  const Automatch a = automatch_of(m);
  if (!a.offered) return launcher_i18n_text("This lobby server does not offer automatch");
  if (offer_pending(a)) return launcher_i18n_text("Answer the match offer to continue");
  if (a.state == 1)
    return launcher_i18n_text(a.waiting > 0 ? "Others are waiting in this queue - click to leave"
                                            : "Nobody else is waiting yet - click to leave");
  return launcher_i18n_text("Queue for a match against anyone else waiting");
}

void footer_netplay_refresh(LauncherModel* m) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  if (n.netplay_mode == 1) {
    if (const KelvaneLauncherCNetplayCallbacks* t = np_table(m)) {
      // The scope is set first so that the list request after it runs with the LAN scope.
      if (t->set_list_scope) t->set_list_scope(t->context, 1);
      if (t->request_list) t->request_list(t->context);
    }
    n.lobby_listed = 1;
    n.np_status[0] = 0;
  } else {
    np_connect_and_list(m);
  }
  // The selection is an index into the old list, which after a reload could point to another
  // lobby.
  n.selected_lobby = -1;
}

// Tests the reasons in a fixed order and stops at the first that holds: BIOS, missing media,
// unverified disc, running job, then the note on the file. With an unverified disc and a busy job,
// the player reads about the disc. A null model gives an empty text.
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
  // "--" stands for an unknown name or size, and either one counts as no media even when
  // rom_loaded is set.
  const bool no_media = !m->rom_loaded || std::strcmp(m->rom_file_name, "--") == 0 ||
                        std::strcmp(m->rom_size_text, "--") == 0;
  if (no_media) {
    std::snprintf(line, sizeof line, launcher_i18n_text("Select a valid %s first"), media);
    text_into(out, size, line);
    return;
  }
  // Verdicts 0 and 3 hold the player back only when the profile has host_disc_verify set to 1;
  // other profiles go on to the next reason.
  if (m->profile && m->profile->host_disc_verify == 1 && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
    std::snprintf(line, sizeof line, launcher_i18n_text("Select a verified %s first"), media);
    text_into(out, size, line);
    return;
  }
  if (m->job_busy) {
    text_into(out, size, launcher_i18n_text("Wait for the current setup job to finish"));
    return;
  }
  // Headline and note go straight into out on two lines. Passing them through line would cut them
  // at 191 bytes.
  if (m->rom_note[0]) {
    char head[64];
    launcher_model_rom_headline(m, head, sizeof head);
    std::snprintf(out, size, "%s\n%s", head, m->rom_note);
    return;
  }
  // Covers a refusal that none of the tests above explains, so the tooltip is not left empty.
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
  // The corners run clockwise from the top left, so left, right, right, left makes a horizontal
  // fade: the border colour at a fifth of its alpha into the accent at 70 percent.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), left, right, right, left);
  // row_y and x0 are window coordinates for SetCursorPos, while p is in screen coordinates for
  // drawing. The lobby room's footer is given p with the same 22.25 offset, so both rows start at
  // one height.
  const float row_y = ImGui::GetCursorPosY() + 22.25f;
  const float x0 = ImGui::GetCursorPosX();
  if (ui->view == 0) {
    // Centres the checkbox on the 46-pixel row of buttons: a frame 20 high moves down by 13.
    ImGui::SetCursorPosY(row_y + (46.0f - ImGui::GetFrameHeight()) * 0.5f);
    // Turning it on asks first (the router's confirmation).
    bool skip = m->settings.skip_launcher != 0;
    // The checkbox flips only the local copy. The stored setting is read again each frame, so the
    // box shows the old value until the request has really changed it.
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
    // A button 34 high in a row of 46 needs 6 pixels above it to sit in the middle.
    ImGui::SetCursorPosY(row_y + 6);
    if (ImGui::Button(launcher_i18n_text("Restore Defaults"), ImVec2(150, 34)))
      launcher_model_request_restore_defaults(m);
  } else if (ui->view == 7) {
    // The lobby room has a footer of its own.
    draw_lobby_footer(m, t, p.x, p.y + 22.25f, w);
    return;
  } else if (ui->view == 3) {
    netplay_actions(m, t, x0, row_y, w);
    return;
  }
  // PLAY's left edge, with its 210 pixels flush right. The second button starts 182 to the left
  // and is 170 wide, which leaves a gap of 12: with x0 at 0 and w at 1000 it covers 608 to 778 and
  // PLAY starts at 790.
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
  // Placed after the second button, so QUIT GAME still shows in view 8 during a game.
  if (ui->view == 8) return;
  ImGui::SetCursorPos(ImVec2(x, row_y));
  const bool announced = launcher_model_launch_announced(m);
  const bool blocks = launcher_model_bios_blocks_play(m);
  // A blocking BIOS keeps the button clickable, since the click opens the prompt that deals with
  // it. An announced launch disables it, so a second click cannot ask again.
  const bool enabled = !announced && (launcher_model_can_launch(m) || blocks);
  const char* label = announced ? launcher_i18n_text("Launching...")
                      : in_game ? launcher_i18n_text("RESUME")
                                : launcher_i18n_text("PLAY");
  if (neon_cta("##play", label, ImVec2(210, 46), enabled, true)) {
    // Tested before in_game, so the BIOS prompt also comes first when the button reads RESUME.
    if (blocks)
      launcher_model_bios_play_prompt(m);
    else if (in_game)
      launch_play_now(ui);  // back to the game at once, without the announcement
    else
      launcher_model_launch_request(m);
  }
  if (!enabled && !announced) {
    // A disabled button reports no press, so hover is allowed explicitly and the click below is
    // read from the mouse itself.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char tip[1280];
      footer_play_tooltip(m, tip, sizeof tip);
      ImGui::BeginTooltip();
      // The wrap width follows the font: 32 times a size of 16 is 512 pixels.
      ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
      ImGui::TextUnformatted(tip);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
      // A click on the disabled button opens the first-run setup.
      if (ImGui::IsMouseClicked(0) && m->setup_tools_present) m->setup_open = 1;
    }
  }
  // Applies to the item submitted last, which is PLAY, so keyboard or gamepad navigation starts
  // there when the window appears.
  ImGui::SetItemDefaultFocus();
}
