// The SAVES panel (see the header). Interface thread only.
#include "launcher/ui/launcher_ui_saves.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_cards.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_widgets.h"

// Draws the memory card panel and applies its clicks to the model. panel_save_body puts the card
// manager above the slots, then shows either one slot chosen by tabs or a grid of slots, depending
// on whether the model reports card tabs. Both slot layouts share the same helpers for the name,
// the block count, the strip and the file buttons, and they ask the model again after a click, so
// the rest of the slot follows in the same frame. g_save_fill_h asks for a stretched layout for
// one drawing: the slots read it, and panel_save_body clears it once they are done.
extern bool g_save_fill_h;

namespace {

ImVec4 col(const DavColor& c) { return theme_colour(c); }
// Packs a colour for direct draw-list calls, which ignore the pushed style; GetColorU32 is what
// multiplies the style's alpha in.
ImU32 u32(const DavColor& c) { return ImGui::GetColorU32(col(c)); }

constexpr float kTabH = 34.0f;
constexpr float kTabGap = 6.0f;
// The width is 0.902439 times the height, the same ratio draw_memcard_slot uses when it resizes
// the picture.
constexpr float kPicW = 97.46f, kPicH = 108.0f;

bool enabled(const LauncherModel* m, int slot) { return m->settings.memcard_enabled[slot] != 0; }

uint16_t mask_of(const LauncherModel* m, int slot) { return launcher_model_memcard_blocks_used(m, slot); }

// Draws nothing when there is no host table. While a game runs the button stays visible but
// greyed, with a tooltip giving the reason.
void manager_button(LauncherModel* m) {
  if (!card_manager_ui::host_table()) return;
  const bool busy = card_manager_ui::host_in_game();
  ImGui::BeginDisabled(busy);
  if (ImGui::Button("Open Memory Card Manager") && !card_manager_ui::state().open) card_manager_ui::open_manager(m);
  ImGui::EndDisabled();
  // Dear ImGui reports a disabled item as not hovered unless this flag is passed, so without it
  // the explanation would not appear.
  if (busy && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Close the game before editing memory cards.");
  ImGui::Spacing();
}

// The layout for a wide panel: the picture's place on the left, and one group on the right holding
// the switch, name, strip and buttons. The slot number goes on the ID stack because the widget
// labels are the same for both slots.
void wide_slot(LauncherModel* m, const LauncherTheme& t, int slot) {
  ImGui::PushID(slot);
  const ImVec2 top = ImGui::GetCursorPos();
  ImGui::Dummy(ImVec2(kPicW, kPicH));  // the card picture's place
  // The Dummy moved the cursor below the picture, so it is set back to the top, 18 pixels to the
  // picture's right.
  ImGui::SetCursorPos(ImVec2(top.x + kPicW + 18.0f, top.y));
  ImGui::BeginGroup();
  bool on = enabled(m, slot);
  // The checkbox flips only the local copy; the model call makes the real change, and the
  // enabled() calls below see its result.
  if (ImGui::Checkbox("Enabled", &on)) launcher_model_toggle_memcard(m, slot);
  char name[512];
  memcard_card_name(m->settings.memcard_path[slot], slot, name, sizeof name);
  ImGui::SameLine(0, 16.0f);
  ImGui::TextColored(col(enabled(m, slot) ? t.accent : t.text_muted), "%s", name);
  ImGui::SameLine(0, 12.0f);
  ImGui::TextColored(col(t.text_muted), "%d / 15", memcard_used_count(mask_of(m, slot)));
  ImGui::Dummy(ImVec2(0, 4.0f));
  if (!enabled(m, slot)) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  memcard_block_strip(t, mask_of(m, slot));
  ImGui::Dummy(ImVec2(0, 6.0f));
  memcard_browse_new(m, t, slot, 150.0f);
  if (!enabled(m, slot)) ImGui::PopStyleVar();
  // Pads a short column to the picture's height, so what follows starts below both. A column of 90
  // gets 18 more to reach 108.
  const float h = ImGui::GetCursorPosY() - top.y;
  if (h < kPicH) ImGui::Dummy(ImVec2(0, kPicH - h));
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace

// Bit 15 is not counted: 0x8003 gives 2.
int memcard_used_count(uint16_t mask) {
  int n = 0;
  for (int i = 0; i < 15; ++i) n += (mask >> i) & 1;
  return n;
}

// Accepts a null path as an empty one and both kinds of slash: "cards\a.mcd" gives "a.mcd", while
// "cards/" in slot 0 gives "Memory Card 1". A name too long for the buffer is cut and still
// terminated.
void memcard_card_name(const char* path, int slot, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* p = path ? path : "";
  const char* base = p;
  for (const char* c = p; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  if (*base)
    std::snprintf(out, size, "%s", base);
  else
    std::snprintf(out, size, "%s %d", "Memory Card", slot + 1);
}

// n cells need n * w + (n - 1) * gap, so the count is (gap + avail) / (gap + w) rounded down, then
// held between 1 and cells. With a gap of 10, 640 gives 650 / 310, so 2 columns; 250 gives one
// column, narrowed to 250. With no cells it returns 0 and leaves cell_w as it was.
int memcard_grid_columns(float avail, float gap, int cells, float* cell_w) {
  if (cells <= 0) return 0;
  const auto columns = [&](float w) {
    return std::clamp(static_cast<int>(std::floor((gap + avail) / (gap + w))), 1, cells);
  };
  int n = columns(300.0f);
  const float w = n == 1 ? std::min(avail, 300.0f) : 300.0f;
  n = columns(w);
  if (cell_w) *cell_w = w;
  return n;
}

// Draws 15 squares with 14 gaps of 4 pixels, which is where the 56 comes from. A width of 296
// gives squares of 16; from 326 upwards they stay at 18.
void memcard_block_strip(const LauncherTheme& t, uint16_t mask) {
  const float d = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The colours take the style's alpha, so a disabled card's strip dims.
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(p.x + i * (d + 4.0f), p.y), b(a.x + d, a.y + d);
    dl->AddRectFilled(a, b, u32(((mask >> i) & 1) ? t.accent : t.control), 3.0f);
    dl->AddRect(a, b, u32(t.border), 3.0f, 0, 1.0f);
  }
  // Draw-list shapes take no room in the layout, so this reserves the strip's area for the widgets
  // after it.
  ImGui::Dummy(ImVec2(15.0f * d + 56.0f, d > 0 ? d : 0));
}

// Both buttons only start a pick; the model changes when the callback receives a path, and a null
// path leaves the card as it is. The callbacks keep the raw model pointer, so the model must
// outlive the pick.
void memcard_browse_new(LauncherModel* m, const LauncherTheme&, int slot, float w) {
  ImGui::PushID(slot);
  if (ImGui::Button("Browse", ImVec2(w, 32))) {
    // The browser opens on this slot's card, else in the other card's folder.
    PickRequest r;
    r.title = "Select memory card image";
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_label = "PS1 memory card (.mcd .mcr .mc)";
    const char* other = m->settings.memcard_path[slot == 0 ? 1 : 0];
    r.start_path = m->settings.memcard_path[slot][0] ? std::string(m->settings.memcard_path[slot])
                   : other[0]                        ? std::filesystem::path(other).parent_path().string()
                                                     : std::string();
    r.callback = [m, slot](const char* path) {
      if (path) launcher_model_set_memcard_path(m, slot, path);
    };
    ui_pick(m, std::move(r));
  }
  ImGui::SameLine(0, kHalfGap);
  if (ImGui::Button("New", ImVec2(w, 32))) {
    PickRequest r;
    r.mode = 1;
    r.title = "Create new memory card";
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_label = "PS1 memory card (.mcd)";
    // The model formats only a file that does not exist yet.
    r.callback = [m, slot](const char* path) {
      if (path) launcher_model_new_memcard(m, slot, path);
    };
    ui_pick(m, std::move(r));
  }
  ImGui::PopID();
}

// The narrow layout: picture and texts on top, then the strip, then the two buttons. When filling,
// the picture and the space above the buttons grow with the room available.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& t, int slot) {
  ImGui::PushID(slot);
  const bool fill = g_save_fill_h;
  float ph = kPicH, pw = kPicW;
  if (fill) {
    const ImVec2 a = ImGui::GetContentRegionAvail();
    // 1.1081081 is the inverse of the width ratio, so the first term is the height whose width is
    // half the cell. A cell of 300 by 400 gives min(166.2, 290), a picture about 150 wide and 166
    // high.
    ph = std::clamp(std::min(a.x * 0.5f * 1.1081081f, a.y - 110.0f), 92.0f, 200.0f);
    pw = 0.902439f * ph;
  }
  const ImVec2 top = ImGui::GetCursorPos();
  ImGui::Dummy(ImVec2(pw, ph));
  const float bottom = ImGui::GetCursorPosY();
  ImGui::SetCursorPos(ImVec2(top.x + pw + 14.0f, top.y));
  bool on = enabled(m, slot);
  if (ImGui::Checkbox("Enabled", &on)) launcher_model_toggle_memcard(m, slot);
  // The short buffer limits the name to 40 bytes here, where it sits beside the picture.
  char name[41];
  memcard_card_name(m->settings.memcard_path[slot], slot, name, sizeof name);
  ImGui::SetCursorPos(ImVec2(top.x + pw + 14.0f, top.y + ImGui::GetFrameHeight() + 10.0f));
  ImGui::TextColored(col(enabled(m, slot) ? t.accent : t.text_muted), "%s", name);
  ImGui::SetCursorPos(
      ImVec2(top.x + pw + 14.0f, top.y + ImGui::GetFrameHeight() + 10.0f + ImGui::GetTextLineHeight() + 6.0f));
  ImGui::TextColored(col(t.text_muted), "%d / 15", memcard_used_count(mask_of(m, slot)));
  // bottom already includes one item spacing, so taking that off again starts the strip 14 pixels
  // under the picture.
  ImGui::SetCursorPos(ImVec2(top.x, std::max(bottom, top.y + ph) + 14.0f - ImGui::GetStyle().ItemSpacing.y));
  // The pop asks enabled() again, so nothing between the two may toggle the slot; the strip only
  // draws.
  if (!enabled(m, slot)) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  memcard_block_strip(t, mask_of(m, slot));
  if (!enabled(m, slot)) ImGui::PopStyleVar();
  // When filling, the spacer takes what is left except the buttons' height of 32: with 200 left it
  // is 168, which pushes them to the bottom.
  ImGui::Dummy(ImVec2(0, fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f) : 16.0f));
  memcard_browse_new(m, t, slot, (ImGui::GetContentRegionAvail().x - kHalfGap) / 2.0f);
  ImGui::PopID();
}

// Draws up to eight equally wide tabs and returns the clicked one, or the current one when none
// was clicked. It stores nothing, so the caller must keep the result. A nonzero step moves the
// selection first, wrapping at both ends.
int kvu_tab_rows(const char* id, int count, int current, const char* const* labels, const bool* flags, float width,
                 const LauncherTheme& t, int most_per_row, int step) {
  if (count <= 0) return 0;
  const int n = std::min(count, 8);
  current = std::clamp(current, 0, n - 1);
  // The second n lifts a negative remainder: with 3 tabs at 0, a step of -5 gives -2, then 1.
  if (step) current = ((n + current + step) % n + n) % n;
  float widest = 0;
  for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels[i]).x);
  const float tab_w = widest + 32.0f;
  int cols = std::max(1, std::min(n, most_per_row));
  const auto fits = [&](int c) { return (width - (c - 1) * kTabGap) / c >= tab_w; };
  // Falls back to two columns, then one, without trying three. Four tabs of at least 120 in a
  // width of 400 would get 95.5 each, so they go two to a row at 197.
  if (!fits(cols)) cols = cols > 2 && fits(2) ? 2 : 1;
  const float w = cols > 1 ? (width - (cols - 1) * kTabGap) / cols : width;
  int chosen = current;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushID(id);
  for (int i = 0; i < n; ++i) {
    if (i % cols) ImGui::SameLine(0, kTabGap);
    else if (i) ImGui::Dummy(ImVec2(0, kTabGap - ImGui::GetStyle().ItemSpacing.y * 2));
    ImGui::PushID(i);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##tab", ImVec2(w, kTabH))) chosen = i;
    // An offset of -1 means the item just submitted, so keyboard focus follows a stepped
    // selection.
    if (step && i == current) ImGui::SetKeyboardFocusHere(-1);
    // Painting follows current, not chosen, so a clicked tab looks selected once the caller passes
    // it back in.
    const bool sel = i == current;
    const ImVec2 q(p.x + w, p.y + kTabH);
    const float r = t.frame_rounding;
    if (sel) {
      dl->AddRectFilled(p, q, u32(t.panel), r);
      dl->AddRect(p, q, u32(t.border), r, 0, 1.0f);
      dl->AddRectFilled(ImVec2(p.x + r, q.y - 3), ImVec2(q.x - r, q.y), u32(t.accent));
    } else {
      dl->AddRectFilled(p, q, u32(ImGui::IsItemHovered() ? t.control_hovered : t.control), r);
    }
    const ImVec2 ts = ImGui::CalcTextSize(labels[i]);
    // The dot takes 16 pixels with its gap, and dot and label are centred as one unit.
    const float x0 = p.x + (w - (16.0f + ts.x)) * 0.5f;
    const ImVec2 c(x0 + 5.0f, p.y + kTabH * 0.5f);
    if (flags && flags[i])
      dl->AddCircleFilled(c, 5.0f, u32(t.good));
    else
      dl->AddCircle(c, 5.0f, u32(t.text_muted), 0, 1.5f);
    dl->AddText(ImVec2(x0 + 16.0f, p.y + (kTabH - ts.y) * 0.5f), u32(sel ? t.text : t.text_muted), labels[i]);
    ImGui::PopID();
  }
  ImGui::PopID();
  return chosen;
}

void panel_save_body(LauncherModel* m, const LauncherTheme& t) {
  manager_button(m);
  card_manager_ui::draw(m);
  const int tabs = launcher_model_card_tabs(m);
  if (tabs > 0) {
    char labels[2][48];
    const char* names[2] = {labels[0], labels[1]};
    bool flags[2] = {};
    // The label and flag arrays hold two entries, so further tabs are left out here and in the
    // count passed on.
    for (int i = 0; i < tabs && i < 2; ++i) {
      std::snprintf(labels[i], sizeof labels[i], "%s %d \xC2\xB7 %d/15", "Card", i + 1,
                    memcard_used_count(mask_of(m, i)));
      flags[i] = enabled(m, i);
    }
    const int current = launcher_model_card_tab(m);
    const int chosen = kvu_tab_rows("card_tabs", std::min(tabs, 2), current, names, flags,
                                    ImGui::GetContentRegionAvail().x, t, tabs, 0);
    // kvu_tab_rows clamps the tab it is given, so a stored tab that is out of range is also
    // corrected here: 5 of 2 tabs comes back as 1.
    if (chosen != current) launcher_model_set_card_tab(m, chosen);
    // Read again after the change, so a click shows the new card in this frame.
    const int slot = launcher_model_card_tab(m);
    begin_fitted("mcp", 0, true, col(t.panel));
    if (ImGui::GetContentRegionAvail().x >= 480.0f)
      wide_slot(m, t, slot);
    else
      draw_memcard_slot(m, t, slot);
    end_fitted();
    g_save_fill_h = false;
    return;
  }
  // A profile that names neither 1 nor 2 tabs, or no profile at all, counts as 2.
  const int n = m->profile && (m->profile->card_tab_count == 1 || m->profile->card_tab_count == 2)
                    ? m->profile->card_tab_count
                    : 2;
  const int cells = launcher_model_memcard_slot_count(m, n);
  const float gap = kHalfGap;
  float cell_w = 300.0f;
  const int cols = memcard_grid_columns(ImGui::GetContentRegionAvail().x, gap, cells, &cell_w);
  const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
  for (int i = 0; i < cells; ++i) {
    // The loop runs only with at least one cell, and then cols is at least 1, so the remainder is
    // defined.
    if (i % cols) ImGui::SameLine(0, gap);
    else if (i) ImGui::Dummy(ImVec2(0, gap));
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", i);
    std::snprintf(inner, sizeof inner, "mcp%d", i);
    if (fill) {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      ImGui::BeginChild(outer, ImVec2(cell_w, 0), false);
      // Popped right after the outer child begins, so only that one is transparent and the inner
      // frame keeps the theme's background.
      ImGui::PopStyleColor();
      ImGui::BeginChild(inner, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar);
      draw_memcard_slot(m, t, i);
      ImGui::EndChild();
      ImGui::EndChild();
    } else {
      begin_fitted(inner, cell_w, true, col(t.panel));
      draw_memcard_slot(m, t, i);
      end_fitted();
    }
  }
  // Cleared after the last cell, because draw_memcard_slot reads the flag while it draws.
  g_save_fill_h = false;
}
