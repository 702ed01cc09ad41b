// The memory card manager against a card service of the test's own: the
// table gate, opening both cards, the unsaved-changes guard, the export
// and import selections, stale confirmations, the views rebuilt from the
// service's records, and the notice line's cut. File selections answer
// through a stand-in desktop dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_service_fake.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_cards.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "ui_headless.h"
#include <imgui_internal.h>

namespace fs = std::filesystem;
namespace cm = card_manager_ui;

namespace {

std::string s_answer;  // the stand-in dialog's answer; empty: cancelled
int s_dialogs = 0;
int answer_available() { return 1; }
int answer(const char*, const char* const*, int, const char*, char* out, int size) {
  ++s_dialogs;
  if (s_answer.empty()) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", s_answer.c_str());
  return 1;
}
int answer_folder(const char*, const char*, char*, int) { return 0; }
const LauncherNativePickers kStandIn = {answer_available, answer, answer, answer_folder};

class CardManager : public testing::Test {
 protected:
  void SetUp() override {
    cardfake::g_service = &fake_;
    launcher_ui_set_native_pickers(&kStandIn);
    s_answer.clear();
    s_dialogs = 0;
    std::memset(&model_, 0, sizeof model_);
    std::strcpy(model_.settings.memcard_path[0], "/cards/vellum1.mcd");
    std::strcpy(model_.settings.memcard_path[1], "/cards/vellum2.mcd");
    fake_.card[0].saves.push_back(cardfake::save_record("BESLUS-00000GAME", "Vellum Tide 1", 1, 1));
    fake_.card[1].saves.push_back(cardfake::save_record("BESLUS-00000ALT0", "Other", 2, 2));
  }
  void TearDown() override {
    cm::shutdown();
    cm::set_host(nullptr, false);
    launcher_ui_set_native_pickers(nullptr);
    cardfake::g_service = nullptr;
  }
  void open() {
    cm::set_host(&cardfake::kTable, false);
    cm::open_manager(&model_);
    fake_.log.clear();
  }
  cm::State& st() { return cm::state(); }

  cardfake::Service fake_;
  LauncherModel model_;
};

// Only a table of version 1 that creates an instance opens the manager;
// it then opens card 1, then card 2, from the launcher's paths.
TEST_F(CardManager, TheServiceTableGatesTheWindow) {
  struct Case {
    uint32_t version;
    bool refuse;
    bool opens;
  } cases[] = {{1, false, true}, {0, false, false}, {2, false, false}, {1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " refuse " << c.refuse);
    KelvaneLauncherCCardService table = cardfake::kTable;
    table.version = c.version;
    fake_.refuse_create = c.refuse;
    fake_.log.clear();
    cm::set_host(&table, false);
    EXPECT_EQ(cm::host_table() != nullptr, c.version == 1);
    cm::open_manager(&model_);
    EXPECT_EQ(st().open, c.opens);
    if (!c.opens) {
      EXPECT_EQ(st().notice, "Cannot create card service");
      EXPECT_TRUE(fake_.log.empty());
      continue;
    }
    ASSERT_EQ(fake_.log.size(), 2u);
    EXPECT_EQ(fake_.log[0].op, KELVANE_CARD_OP_OPEN);
    EXPECT_EQ(fake_.log[0].slot, 0);
    EXPECT_EQ(fake_.log[0].path, "/cards/vellum1.mcd");
    EXPECT_EQ(fake_.log[1].slot, 1);
    EXPECT_EQ(fake_.log[1].path, "/cards/vellum2.mcd");
    EXPECT_TRUE(st().cards[0].loaded);
    EXPECT_EQ(st().cards[0].card.saves.size(), 1u);
  }
  cm::shutdown();
  EXPECT_EQ(fake_.destroyed, 1);
  EXPECT_FALSE(st().open);
  EXPECT_TRUE(st().cards[0].path.empty());
  EXPECT_EQ(st().cards[0].selected, -1);
  // Without an instance every command is refused.
  EXPECT_THROW(cm::command(KELVANE_CARD_OP_OPEN, 0, 0, 0, "/x.mcd", false, cm::kCurrentRevision), std::runtime_error);
}

// A card that cannot be opened shows why, with the path it was asked for.
TEST_F(CardManager, AFailedOpenMarksTheCardUnavailable) {
  fake_.fail_op = KELVANE_CARD_OP_OPEN;
  fake_.fail_slot = 1;
  fake_.fail_text = "vellum2.mcd is not a memory card";
  open();
  EXPECT_TRUE(st().open);
  EXPECT_EQ(st().notice, "vellum2.mcd is not a memory card");
  EXPECT_EQ(st().cards[1].unavailable, "vellum2.mcd is not a memory card");
  EXPECT_EQ(st().cards[1].path, fs::path("/cards/vellum2.mcd"));
  EXPECT_TRUE(st().cards[0].unavailable.empty());
}

// Quitting with both drafts dirty asks about card 1, then card 2, then
// lets the launcher quit; closing with only card 2 dirty asks about it
// alone.
TEST_F(CardManager, TheGuardAsksCardOneThenCardTwo) {
  open();
  fake_.card[0].dirty = fake_.card[1].dirty = true;
  cm::copy_entry({0, 0, st().cards[0].revision}, 0);  // refreshes the views
  ASSERT_TRUE(st().cards[0].dirty && st().cards[1].dirty);
  st().guard = cm::Guard{cm::guard_quit, 0, {}, nullptr, false};
  cm::continue_guard();
  EXPECT_TRUE(st().open);
  EXPECT_EQ(st().guard.kind, cm::guard_quit);
  EXPECT_EQ(st().guard.slot, 0);
  cm::discard_guarded();
  EXPECT_EQ(st().guard.slot, 1);
  EXPECT_TRUE(st().open);
  cm::discard_guarded();
  EXPECT_FALSE(st().open);
  EXPECT_TRUE(st().exit_ready);
  EXPECT_EQ(st().guard.kind, cm::guard_none);
  std::vector<int> discarded;
  for (const cardfake::Logged& l : fake_.log)
    if (l.op == KELVANE_CARD_OP_DISCARD) {
      discarded.push_back(l.slot);
      EXPECT_EQ(l.confirmed, 1u);
    }
  EXPECT_EQ(discarded, (std::vector<int>{0, 1}));

  open();
  fake_.card[1].dirty = true;
  cm::copy_entry({0, 0, st().cards[0].revision}, 0);
  fake_.card[0].dirty = false;
  cm::copy_entry({1, 0, st().cards[1].revision}, 1);
  ASSERT_FALSE(st().cards[0].dirty);
  st().guard = cm::Guard{cm::guard_close, 0, {}, nullptr, false};
  cm::continue_guard();
  EXPECT_EQ(st().guard.slot, 1);
  cm::discard_guarded();
  EXPECT_FALSE(st().open);
  EXPECT_FALSE(st().exit_ready);
}

// The export suggests "<save>.mcs" beside the card, refuses a second
// selection while it waits, and carries the revision the player saw.
TEST_F(CardManager, AnExportIsNamedAfterTheSaveAndKeepsItsRevision) {
  open();
  st().cards[0].selected = 0;
  const uint64_t seen = st().cards[0].revision;
  cm::request_export(0);
  ASSERT_TRUE(st().picker.pending);
  EXPECT_EQ(st().picker.kind, cardpicker::Kind::export_save);
  EXPECT_EQ(st().picker.start, fs::path("/cards/BESLUS-00000GAME.mcs"));
  cm::request_import(1);
  EXPECT_EQ(st().notice, "A file selection is already pending");
  EXPECT_EQ(st().picker.kind, cardpicker::Kind::export_save);
  // A copy into card 1 changes card 1 only; one back into card 0 moves
  // card 0's revision on before the dialog answers.
  cm::copy_entry({1, 0, st().cards[1].revision}, 0);
  ASSERT_NE(st().cards[0].revision, seen);
  fake_.log.clear();
  s_answer = "/exports/first.mcs";
  cm::carry_out_pick(nullptr);
  EXPECT_FALSE(st().picker.pending);
  ASSERT_EQ(fake_.log.size(), 1u);
  EXPECT_EQ(fake_.log[0].op, KELVANE_CARD_OP_EXPORT_SAVE);
  EXPECT_EQ(fake_.log[0].slot, 0);
  EXPECT_EQ(fake_.log[0].index, 0u);
  EXPECT_EQ(fake_.log[0].revision, seen);
  EXPECT_EQ(fake_.log[0].path, "/exports/first.mcs");
  EXPECT_EQ(st().notice, "MCS exported. No card changed and no backup created.");

  // Cancelled: nothing is sent and the notice stays.
  cm::request_import(0);
  s_answer.clear();
  fake_.log.clear();
  cm::carry_out_pick(nullptr);
  EXPECT_EQ(s_dialogs, 2);
  EXPECT_TRUE(fake_.log.empty());
  EXPECT_EQ(st().notice, "MCS exported. No card changed and no backup created.");
  // A refused import shows the service's text.
  fake_.fail_op = KELVANE_CARD_OP_IMPORT_SAVE;
  fake_.fail_text = "not a single save";
  cm::request_import(0);
  s_answer = "/exports/first.mcs";
  cm::carry_out_pick(nullptr);
  EXPECT_EQ(st().notice, "not a single save");
}

// Copying to a card that is not open asks for its file first, opens it,
// and only then copies.
TEST_F(CardManager, CopyingToAnUnopenedCardOpensItFirst) {
  fake_.fail_op = KELVANE_CARD_OP_OPEN;
  fake_.fail_slot = 1;
  fake_.fail_text = "missing";
  open();
  fake_.fail_op = -1;
  ASSERT_FALSE(st().cards[1].loaded);
  st().cards[0].selected = 0;
  cm::copy_selected(0);
  ASSERT_TRUE(st().picker.pending);
  EXPECT_EQ(st().picker.kind, cardpicker::Kind::open_card);
  EXPECT_TRUE(fake_.log.empty());
  s_answer = "/cards/fresh.mcd";
  cm::carry_out_pick(nullptr);
  ASSERT_EQ(fake_.log.size(), 2u);
  EXPECT_EQ(fake_.log[0].op, KELVANE_CARD_OP_OPEN);
  EXPECT_EQ(fake_.log[0].slot, 1);
  EXPECT_EQ(fake_.log[0].path, "/cards/fresh.mcd");
  EXPECT_EQ(fake_.log[1].op, KELVANE_CARD_OP_COPY_SAVE);
  EXPECT_EQ(fake_.log[1].slot, 0);
  EXPECT_EQ(fake_.log[1].target, 1);
  EXPECT_EQ(st().cards[1].card.saves.size(), 2u);
  EXPECT_EQ(st().notice, "Save copied to the other card draft. Use Save Card to write it.");
}

// A confirmation whose card changed after it was made never reaches the
// service; a current one does.
TEST_F(CardManager, StaleConfirmationsAreRefused) {
  struct Case {
    bool stale;
    bool delete_prompt;
    const char* notice;
  } cases[] = {
      {true, true, "Save selection changed; select it again"},
      {true, false, "Draft changed after confirmation was opened; review and save again."},
      {false, true, "Save removed from the draft. Use Save Card to write changes."},
      {false, false, "Memory Card 1 saved. Backups verified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    open();
    const uint64_t rev = st().cards[0].revision;
    if (c.delete_prompt)
      st().delete_prompt = cm::DeletePrompt{true, true, 0, 0, rev, "BESLUS-00000GAME", "Vellum Tide 1"};
    else
      st().save_prompt = cm::SavePrompt{true, true, 0, rev, {}};
    if (c.stale) cm::copy_entry({1, 0, st().cards[1].revision}, 0);
    fake_.log.clear();
    if (c.delete_prompt)
      cm::confirm_delete();
    else
      cm::confirm_save();
    EXPECT_EQ(st().notice, c.notice);
    EXPECT_EQ(fake_.log.size(), c.stale ? 0u : 1u);
    if (!c.stale) {
      EXPECT_EQ(fake_.log[0].op, c.delete_prompt ? KELVANE_CARD_OP_DELETE_SAVE : KELVANE_CARD_OP_SAVE);
      EXPECT_EQ(fake_.log[0].confirmed, 1u);
      EXPECT_EQ(fake_.log[0].revision, rev);
    }
    EXPECT_FALSE(c.delete_prompt ? st().delete_prompt.requested : st().save_prompt.requested);
    fake_.card[0].saves.resize(1, cardfake::save_record("BESLUS-00000GAME", "Vellum Tide 1", 1, 1));
  }
}

// A refused request leaves both views exactly as they were.
TEST_F(CardManager, ARefusedRequestLeavesTheViews) {
  open();
  const cardview::View before0 = st().cards[0], before1 = st().cards[1];
  fake_.fail_op = KELVANE_CARD_OP_COPY_SAVE;
  fake_.fail_text = "Memory Card 2 has no room";
  fake_.card[0].revision += 5;  // the service moved on; the views must not
  cm::copy_entry({0, 0, before0.revision}, 1);
  EXPECT_EQ(st().notice, "Memory Card 2 has no room");
  EXPECT_EQ(st().cards[0].revision, before0.revision);
  EXPECT_EQ(st().cards[1].card.saves.size(), before1.card.saves.size());
}

// The view rebuilt from a record: at most three icon frames, no saves
// without their records, bit 15 ignored, a selection past the end cleared.
TEST(CardView, RebuildGuardsTheRecords) {
  KelvaneLauncherCCardSave saves[2] = {cardfake::save_record("A", "First", 1, 7),
                                       cardfake::save_record("B", "Second", 1, 0)};
  KelvaneLauncherCCardSnapshot s{};
  s.path = "/cards/a.mcd";
  s.message = "Block 3 chain is broken";
  s.loaded = s.format_valid = 1;
  s.used_mask = 0x8001;
  s.revision = 9;
  s.save_count = 2;
  s.saves = saves;
  cardview::View v;
  v.selected = 1;
  cardview::rebuild(v, &s);
  ASSERT_EQ(v.card.saves.size(), 2u);
  EXPECT_EQ(v.card.saves[0].icon.size(), 3u);
  EXPECT_EQ(v.card.saves[0].icon[2][0], saves[0].icon[2][0]);
  EXPECT_TRUE(v.card.saves[1].icon.empty());
  EXPECT_TRUE(v.card.used[0]);
  for (int k = 1; k < 15; ++k) EXPECT_FALSE(v.card.used[k]) << k;
  EXPECT_TRUE(v.read_only);
  EXPECT_FALSE(v.card.structure_valid);
  EXPECT_EQ(v.card.messages, std::vector<std::string>{"Block 3 chain is broken"});
  EXPECT_EQ(v.selected, 1);
  s.save_count = 1;
  cardview::rebuild(v, &s);
  EXPECT_EQ(v.selected, -1);
  // A count without records gives no saves instead of reading through null.
  s.saves = nullptr;
  s.save_count = 5;
  cardview::rebuild(v, &s);
  EXPECT_TRUE(v.card.saves.empty());
  // A null record leaves the view as it was.
  v.selected = -1;
  cardview::rebuild(v, nullptr);
  EXPECT_EQ(v.revision, 9u);
  EXPECT_EQ(v.path, fs::path("/cards/a.mcd"));
}

// The notice's cut with a measure of one unit per byte: it never stops
// inside a two-byte character, and "..." is all that is left when nothing
// fits.
TEST(CardManagerFit, CutsOnCharacterBoundaries) {
  const auto bytes = [](const std::string& s) { return static_cast<float>(s.size()); };
  struct Case {
    const char* text;
    float width;
    const char* want;
  } cases[] = {
      {"abcd\xC3\xA9" "fghi", 10, "abcd\xC3\xA9" "fghi"},  // fits as it is
      {"abcd\xC3\xA9" "fghi", 8, "abcd..."},                // a byte cut would give "abcd\xC3..."
      {"abcd\xC3\xA9" "fghi", 9, "abcd\xC3\xA9..."},
      {"abcd", 2, "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(cm::fit_by(c.text, c.width, bytes), c.want) << c.width;
}

// The whole window drawn on a headless context over both cards, with a
// selection, a pending prompt and the details modal, until it settles.
TEST_F(CardManager, TheWindowDrawsOverBothCards) {
  create_headless_imgui(1100, 880);
  open();
  st().cards[0].selected = 0;
  st().details = true;
  st().details_slot = 0;
  st().notice = "Memory Card 1 saved. Backups verified.";
  for (int f = 0; f < 4; ++f) {
    ImGui::NewFrame();
    ImGui::Begin("host");
    cm::draw(&model_);
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_TRUE(st().open);
  EXPECT_TRUE(st().details);
  EXPECT_TRUE(fake_.log.empty());  // drawing sends nothing
  ImGui::DestroyContext();
}

// The window's close button with card 2 dirty: the manager stays open and
// asks about card 2 in "Unsaved card changes"; discarding closes it.
TEST_F(CardManager, TheCloseButtonGoesThroughTheGuard) {
  create_headless_imgui(1100, 880);
  open();
  st().cards[1].dirty = true;
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::Begin("host");
    cm::draw(&model_);
    ImGui::End();
    ImGui::Render();
  };
  for (int f = 0; f < 3; ++f) frame();
  ImGuiWindow* w = ImGui::FindWindowByName("Memory Card Manager");
  ASSERT_NE(w, nullptr);
  const ImGuiStyle& sty = ImGui::GetStyle();
  const float r = ImGui::GetFontSize() * 0.5f;
  io.MousePos = ImVec2(w->Pos.x + w->Size.x - sty.FramePadding.x - r, w->Pos.y + sty.FramePadding.y + r);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_TRUE(st().open);
  EXPECT_EQ(st().guard.kind, cm::guard_close);
  EXPECT_EQ(st().guard.slot, 1);
  for (int f = 0; f < 2; ++f) frame();
  EXPECT_TRUE(st().guard.shown);
  EXPECT_NE(ImGui::FindWindowByName("Unsaved card changes"), nullptr);
  cm::discard_guarded();
  frame();
  EXPECT_FALSE(st().open);
  ImGui::DestroyContext();
}

}  // namespace
