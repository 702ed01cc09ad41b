// The disc checklist on a headless Dear ImGui context: the texts it draws
// (read back through ImGui's text log), the colours of its marks and
// headline (read from the draw list), the note's reveal and the disc
// choice of a three-disc set.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "launcher/launcher_ng_capi.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_discs.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_headless_fixture.h"

namespace {

class DiscChecklist : public HeadlessUi {
 protected:
  void SetUp() override {
    HeadlessUi::SetUp();
    std::memset(&m, 0, sizeof m);
    g_disc_note_reveal = false;
  }
  // One frame of the block, 360 wide; returns the logged text.
  std::string frame(bool selection = false, bool reveal = true, void (*before)() = nullptr) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 600));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    if (before) before();
    ImGui::LogToBuffer();
    draw_verdict_block(&m, theme, 360, selection, reveal);
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  // Whether any vertex of the window is drawn in this colour.
  bool drawn_in(const ImVec4& c) const {
    const ImU32 want = ImGui::GetColorU32(c);
    const ImDrawList* dl = ImGui::GetDrawData()->CmdLists[0];
    for (const ImDrawVert& v : dl->VtxBuffer)
      if (v.col == want) return true;
    return false;
  }
  static ImVec4 fail() { return ImVec4(kDiscFailColour[0], kDiscFailColour[1], kDiscFailColour[2], 1.0f); }
  static LauncherModel m;
};
LauncherModel DiscChecklist::m;

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

TEST_F(DiscChecklist, RowsMarksAndNoteFollowTheVerdict) {
  const struct {
    const char* name;
    void (*set)(LauncherModel&);
    const char* headline;
    const char* present;  // a row or note that must be drawn
    const char* absent;
    bool fail_colour, good_colour;
  } cases[] = {
      {"no disc", [](LauncherModel&) {}, "No disc selected", "Serial", "Tracks", false, false},
      {"verified",
       [](LauncherModel& x) {
         x.rom_loaded = 1, x.disc_verdict = 1, x.disc_has_header = 1;
         std::strcpy(x.disc_serial, "SLUS-01234"), std::strcpy(x.disc_region, "USA");
       },
       "Disc verified", "SLUS-01234", "Mismatch", false, true},
      {"another region's release",
       [](LauncherModel& x) {
         x.rom_loaded = 1, x.disc_verdict = 3, x.disc_roster_match = 2, x.disc_has_header = 1;
         std::strcpy(x.disc_serial, "SLES-04321"), std::strcpy(x.disc_region, "EUR");
         std::strcpy(x.disc_roster_serials, "SLUS-01234");
       },
       "Disc verification failed", "This disc is SLES-04321. This build needs SLUS-01234.", "Tracks", true, true},
      {"a tolerated track problem",
       [](LauncherModel& x) {
         x.rom_loaded = 1, x.disc_verdict = 2, x.netplay_present = 1, x.disc_track_count = 3;
         std::strcpy(x.disc_serial, "SLUS-01234"), std::strcpy(x.disc_check_note, "Track 2 is 4 sectors short.");
       },
       "Disc verified (warnings)", "Track 2 is 4 sectors short.", "needs", false, true},
      {"tracks without netplay",
       [](LauncherModel& x) {
         x.rom_loaded = 1, x.disc_verdict = 2, x.disc_track_count = 3;
         std::strcpy(x.disc_check_note, "Track 2 is 4 sectors short.");
       },
       "Disc verified (warnings)", "Mismatch", "Tracks", false, false},
      {"refused by the setup",
       [](LauncherModel& x) { x.rom_loaded = 1, x.disc_verdict = 3, x.disc_refused_by_setup = 1; },
       "Disc verification failed", "Not the image this build was made from", "needs", true, false},
      {"unknown verdict", [](LauncherModel& x) { x.rom_loaded = 1, x.disc_verdict = 7; }, "Disc not recognized",
       "Mismatch", "Disc image", false, false},
  };
  for (const auto& c : cases) {
    std::memset(&m, 0, sizeof m);
    c.set(m);
    const std::string text = frame();
    EXPECT_TRUE(has(text, c.headline)) << c.name << ":\n" << text;
    EXPECT_TRUE(has(text, c.present)) << c.name << ":\n" << text;
    EXPECT_FALSE(has(text, c.absent)) << c.name << ":\n" << text;
    EXPECT_EQ(drawn_in(fail()), c.fail_colour) << c.name;
    EXPECT_EQ(drawn_in(theme_colour(theme.good)), c.good_colour) << c.name;
  }
  // Without a disc every value is a dash and no row carries a mark.
  std::memset(&m, 0, sizeof m);
  const std::string text = frame();
  EXPECT_TRUE(has(text, "Serial") && has(text, "Region") && has(text, "ISO header"));
  EXPECT_FALSE(drawn_in(theme_colour(theme.warn)));
}

TEST_F(DiscChecklist, ASerialNoteIsRevealedForANewTextOnly) {
  m.rom_loaded = 1, m.disc_verdict = 3, m.disc_roster_match = 2;
  std::strcpy(m.disc_serial, "SLES-04321");
  std::strcpy(m.disc_roster_serials, "SLUS-01234");
  frame();
  ASSERT_TRUE(g_disc_note_reveal);
  EXPECT_GT(g_disc_note_bottom, g_disc_note_top);
  // The model answers for the two frames a fitted page needs to settle;
  // after them the same text is not revealed again.
  frame();
  g_disc_note_reveal = false;
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_FALSE(g_disc_note_reveal);
  std::strcpy(m.disc_serial, "SCES-00002");
  frame();
  EXPECT_TRUE(g_disc_note_reveal);
  // The setup wizard's block never asks.
  g_disc_note_reveal = false;
  std::strcpy(m.disc_serial, "SCES-00003");
  frame(true, false);
  EXPECT_FALSE(g_disc_note_reveal);
}

TEST_F(DiscChecklist, TheDiscOfAThreeDiscSetIsChosenInTheCombo) {
  static const KelvaneLauncherCDiscEntry roster[3] = {{1, "Disc 1: Harbour", "/no/d1.cue"},
                                                      {2, nullptr, "/no/d2.cue"},
                                                      {3, "Disc 3: Reef", "/no/d3.cue"}};
  m.disc_roster = roster;
  m.disc_count = 3;
  m.disc_selected = 2;
  // The tabbed dashboard has its own box: no combo there.
  EXPECT_FALSE(has(frame(false), "Disc Selection"));
  const std::string shut = frame(true);
  EXPECT_TRUE(has(shut, "Disc Selection") && has(shut, "Disc 3: Reef")) << shut;
  // Find the combo under the mouse, click it open, then click its first
  // item.
  ImGuiIO& io = ImGui::GetIO();
  static ImGuiID combo = 0;
  float y = 0;
  for (; y < 300; y += 4) {
    io.MousePos = ImVec2(200, y);
    frame(true, false, [] { combo = ImGui::GetID("##disc_selection"); });
    if (ImGui::GetCurrentContext()->HoveredId == combo) break;
  }
  ASSERT_LT(y, 300.0f);
  io.MouseDown[0] = true;
  frame(true, false);
  io.MouseDown[0] = false;
  frame(true, false);
  frame(true, false);
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->Active);
  io.MousePos = ImVec2(popup->Pos.x + 20, popup->Pos.y + ImGui::GetStyle().WindowPadding.y + 4);
  frame(true, false);
  io.MouseDown[0] = true;
  frame(true, false);
  io.MouseDown[0] = false;
  frame(true, false);
  EXPECT_EQ(m.disc_selected, 0);
  EXPECT_TRUE(has(frame(true), "Disc 1: Harbour"));
}

TEST_F(DiscChecklist, MissingIconsKeepTheHeadlineCentred) {
  // With no textures loaded the icon's square is still reserved: the group
  // (square, 6 pixels, text) is centred in the 360-pixel block.
  m.rom_loaded = 1, m.disc_verdict = 1;
  frame();
  const float line = ImGui::GetTextLineHeight();
  const float group = line * 1.35f + 6.0f + ImGui::CalcTextSize("Disc verified").x;
  const ImDrawList* dl = ImGui::GetDrawData()->CmdLists[0];
  const ImU32 good = ImGui::GetColorU32(theme_colour(theme.good));
  float left = 1e9f, right = -1e9f;
  for (const ImDrawVert& v : dl->VtxBuffer)
    if (v.col == good) left = std::min(left, v.pos.x), right = std::max(right, v.pos.x);
  const float x0 = ImGui::GetStyle().WindowPadding.x;
  const float want_left = x0 + (360 - group) * 0.5f;
  // The tick starts inside the square and the text ends at the group's end.
  EXPECT_GT(left, want_left);
  EXPECT_LT(left, want_left + line * 1.35f);
  EXPECT_NEAR(right, want_left + group, 2.0f);
}

}  // namespace
