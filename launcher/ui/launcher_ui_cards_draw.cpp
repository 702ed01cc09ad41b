// The memory card manager's window: the two card panes, the notice line
// and the four modals (see launcher_ui_cards.h). Interface thread only.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/ui/launcher_ui_cards.h"
#include "launcher/ui/launcher_ui_file_pick.h"

namespace fs = std::filesystem;

namespace card_manager_ui {

namespace {

// ImGui packs a colour from the high byte down as alpha, blue, green, red by default, so this is
// opaque with red 0x3C, green 0xA0 and blue 0x82.
constexpr ImU32 kUsedBlock = 0xFF82A03Cu;

// The stored index is signed and can outlive the save it pointed at, so everything here that reads
// saves[selected] asks this first. With an empty list no index passes.
bool valid_selection(const cardview::View& v) {
  return v.selected >= 0 && v.selected < static_cast<int>(v.card.saves.size());
}

// Draws the card's fifteen blocks as one row of squares that shrink with the pane, each with a
// tooltip. It reads only the used flags, so it reflects the draft and not the file on disk.
void block_strip(const cardview::View& v) {
  const float x = ImGui::GetContentRegionAvail().x;
  // The 42 pixels are the 14 gaps of 3 between 15 squares. A width of 342 gives (342 - 42) / 15 =
  // 20 pixels a square; 600 would give 37.2 and is held at 22, and a very narrow pane still gets
  // 2.
  float w = (x - 42.0f) / 15.0f;
  w = w < 22.0f ? std::max(w, 2.0f) : 22.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int k = 0; k < 15; ++k) {
    if (k) ImGui::SameLine(0, 3.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::PushID(k);
    // Draw list calls neither move the layout cursor nor create an item. The Dummy does both,
    // which gives SameLine something to follow and IsItemHovered something to test.
    ImGui::Dummy(ImVec2(w, w));
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + w),
                      v.card.used[k] ? kUsedBlock : ImGui::GetColorU32(ImGuiCol_FrameBg), 3.0f);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Block %d: %s", k + 1, v.card.used[k] ? "Used" : "Free / deleted");
    ImGui::PopID();
  }
}

// Paints one frame of a save's 16 x 16 icon at double size, 32 x 32 pixels, over a plain
// background that remains visible when the save has no icon.
void icon_cell(const cardview::Save& s) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + 32, p.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
  if (!s.icon.empty()) {
    const double period = s.icon.size() == 2 ? 0.32 : 0.22;
    // The frame follows from the clock alone, so no animation state is kept. With three frames at
    // 1.0 s, floor(1.0 / 0.22) is 4 and 4 % 3 shows frame 1. The emptiness test above also
    // protects this modulo from a zero divisor.
    const size_t frame = static_cast<size_t>(std::floor(ImGui::GetTime() / period)) % s.icon.size();
    const std::vector<uint32_t>& px = s.icon[frame];
    // The second bound lets a frame with fewer than 256 pixels draw partly instead of being read
    // past its end.
    for (int i = 0; i < 256 && i < static_cast<int>(px.size()); ++i) {
      // The top byte is alpha: a fully transparent pixel is skipped and leaves the cell background
      // showing.
      if ((px[i] >> 24) == 0) continue;
      const float x = p.x + 2.0f * (i % 16), y = p.y + 2.0f * (i / 16);
      dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), px[i]);
    }
  }
  ImGui::Dummy(ImVec2(32, 32));
}

// Records a request and deletes nothing itself: delete_modal asks the question and confirm_delete
// acts on it. The title and file name are copied, so the question's text does not depend on the
// list staying as it is, and the revision records which state of the draft the index belongs to.
void fill_delete(int slot) {
  State& st = state();
  const cardview::View& v = st.cards[slot];
  if (!valid_selection(v)) return;
  const cardview::Save& s = v.card.saves[v.selected];
  st.delete_prompt = DeletePrompt{true, false, slot, static_cast<uint64_t>(v.selected), v.revision, s.file_name,
                                  s.title};
}

// Lists the saves of one card. Each row is a single Selectable across all columns, which serves as
// click target, drag source and anchor of the context menu; the two text lines are then painted
// over it through the draw list.
void saves_table(int slot) {
  State& st = state();
  cardview::View& v = st.cards[slot];
  const bool editable = v.loaded && v.card.structure_valid;
  const char* copy_label = slot == 0 ? "Copy to Card 2" : "Copy to Card 1";
  // Leaves one text line free below the table, where pane puts its hint for an empty card, but
  // keeps the table at least 90 pixels high.
  const float h = std::max(90.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
  if (!ImGui::BeginTable("saves", 3,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                         ImVec2(0, h)))
    return;
  // No frozen columns and one frozen row: the header stays in view while the saves scroll.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38.0f);
  ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
  ImGui::TableHeadersRow();
  for (size_t i = 0; i < v.card.saves.size(); ++i) {
    const cardview::Save& s = v.card.saves[i];
    // The rows share the labels "##save" and "save_actions", so the index on the ID stack is what
    // keeps their ImGui IDs apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    icon_cell(s);
    ImGui::TableSetColumnIndex(1);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float cell_w = ImGui::GetContentRegionAvail().x;
    // At least 36 pixels, so that the 32 pixel icon fits, and more when two lines of text need it.
    const float row_h = std::max(36.0f, 2.0f * ImGui::GetTextLineHeightWithSpacing());
    if (ImGui::Selectable("##save", v.selected == static_cast<int>(i), ImGuiSelectableFlags_SpanAllColumns,
                          ImVec2(0, row_h)))
      v.selected = static_cast<int>(i);
    // A drag source attaches to the item submitted last, so this has to follow the Selectable with
    // no other item in between.
    if (editable && ImGui::BeginDragDropSource()) {
      // ImGui copies the payload byte by byte and pane restores it with memcpy, so Drag must
      // remain trivially copyable: an index and a revision, no strings or owning members.
      const cardview::Drag drag{slot, i, v.revision};
      ImGui::SetDragDropPayload("PS1_CARD_SAVE", &drag, sizeof drag);
      ImGui::TextWrapped("%s", s.title.c_str());
      ImGui::Text("Copy %zu block(s)", s.blocks);
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("save_actions")) {
      // The menu's actions work on the card's selection, not on the row under the mouse, so a
      // right click has to select the row before any of them can run.
      v.selected = static_cast<int>(i);
      if (ImGui::MenuItem(copy_label, nullptr, false, editable)) copy_selected(slot);
      if (ImGui::MenuItem("Export", nullptr, false, editable)) request_export(slot);
      if (ImGui::MenuItem("Delete from draft", nullptr, false, editable)) fill_delete(slot);
      if (ImGui::MenuItem("Details")) st.details = true, st.details_slot = slot;
      ImGui::EndPopup();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Text added to the draw list ignores the table cell, so it is clipped by hand. Passing true
    // intersects with the current clip rectangle, which keeps half-scrolled rows inside the table.
    dl->PushClipRect(at, ImVec2(at.x + cell_w, at.y + row_h), true);
    dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), fit(s.title, cell_w).c_str());
    dl->AddText(ImVec2(at.x, at.y + ImGui::GetTextLineHeightWithSpacing()), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                fit(s.file_name, cell_w).c_str());
    dl->PopClipRect();
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%d", static_cast<int>(s.blocks));
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// A button as wide as its text, on the current line while it fits.
bool flow_button(const char* label, bool enabled, bool first) {
  const ImGuiStyle& sty = ImGui::GetStyle();
  const float w = ImGui::CalcTextSize(label).x + 2 * sty.FramePadding.x;
  // SameLine has to come first, because only then does GetContentRegionAvail tell the width left
  // beside the previous button. If the label does not fit there, NewLine undoes the placement and
  // the button starts the next row.
  if (!first) {
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();
  }
  ImGui::BeginDisabled(!enabled);
  // Inside BeginDisabled the button cannot be pressed, so a disabled flow_button returns false and
  // callers need no test of their own. The width is capped for a pane narrower than the label.
  const bool pressed = ImGui::Button(label, ImVec2(std::min(w, ImGui::GetContentRegionAvail().x), 0));
  ImGui::EndDisabled();
  return pressed;
}

}  // namespace

// Draws one card: a scrolling body with the state, the block strip and the saves, and below it a
// toolbar that stays in place. The toolbar's height must be known before the body is laid out, so
// its line breaks are worked out first, by the same rule flow_button applies later.
void pane(LauncherModel*, int slot, ImVec2 size) {
  State& st = state();
  cardview::View& v = st.cards[slot];
  const bool editable = v.loaded && v.card.structure_valid;
  const bool chosen = valid_selection(v);
  const char* copy_label = slot == 0 ? "Copy to Card 2" : "Copy to Card 1";
  // Both panes use the same child and button names; the slot on the ID stack separates them.
  ImGui::PushID(slot);
  ImGui::BeginChild("card_pane", size, true, ImGuiWindowFlags_NoScrollbar);
  const ImGuiStyle& sty = ImGui::GetStyle();
  // These labels must match, in text and order, the five flow_button calls at the end of this
  // function. Otherwise the counted rows differ from the drawn ones and the body gets the wrong
  // height.
  const char* toolbar[5] = {"Export", "Import", copy_label, "Delete", "Details"};
  int rows = 1;
  float x = 0;
  const float room = ImGui::GetContentRegionAvail().x;
  for (int i = 0; i < 5; ++i) {
    const float w = ImGui::CalcTextSize(toolbar[i]).x + 2 * sty.FramePadding.x;
    // With five buttons of 60, a spacing of 8 and 200 of room, x runs 60, 128, 196; the fourth
    // would reach 264, so it starts row 2 at 60 and the fifth ends at 128. That makes two rows.
    if (i && x + sty.ItemSpacing.x + w > room) ++rows, x = w;
    else x += (i ? sty.ItemSpacing.x : 0) + w;
  }
  const float body_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - rows * ImGui::GetFrameHeightWithSpacing() -
                                          2 * sty.WindowPadding.y);
  ImGui::BeginChild("card_body", ImVec2(0, body_h), false);
  ImGui::Text("Memory Card %d%s", slot + 1, v.dirty ? "  * Unsaved changes" : "");
  if (v.path.empty())
    ImGui::TextUnformatted("No card selected");
  else
    ImGui::TextUnformatted(fit(cardview::utf8_bytes(v.path.filename()), ImGui::GetContentRegionAvail().x).c_str());
  if (!v.path.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cardview::utf8_bytes(v.path).c_str());
  if (flow_button("Open Card", true, true)) request_open(slot);
  // The leading spaces in the label leave room for the arrow drawn over the button below.
  if (flow_button("   Refresh", true, false)) guard_action(guard_refresh, slot, v.path, nullptr);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
  {
    // Draws the refresh arrow. Screen y grows downward, so the arc runs clockwise from -2.1 to 2.5
    // radians, which leaves a gap in the circle, and the small triangle sits at the arc's end as
    // its head. The sizes follow the font and the frame height.
    const ImVec2 a = ImGui::GetItemRectMin();
    const float r = 0.27f * ImGui::GetFontSize();
    const ImVec2 c(a.x + sty.FramePadding.x + r, a.y + ImGui::GetFrameHeight() * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
    const ImVec2 e(c.x + r * std::cos(2.5f), c.y + r * std::sin(2.5f));
    dl->AddTriangleFilled(ImVec2(e.x - 3, e.y - 1), ImVec2(e.x + 3, e.y - 1), ImVec2(e.x, e.y + 3),
                          ImGui::GetColorU32(ImGuiCol_Text));
  }
  // Saving in place needs something to save, a sound structure and a writable file. The empty path
  // in the prompt is what makes save_modal show the card's own path as the target.
  if (flow_button("Save Card", v.dirty && v.loaded && v.card.structure_valid && v.writable, false))
    st.save_prompt = SavePrompt{true, false, slot, v.revision, fs::path()};
  // Needs neither changes nor a writable file, so a card that is read-only on disk can still be
  // saved under another name.
  if (flow_button("Save Card As", editable, false)) request_save(slot);
  if (!v.unavailable.empty()) {
    ImGui::TextWrapped("Unavailable: %s", v.unavailable.c_str());
  } else if (v.loaded) {
    // Two separate flags are at work: format_valid chooses the wording and colour here, while
    // structure_valid decides whether the card can be edited at all.
    ImGui::TextColored(v.card.format_valid ? ImVec4(0.35f, 0.85f, 0.55f, 1) : ImVec4(1.0f, 0.4f, 0.35f, 1),
                       "%s | %d / 15 blocks free", v.card.format_valid ? "Valid card" : "Damaged card",
                       v.card.free_blocks);
    if (v.read_only) ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
    for (const std::string& msg : v.card.messages) ImGui::TextWrapped("%s", msg.c_str());
    block_strip(v);
    saves_table(slot);
    if (v.card.saves.empty() && v.card.format_valid)
      ImGui::TextDisabled("No saves. Drop a save from the other card here.");
  }
  ImGui::EndChild();
  // The drop target attaches to the item submitted last, which right after EndChild is the whole
  // card body. Placed after the toolbar, it would cover just the last button.
  if (editable && ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE"))
      if (p->DataSize == static_cast<int>(sizeof(cardview::Drag))) {
        cardview::Drag drag;
        std::memcpy(&drag, p->Data, sizeof drag);
        copy_entry(drag, slot);
      }
    ImGui::EndDragDropTarget();
  }
  // Passing true for first starts a new line, as the row count above assumes; the other four
  // continue it or wrap.
  if (flow_button("Export", chosen && editable, true)) request_export(slot);
  if (flow_button("Import", editable, false)) request_import(slot);
  if (flow_button(copy_label, chosen && editable, false)) copy_selected(slot);
  if (flow_button("Delete", chosen && editable, false)) fill_delete(slot);
  if (flow_button("Details", chosen, false)) st.details = true, st.details_slot = slot;
  ImGui::EndChild();
  ImGui::PopID();
}

namespace {

// st.details is the modal's whole state: a Details button sets it, and the title bar's close
// button or Close clears it.
void details_modal() {
  State& st = state();
  if (!st.details) return;
  const ImVec2 ds = ImGui::GetIO().DisplaySize;
  // Called on every frame while the flag is set. ImGui keeps a popup that was also opened on the
  // frame before, so the repetition does not restart it.
  ImGui::OpenPopup("Save details");
  ImGui::SetNextWindowSize(ImVec2(std::min(ds.x - 40, 700.0f), std::min(ds.y - 40, 570.0f)), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Save details", &st.details)) return;
  // The mask limits the index to the two cards, 0 or 1.
  const cardview::View& v = st.cards[st.details_slot & 1];
  // The selection can become invalid while the modal is up; then just the Close button is drawn.
  if (valid_selection(v)) {
    const cardview::Save& s = v.card.saves[v.selected];
    ImGui::TextWrapped("%s", s.title.c_str());
    ImGui::Separator();
    ImGui::Text("Memory Card: %d", (st.details_slot & 1) + 1);
    ImGui::TextWrapped("Path: %s", cardview::utf8_bytes(v.path).c_str());
    ImGui::Text("PS1 file: %s", s.file_name.c_str());
    ImGui::Text("Game ID: %s", s.game_id.c_str());
    ImGui::Text("Region: %s", s.region.c_str());
    ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", static_cast<size_t>(s.size_bytes), s.blocks,
                s.icon.size());
    ImGui::Text("Structure: %s",
                v.card.structure_valid ? "Valid chain and directory" : "Card has errors / unsupported features");
    ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
    if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", s.raw_title.c_str());
  }
  if (ImGui::Button("Close")) st.details = false;
  if (!st.details) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Two flags drive the modal. A request that is not shown yet opens the popup once; when the
// request is gone the popup closes and shown is reset, which lets the next request open it again.
void save_modal() {
  State& st = state();
  SavePrompt& p = st.save_prompt;
  if (p.requested && !p.shown) {
    ImGui::OpenPopup("Save Card confirmation");
    p.shown = true;
  }
  if (!p.requested && !p.shown) return;
  ImGui::SetNextWindowSize(ImVec2(std::min(ImGui::GetIO().DisplaySize.x - 32, 600.0f), 0));
  if (ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    const cardview::View& v = st.cards[p.slot & 1];
    ImGui::Text("Save Memory Card %d?", p.slot + 1);
    // An empty target means saving in place, so the card's own path is shown.
    ImGui::TextWrapped("%s", cardview::utf8_bytes(p.target.empty() ? v.path : p.target).c_str());
    ImGui::TextWrapped(
        "Write this complete card draft after validation and verified backups? Existing Save As targets are never "
        "overwritten.");
    if (ImGui::Button("Cancel")) p.requested = false;
    ImGui::SameLine();
    if (ImGui::Button("Save")) confirm_save();
    // Tested after both buttons, so Cancel and a confirm_save that clears the request leave by the
    // same path. If the request is still set, the modal stays open.
    if (!p.requested) {
      ImGui::CloseCurrentPopup();
      p.shown = false;
    }
    ImGui::EndPopup();
  } else if (!p.requested) {
    p.shown = false;
  }
}

// Uses the same requested and shown pair as save_modal. The texts come from the copies that
// fill_delete made, not from the card's list.
void delete_modal() {
  State& st = state();
  DeletePrompt& d = st.delete_prompt;
  if (d.requested && !d.shown) {
    ImGui::OpenPopup("Delete save from draft");
    d.shown = true;
  }
  if (!d.requested && !d.shown) return;
  if (ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("Delete from Memory Card %d draft?", d.slot + 1);
    ImGui::TextWrapped("%s\n%s", d.title.c_str(), d.file_name.c_str());
    ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
    if (ImGui::Button("Cancel")) d.requested = false;
    ImGui::SameLine();
    if (ImGui::Button("Delete")) confirm_delete();
    if (!d.requested) {
      ImGui::CloseCurrentPopup();
      d.shown = false;
    }
    ImGui::EndPopup();
  } else if (!d.requested) {
    d.shown = false;
  }
}

// Asks what to do with unsaved changes before a guarded action goes on. g.kind names the action
// that waits, and guard_none means that nothing waits; shown tracks the popup as in the other
// modals.
void unsaved_modal() {
  State& st = state();
  Guard& g = st.guard;
  if (g.kind == guard_none && !g.shown) return;
  if (g.kind != guard_none && !g.shown) {
    ImGui::OpenPopup("Unsaved card changes");
    g.shown = true;
  }
  ImGui::SetNextWindowSize(ImVec2(std::min(ImGui::GetIO().DisplaySize.x - 32, 650.0f), 0));
  if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (g.kind == guard_none) g.shown = false;
    return;
  }
  // The guard was settled elsewhere while the popup was up, such as by the callback of Save As and
  // Continue. The popup then closes itself without drawing the question again.
  if (g.kind == guard_none) {
    g.shown = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  // Copied into a local so that the picker callback below can capture it by value; it has to hold
  // even after the guard has been reset.
  const int slot = g.slot & 1;
  const cardview::View& v = st.cards[slot];
  ImGui::Text("Memory Card %d has unsaved changes.", slot + 1);
  ImGui::TextWrapped("%s", cardview::utf8_bytes(v.path).c_str());
  ImGui::TextUnformatted("Save the draft before closing or opening another card?");
  if (ImGui::Button("Keep Editing")) {
    // Drops the waiting action and the shown flag in one step and leaves the draft as it is.
    g = Guard{};
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Discard Changes")) discard_guarded();
  ImGui::SameLine();
  ImGui::BeginDisabled(!(v.loaded && v.card.structure_valid && v.writable));
  // The && makes the order matter: the waiting action continues only after save_now reports
  // success. After a failed save it is not carried on from here.
  if (ImGui::Button("Save and Continue") && save_now(slot, fs::path())) continue_guard();
  ImGui::EndDisabled();
  if (ImGui::Button("Save As and Continue")) {
    try {
      pick(cardpicker::Kind::save_card_as, v.path, [slot](const fs::path& chosen) {
        if (save_now(slot, chosen)) continue_guard();
      });
    } catch (const std::exception& e) {
      st.notice = e.what();
    }
  }
  ImGui::EndPopup();
}

}  // namespace

// Draws the whole manager and must run every frame while it is open. The modals are submitted
// inside its popup, so that they stack on top of it, and the file pickers come after it.
void draw(LauncherModel* m) {
  State& st = state();
  if (!st.open) return;
  const ImGuiIO& io = ImGui::GetIO();
  // Sizes are designed for a 16 pixel font. At 20 pixels the scale is 1.25 and the minimum window
  // becomes 775 x 412.5.
  const float s = ImGui::GetFontSize() / 16.0f;
  const ImVec2 a(io.DisplaySize.x - 48, io.DisplaySize.y - 48);
  ImGui::OpenPopup("Memory Card Manager");
  // The minimum is itself capped by the display size less 48, so on a small screen it cannot
  // exceed the maximum.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(a.x, 620 * s), std::min(a.y, 330 * s)), a);
  ImGui::SetNextWindowSize(ImVec2(std::min(a.x, 1280 * s), std::min(a.y, 840 * s)), ImGuiCond_Appearing);
  bool keep = true;
  if (ImGui::BeginPopupModal("Memory Card Manager", &keep,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
    const ImGuiStyle& sty = ImGui::GetStyle();
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    if (ImGui::CollapsingHeader("Backup locations (required before Save)")) {
      ImGui::TextWrapped(
          "Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. Existing backup "
          "versions are verified and reused.");
      for (int loc = 0; loc < 2; ++loc) {
        ImGui::PushID(loc);
        const char* folder = st.api && st.api->backup_folder ? st.api->backup_folder(st.service, loc) : nullptr;
        ImGui::Text("%s: %s", loc == 0 ? "Primary" : "Secondary", folder && *folder ? folder : "Not configured");
        if (ImGui::Button("Choose backup folder")) {
          // loc is captured by value because the loop variable is gone when the folder arrives. A
          // null path leaves the setting alone, and errors end up in the notice line instead of
          // leaving the callback.
          ui_pick_folder(m, "Memory card backup folder", [loc](const char* path) {
            if (!path) return;
            try {
              command(loc == 0 ? KELVANE_CARD_OP_SET_PRIMARY_BACKUP : KELVANE_CARD_OP_SET_SECONDARY_BACKUP, 0, 0, 0,
                      fs::path(path), false, kCurrentRevision);
            } catch (const std::exception& e) {
              state().notice = e.what();
            }
          });
        }
        ImGui::PopID();
      }
    }
    // One text line is reserved for the notice even while there is none, so the panes do not jump
    // when a notice appears.
    const float canvas_h =
        std::max(70.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() - sty.ItemSpacing.y);
    ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Each pane is at least 280 scaled pixels wide. At scale 1 with a spacing of 8 the content
    // needs 568; a narrower canvas scrolls sideways, and the scrollbar's height is then taken off
    // the panes.
    const float w = std::max(560 * s + sty.ItemSpacing.x, avail);
    float h = ImGui::GetContentRegionAvail().y;
    if (w > avail) h -= sty.ScrollbarSize;
    h = std::max(h, 60.0f);
    const ImVec2 each((w - sty.ItemSpacing.x) / 2, h);
    pane(m, 0, each);
    ImGui::SameLine();
    pane(m, 1, each);
    ImGui::EndChild();
    if (!st.notice.empty()) {
      ImGui::TextUnformatted(fit(st.notice, ImGui::GetContentRegionAvail().x).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", st.notice.c_str());
    }
    details_modal();
    save_modal();
    delete_modal();
    unsaved_modal();
    // One of the modals may have cleared st.open during this frame. Closing here, while the popup
    // is still the current one, avoids drawing it once more.
    if (!st.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // The close button closes the popup at once; the manager stays open (the
  // popup opens again next frame) until the guard lets it close.
  if (!keep) {
    st.guard = Guard{guard_close, 0, fs::path(), nullptr, false};
    continue_guard();
  }
  // Runs after EndPopup, so a picker asked for by any button above starts outside the manager's
  // popup.
  carry_out_pick(m);
}

}  // namespace card_manager_ui
