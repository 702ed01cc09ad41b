// The netplay mode page and the widgets every netplay page shares.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// GetColorU32 applies the current style alpha, so shapes and text that np_mode_card draws by hand
// fade along with a surrounding BeginDisabled block, as ordinary widgets do.
ImU32 u32(const DavColor& c) { return ImGui::GetColorU32(theme_colour(c)); }

void coloured(const DavColor& c, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextUnformatted(s);
  ImGui::PopStyleColor();
}

}  // namespace

void np_copyable_readonly_input(const char* id, char* text, int capacity, const LauncherTheme& t) {
  // The background is the control colour at 65% brightness, used for the plain, hovered and active
  // states alike, so the field does not react like an editable one. Its text can still be selected
  // and copied.
  ImVec4 frame = theme_colour(t.control);
  frame.x *= 0.65f;
  frame.y *= 0.65f;
  frame.z *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
  // InputText takes an unsigned size, so a capacity of zero or less is passed as 1; a negative
  // value would otherwise turn into a huge one.
  ImGui::InputText(id, text, static_cast<size_t>(capacity > 0 ? capacity : 1), ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

bool np_mode_card(const LauncherTheme& t, const char* id, const char* title, const char* description, float w,
                  bool accent) {
  // The corner is kept before the button moves the cursor. The invisible button comes first
  // because it supplies the click, hover and focus state that the drawing below depends on.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(w, 150));
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + w, p.y + 150);
  dl->AddRectFilled(p, q, u32(hot ? t.panel_hovered : t.panel), 10.0f);
  if (hot)
    dl->AddRect(p, q, u32(accent ? t.accent : t.focus_ring), 10.0f, 0, 2.0f);
  else
    dl->AddRect(p, q, u32(t.border), 10.0f, 0, 1.0f);
  dl->AddText(ImVec2(p.x + 20, p.y + 18), u32(accent ? t.accent2 : t.text), title);
  // The text starts 20 pixels in and wraps 28 short of the right edge: a card 420 wide gives lines
  // of at most 372.
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), u32(t.text_muted), description,
              nullptr, w - 20 - 28);
  // Leaves the cursor 14 pixels under the 150 high card, at its left edge. A caller that wants
  // cards side by side has to set the position itself.
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 164));
  return clicked;
}

void np_display_combo(LauncherModel* m) {
  if (!m->netplay_choices || m->netplay_choice_count < 2) return;
  int& index = m->settings.netplay_choice;
  const int count = m->netplay_choice_count;
  // index refers to the stored setting, so a value out of range for this game's choices is
  // corrected in the settings too, before it is used as an array index.
  if (index < 0 || index >= count) index = 0;
  ImGui::SetNextItemWidth(200);
  if (launcher_combo(tr("Your display##netplay_view"), m->netplay_choices[index])) {
    for (int i = 0; i < count; ++i)
      if (ImGui::Selectable(m->netplay_choices[i], i == index)) index = i;
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Only changes your view. Other players can use a different size."));
  ImGui::Spacing();
}

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& t) {
  np_display_combo(m);
  const KelvaneLauncherCNetplayCallbacks* table = np_table(m);
  if (table && table->pump) table->pump(table->context);
  coloured(t.accent2, tr("NETPLAY"));
  ImGui::Spacing();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(760.0f, avail));
  ImGui::TextUnformatted(tr("How do you want to play? You can change this any time by coming back here."));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 18));
  // Above 900 the cards stay at 420. Below that they share the width: 800 gives 385 each, and two
  // of them with the 24 gap take 794.
  const float w = avail > 900 ? 420.0f : (avail - 30) * 0.5f;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  LauncherNetplayState& n = m->np;
  if (np_mode_card(t, "lan", tr("LAN / Direct IP"),
                   tr("Play with someone on your network, or connect straight to an address they give you. No "
                      "account, no lobby server."),
                   w, false)) {
    // Clearing lobby_listed makes np_browser_frame request a new list when the browser is next
    // drawn.
    n.lobby_listed = 0;
    n.netplay_mode = 1;
    n.np_status[0] = 0;
    launcher_model_set_view(m, 3);
  }
  const NpOnlineCard card = np_online_card_state(m, ImGui::GetTime());
  ImGui::SetCursorScreenPos(ImVec2(top.x + w + 24, top.y));
  ImGui::BeginDisabled(card.disabled);
  if (np_mode_card(t, "online", tr("Online Netplay"), tr(card.description), w, true)) {
    // Sign-in state 2 leads on to the browser. Another state, or a table without the callback,
    // leads to view 9, where np_browser_needs_signin also sends the player.
    if (table && table->signin_state && table->signin_state(table->context) == 2) {
      n.netplay_mode = 2;
      n.lobby_listed = 0;
      std::snprintf(n.np_status, sizeof n.np_status, "%s", tr("Connecting to lobby server\xE2\x80\xA6"));
      launcher_model_set_view(m, 3);
    } else {
      launcher_model_set_view(m, 9);
    }
  }
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 190));
  switch (card.line) {
    case 1:
      coloured(t.text_muted, tr("Checking your saved sign-in\xE2\x80\xA6"));
      break;
    case 2:
      coloured(t.text_muted, tr("Still checking your saved sign-in. Online play requires sign-in."));
      break;
    case 3: {
      coloured(t.text_muted, tr("Signed in as"));
      ImGui::SameLine(0, 6);
      char name[128];
      const char* who = table->signin_display_name ? table->signin_display_name(table->context) : nullptr;
      std::snprintf(name, sizeof name, "%s", who ? who : "");
      // emoji_display answers the end of its text; the text is the buffer.
      char shown[256];
      emoji_display(name, shown, sizeof shown);
      coloured(t.good, shown);
      break;
    }
    case 4: {
      const char* err = table->signin_error ? table->signin_error(table->context) : nullptr;
      const bool has = err && *err;
      ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.warn));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 760);
      char line[320];
      // The dash appears only with a reason: "expired" gives "Not signed in — expired", while a
      // null or empty error gives just "Not signed in".
      std::snprintf(line, sizeof line, "%s%s%s", tr("Not signed in"), has ? " \xE2\x80\x94 " : "", has ? err : "");
      ImGui::TextUnformatted(line);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      break;
    }
    default:
      break;
  }
}
