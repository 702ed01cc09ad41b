// The disc checklist (see the header).
#include "launcher/ui/launcher_ui_discs.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_report.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_widgets.h"

// Draws the block that tells the player whether the chosen disc image was accepted. verdict_of
// turns the model's state into a headline, an icon and a colour, and draw_verdict_block stacks the
// headline, the optional disc choice, the checklist and a wrapped note. The model is read afresh
// on each draw, and picking another disc goes back through launcher_model_select_disc. When a note
// is to be revealed, its screen extent is left in the globals below for the code that scrolls.
LauncherTexture g_verdict_ok{}, g_verdict_warn{}, g_verdict_bad{}, g_verdict_none{};
bool g_disc_note_reveal = false;
float g_disc_note_top = 0.0f, g_disc_note_bottom = 0.0f;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

const ImVec4 kFail(kDiscFailColour[0], kDiscFailColour[1], kDiscFailColour[2], kDiscFailColour[3]);
// The em dash of an unknown value; a hyphen when the font has no dash
// (ImGui's own font covers Latin-1 only).
const char* dash() {
  const ImFont* f = ImGui::GetFont();
  // FindGlyphNoFallback gives null for a missing character, where FindGlyph would return the
  // font's substitute and hide the difference.
  return f && f->FindGlyphNoFallback(0x2014) ? "\xE2\x80\x94" : "-";
}

// The headline is the untranslated English text, which headline() passes through tr. The icon
// pointer is always set, but the texture behind it may have id 0.
struct Verdict {
  const char* headline;
  const LauncherTexture* icon;
  ImVec4 colour;
};

Verdict verdict_of(const LauncherModel* m, const LauncherTheme& t) {
  // Tested before the verdict, so a verdict value left in the model is ignored while no disc is
  // loaded.
  if (!m->rom_loaded) return {"No disc selected", &g_verdict_none, theme_colour(t.text_muted)};
  switch (m->disc_verdict) {
    case 1:
      return {"Disc verified", &g_verdict_ok, theme_colour(t.good)};
    case 2:
      return {"Disc verified (warnings)", &g_verdict_warn, theme_colour(t.warn)};
    case 3:
      return {"Disc verification failed", &g_verdict_bad, kFail};
    default:
      return {"Disc not recognized", &g_verdict_none, theme_colour(t.warn)};
  }
}

void headline(const LauncherModel* m, const LauncherTheme& t, float width) {
  const Verdict v = verdict_of(m, t);
  const char* text = tr(v.headline);
  const float icon_h = ImGui::GetTextLineHeight() * 1.35f;
  const LauncherTexture& tex = *v.icon;
  // Keeps the texture's proportions at the icon height. A missing texture or one of zero height
  // gets a square, which also avoids dividing by zero.
  const float icon_w = tex.id && tex.height > 0 ? icon_h * static_cast<float>(tex.width) / tex.height : icon_h;
  const float group = icon_w + 6.0f + ImGui::CalcTextSize(text).x;
  const float x0 = ImGui::GetCursorPosX();
  const float y0 = ImGui::GetCursorPosY();
  // Centres icon and text as one group. With width 400, a line height of 16, a square icon and
  // text 120 wide, the group is 21.6 + 6 + 120 = 147.6 and starts 126.2 in. A group wider than the
  // space starts at the left edge.
  ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - group) * 0.5f));
  if (tex.id) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.id)), ImVec2(icon_w, icon_h));
  } else if (m->rom_loaded) {
    // A state mark stands in for a missing icon, centred in its square.
    const float pad = (icon_h - ImGui::GetTextLineHeight()) * 0.5f;
    ImGui::SetCursorPosY(y0 + pad);
    const float xm = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(xm + pad);
    state_mark(m->disc_verdict == 1, t, m->disc_verdict == 3 ? &kFail : nullptr);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(xm);
    ImGui::SetCursorPosY(y0);
    // The cursor is put back first, so this blank covers the whole icon square and the text that
    // follows starts at the same place as it would beside a real icon.
    ImGui::Dummy(ImVec2(icon_w, icon_h));
  } else {
    ImGui::Dummy(ImVec2(icon_w, icon_h));
  }
  ImGui::SameLine(0, 6.0f);
  // Centres the text on the taller icon: a 16 high line beside a 21.6 high icon moves down by 2.8.
  ImGui::SetCursorPosY(y0 + (icon_h - ImGui::GetTextLineHeight()) * 0.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, v.colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  // The text can end above the icon's lower edge, so the next item starts below whichever reaches
  // lower.
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), y0 + icon_h + ImGui::GetStyle().ItemSpacing.y));
  ImGui::Dummy(ImVec2(0, 8));
}

void disc_selection(LauncherModel* m, const LauncherTheme& t, float width) {
  const int count = launcher_model_disc_count(m);
  // With a locked disc or fewer than two discs there is nothing to choose, and not even the label
  // is drawn.
  if (m->rom_locked || count < 2) return;
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextUnformatted(tr("Disc Selection"));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 4));
  const int selected = launcher_model_disc_selected(m);
  const char* preview = selected >= 0 ? launcher_model_disc_label(m, selected) : "";
  ImGui::SetNextItemWidth(width);
  if (launcher_combo("##disc_selection", preview ? preview : "")) {
    for (int i = 0; i < count; ++i) {
      const char* label = launcher_model_disc_label(m, i);
      // The index keeps the entries apart when two discs share a label or have none.
      ImGui::PushID(i);
      if (ImGui::Selectable(label ? label : "", i == selected)) launcher_model_select_disc(m, i);
      if (i == selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0, 10));
}

void checklist(LauncherModel* m, const LauncherTheme& t) {
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) return;
  // Measured on the translated text so that a longer language widens the column: 90 wide gives
  // 108, while 70 stays at the minimum of 96.
  const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f);
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
  const bool disc = m->rom_loaded != 0;
  if (disc) {
    kv_row("Serial", m->disc_serial[0] ? m->disc_serial : dash(), t, true, launcher_model_disc_serial_ok(m),
           launcher_model_disc_serial_refused(m) ? &kFail : nullptr);
    kv_row("Region", m->disc_region[0] ? m->disc_region : dash(), t, true, m->disc_region[0] != 0, nullptr);
    kv_row("ISO header", m->disc_has_header ? "OK" : "Mismatch", t, true, m->disc_has_header != 0, nullptr);
  } else {
    for (const char* key : {"Serial", "Region", "ISO header"}) kv_row(key, dash(), t, false, false, nullptr);
  }
  if (launcher_model_disc_refused_by_setup(m)) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::TextUnformatted(tr("Disc image"));
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    // Wraps inside the stretching middle column, so the sentence makes the row taller instead of
    // running under the mark.
    ImGui::TextWrapped("%s", tr("Not the image this build was made from"));
    ImGui::TableSetColumnIndex(2);
    state_mark(false, t, &kFail);
  }
  // Shown just for builds with netplay and a loaded disc. A check note without a track count still
  // brings up the row, with a dash as its value.
  if (m->netplay_present && disc && (m->disc_track_count > 0 || m->disc_check_note[0])) {
    char tracks[16];
    std::snprintf(tracks, sizeof tracks, "%d", static_cast<int>(m->disc_track_count));
    kv_row("Tracks", m->disc_track_count > 0 ? tracks : dash(), t, true, m->disc_netplay_ok != 0, nullptr);
  }
  ImGui::EndTable();
}

}  // namespace

const char* verdict_headline(const LauncherModel* m) {
  // Only the headline is used, so a zeroed theme will do; the colours worked out from it are
  // dropped.
  static const LauncherTheme kPlain{};
  return m ? verdict_of(m, kPlain).headline : "";
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& t, float width, bool show_disc_selection,
                        bool reveal_note) {
  if (!m) return;
  headline(m, t, width);
  if (show_disc_selection) disc_selection(m, t, width);
  checklist(m, t);
  char note[256];
  int serial_problem = 0;
  launcher_model_disc_note(m, note, sizeof note, &serial_problem);
  // The model is asked only when the caller wants a reveal, so a block drawn without it leaves
  // that query alone. The call comes before the return for an empty note.
  const bool reveal = reveal_note && launcher_model_disc_note_reveal(m) != 0;
  if (!note[0]) return;
  ImGui::Dummy(ImVec2(0, 4));
  const float top = ImGui::GetCursorScreenPos().y;
  // The wrap position is measured from the window's left edge, not from the cursor, so the
  // cursor's offset is added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::PushStyleColor(ImGuiCol_Text, serial_problem ? kFail : theme_colour(t.warn));
  ImGui::TextUnformatted(note);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  if (reveal) {
    // Set here but not cleared; a later draw without a reveal leaves all three values as they
    // were.
    g_disc_note_reveal = true;
    g_disc_note_top = top;
    // Refers to the last item submitted, so no item may be added between the note's text and this
    // line.
    g_disc_note_bottom = ImGui::GetItemRectMax().y;
  }
}
