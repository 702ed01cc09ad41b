// The dashboard's SAVES panel in the real window loop, under a private Xvfb
// on llvmpipe: two 128 KiB cards made here (one with a single save, one
// with every block in use) are read by the runtime's inspector; the panel
// at 1100 x 880 is compared with pictures checked by eye once (every
// channel within 2); Browse and New answer through a stand-in desktop
// dialog and New goes through the runtime's formatter.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/launcher_bridge.h"
#include "card_service_fake.h"
#include "launcher/launcher_model_players.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_cards.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "ui_pictures.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;
// What the stand-in dialog answers, one entry per dialog; none left:
// cancelled.
std::vector<std::string> s_answers;

int answer_available() { return 1; }
int answer(const char*, const char* const*, int, const char*, char* out, int size) {
  if (s_answers.empty()) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", s_answers.front().c_str());
  s_answers.erase(s_answers.begin());
  return 1;
}
int answer_folder(const char*, const char*, char*, int) { return 0; }
const LauncherNativePickers kStandIn = {answer_available, answer, answer, answer_folder};

// The modal's dimmed backdrop fades in over a sixth of a second of the
// frames' own time and then stays: each frame is held 20 ms so that the
// picture, taken after 15 frames, always shows it settled.
void settle_frame(void*, LauncherModel*, LauncherPlatform*, int) { SDL_Delay(20); }

// A card image written by hand: the header frame "MC", then for each of
// the 15 directory frames either a used first block (state 0x51, one
// block of 8192 bytes, no next block, the file name) or a free one (0xA0),
// each frame closed by the XOR of its first 127 bytes.
std::vector<uint8_t> card_image(uint16_t used, const char* name) {
  std::vector<uint8_t> img(131072, 0);
  const auto seal = [&](size_t frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= img[frame * 128 + i];
    img[frame * 128 + 127] = x;
  };
  img[0] = 'M';
  img[1] = 'C';
  seal(0);
  for (int b = 1; b <= 15; ++b) {
    uint8_t* f = &img[b * 128];
    const bool on = (used >> (b - 1)) & 1;
    f[0] = on ? 0x51 : 0xA0;
    if (on) {
      f[4] = 0x00;
      f[5] = 0x20;  // 8192 bytes
      std::memcpy(f + 10, name, std::strlen(name));
      img[b * 8192] = 'S';
      img[b * 8192 + 1] = 'C';
    }
    f[8] = f[9] = 0xFF;
    seal(b);
  }
  return img;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SavesWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = uipic::start_display(); }
  static void TearDownTestSuite() { uipic::stop_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_saves_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (int c = 0; c < 2; ++c) {
      const std::vector<uint8_t> img = card_image(c == 0 ? 0x0001 : 0x7FFF, "BESLUS-00000GAME");
      std::ofstream(dir_ / card_name(c), std::ios::binary)
          .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    }
    setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1100, 880));
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    SDL_SetWindowPosition(p_.window, 0, 0);
    SDL_WarpMouseInWindow(p_.window, 2, 2);
    SDL_PumpEvents();
    launcher_theme_for_game(&theme_, "psx");
    game_ = KelvaneLauncherCGameInfo{};
    game_.title = "Vellum Tide";
    game_.platform_name = "PlayStation";
    game_.max_players = 2;
    game_.memcard_slots = 2;
    game_.memcard_inspect = ae_memcard_inspect;
    game_.skip_sidecar_files = 1;
    launcher_ui_model_init(&ui_, nullptr, &game_, nullptr);
    ui_.jobs.platform = "PlayStation";
    ui_.jobs.setup_open = 0;
    ui_.view = 0;
    for (int c = 0; c < 2; ++c) launcher_model_set_memcard_path(&ui_.jobs, c, (dir_ / card_name(c)).c_str());
    launcher_model_set_card_formatter(ae_memcard_create);
    launcher_ui_set_native_pickers(&kStandIn);
  }
  void TearDown() override {
    card_manager_ui::shutdown();
    card_manager_ui::set_host(nullptr, false);
    cardfake::g_service = nullptr;
    s_answers.clear();
    launcher_ui_set_native_pickers(nullptr);
    launcher_model_set_card_formatter(nullptr);
    launcher_platform_close(&p_);
    unsetenv("DAV_SCRIPT");
    (void)!chdir(cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string card_name(int c) { return c == 0 ? "vellum1.mcd" : "vellum2.mcd"; }
  std::string run(const std::string& script) {
    setenv("DAV_SCRIPT", script.c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_ui_run(&p_, &ui_, &theme_);
    return testing::internal::GetCapturedStderr();
  }
  void expect_picture(const std::string& name, const std::string& before) {
    const std::string shot = (dir_ / (name + ".png")).string();
    const std::string err = run(before + "wait:3;shot:" + shot);
    ASSERT_TRUE(fs::exists(shot)) << err;
    (void)!chdir(cwd_);
    uipic::expect_matches(shot, name, 2);
    (void)!chdir(dir_.c_str());
  }

  fs::path dir_;
  char cwd_[4096] = "";
  LauncherPlatform p_{};
  static LauncherUiModel ui_;
  KelvaneLauncherCGameInfo game_{};
  LauncherTheme theme_{};
};
LauncherUiModel SavesWindow::ui_;

// The runtime's inspector reads the cards made here: one used block and
// all fifteen (the mask 0x7FFF).
TEST_F(SavesWindow, TheInspectorReadsTheMadeCards) {
  EXPECT_EQ(launcher_model_memcard_blocks_used(&ui_.jobs, 0), 0x0001);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&ui_.jobs, 1), 0x7FFF);
}

// Card 1 selected: its tab, file name, "1 / 15" and one filled block; the
// second tab's label counts 15 of 15.
TEST_F(SavesWindow, CardOneMatchesItsPicture) {
  launcher_model_set_card_tab(&ui_.jobs, 0);
  expect_picture("saves_card1_1100x880", "");
}

// Card 2 selected and switched off: "15 / 15", every block filled, the
// strip and buttons dimmed.
TEST_F(SavesWindow, FullDisabledCardTwoMatchesItsPicture) {
  launcher_model_set_card_tab(&ui_.jobs, 1);
  launcher_model_toggle_memcard(&ui_.jobs, 1);
  ASSERT_EQ(ui_.jobs.settings.memcard_enabled[1], 0);
  expect_picture("saves_card2_off_1100x880", "");
}

// "New" makes a formatted 128 KiB card through the runtime's formatter
// and takes it; pointed at an existing card it changes neither the file
// nor the slot.
TEST_F(SavesWindow, NewMakesACardButNeverOverAFile) {
  const fs::path fresh = dir_ / "fresh.mcd", taken = dir_ / card_name(1);
  const std::string kept = file_text(taken);
  // "New" of card 1 (as the card-1 picture shows it) twice: a fresh file,
  // then the existing card 2.
  s_answers = {fresh.string(), taken.string()};
  const std::string err = run("wait:3;click:836,628;wait:3;click:836,628;wait:3");
  EXPECT_TRUE(s_answers.empty()) << err;
  EXPECT_EQ(std::string(ui_.jobs.settings.memcard_path[0]), fresh.string()) << err;
  const std::string made = file_text(fresh);
  ASSERT_EQ(made.size(), 131072u);
  EXPECT_EQ(made.substr(0, 2), "MC");
  EXPECT_EQ(launcher_model_memcard_blocks_used(&ui_.jobs, 0), 0);
  EXPECT_EQ(file_text(taken), kept);
}

// "Browse" takes a chosen card and reads its blocks; a path longer than
// the slot holds is refused, not cut.
TEST_F(SavesWindow, BrowseTakesACardAndRefusesAnOverLongPath) {
  const std::string card2 = (dir_ / card_name(1)).string();
  s_answers = {card2, (dir_ / std::string(600, 'c')).string() + ".mcd"};
  // "Browse" of card 1 as the card-1 picture shows it, twice.
  const std::string err = run("wait:3;click:677,628;wait:3;click:677,628;wait:3");
  EXPECT_TRUE(s_answers.empty()) << err;
  EXPECT_EQ(std::string(ui_.jobs.settings.memcard_path[0]), card2) << err;
  EXPECT_EQ(launcher_model_memcard_blocks_used(&ui_.jobs, 0), 0x7FFF);
  EXPECT_STREQ(ui_.jobs.setup_error, "That path is too long (over 511 bytes) and was not used.");
}

// A game record that offers a card service gives the SAVES panel its
// "Open Memory Card Manager" button, and a click on it opens the manager
// (the other pictures of this suite show the panel without the button).
TEST_F(SavesWindow, TheRecordsCardServiceOpensTheManager) {
  cardfake::Service fake;
  cardfake::g_service = &fake;
  game_.card_service = &cardfake::kTable;
  // The button as the window shows it: above the card tabs.
  const std::string err = run("wait:3;click:596,468;wait:4");
  EXPECT_TRUE(card_manager_ui::state().open) << err;
  card_manager_ui::shutdown();  // while the service lives
}

// With a card service the panel offers the manager; the window over the
// service's two drafts (one save each, a static icon) with card 1's save
// selected and card 2 changed.
TEST_F(SavesWindow, CardManagerMatchesItsPicture) {
  cardfake::Service fake;
  fake.card[0].saves.push_back(cardfake::save_record("BESLUS-00000GAME", "Vellum Tide 1", 1, 1));
  fake.card[1].saves.push_back(cardfake::save_record("BESLUS-00000ALT0", "Vellum Tide 2", 2, 1));
  cardfake::g_service = &fake;
  game_.card_service = &cardfake::kTable;  // the window takes it from the record
  card_manager_ui::set_host(&cardfake::kTable, false);
  card_manager_ui::open_manager(&ui_.jobs);
  ASSERT_TRUE(card_manager_ui::state().open);
  card_manager_ui::state().cards[0].selected = 0;
  card_manager_ui::state().cards[1].dirty = true;  // as after a copy into it
  card_manager_ui::state().notice = "Save copied to the other card draft. Use Save Card to write it.";
  kelvane_launcher_set_host_frame_hook(settle_frame, nullptr);
  expect_picture("card_manager_1100x880", "wait:12;");
  kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
  EXPECT_TRUE(card_manager_ui::state().open);
}

}  // namespace
