// The Dear ImGui menu renderer: the runtime menu model drawn in the current
// ImGui context in the colours and metrics of the menu's look, so that the
// in-game menu looks like the launcher. Navigation arrives through the
// model's input codes; clicks and hovering act when a context feeds the
// mouse, and text items are edited here.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "menus/launcher_theme.h"
#include "runtime_ui_internal.h"

namespace {

// The scale multiplies the colour's own alpha and leaves red, green and blue alone, so a colour
// that is already half transparent at 0.65 ends at 0.325.
ImVec4 col(const LauncherColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Lengths in pixels. frame_of fills this by position, so the field order here and the initialiser
// there must change together.
struct Metrics {
  float gap, inset, pad, rounding, window_rounding, row;
};

struct Frame {
  LauncherTheme theme;
  Metrics m;  // scaled
  // Desktop scale factor, 1.0 to 3.0. It stays at 1 with touch, where the scaling sits in m and in
  // the pixel minimums used while drawing.
  float e = 1.0f;
  bool touch = false;
  bool two_panes = false;
  ImVec2 window;
};

// Works out one frame's geometry from the display size and the look. Nothing is cached, so a
// resized display or a changed theme takes effect on the next draw.
Frame frame_of(const KelvaneRuntimeUi* ui, const ImVec2& display) {
  Frame f;
  launcher_theme_for_game(&f.theme, ui->desc.theme);
  const LauncherTheme& t = f.theme;
  // The shorter side decides the scale, so a display turned on its side keeps the same row and
  // text sizes.
  const float H = std::min(display.x, display.y);
  f.touch = (ui->desc.flags & KELVANE_RUNTIME_UI_FLAG_TOUCH) != 0;
  float scale;
  if (f.touch) {
    // A touch row is 8.5% of the shorter side, held between 92 and 124 pixels. Dividing by the
    // theme's row height turns that into one factor for the other metrics too: at 1440 the row is
    // 122.4 pixels high.
    scale = clampf(0.085f * H, 92.0f, 124.0f) / t.row_height;
    const float margin = std::max(20.0f, 0.025f * H);
    f.window = ImVec2(display.x - 2 * margin, display.y - 2 * margin);
    f.two_panes = f.window.x >= 900.0f;
    f.e = 1.0f;
  } else {
    // 720 pixels is scale 1 and 1080 gives 1.5; smaller displays stay at 1 rather than shrinking
    // the text.
    f.e = clampf(H / 720.0f, 1.0f, 3.0f);
    scale = f.e;
    // At 1920 x 1080 the scale is 1.5, so the window is min(1848, 1170) by min(1008, 1020), that
    // is 1170 x 1008. Two panes need 960 there, so both are shown.
    f.window = ImVec2(std::min(display.x - 48 * f.e, 780 * f.e), std::min(display.y - 48 * f.e, 680 * f.e));
    f.two_panes = f.window.x >= 640 * f.e;
  }
  f.m = Metrics{t.gap * scale, t.text_inset * scale, t.window_pad * scale, t.rounding * scale,
                t.window_rounding * scale, t.row_height * scale};
  return f;
}

// Writes the text for the right side of a row. Actions and texts are answered first because they
// have no integer to read; for the other kinds a failed read shows as "Unavailable".
void value_text(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* it, char* out, size_t size) {
  if (it->kind == KELVANE_RUNTIME_UI_KIND_ACTION) {
    std::snprintf(out, size, "OPEN");
    return;
  }
  if (it->kind == KELVANE_RUNTIME_UI_KIND_TEXT) {
    kelvane_runtime_ui_current_text(ui, it, out, size);
    if (!out[0]) std::snprintf(out, size, "(not set)");
    return;
  }
  int v = 0;
  if (!kelvane_runtime_ui_current_value(ui, it, &v)) {
    std::snprintf(out, size, "Unavailable");
    return;
  }
  if (it->kind == KELVANE_RUNTIME_UI_KIND_TOGGLE) {
    std::snprintf(out, size, "%s", v ? "On" : "Off");
  } else if (it->kind == KELVANE_RUNTIME_UI_KIND_CHOICE && it->choices && it->choice_count) {
    // A choice without a table of names falls through to the plain number below. The "?" that
    // item_value can give is replaced by the wording used for a failed read.
    runtime_ui::item_value(ui, it, out, size);
    if (!std::strcmp(out, "?")) std::snprintf(out, size, "Unavailable");
  } else if (it->id && !std::strcmp(it->id, "input.gyro_sensitivity")) {
    std::snprintf(out, size, "%.2fx", v / 100.0);
  } else {
    std::snprintf(out, size, "%d", v);
  }
}

// Draws the section list. With enter_on_click (one pane) a click opens the section in place of the
// list; with two panes it just moves the selection, since the items are already visible alongside.
void draw_sections(KelvaneRuntimeUi* ui, const Frame& f, bool enter_on_click) {
  for (size_t i = 0; i < ui->section_count; ++i) {
    ImGui::PushID(static_cast<int>(i));
    const bool selected = i == ui->section;
    if (ImGui::Selectable(ui->sections[i], selected, 0, ImVec2(0, f.m.row))) {
      ui->section = i;
      if (enter_on_click) kelvane_runtime_ui_enter_section(ui, i);
    } else if (ImGui::IsItemHovered() && !selected && ImGui::GetIO().MousePos.x > -1e30f) {
      ui->section = i;
    }
    ImGui::PopID();
  }
}

// Draws the current page, one entry per row, and applies clicks to the model while drawing. The
// entry count is read once, so an action that changes the page has to leave the loop.
void draw_items(KelvaneRuntimeUi* ui, const Frame& f) {
  const size_t n = kelvane_runtime_ui_page_entry_count(ui);
  const bool mouse = ImGui::GetIO().MousePos.x > -1e30f;
  for (size_t i = 0; i < n; ++i) {
    char folder[96];
    // A null result means the entry is a folder, and its name is then in the buffer.
    const KelvaneRuntimeUiItem* it = kelvane_runtime_ui_page_entry(ui, i, folder, sizeof folder);
    // While the section list has the focus no item row is highlighted, even though two panes show
    // the items.
    const bool selected = ui->in_section && ui->row == i;
    ImGui::PushID(static_cast<int>(i));
    if (!it) {
      char label[128];
      std::snprintf(label, sizeof label, "%s  >", folder);
      if (ImGui::Selectable(label, selected, 0, ImVec2(0, f.m.row))) {
        if (!ui->in_section) kelvane_runtime_ui_enter_section(ui, ui->section);
        // The row is set after the section is entered, so that the clicked row is the one that
        // stands.
        ui->row = i;
        kelvane_runtime_ui_enter_folder(ui, i);
        ImGui::PopID();
        return;  // the rest of the page belongs to the folder's parent
      }
      if (mouse && ImGui::IsItemHovered()) ui->row = i;
      ImGui::PopID();
      continue;
    }
    const bool enabled = kelvane_runtime_ui_item_enabled(ui, it) != 0;
    char value[128];
    value_text(ui, it, value, sizeof value);
    const float width = ImGui::GetContentRegionAvail().x;
    const char* help = it->help && it->help[0] ? it->help : nullptr;
    // Kept at 1 or more because ImGui takes a wrap width of zero or less as no wrapping at all.
    const float wrap = std::max(1.0f, width - 2 * f.m.inset);
    const float line = ImGui::GetTextLineHeight();
    float row_h = f.m.row;
    // The first help line costs one gap, and each further line adds its height. With a row of 60,
    // a gap of 8 and three help lines of 20, the row becomes 60 + 8 + 40 = 108.
    if (help) {
      const float help_h = ImGui::CalcTextSize(help, nullptr, false, wrap).y;
      row_h = f.m.row + f.m.gap + std::max(0.0f, help_h - line);
    }
    const float control_w = f.touch ? std::max(76.0f, 0.9f * row_h) : 38.0f * f.e;
    const float spacing = f.touch ? 12.0f : 6.0f * f.e;
    const bool range = it->kind == KELVANE_RUNTIME_UI_KIND_RANGE;
    const bool text = it->kind == KELVANE_RUNTIME_UI_KIND_TEXT;
    ImGui::BeginDisabled(!enabled);
    // Taken before the Selectable moves the cursor; the label, value, help and controls are placed
    // relative to this corner.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (range || text) ImGui::SetItemAllowOverlap();
    // The Selectable covers the whole row. The overlap flag lets the buttons or the edit field
    // placed on top of it later take the mouse themselves.
    if (ImGui::Selectable("##setting", selected, range || text ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                          ImVec2(0, row_h))) {
      if (!ui->in_section) kelvane_runtime_ui_enter_section(ui, ui->section);
      ui->row = i;
      // Clicking a range just selects it, as its value changes through the two buttons. Other
      // kinds get the same call the software renderer makes for a tap on a toggle or an action.
      if (!range) kelvane_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (mouse && ImGui::IsItemHovered()) {
      ui->row = i;
    }
    // The texts go straight to the draw list, so they neither move the layout cursor nor compete
    // with the Selectable for the mouse.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const LauncherTheme& t = f.theme;
    const ImVec4 label_col = enabled ? col(t.text) : col(t.text_muted, 0.65f);
    dl->AddText(ImVec2(top.x + f.m.inset, top.y + f.m.gap), ImGui::GetColorU32(label_col), it->label ? it->label : "");
    // Room for both buttons at the right edge. It is kept for a disabled range as well, whose
    // buttons are not drawn, so values of ranges stay in one column.
    const float reserve = range ? 2 * control_w + spacing + f.m.gap : 0.0f;
    const float right = top.x + width;
    // The model has one editing flag and one buffer, so the field appears on the selected text row
    // alone.
    const bool editing = text && ui->editing && selected;
    if (!editing) {
      const float vw = ImGui::CalcTextSize(value).x;
      const ImVec4 vc = selected && enabled ? col(t.accent2) : col(t.text_muted);
      dl->AddText(ImVec2(right - f.m.inset - vw - reserve, top.y + f.m.gap), ImGui::GetColorU32(vc), value);
    }
    // A null font and size 0 make ImGui use the current font and size; this overload is needed for
    // its wrap width.
    if (help)
      dl->AddText(nullptr, 0.0f, ImVec2(top.x + f.m.inset, top.y + f.m.gap + line + 2 * f.e),
                  ImGui::GetColorU32(col(t.text_muted)), help, nullptr, wrap);
    // The start of the next row. The controls below move the cursor freely, and it must be put
    // back here or the following rows would be misplaced.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    if (range && enabled) {
      const float bh = f.touch ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      const float x0 = right - f.m.gap - (2 * control_w + spacing);
      const float y0 = top.y + (row_h - bh) / 2;
      ImGui::SetCursorScreenPos(ImVec2(x0, y0));
      if (ImGui::Button("-", ImVec2(control_w, bh))) {
        // The adjustment acts on the current row, so the row has to be selected first.
        ui->row = i;
        kelvane_runtime_ui_adjust_current(ui, -1, 0, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(x0 + control_w + spacing, y0));
      if (ImGui::Button("+", ImVec2(control_w, bh))) {
        ui->row = i;
        kelvane_runtime_ui_adjust_current(ui, 1, 0, 0);
      }
      ImGui::SetCursorScreenPos(after);
    }
    if (editing) {
      const float ew = f.touch ? clampf(0.42f * width, 240.0f, 520.0f) : 200.0f * f.e;
      const float eh = f.touch ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      ImGui::SetCursorScreenPos(ImVec2(right - f.m.inset - ew, top.y + (row_h - eh) / 2));
      ImGui::SetNextItemWidth(ew);
      // Applies to the next widget, so it must come before InputText. It asks for the focus only
      // while nothing is active, which leaves a field in use undisturbed.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      const bool done = ImGui::InputText("##edit", ui->edit, sizeof ui->edit,
                                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      if (done) {
        kelvane_runtime_ui_commit_text(ui, it, ui->edit);
        ui->editing = 0;
      } else if (ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        ui->editing = 0;
      } else if (!ImGui::IsItemActive() && ImGui::IsAnyItemActive()) {
        ui->editing = 0;
      }
      ImGui::SetCursorScreenPos(after);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// Draws the Back button and the title. An open folder is left one level at a time before the
// section itself; with two panes there is no button at the top of a section. The model changes
// before the title is read, so the title already names the new page.
void page_header(KelvaneRuntimeUi* ui, const Frame& f, bool back_leaves_section) {
  if (ui->folder[0] || back_leaves_section) {
    if (ImGui::SmallButton("< Back")) {
      if (ui->folder[0]) kelvane_runtime_ui_leave_folder(ui);
      else kelvane_runtime_ui_leave_section(ui);
    }
    ImGui::SameLine();
  }
  char title[256];
  kelvane_runtime_ui_page_title(ui, title, sizeof title);
  ImGui::TextColored(col(f.theme.accent2), "%s", title);
  ImGui::Separator();
}

// The metrics are parameters because the open menu passes scaled ones and the closed menu passes
// the theme's own.
void draw_toast(const KelvaneRuntimeUi* ui, const LauncherTheme& t, float pad, float inset, float rounding) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (0.5, 0) centres the toast horizontally and puts its top edge pad pixels down,
  // whatever size the automatic resize gives it.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, pad), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pad, inset));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel));
  ImGui::PushStyleColor(ImGuiCol_Border, col(t.accent2, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  // Without mouse input, navigation or focus on appearing, the toast cannot take clicks or the
  // edit field's focus from the menu beneath.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin("##kelvane-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(col(t.accent2), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  // ImGui wants End even when Begin returned false. The pops must match the three variables and
  // three colours pushed above.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// Converts frame time to ticks of 1/60 s and carries the fraction over, so a status lasts equally
// long at any frame rate. At 144 Hz a frame is about 0.417 ticks: two frames take nothing off, and
// the third reaches 1.25, takes one tick and carries 0.25.
void count_down_status(KelvaneRuntimeUi* ui) {
  const float n = 60.0f * ImGui::GetIO().DeltaTime + ui->status_carry;
  // Tested before the subtraction because the counter is unsigned: with 2 ticks left, a frame of
  // 0.1 s is worth 6 and would wrap it round.
  if (n >= static_cast<float>(ui->status_ticks)) {
    ui->status_ticks = 0;
    ui->status_carry = 0.0f;
    return;
  }
  const uint32_t whole = static_cast<uint32_t>(n);
  ui->status_ticks -= whole;
  ui->status_carry = n - static_cast<float>(whole);
}

// Draws the whole open menu: dimmed game, window, title, lists, footer and then a toast. Style
// pushes come first, and the font scale must be set before any text is measured.
void draw_menu(KelvaneRuntimeUi* ui) {
  ImGuiIO& io = ImGui::GetIO();
  const Frame f = frame_of(ui, io.DisplaySize);
  const LauncherTheme& t = f.theme;
  // The background list lies behind the windows, so just the game is darkened. A dim of 0.5 gives
  // alpha 128.
  ImGui::GetBackgroundDrawList()->AddRectFilled(
      ImVec2(0, 0), io.DisplaySize, IM_COL32(0, 0, 0, static_cast<int>(255.0f * ui->dim + 0.5f)));
  const ImGuiStyle& style = ImGui::GetStyle();
  const float grab = f.touch ? std::max(30.0f, 1.5f * f.m.pad) : style.ScrollbarSize * f.e;
  const float grab_min = f.touch ? std::max(30.0f, 1.5f * f.m.pad) : style.GrabMinSize * f.e;
  const ImVec2 frame_pad = f.touch ? style.FramePadding : ImVec2(style.FramePadding.x * f.e, style.FramePadding.y * f.e);
  // Eight variables and eleven colours are pushed from here on; the counts popped at the end must
  // follow any change.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, f.m.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, f.m.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, f.m.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(f.m.pad, f.m.pad));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(f.m.gap, f.m.gap));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, grab);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab_min);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, frame_pad);
  const ImVec4 bg = col(t.background), panel = col(t.panel);
  // The menu's opacity thins the window and pane backgrounds only; texts, borders and controls
  // keep their own alpha.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bg.x, bg.y, bg.z, 0.98f * ui->opacity * bg.w));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(panel.x, panel.y, panel.z, 0.96f * ui->opacity * panel.w));
  ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_muted));
  ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hovered));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.panel_hovered));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_dim));
  ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hovered));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_dim));
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(f.window, ImGuiCond_Always);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  // The model does the navigation, so ImGui's own is off except while a text is edited.
  if (!ui->editing) flags |= ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##kelvane-runtime-ui", nullptr, flags)) {
    if (f.touch) {
      // Text of 3.6% of the shorter side, from 34 to 48 pixels. At 1080 with a 13 pixel font and a
      // global scale of 1, the factor is 38.88 / 13, about 2.99.
      const float fs = clampf(0.036f * std::min(io.DisplaySize.x, io.DisplaySize.y), 34.0f, 48.0f) /
                       (ImGui::GetFontSize() * io.FontGlobalScale);
      ImGui::SetWindowFontScale(clampf(fs, 1.0f, 4.0f));
    } else {
      // A global font scale already in force counts towards the target: for scale 2 and a global
      // 1.5 the window adds 1.33, and for a global 3 it adds nothing.
      ImGui::SetWindowFontScale(io.FontGlobalScale > 0.0f ? std::max(1.0f, f.e / io.FontGlobalScale) : f.e);
    }
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    ImGui::TextColored(col(t.accent2), "%s", title);
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
      const float sw = ImGui::CalcTextSize(ui->desc.subtitle).x;
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sw);
      ImGui::TextDisabled("%s", ui->desc.subtitle);
    }
    ImGui::Separator();
    const float avail_w = ImGui::GetContentRegionAvail().x;
    float button_w = std::min(0.4f * avail_w, 2 * f.m.pad + ImGui::CalcTextSize("Resume").x);
    if (f.touch) button_w = std::min(0.4f * avail_w, std::max(320.0f, 2 * f.m.pad + ImGui::CalcTextSize("Resume").x));
    const float footer_w = std::max(1.0f, avail_w - button_w - f.m.gap);
    char hint[256];
    if (f.touch) {
      std::snprintf(hint, sizeof hint, "Tap a section or setting");
    } else {
      std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                    ui->desc.accept_hint ? ui->desc.accept_hint : "Select",
                    ui->desc.back_hint ? ui->desc.back_hint : "Back");
    }
    float footer_h = ImGui::CalcTextSize(hint, nullptr, false, footer_w).y;
    // Measured at the wrap width the footer draws with, and before the panes, since they get what
    // remains. A status therefore shortens the lists while it shows.
    if (ui->status_ticks > 0) footer_h += ImGui::CalcTextSize(ui->status, nullptr, false, footer_w).y + f.m.gap;
    // Glyphs reach below their line (the default font draws them a pixel
    // lower), so a footer exactly as tall as its text cut the last line's
    // descenders: it gets the vertical frame padding a button's label has,
    // which leaves a one-line footer at the frame height.
    footer_h = std::max(footer_h + 2 * ImGui::GetStyle().FramePadding.y, ImGui::GetFrameHeight());
    if (f.touch) footer_h = std::max(footer_h, std::max(0.82f * f.m.row, ImGui::GetFrameHeight()));
    // Held at 1 or more, because BeginChild reads a height of zero or less as relative to the
    // space left.
    const float content_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - (f.m.pad + footer_h + 2));
    if (f.two_panes) {
      const float sections_w = f.touch ? clampf(0.2f * f.window.x, 280.0f, 520.0f) : 190.0f * f.e;
      ImGui::BeginChild("##sections", ImVec2(sections_w, content_h), true);
      draw_sections(ui, f, false);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0, content_h), true);
      page_header(ui, f, false);
      draw_items(ui, f);
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0, content_h), true);
      if (ui->in_section) {
        page_header(ui, f, true);
        draw_items(ui, f);
      } else {
        draw_sections(ui, f, true);
      }
      ImGui::EndChild();
    }
    ImGui::Separator();
    ImGui::BeginChild("##footer", ImVec2(footer_w, footer_h), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + footer_w);
    ImGui::TextDisabled("%s", hint);
    // The status is drawn before it is counted down, so it still appears in the frame that uses up
    // its last tick.
    if (ui->status_ticks > 0) {
      ImGui::TextColored(col(t.accent2), "%s", ui->status);
      count_down_status(ui);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::SameLine();
    // Closing changes the model only; this frame is still finished, as the End and the pops below
    // have to run.
    if (ImGui::Button("Resume", ImVec2(button_w, f.touch ? std::max(0.82f * f.m.row, ImGui::GetFrameHeight()) : 0)))
      kelvane_runtime_ui_close(ui);
  }
  ImGui::End();
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(8);
  // Drawn after the pops, so the toast starts from the context's own style and does not inherit
  // the menu's.
  if (kelvane_runtime_ui_toast_visible(ui)) draw_toast(ui, t, f.m.pad, f.m.inset, f.m.window_rounding);
}

}  // namespace

// Must be called between ImGui's NewFrame and Render. A null menu, a missing context or an empty
// display draws nothing; a closed menu can still show its toast.
extern "C" void kelvane_runtime_ui_render_imgui(KelvaneRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0 || display.y <= 0) return;
  if (ui->open) {
    draw_menu(ui);
    return;
  }
  if (!kelvane_runtime_ui_toast_visible(ui)) return;
  LauncherTheme t;
  launcher_theme_for_game(&t, ui->desc.theme);
  draw_toast(ui, t, t.window_pad, t.text_inset, t.window_rounding);
}
