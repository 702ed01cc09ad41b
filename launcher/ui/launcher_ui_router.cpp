// The view router and the global modals (see the header).
#include "launcher/ui/launcher_ui_router.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/services/launcher_udp.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_backdrops.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/launcher_model_report.h"
#include "launcher/ui/launcher_ui_discs.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_footer.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_setup.h"
#include "launcher/ui/launcher_ui_hotkeys.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_host.h"
#include "launcher/ui/launcher_ui_netplay_pages.h"
#include "launcher/ui/launcher_ui_netplay_player.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"

// Turns the model's view number and open-dialog flags into one Dear ImGui frame. draw_ui runs the
// parts in a fixed order: backdrop, header, the body picked by m->view, footer, then the modals,
// so a view chosen in the header is already in place when the body is drawn. The dialogs hold no
// state of their own: their flags, field texts and np_status live in the model, the buttons act on
// the model, and the closing call reads the flag again afterwards. Netplay actions go through the
// callback table that np_table returns, and a refused join leaves its reason in np_status.
LauncherTexture g_brand{};

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The text goes in as an argument of "%s", never as the format itself, so a percent sign in a path
// or a translation is printed as it stands. Each push of a colour needs its pop, or the colour
// would leak into whatever is drawn next.
void muted(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextWrapped("%s", s);
  ImGui::PopStyleColor();
}
void warned(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.warn));
  ImGui::TextWrapped("%s", s);
  ImGui::PopStyleColor();
}
// w is a wrap position in window coordinates, not a width. A caller that passes 420 wraps at x =
// 420 counted from the window's left edge, so the text is narrower than 420 by the window padding;
// join_direct_modal adds the cursor's x to get a full 460.
void wrapped_at(float w, const char* s) {
  ImGui::PushTextWrapPos(w);
  ImGui::TextUnformatted(s);
  ImGui::PopTextWrapPos();
}
void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

// A modal lives while its model flag is set: opened by name each frame,
// closed in the frame the flag is cleared.
bool begin_modal(const char* name, bool open) { return np_begin_dialog(name, open, 0); }
// Call this only when begin_modal returned true, and pass the flag as it stands after the buttons
// ran. A flag cleared by a button then closes the modal in that same frame.
void end_modal(bool still_open) { np_end_dialog(still_open); }

// The lobby room's caption on the header line, right-aligned: the enabled
// listed features of the match, or "LOBBY" without a mod provider.
void lobby_caption(LauncherModel* m, const LauncherTheme& t, float right, float top) {
  const KelvaneLauncherCModProvider* p = m->mods;
  std::string text = "LOBBY";
  if (p) {
    int enabled = 0;
    std::string first;
    // Both provider callbacks are optional. Without feature_count the count is 0, and without
    // feature_get the loop does not run, so either gap ends in the vanilla caption.
    const int count = p->feature_count ? p->feature_count(p->context) : 0;
    for (int i = 0; p->feature_get && i < count; ++i) {
      KelvaneLauncherCModFeature row{};
      if (!p->feature_get(p->context, i, &row) || !row.enabled || !launcher_mod_feature_listed(p, &row)) continue;
      // Only the first enabled feature is named, the rest are just counted. The name is copied
      // into a std::string because row is local to one turn of the loop.
      if (enabled++ == 0) first = row.name;
    }
    char line[256];
    // The translated text is itself the format here, so a translation has to keep the same
    // specifiers in the same order: one %s, and for several features a %s followed by a %d. With
    // three enabled features the line shows the first name and "+2 more". A long name is cut at
    // 255 characters.
    if (enabled == 0)
      std::snprintf(line, sizeof line, "%s", tr("Mods: vanilla match"));
    else if (enabled == 1)
      std::snprintf(line, sizeof line, tr("Mods: %s"), first.c_str());
    else
      std::snprintf(line, sizeof line, tr("Mods: %s +%d more"), first.c_str(), enabled - 1);
    text = line;
  }
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  // Centres the text in the band the buttons use, which starts 6 below top and is 34 high. A text
  // 16 high gets (34 - 16) / 2 = 9 more, so it starts at top + 15.
  ImGui::SetCursorPos(ImVec2(right - size.x, top + 6 + (34.0f - size.y) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.accent2));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

void header(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  const float top = ImGui::GetCursorPosY();
  if (g_brand.id) {
    // Fitted into 32 high (at most 130 wide) when the profile names a
    // brand mark, else 44 x 33; centred on the title and platform lines.
    const bool named = m->profile && m->profile->brand_image && *m->profile->brand_image && g_brand.height > 0;
    // The width follows the image's proportions at 32 high, up to the cap: 200 x 50 gives 128,
    // while 300 x 50 would give 192 and is held at 130. The height test in named keeps this
    // division away from zero.
    const float bw = named ? std::min(130.0f, g_brand.width * 32.0f / g_brand.height) : 44.0f;
    const float bh = named ? 32.0f : 33.0f;
    // Height of the title at its 1.55 scale, the item spacing and one normal text line. With a 16
    // pixel font and a spacing of 4 that is 24.8 + 4 + 16 = 44.8, so a mark 32 high moves down by
    // 6.4. It is worked out before the font scale is changed below, as GetFontSize would include
    // that scale.
    const float block = ImGui::GetFontSize() * 1.55f + ImGui::GetStyle().ItemSpacing.y + ImGui::GetTextLineHeight();
    ImGui::SetCursorPosY(top + std::max(0.0f, (block - bh) * 0.5f));
    image_fit(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(g_brand.id)), g_brand.width, g_brand.height, bw, bh);
    ImGui::SameLine(0, 12);
    // The mark was moved down to centre it, so the cursor goes back to top for the title to start
    // level with the header.
    ImGui::SetCursorPosY(top);
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "(null)");
  // The scale belongs to the window, not to the group, so it has to be put back by hand or the
  // rest of the header would stay enlarged.
  ImGui::SetWindowFontScale(1.0f);
  if (m->platform && *m->platform) muted(t, m->platform);
  ImGui::EndGroup();
  // Navigation on the right, 110 x 34 each, 6 apart.
  struct Button {
    const char* label;
    int view;
    bool enabled;
    // Shown on hover only while the button is disabled; null means no tooltip.
    const char* disabled_tip;
  } buttons[4];
  // View 0 can add four buttons at most, which is exactly the size of the array. A fifth entry
  // there needs a larger array. View 7 adds none.
  int n = 0;
  if (m->view == 0) {
    buttons[n++] = {"Settings", 1, true, nullptr};
    if (m->mods)
      buttons[n++] = {"Mods", 4, launcher_model_can_open_mods(m), "Please select a valid game disc first."};
    if (m->assist_offered) buttons[n++] = {"Assist Tools", 5, true, nullptr};
    if (ui->game && ui->game->credits_text && *ui->game->credits_text) buttons[n++] = {"Credits", 6, true, nullptr};
  } else if (m->view != 7) {
    // Back is a fixed parent, not a history: views 3 and 9 return to the mode page, view 8, and
    // the other pages return to the dashboard, view 0.
    buttons[n++] = {"< Back", m->view == 3 || m->view == 9 ? 8 : 0, true, nullptr};
  }
  // The lobby browser and the mode page put the player's name, 170 wide,
  // before "< Back" while a netplay table is there.
  const bool name_button = (m->view == 3 || m->view == 8) && np_table(m);
  // The 170 wide name button plus the usual gap of 6.
  const float name_w = name_button ? 176.0f : 0.0f;
  // The gaps lie between the buttons, so there is one fewer than buttons. Four buttons take 4 *
  // 110 + 3 * 6 = 458. One Back button with the name before it takes 110 + 176 = 286.
  const float row_w = n * 110.0f + (n > 0 ? (n - 1) * 6.0f : 0.0f) + name_w;
  const float right = ImGui::GetWindowContentRegionMax().x;
  // The cursor is saved here because the buttons are placed with absolute positions that move it
  // back up; the separator later needs the bottom of the title block.
  const float after_y = ImGui::GetCursorPosY();
  if (name_button) {
    ImGui::SetCursorPos(ImVec2(right - row_w, top + 6));
    char shown[256];
    // The ID pushed below keeps the button's identity apart from its caption, which is the
    // player's name and can change or equal another label.
    emoji_display(np_player_name_caption(m).c_str(), shown, sizeof shown);
    ImGui::PushID("player_name");
    if (ImGui::Button(shown, ImVec2(170, 34))) np_open_player_name_dialog(m);
    ImGui::PopID();
  }
  if (m->view == 7) lobby_caption(m, t, right, top);
  for (int i = 0; i < n; ++i) {
    // The step of 116 is one button plus its gap. With a lone Back button after the name, the x is
    // right - 286 + 176 = right - 110, so it ends flush with the right edge.
    ImGui::SetCursorPos(ImVec2(right - row_w + name_w + i * 116.0f, top + 6));
    if (!buttons[i].enabled) ImGui::BeginDisabled();
    if (ImGui::Button(tr(buttons[i].label), ImVec2(110, 34))) launcher_model_set_view(m, buttons[i].view);
    // The test reads the stored copy in buttons, not the model, so BeginDisabled and EndDisabled
    // stay paired even if the click above changed what the model would answer.
    if (!buttons[i].enabled) {
      ImGui::EndDisabled();
      if (buttons[i].disabled_tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr(buttons[i].disabled_tip));
    }
  }
  // The content goes below whichever is lower, the title block or the buttons, which end at 6 + 34
  // = 40 under top.
  ImGui::SetCursorPosY(std::max(after_y, top + 40.0f));
  // The separator: accent2 fading from the left, with a soft glow.
  space(8);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const DavColor& a = t.accent2;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The glow is three stacked rounded rectangles over the left half of the line, growing by 6, 4
  // and 2 pixels with alphas of 1/60, 1/30 and 1/20 of the accent's own. The layers overlap, so
  // the light adds up towards the line.
  for (int k = 0; k < 3; ++k) {
    const float grow = 6.0f - 2.0f * k;
    const float alpha = (k == 0 ? 1.0f / 60 : k == 1 ? 1.0f / 30 : 1.0f / 20) * a.a;
    dl->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(p.x + w * 0.5f + grow, p.y + 2 + grow),
                      ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, alpha)), grow);
  }
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, a.a * 0.9f)),
                              ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, a.a * 0.15f)),
                              ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, a.a * 0.15f)),
                              ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, a.a * 0.9f)));
  // Drawing through the draw list does not move the layout cursor, so the 2 pixels of the line are
  // reserved here together with a gap of 12.
  space(2 + 12);
}

void assist_page(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), true);
  eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
  bool on = m->settings.assist_enabled != 0;
  // The checkbox works on a local bool, as the setting is kept as a number; it is written back
  // only in the frame the box is toggled.
  if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on;
  space(6);
  muted(t, tr("This optional host mode enables game-specific convenience features. The game window should "
               "disclose when it is active."));
  // The slider appears only when there is a range to choose from: equal limits, or a scale of 2
  // and above, leave it out and ff_speed is not touched here.
  if (m->ff_speed_scale < 2 && m->ff_speed_min < m->ff_speed_max) {
    space(8);
    ImGui::TextColored(theme_colour(t.accent2), "%s", tr("FAST-FORWARD SPEED"));
    muted(t, tr("Target emulation speed while Fast-forward is held or latched."));
    ImGui::SetNextItemWidth(360);
    ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.ff_speed, m->ff_speed_min, m->ff_speed_max, "%dx");
  }
  space(8);
  draw_assist_binding_editor(m, t);
  ImGui::EndChild();
}

void credits_page(LauncherUiModel* ui, const LauncherTheme&) {
  ImGui::BeginChild("credits_page", ImVec2(0, 0), true);
  eyebrow_tracked(tr("CREDITS"));
  // A missing game, a null text and an empty text all end in the same fallback line.
  const char* c = ui->game ? ui->game->credits_text : nullptr;
  ImGui::TextWrapped("%s", c && *c ? c : tr("Credits have not been supplied for this title."));
  ImGui::EndChild();
}

bool disc_chosen(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }

// The two BIOS modals share their buttons: prepare (or generate), OpenBIOS
// when offered, and cancel.
void bios_buttons(LauncherModel* m, void (*accept)(LauncherModel*), void (*openbios)(LauncherModel*),
                  void (*cancel)(LauncherModel*)) {
  space(12);
  const bool prepare = launcher_model_bios_prepare_available(m);
  // Two ways lead to an enabled button: the model offers a prepare step, or a disc is chosen and
  // prepare_progress is set. The result is kept in a local because accept may change the model
  // before the matching EndDisabled.
  const bool can = prepare || (disc_chosen(m) && m->prepare_progress);
  if (!can) ImGui::BeginDisabled();
  if (ImGui::Button(prepare ? launcher_model_bios_prepare_button(m) : tr("Generate & rebuild\xE2\x80\xA6"),
                    ImVec2(200, 32)))
    accept(m);
  if (!can) ImGui::EndDisabled();
  // A caller passes null for openbios to leave this button out, whatever the model offers; the
  // "Switch BIOS?" modal does so.
  if (openbios && launcher_model_bundled_bios_offered(m)) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(200, 32))) openbios(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 32))) cancel(m);
}

// An empty or null path stands for the bundled choice, so "Selected:" is then followed by
// "OpenBIOS" on one line. A real path goes under the word instead, wrapped, as it can be long.
void selection_line(const LauncherTheme& t, const char* word, const char* path) {
  if (path && *path) {
    muted(t, tr(word));
    ImGui::TextWrapped("%s", path);
  } else {
    ImGui::TextUnformatted((std::string(tr(word)) + " OpenBIOS").c_str());
  }
}

}  // namespace

// The router's netplay dialogs: Network Settings, Join Lobby (a locked
// row's password), Join Direct and the Ignored & Blocked list.

namespace {

// Taking the array by reference lets the compiler supply its size, so a call cannot pass a wrong
// one, and a plain pointer does not compile. A null text empties the field.
template <size_t N>
void put(char (&dst)[N], const char* text) {
  kelvane_copy_text(dst, static_cast<int>(N), text ? text : "");
}

// Kept untranslated here and passed through tr when shown, so it follows the language in use at
// that moment.
const char* kNoGuestPort = "No free UDP port near 7778. Try again.";

// The guest's UDP bind text, or the refusal in np_status.
bool guest_bind(LauncherModel* m, char (&bind)[64]) {
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) == 0) return true;
  put(m->np.np_status, tr(kNoGuestPort));
  return false;
}

void network_settings_modal(LauncherModel* m, const LauncherTheme& t) {
  LauncherNetplayState& n = m->np;
  if (!np_begin_dialog("Network Settings", n.network_settings_open != 0, 520)) return;
  muted(t, tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440);
  // With this flag InputText returns true only when Enter is pressed, not on each edit, so Enter
  // acts as a second Save button.
  const bool enter =
      ImGui::InputText("##lobby_server_url", n.lobby_url, sizeof n.lobby_url, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    // The field edits the model's text directly, so Cancel has to load the table's address again
    // to drop what was typed.
    np_reload_lobby_url(m);
    n.network_settings_open = 0;
  }
  ImGui::SameLine();
  // Asked after the field and Cancel have run, so it judges the text as it is now. The same value
  // guards Enter below, which the disabled button alone would not stop.
  const bool can = np_lobby_url_save_enabled(m);
  ImGui::BeginDisabled(!can);
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // An empty field gets no tooltip, as nothing wrong has been typed yet. Disabled items do not
  // report hovering by default, hence the flag.
  if (!can && n.lobby_url[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("The lobby server address must start with wss://."));
  if ((save || enter) && can) np_save_lobby_url(m);
  np_end_dialog(n.network_settings_open != 0);
}

void join_lobby_modal(LauncherModel* m, const LauncherTheme& t) {
  LauncherNetplayState& n = m->np;
  if (!np_begin_dialog("Join Lobby", n.join_password_dialog_open != 0, 0)) return;
  ImGui::SetNextItemWidth(320);
  // This is the same password buffer that Join Direct edits, and np_status below is shared between
  // the two dialogs as well.
  ImGui::InputText(tr("Password"), n.join_password, sizeof n.join_password, ImGuiInputTextFlags_Password);
  if (n.np_status[0]) warned(t, n.np_status);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) n.join_password_dialog_open = 0;
  ImGui::SameLine();
  if (ImGui::Button(tr("Join"), ImVec2(120, 0))) np_join_with_password(m);
  np_end_dialog(n.join_password_dialog_open != 0);
}

void join_direct_modal(LauncherModel* m, const LauncherTheme& t) {
  LauncherNetplayState& n = m->np;
  if (!np_begin_dialog("Join Direct", n.join_direct_dialog_open != 0, 0)) return;
  // The wrap position is counted from the window's edge, so the cursor's x is added to give the
  // text its full 460.
  wrapped_at(ImGui::GetCursorPosX() + 460,
             tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                "port-forwarded to the host PC. Online (Vellum Tide) lobbies: join from the server list instead."));
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Host IP"), n.join_ip, sizeof n.join_ip);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText(tr("Port"), n.join_port, sizeof n.join_port, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Password (optional)"), n.join_password, sizeof n.join_password, ImGuiInputTextFlags_Password);
  if (n.np_status[0]) warned(t, n.np_status);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) n.join_direct_dialog_open = 0;
  ImGui::SameLine();
  // Worked out after the fields were drawn, so a character typed in this frame already counts.
  const bool can = np_join_direct_enabled(m);
  ImGui::BeginDisabled(!can);
  if (ImGui::Button(tr("Join Direct"), ImVec2(140, 0)) && can) np_join_direct(m);
  ImGui::EndDisabled();
  np_end_dialog(n.join_direct_dialog_open != 0);
}

}  // namespace

// The Ignored & Blocked list, one of the global modals.
void draw_netplay_moderation_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  if (!np_begin_dialog("Ignored & Blocked", n.moderation_dialog_open != 0, 520)) return;
  const int count = kelvane_moderation_count();
  if (count < 1) {
    muted(t, tr("Nobody is ignored or blocked."));
    muted(t, tr("Right-click a player's name to add one."));
  } else {
    muted(t, tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableHeadersRow();
      for (int i = 0; i < count; ++i) {
        char id[40], label[64];
        int level = 0;
        // An entry that cannot be read is skipped before TableNextRow, so it leaves no empty row.
        if (!kelvane_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        char shown[256];
        emoji_display(label[0] ? label : tr("(unknown)"), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableSetColumnIndex(1);
        // Level 2 is shown as blocked; any other level the list returns is shown as ignored.
        if (level == 2)
          warned(t, tr("Blocked"));
        else
          muted(t, tr("Ignored"));
        ImGui::TableSetColumnIndex(2);
        // Each row's button has the same label, so the row index tells them apart; without it
        // ImGui would give them one identity and clicks would be mixed up.
        ImGui::PushID(i);
        const bool remove = ImGui::Button(tr("Remove"), ImVec2(84, 0));
        ImGui::PopID();
        if (remove) {
          // The list changed under the loop: the rest is listed next frame.
          kelvane_moderation_set(id, label, 0);
          // Leaves only the loop, so EndTable and the Close button below still run and the ImGui
          // calls stay paired.
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) n.moderation_dialog_open = 0;
  np_end_dialog(n.moderation_dialog_open != 0);
}


void np_reload_lobby_url(LauncherModel* m) {
  if (!m) return;
  const KelvaneLauncherCNetplayCallbacks* table = np_table(m);
  const char* url = table && table->lobby_server_url ? table->lobby_server_url(table->context) : nullptr;
  // A reference to the whole array, not a pointer, so that sizeof field is the buffer's size and
  // put accepts it.
  char (&field)[sizeof m->np.lobby_url] = m->np.lobby_url;
  // Cleared before any test, so each early return leaves an empty field and not the previous
  // address.
  field[0] = 0;
  if (!url) return;
  // An address that does not fit the field is left out rather than cut to
  // another address.
  if (std::strlen(url) >= sizeof field) {
    std::fprintf(stderr, "netplay: the lobby address is longer than %zu characters; not shown\n", sizeof field - 1);
    return;
  }
  put(field, url);
}

bool np_lobby_url_save_enabled(const LauncherModel* m) {
  // Sign-in and relay credentials travel over this address.
  return m && np_lobby_url_acceptable(m->np.lobby_url);
}

void np_save_lobby_url(LauncherModel* m) {
  // Tested again here, so the rule holds for any caller and not just for the dialog's button.
  if (!np_lobby_url_save_enabled(m)) return;
  LauncherNetplayState& n = m->np;
  // The table gets the new address before np_connect_and_list runs. Without a table or its slot
  // this step is skipped and the rest goes on.
  if (const KelvaneLauncherCNetplayCallbacks* table = np_table(m); table && table->set_lobby_url)
    table->set_lobby_url(table->context, n.lobby_url);
  // A failed write is only logged: the connection is still made and the dialog still closes.
  if (!np_save_network_settings(m))
    std::fprintf(stderr, "netplay: could not write %s\n", np_network_settings_path(m).c_str());
  np_connect_and_list(m);
  n.network_settings_open = 0;
}

void np_join_with_password(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* table = np_table(m);
  if (!table || !table->list_get || !table->join) return;
  LauncherNetplayState& n = m->np;
  KelvaneNetLobbyRow row{};
  // The row is read again at the moment of joining, because the list can have changed while the
  // password was being typed. If it is gone, the dialog stays open with the reason.
  if (!table->list_get(table->context, n.selected_lobby, &row)) {
    put(n.np_status, tr("Selected lobby is no longer available."));
    return;
  }
  // Ends the id inside its array before it is used as a C string, whatever the callback wrote
  // there.
  row.id[sizeof row.id - 1] = 0;
  char bind[64];
  if (!guest_bind(m, bind)) return;
  const int rc = table->join(table->context, row.id, n.join_password, bind);
  // Success clears np_status, so an earlier refusal does not linger, and closes the dialog. A
  // failure keeps it open with the typed password, ready for another try.
  if (rc == 0) {
    np_note_joined(m, row.id, row.max_players);
    n.np_status[0] = 0;
    n.join_password_dialog_open = 0;
  } else {
    put(n.np_status, tr(rc == -2 ? "Incorrect password." : rc == -3 ? "No LAN/Direct IP lobby at that address."
                                                                    : "Could not join lobby."));
  }
}

bool np_direct_host_ok(const char* host) {
  if (!host || !*host) return false;
  // A host name or an IPv4 address: letters, digits, dots and hyphens. An
  // IPv6 address: hex digits, dots and at least two colons.
  int colons = 0;
  // Both forms start out possible and each character can rule one out. In "a::b" the colons rule
  // out the name form, but the characters are hex digits and there are two colons, so it passes.
  // In "abc:1" the single colon fails both forms, which catches a port typed into the host field.
  bool name_chars = true, v6_chars = true;
  for (const char* c = host; *c; ++c) {
    const bool alnum = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
    const bool hex = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
    if (*c == ':') ++colons;
    name_chars = name_chars && (alnum || *c == '.' || *c == '-');
    v6_chars = v6_chars && (hex || *c == ':' || *c == '.');
  }
  return name_chars || (v6_chars && colons >= 2);
}

bool np_join_direct_enabled(const LauncherModel* m) {
  return m && np_direct_host_ok(m->np.join_ip) && np_port_text_ok(m->np.join_port);
}

void np_join_direct(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* table = np_table(m);
  if (!table || !table->join || !np_join_direct_enabled(m)) return;
  LauncherNetplayState& n = m->np;
  // At most 63 + 15 characters from the fields: the id always fits.
  char id[96];
  // The longest id is 4 for "lan:", 63 for the host, 1 for the colon and 15 for the port, which is
  // 83 characters and leaves room in the 96.
  std::snprintf(id, sizeof id, "lan:%s:%s", n.join_ip[0] ? n.join_ip : "127.0.0.1", n.join_port[0] ? n.join_port : "7777");
  char bind[64];
  if (!guest_bind(m, bind)) return;
  const int rc = table->join(table->context, id, n.join_password, bind);
  if (rc == 0) {
    // There is no lobby row to read a player limit from here, so 0 is passed where
    // np_join_with_password passes the row's max_players.
    np_note_joined(m, id, 0);
    n.np_status[0] = 0;
    n.join_direct_dialog_open = 0;
  } else {
    put(n.np_status,
        tr(rc == -2   ? "Incorrect password."
           : rc == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, "
                        "and the firewall allows the game port."
                      : "Could not join (lobby full, already started, or game/version mismatch)."));
  }
}

void draw_global_modals(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  // begin_modal is called in every frame, also with the flag down, since that call is what closes
  // a modal whose flag was cleared elsewhere.
  if (begin_modal("Switch BIOS?", m->bios_confirm_open)) {
    // The note is chosen in order: the model's own prepare note first, then the text that mentions
    // OpenBIOS when the bundled BIOS is offered, then the plain one.
    const char* note = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
                       : launcher_model_bundled_bios_offered(m)
                           ? "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                             "emit its BIOS C and rebuild the game binary with your current disc and toolchain. "
                             "OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead."
                           : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                             "emit its BIOS C and rebuild the game binary with your current disc and toolchain.";
    wrapped_at(420, tr(note ? note : ""));
    space(8);
    selection_line(t, "Selected:", m->bios_pending_path);
    if (m->bios_status[0]) {
      space(6);
      warned(t, m->bios_status);
    }
    bios_buttons(m, launcher_model_bios_confirm_accept, nullptr, launcher_model_bios_confirm_cancel);
    end_modal(m->bios_confirm_open);
  }
  if (begin_modal("BIOS not ready to Play", m->bios_play_prompt)) {
    const char* note =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
        : launcher_model_bundled_bios_offered(m)
            ? "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
              "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection."
            : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
              "toolchain), or cancel and keep the current selection.";
    wrapped_at(440, tr(note ? note : ""));
    selection_line(t, "Current selection:", m->settings.bios_path);
    if (m->bios_status[0]) warned(t, m->bios_status);
    // Unlike the modal above, this one passes an OpenBIOS action, so its third button appears
    // whenever the model offers the bundled BIOS.
    bios_buttons(m, launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                 launcher_model_bios_play_cancel);
    end_modal(m->bios_play_prompt);
  }
  if (begin_modal("Optimize FMV Playback?", m->pgo_confirm_open)) {
    wrapped_at(460, tr("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                       "open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. "
                       "Existing generated C is reused; the setup wizard is not run."));
    space(8);
    warned(t, tr("Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
                 "relaunches."));
    space(6);
    muted(t, tr("Each peer may run this independently for rollback netplay. Digests must still match."));
    space(12);
    if (ImGui::Button(tr("Start training"), ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
    end_modal(m->pgo_confirm_open);
  }
  if (begin_modal("Apply FMV Timing Opt?", m->fmv_confirm_open)) {
    wrapped_at(460, tr("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                       "rebuilds. It does not disable load-delay and does not run PGO training."));
    warned(t, tr("Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done."));
    muted(t, tr("Both peers need the same load_charge_batch setting for matching rollback digests."));
    if (ImGui::Button(tr("Generate & rebuild"), ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
    end_modal(m->fmv_confirm_open);
  }
  if (begin_modal("Skip the launcher on boot?", m->skip_confirm_open)) {
    ImGui::TextWrapped("%s", tr("The launcher will no longer appear - the game boots straight in. Run with "
                                "\"--launcher\" to bring it back."));
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) launcher_model_skip_cancel(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Skip on Boot"), ImVec2(140, 0))) launcher_model_skip_confirm(m);
    end_modal(m->skip_confirm_open);
  }
  // These dialogs test their own flags in the model, so they are called without a condition;
  // skipping a call would also skip closing its dialog.
  draw_netplay_player_modal(m, t);
  network_settings_modal(m, t);
  draw_netplay_host_modal(m, t);
  join_lobby_modal(m, t);
  join_direct_modal(m, t);
  draw_netplay_automatch_modal(m, t);
  draw_netplay_moderation_modal(m, t);
  draw_netplay_report_modal(m, t);
  if (begin_modal("Restore default settings?", m->restore_confirm_open)) {
    ImGui::TextWrapped("%s", tr("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                                "SRAM, and save states are not changed."));
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) launcher_model_cancel_restore_defaults(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 0))) launcher_model_restore_defaults(m);
    end_modal(m->restore_confirm_open);
  }
}

void draw_ui(LauncherUiModel* ui, const LauncherTheme& t, int logical_width) {
  LauncherModel* m = &ui->jobs;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The window below fills the viewport and has NoBackground set, so this backdrop stays visible
  // behind it.
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  header(ui, t);
  // Keeps 92 pixels under the body for the footer, but never gives the body less than 80: with 600
  // left it is 508 high, with 150 left it is 80 and not 58.
  const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("body", ImVec2(0, body_h), false);
  // The transparent colour is needed only while BeginChild draws the body's background. Popping it
  // at once lets panels nested inside use the theme's colour.
  ImGui::PopStyleColor();
  // Runs before the switch, so a view changed here is drawn in this frame's body, although the
  // header was already drawn for the earlier one.
  np_lobby_auto_switch(m);
  switch (m->view) {
    case 0:
      draw_dashboard(m, t, logical_width);
      break;
    case 1:
      draw_settings(m, t);
      break;
    case 2:
      // A profile can supply its own controller panels; when no panel matches, the body stays
      // empty.
      if (const LauncherPanel* p =
              find_composed(m->profile ? m->profile->controller_panels : nullptr, "controller_config", m))
        p->draw(m, t);
      break;
    case 4:
      draw_mods_page(m, t);
      break;
    case 5:
      assist_page(ui, t);
      break;
    case 6:
      credits_page(ui, t);
      break;
    case 3:
      draw_netplay(m, t);
      break;
    case 7:
      draw_lobby(m, t);
      break;
    case 8:
      draw_netplay_mode_page(m, t);
      break;
    case 9:
      draw_netplay_signin_page(m, t);
      break;
    default:
      break;
  }
  // A newly revealed disc note is scrolled into view (the model reveals it
  // on two frames, as fitted panels settle a frame late).
  if (g_disc_note_reveal) {
    // Cleared when used, so each request scrolls once and the player can scroll freely afterwards.
    g_disc_note_reveal = false;
    // This has to run before EndChild: the window position, height and scroll read here are then
    // those of the body and not of the main window.
    const float top = ImGui::GetWindowPos().y;
    const float by = launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, top,
                                                     top + ImGui::GetWindowHeight(), 10);
    if (by != 0) ImGui::SetScrollY(ImGui::GetScrollY() + by);
  }
  ImGui::EndChild();
  draw_footer(ui, t);
  // Drawn after EndChild, so the modals belong to the main window and do not depend on which view
  // is in the body.
  draw_global_modals(ui, t);
  draw_setup_wizard_modal(ui, t);
  draw_builtin_picker_modal(&ui->jobs, t);
  ImGui::End();
}
