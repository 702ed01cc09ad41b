// Hotkeys and host shortcuts (see the header).
#include "launcher/ui/launcher_ui_hotkeys.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Borrowed label table, indexed by shortcut row. Only the pointer is kept, so the array must
// outlive its use here; while it is null, assist_rows gives 0 and both shortcut editors draw
// nothing.
const char* const* s_assist_labels = nullptr;

const char* tr(const char* s) { return launcher_i18n_text(s); }
ImVec4 col(const DavColor& c) { return theme_colour(c); }
bool psx(const LauncherModel* m) { return launcher_model_is_psx(m); }

void muted_wrapped(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::TextWrapped("%s", s);
  ImGui::PopStyleColor();
}

// An empty label becomes "(unbound)", so a button has text to show. The index is not checked here;
// callers stay below LAUNCHER_BINDS_HOTKEYS.
const char* hotkey_label(int index) {
  const char* l = controls_binds()->hotkey_labels[index];
  return l[0] ? l : "(unbound)";
}

// Empty, "(unbound)" and "None" all mean no binding. Without this test two unbound hotkeys would
// count as duplicates of each other.
bool unbound_text(const char* s) { return !s[0] || std::strcmp(s, "(unbound)") == 0 || std::strcmp(s, "None") == 0; }

int assist_rows(const LauncherModel* m) { return s_assist_labels ? std::clamp(m->assist_count, 0, 16) : 0; }

// Each row has a key cell and a pad cell. Comparing capture_pad with the wanted side lets only the
// listening cell show the prompt.
bool assist_capture_of(const LauncherModel* m, int row, bool pad) {
  return m->capture_active && m->capture_assist && m->capture_index == row && (m->capture_pad != 0) == pad;
}

// A scancode of 0 or less is not looked up, and SDL returns an empty name for a key it has none
// for; both end as "(unbound)".
void key_text(int32_t scancode, char* out, int size) {
  const char* n = scancode > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
  std::snprintf(out, static_cast<size_t>(size), "%s", n && *n ? n : "(unbound)");
}

// The shortcut table of both places; compact: the configuration view's
// texts and full-width buttons.
void assist_table(LauncherModel* m, const LauncherTheme& t, const char* id, bool compact) {
  // Asked once, so that the column count, the column setup, the cells and the hint below agree
  // within one frame.
  const bool pad_col = assist_pad_column_available(m);
  const int cols = pad_col ? 3 : 2;
  const ImGuiTableFlags flags = compact ? ImGuiTableFlags_SizingStretchProp : ImGuiTableFlags_SizingFixedFit;
  if (ImGui::BeginTable(id, cols, flags)) {
    if (compact) {
      // The stretch weights share the width: with three columns Action gets 1.1 of 3.1, about 35
      // percent.
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      if (pad_col) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    } else {
      // 150, or the widest label where a translation or font needs more.
      float action_w = 150;
      for (int row = 0; row < assist_rows(m); ++row)
        action_w = std::max(action_w, ImGui::CalcTextSize(tr(s_assist_labels[row] ? s_assist_labels[row] : "")).x);
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, action_w);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
      if (pad_col) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
    }
    ImGui::TableHeadersRow();
    // A width of -FLT_MIN makes ImGui stretch the button to the cell's right edge; the fixed 170
    // stays inside the 180 column.
    const float bw = compact ? -FLT_MIN : 170.0f;
    for (int row = 0; row < assist_rows(m); ++row) {
      // Rows can show the same button text, so the row number keeps their ImGui IDs apart.
      ImGui::PushID(row);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(tr(s_assist_labels[row] ? s_assist_labels[row] : ""));
      ImGui::TableSetColumnIndex(1);
      char text[128];
      if (assist_capture_of(m, row, false)) {
        std::snprintf(text, sizeof text, "%s", tr(compact ? "[ key... ]" : "[ press a key... ]"));
        ImGui::PushStyleColor(ImGuiCol_Text, col(t.accent));
      } else {
        key_text(m->settings.assist_keys[row], text, sizeof text);
        ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
      }
      // The "##key" part is not drawn; it separates this button from the pad button when both read
      // "(unbound)". The text was chosen before the click, so the prompt appears from the next
      // draw.
      if (ImGui::Button((std::string(text) + "##key").c_str(), ImVec2(bw, 0)))
        launcher_model_begin_assist_capture(m, row, false);
      ImGui::PopStyleColor();
      if (pad_col) {
        ImGui::TableSetColumnIndex(2);
        if (assist_capture_of(m, row, true)) {
          std::snprintf(text, sizeof text, "%s", tr(compact ? "[ button... ]" : "[ press a button... ]"));
          ImGui::PushStyleColor(ImGuiCol_Text, col(t.accent));
        } else {
          assist_pad_text(m, m->settings.assist_pad[row], text, sizeof text);
          ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
        }
        if (ImGui::Button((std::string(text) + "##pad").c_str(), ImVec2(bw, 0)))
          launcher_model_begin_assist_capture(m, row, true);
        ImGui::PopStyleColor();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // The column is missing only for the PlayStation profile, for one of two reasons: Player 1 is
  // not set to a gamepad, or the chosen gamepad matches no connected one.
  if (!pad_col) {
    muted_wrapped(t, tr(m->settings.player_source[0] == LAUNCHER_SOURCE_GAMEPAD
                            ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                            : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  } else {
    draw_assist_pad_chord_hint(m, t);
  }
  if (m->capture_active && m->capture_assist) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.warn));
    ImGui::TextUnformatted(tr("Listening... (Esc cancels, Backspace unbinds)"));
    ImGui::PopStyleColor();
  }
}

}  // namespace

void launcher_ui_set_assist_labels(const char* const* labels) { s_assist_labels = labels; }

// Bit i of the mask stands for hotkey i. A null model or an index out of range gives false, which
// hotkey_duplicate_of relies on as its own guard.
bool hotkey_shown(const LauncherModel* m, int index) {
  if (!m || index < 0 || index >= LAUNCHER_BINDS_HOTKEYS) return false;
  // Without a profile 0x7ff shows indices 0 to 10. The two offers are ORed on top, so they can add
  // hotkeys (11 to 13, and 16) but never remove one the profile shows.
  uint32_t mask = m->profile ? m->profile->hotkey_mask : 0x7ffu;
  if (m->solar_offered) mask |= 0x3800u;
  if (m->open_launcher_offered) mask |= 1u << 16;
  return (mask >> index) & 1u;
}

// Compares display names, not codes. Hidden hotkeys are skipped, so a warning never names one the
// user cannot see. If 2 and 5 alone share a name, 2 reports 5 and 5 reports 2.
int hotkey_duplicate_of(const LauncherModel* m, int index) {
  if (!hotkey_shown(m, index)) return -1;
  const char* mine = hotkey_label(index);
  if (unbound_text(mine)) return -1;
  for (int i = 0; i < LAUNCHER_BINDS_HOTKEYS; ++i)
    if (i != index && hotkey_shown(m, i) && std::strcmp(hotkey_label(i), mine) == 0) return i;
  return -1;
}

void assist_pad_text(const LauncherModel* m, int32_t code, char* out, int out_size) {
  char label[96];
  settings_pad_label(code, label, sizeof label);
  // Codes 1 to 999 are single inputs; draw_assist_pad_chord_hint tests the same range, so the two
  // must change together.
  const bool single = code >= 1 && code <= 999;
  std::snprintf(out, static_cast<size_t>(out_size), "%s%s", single && psx(m) ? "select + " : "", label);
}

int ff_target_from_speed(const LauncherModel* m, double speed, int old_target) {
  if (!m || !std::isfinite(speed) || m->ff_speed_scale <= 0) return old_target;
  // Clamping is done in speed units before scaling back. With scale 10 and a range of 10 to 50,
  // 3.14 becomes 31, and 7 is held to 5.0 and becomes 50.
  const double scale = m->ff_speed_scale;
  const double lo = m->ff_speed_min / scale, hi = m->ff_speed_max / scale;
  return static_cast<int>(std::lround(scale * std::clamp(speed, lo, hi)));
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  fitted_child_begin("hotkeys", 0, col(t.panel), true);
  eyebrow_tracked(tr("HOTKEYS"));
  // One name and button pair per 280 of width, from 1 to 3: a width of 900 gives 3, and 200 would
  // give 0 and is raised to 1.
  const int cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
  float label_w = 0;
  for (int i = 0; i < LAUNCHER_BINDS_HOTKEYS; ++i)
    if (hotkey_shown(m, i)) label_w = std::max(label_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
  if (ImGui::BeginTable("hk", cols * 2, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < cols; ++c) {
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, label_w + 16);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 130);
    }
    // Counts shown hotkeys only, so hidden ones leave no gap. With 3 pairs per row the fourth
    // shown hotkey has cell 3, and 3 % 3 == 0 opens the second row.
    int cell = 0;
    for (int i = 0; i < LAUNCHER_BINDS_HOTKEYS; ++i) {
      if (!hotkey_shown(m, i)) continue;
      if (cell % cols == 0) ImGui::TableNextRow();
      ImGui::TableSetColumnIndex((cell % cols) * 2);
      ++cell;
      ImGui::AlignTextToFramePadding();
      ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
      ImGui::TextUnformatted(tr(launcher_hotkey_name(i)));
      ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      ImGui::PushID(i);
      const bool capturing = m->hotkey_capture_active && m->hotkey_index == i;
      // A hotkey being captured is not checked for duplicates, so its prompt keeps the accent
      // colour and gets no tooltip.
      const int dup = capturing ? -1 : hotkey_duplicate_of(m, i);
      const char* text = capturing ? tr("[ press... ]") : hotkey_label(i);
      if (std::strcmp(text, "None") == 0) text = "(unbound)";
      ImGui::PushStyleColor(ImGuiCol_Text, col(capturing ? t.accent : dup >= 0 ? t.warn : t.text));
      if (ImGui::Button((std::string(text) + "##hk").c_str(), ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
      ImGui::PopStyleColor();
      // IsItemHovered asks about the last item drawn, so this must stay behind the button with no
      // other item between.
      if (dup >= 0 && ImGui::IsItemHovered())
        ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(dup)));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  fitted_child_end();
}

// Outside the PlayStation profile the column is always offered. Within it Player 1 must use a
// gamepad that is connected now, found by instance or by GUID.
bool assist_pad_column_available(const LauncherModel* m) {
  if (!m) return false;
  if (!psx(m)) return true;
  if (m->settings.player_source[0] != LAUNCHER_SOURCE_GAMEPAD) return false;
  for (int i = 0; i < g_pad_count; ++i) {
    // An instance of 0 counts as none chosen. The GUID test on the next line then still finds the
    // pad, and an empty GUID matches nothing.
    if (m->pad_instance[0] != 0 && g_pads[i].instance_id == static_cast<uint32_t>(m->pad_instance[0])) return true;
    if (m->settings.pad_guid[0][0] && std::strcmp(g_pads[i].guid, m->settings.pad_guid[0]) == 0) return true;
  }
  return false;
}

void draw_assist_pad_chord_hint(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !psx(m)) return;
  // One single-button row is enough for the hint, and the return keeps it from being drawn once
  // per row.
  for (int row = 0; row < assist_rows(m); ++row)
    if (m->settings.assist_pad[row] >= 1 && m->settings.assist_pad[row] <= 999) {
      muted_wrapped(t, tr("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                          "without Select."));
      return;
    }
}

void draw_assist_binding_editor(LauncherModel* m, const LauncherTheme& t) {
  if (!m || assist_rows(m) <= 0) return;
  ImGui::TextColored(col(t.accent2), "%s", tr("HOST SHORTCUTS"));
  muted_wrapped(t, tr("Press a controller button or chord."));
  assist_table(m, t, "assist_binds", false);
  if (ImGui::Button(tr("Reset Host Shortcuts"))) {
    launcher_model_reset_assist_bindings(m);
    // The reset changes the model's settings; the keys are then copied to the binds store so both
    // hold the same values. The loop stops at the smaller count because the store takes only
    // LAUNCHER_BINDS_ASSISTS rows.
    for (int row = 0; row < assist_rows(m) && row < LAUNCHER_BINDS_ASSISTS; ++row)
      launcher_binds_set_assist_key(controls_binds(), row, m->settings.assist_keys[row]);
  }
}

void draw_config_assist_section(LauncherModel* m, const LauncherTheme& t) {
  if (!m || assist_rows(m) <= 0) return;
  ImGui::TextColored(col(t.accent2), "%s", tr("HOST SHORTCUTS"));
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::TextUnformatted(tr("(keyboard and controller)"));
  ImGui::PopStyleColor();
  // A scale of 1 or less hides the fast-forward controls; the shortcut table below is drawn either
  // way.
  if (m->ff_speed_scale > 1) {
    ImGui::Separator();
    ImGui::TextUnformatted(tr("FAST FORWARD"));
    const float scale = static_cast<float>(m->ff_speed_scale);
    // The setting is an integer in units of 1/scale: 25 at scale 10 is shown as 2.5x.
    float v = m->settings.ff_speed / scale;
    ImGui::SetNextItemWidth(220);
    // Ctrl+click on an ImGui slider allows typing a value outside its range, so the result still
    // goes through ff_target_from_speed.
    if (ImGui::SliderFloat("##ff_slider", &v, m->ff_speed_min / scale, m->ff_speed_max / scale, "%.1fx"))
      m->settings.ff_speed = ff_target_from_speed(m, v, m->settings.ff_speed);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                                 "remains at the original speed."));
    ImGui::SameLine();
    // Read again from the setting after the slider, so a drag shows in this field within the same
    // frame.
    double speed = m->settings.ff_speed / static_cast<double>(scale);
    ImGui::SetNextItemWidth(120);
    if (ImGui::InputDouble(tr("Speed"), &speed, 0.1, 1.0, "%.1f"))
      m->settings.ff_speed = ff_target_from_speed(m, speed, m->settings.ff_speed);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
    static const char* const kPresets[] = {"2x", "3x", "4x", "5x"};
    for (int i = 0; i < 4; ++i) {
      if (i) ImGui::SameLine();
      // The speed is i + 2, so kPresets must keep its order: i = 0 is "2x" and stores 20 at scale
      // 10. A preset outside the game's range is clamped to it.
      if (ImGui::Button(kPresets[i])) m->settings.ff_speed = ff_target_from_speed(m, i + 2, m->settings.ff_speed);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select this fast-forward speed preset."));
    }
    muted_wrapped(t, tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                        "Toggle always switches on/off independently."));
  }
  assist_table(m, t, "controller_assist_binds", true);
}
