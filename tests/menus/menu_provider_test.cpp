// The ImGui menu provider without drawing: what it accepts at attach, the
// rows it builds from the host's slots, how it turns SDL events into menu
// inputs, and what its rows post to a host table of this test.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "menus/menu_host.h"
#include "menus/runtime_ui.h"

namespace {

// A host table whose slots record what the provider asked.
struct FakeHost {
  int discs = 1;
  int mounted = 1;
  bool session = true;
  int session_result = 1;
  int video_result = 0;
  std::vector<int> paused;
  std::vector<int> exits;
  std::vector<std::pair<int, int>> session_sets;
  int rows[15] = {0, 2, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PsxHostVideoSettings video{0, 0, 1, 1, 1, 0, 0, 1000, 1};
} s_fake;

PsxMenuHost make_host(bool session) {
  PsxMenuHost h{};
  h.version = 2;
  h.set_paused = [](int p) {
    s_fake.paused.push_back(p);
    return 1;
  };
  h.netplay_active = [] { return 0; };
  h.video_get = [](PsxHostVideoSettings* out) { *out = s_fake.video; };
  h.video_apply = [](const PsxHostVideoSettings* in) {
    s_fake.video = *in;
    return s_fake.video_result;
  };
  h.request_exit = [](int kind) { s_fake.exits.push_back(kind); };
  h.disc_count = [] { return s_fake.discs; };
  h.disc_mounted = [] { return s_fake.mounted; };
  h.disc_insert = [](int) { return 0; };
  if (session) {
    h.session_get = [](int row, int* out) {
      *out = s_fake.rows[row];
      return 1;
    };
    h.session_set = [](int row, int value) {
      s_fake.session_sets.emplace_back(row, value);
      if (s_fake.session_result) s_fake.rows[row] = value;
      return s_fake.session_result;
    };
    h.session_enabled = [](int) { return 1; };
  }
  return h;
}

void key(SDL_Keycode k, uint16_t mod = KMOD_NONE, bool repeat = false, bool* consumed = nullptr) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = k;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
  const int c = p->event(p->user, &e);
  if (consumed) *consumed = c != 0;
}

std::vector<std::string> sections(const KelvaneRuntimeUi* ui) {
  std::vector<std::string> out;
  for (size_t i = 0; i < kelvane_runtime_ui_section_count(ui); ++i) out.push_back(kelvane_runtime_ui_section_name(ui, i));
  return out;
}

class Provider : public testing::Test {
 protected:
  void SetUp() override { s_fake = FakeHost{}; }
  void TearDown() override {
    const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
    p->detach(p->user);
  }
  KelvaneRuntimeUi* attach(const PsxMenuHost& h) {
    host_ = h;
    const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
    if (!p->attach(p->user, nullptr, nullptr, &host_)) return nullptr;
    // The model behind the provider, reached through its own input path.
    return model();
  }
  static KelvaneRuntimeUi* model();
  PsxMenuHost host_{};
};

}  // namespace

namespace kvu_psx {
KelvaneRuntimeUi* model();
}

namespace {

KelvaneRuntimeUi* Provider::model() { return kvu_psx::model(); }

TEST_F(Provider, AttachRefusesOtherVersionsAndTheBuiltInProviderOnOneDisc) {
  const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
  EXPECT_EQ(p->version, 2u);
  EXPECT_STREQ(p->name, "kelvane-ui");
  PsxMenuHost h = make_host(true);
  h.version = 1;
  EXPECT_EQ(p->attach(p->user, nullptr, nullptr, &h), 0);
  EXPECT_EQ(p->attach(p->user, nullptr, nullptr, nullptr), 0);
  h = make_host(true);
  h.builtin_provider = 1;
  EXPECT_EQ(p->attach(p->user, nullptr, nullptr, &h), 0);  // one disc
  s_fake.discs = 2;
  EXPECT_EQ(p->attach(p->user, nullptr, nullptr, &h), 1);
}

TEST_F(Provider, RowsFollowTheHostsSlotsAndTheDiscCount) {
  // One disc with the session slots: the four PlayStation rows, the
  // reinsert row and ten more session rows.
  KelvaneRuntimeUi* ui = attach(make_host(true));
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Disc", "Input"}));
  // Two discs: the sections of the finished menu in this order.
  s_fake.discs = 2;
  ui = attach(make_host(true));
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Disc", "Input"}));
  size_t disc = 0;
  for (; disc < kelvane_runtime_ui_section_count(ui); ++disc)
    if (!std::strcmp(kelvane_runtime_ui_section_name(ui, disc), "Disc")) break;
  ASSERT_EQ(kelvane_runtime_ui_section_item_count(ui, disc), 3u);
  EXPECT_STREQ(kelvane_runtime_ui_section_item(ui, disc, 0)->id, "media.disc");
  EXPECT_STREQ(kelvane_runtime_ui_section_item(ui, disc, 2)->id, "media.reinsert");
  EXPECT_EQ(kelvane_runtime_ui_section_item_count(ui, 0), 6u);  // Display
  EXPECT_EQ(kelvane_runtime_ui_section_item_count(ui, 3), 8u);  // Graphics
  // No disc count: no reinsert row, so no Disc section at all.
  s_fake.discs = 0;
  ui = attach(make_host(true));
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Input"}));
  // Without the session slots: fullscreen, resume, launcher, quit, pause
  // and the PlayStation rows only.
  s_fake.discs = 1;
  ui = attach(make_host(false));
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "System", "Graphics"}));
  EXPECT_EQ(kelvane_runtime_ui_section_item_count(ui, 0), 1u);
}

// A session row the host can neither read nor change (the look rows of
// the built-in packages, chosen in the launcher) says why it shows
// "Unavailable" in its help; a row that is only disabled keeps its own.
TEST_F(Provider, RowsTheHostCannotServeSayWhereTheyAreChosen) {
  PsxMenuHost h = make_host(true);
  h.session_get = [](int row, int* out) {
    *out = 0;
    return row < 6 || row == 9 || row == 14 ? 1 : 0;
  };
  h.session_enabled = [](int row) { return row != 3 && (row < 6 || row == 9 || row == 14) ? 1 : 0; };
  KelvaneRuntimeUi* ui = attach(h);
  ASSERT_NE(ui, nullptr);
  const std::string why =
      "Unavailable while the game runs: choose it in the launcher's Settings (System, Return to launcher).";
  std::vector<std::string> told, kept;
  for (size_t sec = 0; sec < kelvane_runtime_ui_section_count(ui); ++sec)
    for (size_t i = 0; i < kelvane_runtime_ui_section_item_count(ui, sec); ++i) {
      const KelvaneRuntimeUiItem* it = kelvane_runtime_ui_section_item(ui, sec, i);
      int v = 0;
      const bool unavailable = it->kind != KELVANE_RUNTIME_UI_KIND_ACTION && !kelvane_runtime_ui_current_value(ui, it, &v);
      if (unavailable) EXPECT_EQ(it->help ? std::string(it->help) : "", why) << it->id;
      (it->help && why == it->help ? told : kept).push_back(it->id);
    }
  EXPECT_EQ(told, (std::vector<std::string>{"display.scanlines", "display.smoothing", "display.texture_filtering",
                                            "graphics.internal_resolution", "graphics.pgxp", "graphics.crt_filter"}));
  for (const char* id : {"input.controller_port", "display.dithering", "graphics.antialiasing"})
    EXPECT_NE(std::find(kept.begin(), kept.end(), id), kept.end()) << id;
}

TEST_F(Provider, TheToggleKeysOpenAndCloseAndOnlyAnOpenMenuTakesKeys) {
  KelvaneRuntimeUi* ui = attach(make_host(true));
  const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
  bool consumed = true;
  key(SDLK_LEFT, KMOD_NONE, false, &consumed);
  EXPECT_FALSE(consumed);  // closed: the arrows reach the game
  key(SDLK_l, KMOD_LCTRL, false, &consumed);
  EXPECT_TRUE(consumed);
  EXPECT_EQ(p->is_open(p->user), 1);
  EXPECT_EQ(s_fake.paused, (std::vector<int>{1}));  // pause in menu is on
  key(SDLK_l, KMOD_LCTRL, true);  // a held Ctrl+L repeating does not toggle again
  EXPECT_EQ(p->is_open(p->user), 1);
  key(SDLK_a, KMOD_NONE, false, &consumed);
  EXPECT_TRUE(consumed);  // open: every key is the menu's
  key(SDLK_ESCAPE);  // on the section list: closes
  EXPECT_EQ(p->is_open(p->user), 0);
  EXPECT_EQ(s_fake.paused, (std::vector<int>{1, 0}));
  EXPECT_TRUE(s_fake.exits.empty());
  // The gamepad chord Back + left stick toggles once per press of the chord.
  auto button = [&](int b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = static_cast<Uint8>(b);
    return p->event(p->user, &e);
  };
  EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, true), 0);
  EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), 1);
  EXPECT_EQ(p->is_open(p->user), 1);
  EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_A, true), 1);  // South: accept (enters Display)
  EXPECT_EQ(kelvane_runtime_ui_in_section(ui), 1);
  button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
  button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);  // the chord anew: closes
  EXPECT_EQ(p->is_open(p->user), 0);
}

TEST_F(Provider, ARendererChangeAsksForAQuickRestartWhenTheMenuCloses) {
  KelvaneRuntimeUi* ui = attach(make_host(true));
  const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
  p->set_open(p->user, 1);
  ASSERT_EQ(kelvane_runtime_ui_open_section(ui, "Graphics"), 1);
  s_fake.video_result = 1;  // the renderer needs a restart
  key(SDLK_LEFT);           // Renderer: OpenGL -> Software
  EXPECT_EQ(s_fake.video.renderer, 0);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui),
               "Applies with a quick restart when you close the menu. Unsaved progress is lost.");
  p->set_open(p->user, 0);
  EXPECT_EQ(s_fake.exits, (std::vector<int>{2}));
  // Opening again starts without a pending restart.
  p->set_open(p->user, 1);
  p->set_open(p->user, 0);
  EXPECT_EQ(s_fake.exits.size(), 1u);
}

TEST_F(Provider, RestartNeedsTwoPressesAndAnotherActionDisarmsIt) {
  KelvaneRuntimeUi* ui = attach(make_host(true));
  const PsxMenuProvider* p = kelvane_ui_psx_menu_provider();
  p->set_open(p->user, 1);
  auto to_restart = [&] {
    ASSERT_EQ(kelvane_runtime_ui_open_section(ui, "System"), 1);
    // System: Resume, Pause in menu, Return to launcher, Quit, Restart game.
    for (int i = 0; i < 4; ++i) key(SDLK_DOWN);
  };
  to_restart();
  key(SDLK_RETURN);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Press again to restart the game. Unsaved progress is lost.");
  // Another action in between (a reinsert the host refuses, so the menu
  // stays open) disarms it.
  s_fake.session_result = 0;
  ASSERT_EQ(kelvane_runtime_ui_open_section(ui, "Disc"), 1);
  key(SDLK_RETURN);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Disc changes are unavailable in this game mode.");
  s_fake.session_result = 1;
  to_restart();
  key(SDLK_RETURN);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Press again to restart the game. Unsaved progress is lost.");
  ASSERT_EQ(s_fake.session_sets.size(), 1u);  // the reinsert only
  key(SDLK_RETURN);
  ASSERT_EQ(s_fake.session_sets.size(), 2u);
  EXPECT_EQ(s_fake.session_sets[1], std::make_pair(5, 1));
  EXPECT_EQ(p->is_open(p->user), 0);
  EXPECT_EQ(s_fake.exits, (std::vector<int>{2}));
}

}  // namespace
