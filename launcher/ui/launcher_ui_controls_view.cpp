// The controller configuration view (see the header).
#include "launcher/ui/launcher_ui_controls_view.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds_psx.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_controls_kb.h"
#include "launcher/ui/launcher_ui_hotkeys.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Edit buffer of the rename popup, shared by all seats. It is filled from the seat's pad_name when
// the popup opens and holds 63 bytes plus the terminator.
char s_rename[64] = "";
bool s_rename_open = false;
// Deadline on the now() clock, not a flag: the saved message shows while now() is below it. One
// value serves every seat.
double s_saved_until = 0;
double (*s_clock)(void) = nullptr;

// The deadline is both set and compared through this function, so a replacement clock governs the
// two sides together.
double now() { return s_clock ? s_clock() : ImGui::GetTime(); }
const char* tr(const char* s) { return launcher_i18n_text(s); }
ImVec4 col(const DavColor& c) { return theme_colour(c); }
bool psx(const LauncherModel* m) { return launcher_model_is_psx(m); }

// Falls back to "?" when the profile has no button list or the row lies outside it. Callers can
// therefore walk all 24 rows, or pass the -1 of config_grid_row, without checking first.
const char* row_label(const LauncherModel* m, int row) {
  if (m->profile && m->profile->pad_buttons && row >= 0 && row < m->profile->pad_button_count)
    return m->profile->pad_buttons[row].name;
  return "?";
}

// Null, empty and the literal "(unbound)" all count as no binding. The comparison uses the
// untranslated text, so pass labels straight from the binds model and not through tr().
bool unbound(const char* s) { return !s || !s[0] || std::strcmp(s, "(unbound)") == 0; }

// Slot 0 is the primary key and any other value the alternate. Nothing is range-checked here: the
// seat comes clamped to 0..7 from draw_controller_config_view, and rows must stay within 0..23.
const char* key_label(int seat, int row, int slot) {
  const LauncherBindsModel* b = controls_binds();
  return slot ? b->alt_key_labels[seat][row] : b->key_labels[seat][row];
}

void begin_section(const char* id, const LauncherTheme& t) { fitted_child_begin(id, 0, col(t.panel), true); }
void end_section(const char*) { fitted_child_end(); }

// A fixed button width, widened where its text would not fit.
float button_width(const char* text, float width) {
  // With 8 pixels of frame padding, a 140-pixel text asks for 156, which wins over a width of 130;
  // a 60-pixel text leaves 130 in place.
  return std::max(width, ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x);
}

void muted(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::TextUnformatted(s);
  ImGui::PopStyleColor();
}

void source_section(LauncherModel* m, const LauncherTheme& t, int seat) {
  LauncherBindsModel* b = controls_binds();
  // A seat counts as a gamepad seat only if the source says so and a GUID is stored. A gamepad
  // source with an empty GUID is treated like a keyboard seat, here and in the bindings section.
  const bool pad = m->settings.player_source[seat] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
  // Runs only while the name is empty. If the lookup finds none, the condition still holds and it
  // is tried again on the next frame. The push before and the pull after carry the model's state
  // into the binds model and the result back; rename and delete below follow the same order.
  if (psx(m) && pad && !m->pad_name[seat][0]) {
    controls_binds_push(m);
    launcher_binds_hydrate_psx_pad_names(b);
    controls_binds_pull(m);
  }
  begin_section("cfg_src", t);
  ImGui::TextColored(col(t.accent2), "%s %d", tr("CONTROLLER - PLAYER"), seat + 1);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Input source"));
  ImGui::SameLine(150);
  ImGui::SetNextItemWidth(200);
  // launcher_combo has to be paired with EndCombo only when it returns true, hence the call inside
  // the branch.
  if (launcher_combo("##csrc", tr(launcher_model_player_src_label(m, seat)))) {
    draw_source_selectables(m, seat);
    ImGui::EndCombo();
  }
  if (psx(m)) {
    ImGui::SameLine();
    // `pad` is a constant taken at the top of the function, so BeginDisabled and EndDisabled stay
    // paired even if the combo or the Delete button changes the seat's source between them.
    if (!pad) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Rename Gamepad"))) {
      std::snprintf(s_rename, sizeof s_rename, "%s", m->pad_name[seat]);
      s_rename_open = true;
      // The popup's identity is this untranslated string plus the current ID stack. It must equal
      // the name given to BeginPopupModal below, and both calls must stay inside the same child
      // section.
      ImGui::OpenPopup("Rename Gamepad");
    }
    const float del_w = button_width(tr("Delete Gamepad"), 130);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - del_w);
    if (ImGui::Button(tr("Delete Gamepad"), ImVec2(del_w, 0))) {
      controls_binds_push(m);
      // The binds functions count players from 1 while the arrays here are indexed from 0, hence
      // seat + 1 in each such call.
      launcher_binds_delete_psx_gamepad(b, seat + 1);
      controls_binds_pull(m);
      launcher_binds_refresh(b);
    }
    if (!pad) ImGui::EndDisabled();
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5 puts the popup's centre, not its corner, on the viewport's centre.
  // ImGuiCond_Appearing applies that only when it opens.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("Rename Gamepad", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(tr("Display name for this gamepad:"));
    // Focus goes to the next widget, the text field. It is requested only on the popup's first
    // frame; asking on each one would keep pulling focus back from the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320);
    const bool enter =
        ImGui::InputText("##rename_pad", s_rename, sizeof s_rename, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
      s_rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Taken once before the OK button so that the disable pair matches. Disabling the button does
    // not stop the Enter key in the text field, which is why the accept condition tests `empty`
    // again.
    const bool empty = s_rename[0] == 0;
    if (empty) ImGui::BeginDisabled();
    const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    if ((ok || enter) && !empty) {
      controls_binds_push(m);
      launcher_binds_rename_psx_gamepad(b, seat + 1, s_rename);
      controls_binds_pull(m);
      s_rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  if (m->deadzone_offered || psx(m)) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Deadzone"));
    ImGui::SameLine(150);
    int dz = m->settings.player_deadzone[seat];
    ImGui::SetNextItemWidth(240);
    // The range normally ends at 50 but opens to 100 while the stored value is above 50, so a
    // stored 70 can be displayed and edited. Once it is dragged down to 40, the next frame offers
    // 0 to 50 again.
    if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
      launcher_model_set_deadzone(m, seat, dz);
  }
  end_section("cfg_src");
}

void map_all_suffix(const LauncherModel* m, char* out, size_t size) {
  // The escaped bytes are an em dash in UTF-8. Outside a Map All run the suffix is empty, so
  // callers can append it unconditionally.
  std::snprintf(out, size, "%s", m->map_all_active ? " \xE2\x80\x94 Map All" : "");
}

// The 3 x 8 grid of the binding tables, read column by column in the Map
// All order: each cell the row's label in the muted colour, then `slots`
// buttons `gap` apart, drawn by `cell` at the width it is given.
// The buttons are slot_w wide where the three columns fit the panel; where
// they would not (the keyboard table's two slots in a 1100-wide window)
// they narrow to fit, unless that would leave less than "(unbound)" needs:
// the grid then keeps slot_w and scrolls sideways rather than cutting or
// overlapping its cells.
void binding_grid(LauncherModel* m, const LauncherTheme& t, const char* id, int slots, float slot_w, float gap,
                  int seat, void (*cell)(LauncherModel*, const LauncherTheme&, int seat, int row, float slot_w)) {
  // One label width for the whole grid, at least 90 and otherwise the widest translated label plus
  // 20, so that the buttons line up in every column.
  float label_w = 90;
  for (int r = 0; r < 24; ++r) label_w = std::max(label_w, ImGui::CalcTextSize(tr(row_label(m, r))).x + 20);
  const ImGuiStyle& st = ImGui::GetStyle();
  const float avail = ImGui::GetContentRegionAvail().x;
  // What one column has left for its buttons after cell padding, label, a 16-pixel margin and the
  // gaps. With 1000 available, padding 4, labels 90, two slots and a gap of 6: 976 / 3 - 90 - 16 -
  // 6 is about 213, so each slot could be 106 wide.
  const float spare = (avail - 2 * st.CellPadding.x * 3) / 3 - label_w - 16 - gap * (slots - 1);
  const float least = std::ceil(ImGui::CalcTextSize(tr("(unbound)")).x + st.FramePadding.x);
  const float fitted = std::floor(spare / slots);
  // Narrows only, never widens. In the example above, 106 replaces a slot_w of 112 if "(unbound)"
  // fits in it; with 1060 available the fitted width is 116 and 112 is kept.
  const float w = fitted >= least && fitted < slot_w ? fitted : slot_w;
  const float col_w = slots * w + gap * (slots - 1) + label_w + 16;
  const bool wide = 3 * col_w + 2 * st.CellPadding.x * 3 > avail;
  // A scrolling table lives in a child window that would take all the remaining height if given
  // none, so the height of the 8 rows, plus the scrollbar, is worked out here. Without scrolling
  // the table sizes itself.
  const float rows_h = 8 * (ImGui::GetFrameHeight() + 2 * st.CellPadding.y) + (wide ? st.ScrollbarSize : 0.0f) + 2;
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | (wide ? ImGuiTableFlags_ScrollX : 0);
  // EndTable may be called only after BeginTable returned true, so a clipped table leaves here.
  if (!ImGui::BeginTable(id, 3, flags, wide ? ImVec2(0, rows_h) : ImVec2(0, 0))) return;
  for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, col_w);
  for (int r = 0; r < 8; ++r) {
    ImGui::TableNextRow();
    for (int c = 0; c < 3; ++c) {
      ImGui::TableSetColumnIndex(c);
      const int row = config_grid_row(c, r);
      // Many cells carry the same text, such as "(unbound)". The row number on the ID stack keeps
      // their buttons distinct.
      ImGui::PushID(row);
      const float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      muted(t, tr(row_label(m, row)));
      ImGui::SameLine(0, 0);
      ImGui::SetCursorPosX(x + label_w);
      cell(m, t, seat, row, w);
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

void pad_cell(LauncherModel* m, const LauncherTheme& t, int seat, int row, float slot_w) {
  const LauncherBindsModel* b = controls_binds();
  // Pad, key and assist captures share capture_index, so the row alone is not enough to tell that
  // this cell is the one waiting.
  const bool capturing = m->capture_active && m->capture_pad && !m->capture_assist && m->capture_index == row;
  const char* text = capturing ? tr(g_capture_wait_release ? "[ release button... ]" : "[ press a button... ]")
                     : unbound(b->pad_labels[seat][row]) ? "(unbound)"
                                                         : b->pad_labels[seat][row];
  ImGui::PushStyleColor(ImGuiCol_Text, col(capturing ? t.accent : t.text));
  if (ImGui::Button((std::string(text) + "##pad").c_str(), ImVec2(slot_w, 0))) controls_begin_pad_capture(m, row);
  ImGui::PopStyleColor();
}

void pad_table(LauncherModel* m, const LauncherTheme& t, int seat) {
  LauncherBindsModel* b = controls_binds();
  // The heading goes through tr() as a format string, so a translation has to keep its %d. The
  // same holds for the %s of the prompts and tooltips, in number and order.
  ImGui::TextColored(col(t.accent2), tr("GAMEPAD BINDINGS - PLAYER %d"), seat + 1);
  binding_grid(m, t, "psx_pad_binds", 1, 140, 0, seat, pad_cell);
  if (ImGui::Button(tr("Map All Bindings"))) controls_begin_map_all(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(b, seat + 1);
  const float save_w = button_width(tr("Save Profile"), 120);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - save_w);
  if (ImGui::Button(tr("Save Profile"), ImVec2(save_w, 0))) {
    controls_binds_push(m);
    launcher_binds_save_psx_gamepad(b, seat + 1);
    // The message stays for 2.5 seconds of now(), and saving again restarts the period.
    s_saved_until = now() + 2.5;
  }
  if (now() < s_saved_until) ImGui::TextColored(col(t.accent2), "%s", tr("Input Profile Saved!"));
  if (m->capture_active && m->capture_pad && !m->capture_assist) {
    char suffix[32], line[256];
    map_all_suffix(m, suffix, sizeof suffix);
    if (g_capture_wait_release)
      std::snprintf(line, sizeof line, tr("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
    else
      std::snprintf(line, sizeof line, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                    m->capture_index >= 0 && m->capture_index < 24 ? tr(row_label(m, m->capture_index)) : "?",
                    suffix);
    ImGui::TextColored(col(t.warn), "%s", line);
  }
}

void key_slot(LauncherModel* m, const LauncherTheme& t, int seat, int row, int slot, float slot_w) {
  LauncherBindsModel* b = controls_binds();
  const bool capturing = m->capture_active && !m->capture_pad && !m->capture_assist && m->capture_index == row &&
                         m->capture_slot == slot;
  const char* name = key_label(seat, row, slot);
  const bool bound = !unbound(name);
  // The count includes this slot itself, so 2 is the first value that means a second use. That
  // second use may be the other slot of the same row.
  const bool repeated = bound && config_key_uses(m, seat, name) >= 2;
  const char* text = capturing ? tr("[ press... ]") : bound ? name : slot ? "-" : "(unbound)";
  // Colours in order of precedence: waiting for input, bound more than once, then normal. Only an
  // empty alternate slot is muted, matching its "-" text; an empty primary keeps the normal
  // colour.
  const ImVec4 c = capturing ? col(t.accent) : repeated ? col(t.warn) : bound || !slot ? col(t.text) : col(t.text_muted);
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  char id[64];
  // Both slots of a row sit under the same pushed row ID, so the slot number after ## is what
  // tells them apart when their texts are equal.
  std::snprintf(id, sizeof id, "%s##k%d", text, slot);
  if (ImGui::Button(id, ImVec2(slot_w, 0))) {
    // Picking one slot by hand ends a Map All run. The flag is cleared before the capture begins,
    // so the new capture counts as a single one.
    m->map_all_active = 0;
    launcher_model_begin_capture_slot(m, row, slot);
  }
  ImGui::PopStyleColor();
  // Clearing is blocked during a capture, when a mouse button can itself be the input to bind. The
  // hover test refers to the last item, so no widget may come between the button and this line.
  if (bound && !m->capture_active && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    launcher_binds_set_button_slot(b, seat + 1, row, slot, 0);
  if (!capturing && ImGui::IsItemHovered()) {
    const char* which = tr(slot ? "Alternate" : "Primary");
    if (repeated) {
      char others[160];
      config_key_others(m, seat, row, slot, name, others, sizeof others);
      ImGui::SetTooltip(tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to "
                           "clear"),
                        which, name, others);
    } else {
      ImGui::SetTooltip(tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                        bound ? name : "(unbound)");
    }
  }
}

// The keyboard table's primary and alternate slots stand this far apart.
constexpr float kSlotGap = 6;

void key_cell(LauncherModel* m, const LauncherTheme& t, int seat, int row, float slot_w) {
  key_slot(m, t, seat, row, 0, slot_w);
  // The gap must equal the one key_table hands to binding_grid; otherwise the computed column
  // width would not match what is drawn.
  ImGui::SameLine(0, kSlotGap);
  key_slot(m, t, seat, row, 1, slot_w);
}

void key_table(LauncherModel* m, const LauncherTheme& t, int seat) {
  LauncherBindsModel* b = controls_binds();
  ImGui::TextColored(col(t.accent2), tr("KEYBOARD BINDINGS - PLAYER %d"), seat + 1);
  ImGui::SameLine(0, 0);
  muted(t, tr("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  binding_grid(m, t, "psx_key_binds", 2, 112, kSlotGap, seat, key_cell);
  if (ImGui::Button(tr("Map All Bindings"))) controls_begin_map_all(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(b, seat + 1);
  draw_kb_profile_row(m, t, seat);
  draw_kb_load_file_button(m, seat);
  if (m->capture_active && !m->capture_pad && !m->capture_assist) {
    char suffix[32], line[256];
    map_all_suffix(m, suffix, sizeof suffix);
    std::snprintf(line, sizeof line, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                  tr(m->capture_slot ? "an alternate key / mouse button" : "a key"),
                  m->capture_index >= 0 && m->capture_index < 24 ? tr(row_label(m, m->capture_index)) : "?", suffix);
    ImGui::TextColored(col(t.warn), "%s", line);
  }
  draw_kb_profile_notes(t);
}

}  // namespace

void config_view_set_clock(double (*clock)(void)) { s_clock = clock; }

// Turns a table position into a row of the binding arrays. Column 1, row 2 reads entry 1 * 8 + 2 =
// 10 of the order table. Positions outside 3 x 8 give -1, which must not be used as an array
// index.
int config_grid_row(int column, int row) {
  if (column < 0 || column > 2 || row < 0 || row > 7) return -1;
  return kPsxGamepadBindOrder[column * 8 + row];
}

// Compares displayed labels, not key codes, over both slots of the 24 rows. A row holding the
// label in both slots adds 2.
int config_key_uses(const LauncherModel*, int seat, const char* label) {
  if (unbound(label)) return 0;
  int n = 0;
  for (int r = 0; r < 24; ++r)
    for (int s = 0; s < 2; ++s) n += std::strcmp(key_label(seat, r, s), label) == 0 ? 1 : 0;
  return n;
}

// Leaves `out` alone if it is null or has no room, and otherwise always terminates it. The label
// must not be null. If the label sits in both slots of another row, that row is named once; if it
// sits in the other slot of the asking row, that row's own name is listed.
void config_key_others(const LauncherModel* m, int seat, int row, int slot, const char* label, char* out,
                       int out_size) {
  if (!out || out_size <= 0) return;
  out[0] = 0;
  size_t used = 0;
  for (int r = 0; r < 24; ++r)
    for (int s = 0; s < 2; ++s) {
      if ((r == row && s == slot) || std::strcmp(key_label(seat, r, s), label) != 0) continue;
      if (s == 1 && r != row && std::strcmp(key_label(seat, r, 0), label) == 0) continue;  // the row is listed
      // snprintf returns the length it needed, not what it wrote, so a result that reaches the
      // remaining space means the name was cut.
      const int n = std::snprintf(out + used, static_cast<size_t>(out_size) - used, "%s%s", used ? ", " : "",
                                  tr(row_label(m, r)));
      if (n < 0 || used + static_cast<size_t>(n) >= static_cast<size_t>(out_size)) {
        out[used] = 0;  // only whole names: a cut one would name another row
        return;
      }
      used += static_cast<size_t>(n);
    }
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  // Keeps the seat a valid index for the per-seat arrays, which the functions called from here use
  // unchecked.
  const int seat = std::clamp(m->config_player, 0, 7);
  source_section(m, t, seat);
  if (!m->binds_section_hidden) {
    ImGui::Dummy(ImVec2(0, kHalfGap));
    begin_section("cfg_binds", t);
    // Read again after source_section, because the combo there can change the seat's source in
    // this very frame and the table should match the new choice.
    const bool pad = m->settings.player_source[seat] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
    if (pad)
      pad_table(m, t, seat);
    else
      key_table(m, t, seat);
    end_section("cfg_binds");
  }
  if (m->assist_count > 0) {
    ImGui::Dummy(ImVec2(0, kHalfGap));
    begin_section("cfg_assist_binds", t);
    draw_config_assist_section(m, t);
    end_section("cfg_assist_binds");
  }
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme& t) { draw_controller_config_view(m, t); }
