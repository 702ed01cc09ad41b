// The controller panel and the input panel (see the header).
#include "launcher/ui/launcher_ui_players.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

struct PadImage {
  unsigned id;
  int w, h;
};
PadImage s_pad_img[3];

constexpr float kGapSmall = kHalfGap;
constexpr float kTabH = 34.0f, kTabGap = 4.0f;

const char* tr(const char* s) { return launcher_i18n_text(s); }
ImVec4 col(const DavColor& c) { return theme_colour(c); }
// 1.86 has no hover delay flag: the hovered item's timer stands in.
bool hovered_long() { return ImGui::IsItemHovered() && ImGui::GetCurrentContext()->HoveredIdTimer >= 0.5f; }

// A tooltip wrapped at 320 after the normal hover delay.
void long_tooltip(const char* text) {
  if (!hovered_long()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(320);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool has_mode_rows(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// The keyboard restriction: without mode rows a keyboard player has no
// mode 1 (for the PlayStation profile it never applies).
bool keyboard_restricted(const LauncherModel* m, int player) {
  return m->settings.player_source[player] == LAUNCHER_SOURCE_KEYBOARD && !has_mode_rows(m);
}

const PadImage& pad_picture(const LauncherModel* m, int player) {
  if (!m->profile || !m->profile->pad_image_analog || !*m->profile->pad_image_analog) return s_pad_img[0];
  const bool digital = keyboard_restricted(m, player) || m->settings.player_pad_mode[player] == 2;
  return s_pad_img[digital ? 2 : 1];
}

void muted_text(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::TextUnformatted(s);
  ImGui::PopStyleColor();
}

void card_heading(const LauncherModel* m, int player) {
  char text[64];
  if (player == 0 && m->netplay)
    std::snprintf(text, sizeof text, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
  else
    std::snprintf(text, sizeof text, "%s %d", tr("PLAYER"), player + 1);
  eyebrow_tracked(text);
}

// The status beside the 32 px "Configure" button: a dot and its word,
// centred on the button.
void status_beside(const LauncherTheme& t, bool connected) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(p.x + 5.0f, p.y + 16.0f);
  if (connected)
    dl->AddCircleFilled(c, 5.0f, ImGui::GetColorU32(col(t.good)));
  else
    dl->AddCircle(c, 5.0f, ImGui::GetColorU32(col(t.text_muted)), 0, 1.5f);
  // Drawn, not laid out: on the button's line a text item would take the
  // button's frame padding as its baseline offset.
  const char* word = tr(connected ? "connected" : "not assigned");
  const ImVec2 size = ImGui::CalcTextSize(word);
  dl->AddText(ImVec2(p.x + 18.0f, p.y + (32.0f - size.y) * 0.5f),
              ImGui::GetColorU32(col(connected ? t.good : t.text_muted)), word);
  ImGui::Dummy(ImVec2(18.0f + size.x, 32));
}

void type_combo(LauncherModel* m, int player, float width) {
  PadModeOpt opts[PAD_MODE_OPTS_MAX];
  const int n = pad_mode_options(m, opts);
  int mode = m->settings.player_pad_mode[player];
  if (keyboard_restricted(m, player) && mode == 1) mode = 2;
  const char* preview = "\xE2\x80\x94";  // —
  for (int i = 0; i < n; ++i)
    if (opts[i].mode == mode) preview = tr(opts[i].label);
  ImGui::SetNextItemWidth(width);
  const bool changeable = m->per_player_pad_mode != 0;
  if (!changeable) ImGui::BeginDisabled();
  if (launcher_combo("##padtype", preview)) {
    for (int i = 0; i < n; ++i) {
      const bool off = opts[i].mode == 1 && keyboard_restricted(m, player);
      const bool current = opts[i].mode == mode;
      if (off) ImGui::BeginDisabled();
      if (ImGui::Selectable(tr(opts[i].label), current)) launcher_model_set_pad_mode(m, player, opts[i].mode);
      if (current) ImGui::SetItemDefaultFocus();
      if (off) ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (!changeable) ImGui::EndDisabled();
}

void source_combo(LauncherModel* m, int player, float width) {
  ImGui::SetNextItemWidth(width);
  if (launcher_combo("##src", tr(launcher_model_player_src_label(m, player)))) {
    draw_source_selectables(m, player);
    ImGui::EndCombo();
  }
}

}  // namespace

void launcher_ui_set_pad_image(int which, unsigned id, int width, int height) {
  if (which >= 0 && which < 3) s_pad_img[which] = {id, width, height};
}

int pad_mode_options(const LauncherModel* m, PadModeOpt* out) {
  if (!m || !out) return 0;
  int n = 0;
  if (has_mode_rows(m)) {
    const int rows = std::min<int>(m->profile->pad_mode_count, 8);
    for (int i = 0; i < rows; ++i) out[n++] = {m->profile->pad_modes[i].mode, m->profile->pad_modes[i].label};
    if (m->profile->pad_mode_count >= 8) return n;
  } else {
    out[n++] = {1, "Analog"};
    out[n++] = {2, "D-Pad"};
  }
  if (launcher_model_negcon_mode_available(m)) out[n++] = {3, "NeGcon"};
  return n;
}

int player_strip_columns(int count, float avail_w, float label_w) {
  if (count <= 0) return 1;
  const auto fits = [&](int cols) { return (avail_w - (cols - 1) * kTabGap) / cols >= label_w + 32.0f; };
  const int first = std::min(count, 4);
  if (fits(first)) return first;
  if (first > 2 && fits(2)) return 2;
  return 1;
}

int player_strip_step(int current, int count, bool r1, bool l1) {
  if (count <= 0) return 0;
  const int step = (r1 ? 1 : 0) - (l1 ? 1 : 0);
  return ((current + step) % count + count) % count;
}

int draw_player_strip(LauncherModel* m, const LauncherTheme& t) {
  const int count = launcher_model_player_tabs(m);
  if (count <= 0) return 0;
  int current = launcher_model_player_tab(m);
  int selection = current;
  ImGuiIO& io = ImGui::GetIO();
  bool pad_moved = false;
  if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
      !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
      io.NavInputs[ImGuiNavInput_Menu] <= 0.0f) {
    const bool r1 = ImGui::IsNavInputTest(ImGuiNavInput_FocusNext, ImGuiInputReadMode_Pressed);
    const bool l1 = ImGui::IsNavInputTest(ImGuiNavInput_FocusPrev, ImGuiInputReadMode_Pressed);
    if (r1 || l1) {
      selection = player_strip_step(current, count, r1, l1);
      pad_moved = selection != current;
    }
  }
  char labels[8][48];
  float widest = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    std::snprintf(labels[i], sizeof labels[i], "%s %d", tr("Player"), i + 1);
    widest = std::max(widest, ImGui::CalcTextSize(labels[i]).x);
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  const int cols = player_strip_columns(count, avail, widest + 16.0f);
  const float w = cols > 1 ? (avail - (cols - 1) * kTabGap) / cols : avail;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushID("player_tabs");
  for (int i = 0; i < count && i < 8; ++i) {
    if (i % cols) ImGui::SameLine(0, kTabGap);
    ImGui::PushID(i);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##tab", ImVec2(w, kTabH))) selection = i;
    if (pad_moved && i == selection) ImGui::SetKeyboardFocusHere(-1);
    const bool sel = i == current;
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 q(p.x + w, p.y + kTabH);
    const float r = t.frame_rounding;
    if (sel) {
      dl->AddRectFilled(p, q, ImGui::GetColorU32(col(t.panel)), r);
      dl->AddRect(p, q, ImGui::GetColorU32(col(t.border)), r, 0, 1.0f);
      dl->AddRectFilled(ImVec2(p.x + r, q.y - 3), ImVec2(q.x - r, q.y), ImGui::GetColorU32(col(t.accent)));
    } else {
      dl->AddRectFilled(p, q, ImGui::GetColorU32(col(hovered ? t.control_hovered : t.control)), r);
    }
    const ImVec2 ts = ImGui::CalcTextSize(labels[i]);
    const float unit = 10.0f + 16.0f - 10.0f + ts.x;  // dot, 16 from its centre side to the label
    const float x0 = p.x + (w - unit) * 0.5f;
    const ImVec2 c(x0 + 5.0f, p.y + kTabH * 0.5f);
    if (m->settings.player_source[i] != LAUNCHER_SOURCE_NONE)
      dl->AddCircleFilled(c, 5.0f, ImGui::GetColorU32(col(t.good)));
    else
      dl->AddCircle(c, 5.0f, ImGui::GetColorU32(col(t.text_muted)), 0, 1.5f);
    dl->AddText(ImVec2(x0 + 16.0f, p.y + (kTabH - ts.y) * 0.5f), ImGui::GetColorU32(col(sel ? t.text : t.text_muted)),
                labels[i]);
    ImGui::PopID();
  }
  ImGui::PopID();
  if (selection != current) launcher_model_set_player_tab(m, selection);
  return selection;
}

void draw_player_card(LauncherModel* m, const LauncherTheme& t, int player, float width) {
  player = std::clamp(player, 0, 7);
  ImGui::PushID(player);
  char id[16];
  std::snprintf(id, sizeof id, "player%d", player);
  fitted_child_begin(id, width, col(t.panel), true);
  card_heading(m, player);
  const float cw = ImGui::GetContentRegionAvail().x;
  const bool wide = cw >= 480.0f;
  const PadImage& pic = pad_picture(m, player);
  const float top = ImGui::GetCursorPosY();
  if (wide) {
    if (pic.id)
      image_fit(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(pic.id)), pic.w, pic.h, 132, 86);
    else
      ImGui::Dummy(ImVec2(132, 86));
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x + 132 + 18, top));
    ImGui::BeginGroup();
  } else {
    if (pic.id)
      image_fit_centered(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(pic.id)), pic.w, pic.h, 120, 78, cw);
    else
      ImGui::Dummy(ImVec2(cw, 78));
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::BeginGroup();
  }
  const float inner = wide ? cw - 150.0f : cw;
  if (m->pad_types_offered) {
    const float type_w = wide ? 150.0f : 0.4f * (inner - kGapSmall);
    const float src_w = wide ? std::min(300.0f, inner - kGapSmall - 150.0f) : inner - kGapSmall - type_w;
    const float x = ImGui::GetCursorPosX();
    muted_text(t, tr("Type"));
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(x + type_w + kGapSmall);
    muted_text(t, tr("Input"));
    type_combo(m, player, type_w);
    ImGui::SameLine(0, kGapSmall);
    source_combo(m, player, src_w);
  } else {
    muted_text(t, tr("Input"));
    source_combo(m, player, wide ? std::min(300.0f, inner) : inner);
  }
  ImGui::Dummy(ImVec2(0, 6));
  const ImVec2 button = wide ? ImVec2(150, 32) : ImVec2((inner - kGapSmall) * 0.5f, 32);
  if (ImGui::Button(tr("Configure"), button)) launcher_model_open_config(m, player);
  ImGui::SameLine(0, wide ? kGap : kGapSmall + 8.0f);
  status_beside(t, m->settings.player_source[player] != LAUNCHER_SOURCE_NONE);
  ImGui::EndGroup();
  if (wide && ImGui::GetCursorPosY() < top + 86) ImGui::SetCursorPosY(top + 86 + ImGui::GetStyle().ItemSpacing.y);
  fitted_child_end();
  ImGui::PopID();
}

void draw_player_panel(LauncherModel* m, const LauncherTheme& t, int player, float width) {
  player = std::clamp(player, 0, 7);
  ImGui::PushID(player);
  char id[16];
  std::snprintf(id, sizeof id, "player%d", player);
  fitted_child_begin(id, width, col(t.panel), true);
  card_heading(m, player);
  const float cw = ImGui::GetContentRegionAvail().x;
  const PadImage& pic = pad_picture(m, player);
  if (pic.id) image_fit_centered(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(pic.id)), pic.w, pic.h, 120, 78, cw);
  ImGui::Dummy(ImVec2(0, 6));
  if (m->pad_types_offered && m->per_player_pad_mode &&
      !launcher_model_source_is_pointer(m->settings.player_source[player])) {
    PadModeOpt opts[PAD_MODE_OPTS_MAX];
    const int n = pad_mode_options(m, opts);
    const float bw = n > 0 ? (cw - (n - 1) * 4.0f) / n : cw;
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0, 4);
      const bool current = m->settings.player_pad_mode[player] == opts[i].mode;
      const bool off = opts[i].mode == 1 && keyboard_restricted(m, player);
      if (current) {
        ImGui::PushStyleColor(ImGuiCol_Button, col(t.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, col(t.accent_text));
      }
      if (off) ImGui::BeginDisabled();
      if (ImGui::Button(tr(opts[i].label), ImVec2(bw, 28))) launcher_model_set_pad_mode(m, player, opts[i].mode);
      if (off) ImGui::EndDisabled();
      if (current) ImGui::PopStyleColor(2);
      if (opts[i].mode == 3 && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or "
                                   "Cross / Square). A: Circle. B: Triangle. R: R1. L: L1."));
    }
    ImGui::Dummy(ImVec2(0, 6));
  }
  source_combo(m, player, cw);
  const int port = player == 0 ? launcher_model_mouse_pair_port(m) : 0;
  if (port == 1 || port == 2) {
    const char* names[2] = {tr("Mouse in port 1"), tr("Mouse in port 2")};
    ImGui::SetNextItemWidth(cw);
    if (launcher_combo("##mouse_port", names[port - 1])) {
      for (int i = 0; i < 2; ++i)
        if (ImGui::Selectable(names[i], port == i + 1)) launcher_model_set_mouse_pair_port(m, i + 1);
      ImGui::EndCombo();
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::Button(tr("Configure"), ImVec2((cw - kGapSmall) * 0.5f, 32))) launcher_model_open_config(m, player);
  ImGui::SameLine(0, kGapSmall + 8.0f);
  status_beside(t, m->settings.player_source[player] != LAUNCHER_SOURCE_NONE);
  fitted_child_end();
  ImGui::PopID();
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  const int player = draw_player_strip(m, t);
  if (launcher_model_dashboard_tabbed(m)) {
    fitted_child_begin("pc_tab", 0, ImVec4(0, 0, 0, 0), false);
    draw_player_card(m, t, player, ImGui::GetContentRegionAvail().x);
    fitted_child_end();
    return;
  }
  if (launcher_model_player_tabs(m)) ImGui::Dummy(ImVec2(0, kGapSmall));
  fitted_child_begin("pc", 0, ImVec4(0, 0, 0, 0), false);
  draw_player_panel(m, t, player, ImGui::GetContentRegionAvail().x);
  fitted_child_end();
}

void draw_input_controls(LauncherModel* m, const LauncherTheme&) {
  const bool tap = launcher_model_multitap_available(m);
  if (tap) {
    bool on = launcher_model_multitap_enabled(m);
    if (ImGui::Checkbox(tr("Multitap"), &on)) launcher_model_toggle_multitap(m);
    long_tooltip(tr("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                    "ports. Netplay lobbies with 3 or more players always use multitap."));
  }
  if (launcher_model_multitap_analog_available(m)) {
    if (tap) ImGui::Dummy(ImVec2(0, kGapSmall));
    bool on = launcher_model_multitap_analog_enabled(m);
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) launcher_model_toggle_multitap_analog(m);
    long_tooltip(tr("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                    "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."));
  }
  if (launcher_model_virtual_stylus_available(m)) {
    bool on = launcher_model_virtual_stylus_enabled(m);
    if (ImGui::Checkbox(tr("Virtual Stylus"), &on)) launcher_model_toggle_virtual_stylus(m);
  }
}

void panel_input_draw(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  fitted_child_begin("input", 0, col(t.panel), true);
  eyebrow_tracked(tr("INPUT"));
  draw_input_controls(m, t);
  fitted_child_end();
}
