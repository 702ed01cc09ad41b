// The shell's side of the in-game menus on SDL's dummy video driver and an
// injected clock: the host table's posts and answers, the service that
// carries them out, the slot menu's loop driven by pushed key events and a
// virtual gamepad (steps, wrap, repeat every 160 ms, the notices), and the
// input guard's 90 to 700 ms.
#include <gtest/gtest.h>
#include <SDL.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <unistd.h>
#include <string>

#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/host_overlay.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/launcher_bridge.h"
#include "app/player_settings.h"
#include "app/menu_host.h"
#include "app/pad_sampling.h"
#include "app/psx_keybinds.h"
#include "app/savestate_frontend.h"
#include "app/session_state.h"
#include "input_support.h"
#include "../support/sdl_events.h"
#include "menus/host_osd.h"
#include "menus/menus_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"
#include "mods/mod_provider.h"
#include "saves/rewind.h"
#include "saves/savestate.h"

namespace fs = std::filesystem;

namespace {

// What the test does at each pass of a pause loop.
std::function<void(int, uint64_t)> s_script;
void observer(int loop, uint64_t pass) {
  if (s_script) s_script(loop, pass);
}

class MenuHost : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    PsxHostClock c{UsClock::counter, UsClock::frequency, UsClock::sleep, &clock_};
    psx_host_clock_install(&c);
    g_headless = 0;
    root_ = fs::temp_directory_path() / ("tav_menu_host_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    savestate_configure(root_.string().c_str(), 0x1234, 0x80010000, "openbios", 0);
    savestate_cancel_pending();
    host_keymap_load(nullptr);
    host_osd_clear();
    pause_loop_set_observer(observer);
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    g_players[0] = PlayerInput{};
    g_players[0].kind = SEAT_KEYBOARD;
    g_players[0].instance = -1;
    release_all_keys();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    s_script = nullptr;
    pause_loop_set_observer(nullptr);
    savestate_cancel_pending();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    psx_host_clock_install(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  uint64_t now_ms() { return psx_host_ticks_ms(); }
  UsClock clock_{5000000};
  fs::path root_;
};

TEST_F(MenuHost, TheTablePostsOnlyWhatItMayAndTheLastPostWins) {
  mh_request_exit(2);
  mh_request_exit(7);  // any other kind quits
  // Save and load posts: slot 11 saves as 0x10C; an empty slot cannot be
  // loaded; the last post before the service wins.
  EXPECT_EQ(mh_state_slot_count(), 12);
  EXPECT_EQ(mh_state_save(12), 0);
  EXPECT_EQ(mh_state_load(3), 0);
  EXPECT_EQ(mh_state_info(3, nullptr), 0);
  EXPECT_EQ(mh_disc_insert(0), -1);
  EXPECT_EQ(mh_disc_insert(2), -1);  // a single-disc game
  EXPECT_EQ(mh_set_paused(1), 1);
  EXPECT_EQ(mh_set_paused(0), 1);
  // Session rows: window scale from the window width (1 without a window).
  int v = 0;
  mh_refresh_snapshot();
  ASSERT_EQ(mh_session_get(1, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(mh_session_set(1, 2), 0);  // no window to size
  sdl_window = SDL_CreateWindow("menu host", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  const std::initializer_list<std::pair<int, int>> widths = {{1280, 4}, {1119, 3}, {800, 3}, {480, 2}, {479, 1}, {400, 1}};
  for (auto [width, scale] : widths) {
    g_video_win_w = width;
    mh_refresh_snapshot();
    ASSERT_EQ(mh_session_get(1, &v), 1);
    EXPECT_EQ(v, scale) << width;
  }
  EXPECT_EQ(mh_session_get(6, &v), 0);  // look rows wait for start-up, and need the mod catalog
  EXPECT_EQ(mh_session_enabled(7), 0);
  EXPECT_EQ(mh_session_set(2, 101), 0);
  EXPECT_EQ(mh_session_set(2, 40), 1);
  ASSERT_EQ(mh_session_get(2, &v), 1);
  EXPECT_EQ(v, 40);  // the posted value until the service takes it
  // Video wishes: only fullscreen changes apply live; the renderer needs a
  // restart.
  PsxHostVideoSettings now{};
  mh_video_get(&now);
  PsxHostVideoSettings want = now;
  want.fullscreen = now.fullscreen ? 0 : 1;
  EXPECT_EQ(mh_video_apply(&want), 0);
  want = now;
  want.renderer = now.renderer == 1 ? 0 : 1;
  EXPECT_EQ(mh_video_apply(&want) & 1, 1);
  EXPECT_EQ(mh_video_apply(nullptr), 0);
}

TEST_F(MenuHost, TheSlotMenuSelectsStepsWrapsAndReportsEmptySlots) {
  const SDL_Event f7_event = key_event(SDLK_F7, true);
  const SDL_KeyboardEvent& f7 = f7_event.key;
  ASSERT_EQ(menu_host_key_action(&f7), 1);
  ASSERT_EQ(savestate_menu_is_open(), 1);
  int open = 0;
  psx_savestate_menu_get_state(&open, nullptr, nullptr);
  EXPECT_EQ(open, 1);
  std::vector<int> slots;
  std::string empty_notice, closed_notice;
  s_script = [&](int loop, uint64_t pass) {
    ASSERT_EQ(loop, 2);
    switch (pass) {
      case 0:
        push_key(SDLK_F7, true, KMOD_NONE, true);  // the opening key's repeat
        push_key(SDLK_F7, true);                   // still the opening key: ignored until released
        push_key(SDLK_EQUALS, true);
        break;
      case 1:
        slots.push_back(savestate_menu_selected_slot());  // '=' is slot 11
        push_key(SDLK_RIGHT, true);
        break;
      case 2:
        slots.push_back(savestate_menu_selected_slot());  // 11 + 1 wraps to 0
        push_key(SDLK_LEFT, true);
        break;
      case 3:
        slots.push_back(savestate_menu_selected_slot());  // and back to 11
        push_key(SDLK_0, true);
        push_key(SDLK_RETURN, true);  // load an empty slot
        break;
      case 4:
        slots.push_back(savestate_menu_selected_slot());
        empty_notice = host_osd_message();
        push_key(SDLK_F7, false);  // released: the key counts again
        push_key(SDLK_F7, true);
        break;
      default:
        ADD_FAILURE() << "the menu should have closed";
        push_key(SDLK_ESCAPE, true);
        break;
    }
  };
  savestate_menu_host_pause_loop();
  closed_notice = host_osd_message();
  EXPECT_EQ(slots, (std::vector<int>{11, 0, 11, 9}));
  EXPECT_EQ(empty_notice, "Slot 10 is empty");
  EXPECT_EQ(closed_notice, "Save states closed");
  EXPECT_EQ(savestate_menu_is_open(), 0);
  psx_savestate_menu_get_state(&open, nullptr, nullptr);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(savestate_pending(), 0);  // nothing was queued
  // The loop armed the guard; a quick tap is still held back 90 ms.
  EXPECT_EQ(savestate_input_guard_active(), 1);
}

TEST_F(MenuHost, AHeldPadDirectionStepsAtOnceThenEvery160Ms) {
  load_default_controller_map();
  VirtualPad pad = VirtualPad::attach("Menu Pad", 0x6161, 0x0001);
  g_players[0].kind = SEAT_GAMEPAD;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const SDL_Event f7_event = key_event(SDLK_F7, true);
  const SDL_KeyboardEvent& f7 = f7_event.key;
  menu_host_key_action(&f7);
  const int start = savestate_menu_selected_slot();
  std::vector<std::pair<uint64_t, int>> steps;  // (ms since the press, slot)
  uint64_t pressed_at = 0;
  int last = start;
  s_script = [&](int, uint64_t pass) {
    if (pass == 1) {
      pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
      pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);  // both held: right wins
      pressed_at = now_ms();
    }
    if (pass > 1 && savestate_menu_selected_slot() != last) {
      last = savestate_menu_selected_slot();
      steps.emplace_back(now_ms() - pressed_at, last);
    }
    if (pass == 60) {
      pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
      pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
      pad.button(SDL_CONTROLLER_BUTTON_B, true);  // Circle closes
    }
    if (pass == 80) push_key(SDLK_ESCAPE, true);
  };
  savestate_menu_host_pause_loop();
  pad.button(SDL_CONTROLLER_BUTTON_B, false);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0].second, (start + 1) % 12);
  EXPECT_LT(steps[0].first, 20u);  // the press steps at once (the next pass)
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].second, (steps[i - 1].second + 1) % 12);
    const uint64_t gap = steps[i].first - steps[i - 1].first;
    EXPECT_GE(gap, 160u);
    EXPECT_LT(gap, 160u + 9u);  // the first pass at or after 160 ms (passes are 8 ms apart)
  }
  EXPECT_EQ(host_osd_message(), std::string("Save states closed"));
  // The guard: the loop ended while Circle was held; with it still held the
  // guard lasts the whole 700 ms, released it ends 90 ms after the arming.
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  pad_input_guard_arm(90, 700);
  const uint64_t armed = now_ms();
  while (savestate_input_guard_active() && now_ms() - armed < 2000) clock_.t += 1000;
  EXPECT_GE(now_ms() - armed, 700u);
  EXPECT_LE(now_ms() - armed, 702u);
  pad.button(SDL_CONTROLLER_BUTTON_B, false);
  pad_input_guard_arm(90, 700);
  const uint64_t armed2 = now_ms();
  while (savestate_input_guard_active() && now_ms() - armed2 < 2000) clock_.t += 1000;
  EXPECT_GE(now_ms() - armed2, 90u);
  EXPECT_LE(now_ms() - armed2, 92u);
  close_player(&g_players[0]);
  pad.detach();
}

TEST_F(MenuHost, F8OpensTheRewindStripWhoseLoopEndsOnEscape) {
  psx_rewind_set_enabled(1);
  psx_rewind_configure(0x1234, 0x80010000);
  const SDL_Event f8_event = key_event(SDLK_F8, true);
  const SDL_KeyboardEvent& f8 = f8_event.key;
  ASSERT_EQ(menu_host_key_action(&f8), 1);
  ASSERT_EQ(psx_rewind_is_open(), 1);
  int passes = 0;
  s_script = [&](int loop, uint64_t pass) {
    EXPECT_EQ(loop, 3);
    ++passes;
    // Escape is a held input: released first, then pressed.
    set_key(SDL_SCANCODE_ESCAPE, pass == 2);
    if (pass > 5) psx_rewind_toggle();
  };
  rewind_host_pause_loop();
  set_key(SDL_SCANCODE_ESCAPE, false);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(savestate_input_guard_active(), 1);
  psx_rewind_set_enabled(0);
  psx_rewind_shutdown();
}

TEST_F(MenuHost, WithoutOpenGLNoProviderAttachesAndTheFallbackMenuStays) {
  ASSERT_EQ(psx_menu_set_provider(kelvane_ui_psx_menu_provider()), 1);
  menu_host_session_start(nullptr, "", 0, 0, nullptr);  // the software renderer
  EXPECT_EQ(menu_host_attached(), nullptr);
  setenv("PSX_OVERLAY", "0", 1);
  kelvane_overlay_setup(nullptr, "", 0, 0, nullptr);
  unsetenv("PSX_OVERLAY");
  EXPECT_EQ(menu_host_attached(), nullptr);
  psx_menu_set_provider(nullptr);
  // The fallback menu: the shell's settings, resume; F10 opens it.
  const SDL_Event f10_event = key_event(SDLK_F10, true);
  const SDL_KeyboardEvent& f10 = f10_event.key;
  ASSERT_EQ(menu_host_key_action(&f10), 1);
  EXPECT_EQ(psx_runtime_menu_is_open(), 1);
  EXPECT_EQ(kelvane_runtime_ui_section_count(psx_runtime_menu_model()), 3u);
  int passes = 0;
  s_script = [&](int loop, uint64_t) {
    EXPECT_EQ(loop, 1);
    if (++passes == 2) push_key(SDLK_F10, true);  // the same key closes it
  };
  runtime_menu_host_loop();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
}

// The debug server's menu_host report: without OpenGL nothing attaches, so
// the registered provider's name is reported (escaped), and the pause, the
// volume and player 1's Cross binds are the values the test set.
TEST_F(MenuHost, TheDebugReportNamesTheProviderAndReadsTheHostState) {
  static PsxMenuProvider quoted{};
  quoted.version = PSX_MENU_PROVIDER_VERSION;
  quoted.name = "menu \"two\"\\x";
  ASSERT_EQ(psx_menu_set_provider(&quoted), 1);
  host_volume_set(37);
  ASSERT_EQ(psx_host_pause_push("test"), 1);
  const int code_before = psx_keybinds_get_button(1, 4);
  const int alt_before = psx_keybinds_get_button_alt(1, 4);
  psx_keybinds_set_button(1, 4, 27);  // Cross on the X key
  apply_sources_to_map(controller_map, "cross", "a");
  auto report = [] {
    char buf[1024];
    const int n = psx_debug_menu_host_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(sizeof buf));
    return nlohmann::json::parse("{" + std::string(buf) + "}", nullptr, false);
  };
  auto r = report();
  ASSERT_FALSE(r.is_discarded());
  EXPECT_EQ(r["provider"], "menu \"two\"\\x");
  EXPECT_EQ(r["attached"], 0);
  EXPECT_EQ(r["open"], 0);
  EXPECT_EQ(r["paused"], 0);
  EXPECT_EQ(r["pause_depth"], 1);
  EXPECT_EQ(r["volume"], 37);
  EXPECT_EQ(r["p2_device"], -1);
  EXPECT_EQ(r["p1_cross_scancode"], 27);
  EXPECT_EQ(r["p1_cross_button"], 0);  // SDL's A button
  const char* order[] = {"provider", "attached", "default_selection", "open", "paused", "pause_depth",
                         "ui_capture", "netplay", "internal_resolution", "fullscreen", "render_thread",
                         "frame_generation", "disc_count", "disc_mounted", "volume", "p1_deadzone", "p2_device",
                         "p1_cross_scancode", "p1_cross_button"};
  EXPECT_EQ(r.size(), sizeof order / sizeof order[0]);
  for (const char* k : order) EXPECT_TRUE(r.contains(k)) << k;
  // A mouse button on Cross is no scan code; an axis half is no button.
  psx_keybinds_set_button(1, 4, PSX_KEYBIND_MOUSE_BASE + 1);
  apply_sources_to_map(controller_map, "cross", "lefttrigger");
  r = report();
  EXPECT_EQ(r["p1_cross_scancode"], 0);
  EXPECT_EQ(r["p1_cross_button"], -1);
  // A buffer too small: the print's own length, the text cut and ended.
  char tiny[16];
  EXPECT_GT(psx_debug_menu_host_json(tiny, sizeof tiny), 16);
  EXPECT_EQ(std::string(tiny), std::string("\"provider\":\"men"));
  psx_host_pause_pop();
  psx_keybinds_set_button(1, 4, code_before);
  psx_keybinds_set_button_alt(1, 4, alt_before);
  apply_sources_to_map(controller_map, "cross", "");
  psx_menu_set_provider(nullptr);
}

TEST_F(MenuHost, QuickSaveAndLoadKeysGoThroughTheCheckedSubmission) {
  EXPECT_EQ(savestate_submit_slot(12, 0), 0);
  EXPECT_EQ(host_osd_message(), std::string("No quick save exists"));
  EXPECT_EQ(savestate_submit_slot(3, 0), 0);
  EXPECT_EQ(host_osd_message(), std::string("Slot 4 is empty"));
  savestate_set_title_blocked(1);
  EXPECT_EQ(savestate_submit_slot(3, 1), 0);
  EXPECT_EQ(host_osd_message(), std::string("Save states are unavailable in this game mode"));
  savestate_set_title_blocked(0);
  EXPECT_EQ(savestate_submit_slot(3, 1), 1);
  EXPECT_EQ(savestate_pending(), 1);
  // The notices: slot 12 is the quick slot, the others count from 1.
  psx_frontend_on_savestate_notify(0, 12, 1);
  EXPECT_EQ(host_osd_message(), std::string("Quick saved"));
  psx_frontend_on_savestate_notify(1, 3, 0);
  EXPECT_EQ(host_osd_message(), std::string("Load failed slot 4"));
}

}  // namespace

// The in-game settings pages' game record: its mod table is the mod
// runtime's with the player's three settings pages after the mods' own, and
// an edit through it is checked and saved to settings.toml.
TEST_F(MenuHost, TheGameRecordsModTableCarriesThePlayersSettingsPages) {
  const fs::path file = root_ / "settings.toml";
  std::ofstream(file) << "[video]\nbloom = 0.5\n";
  TavrunV4::PlayerSettingsMap baseline{{"video.dithering", "on"}};
  TavrunV4::player_settings_configure(file, baseline);
  KelvaneLauncherCGameInfo info{};
  mh_launcher_game_info(&info);
  const KelvaneLauncherCModProvider* mods = info.mods;
  ASSERT_NE(mods, nullptr);
  const KelvaneLauncherCModProvider* own = TavrunV4::mod_runtime_launcher_provider();
  const int n = own->feature_count(own->context);
  ASSERT_EQ(mods->feature_count(mods->context), n + 3);
  const struct {
    const char* id;
    const char* title;
    int options;
    const char* first;
  } pages[] = {{"general", "General", 11, "video.fast_boot"},
               {"display", "Display", 23, "video.fov_scale"},
               {"pgxp", "PGXP", 2, "video.geometry_correction"}};
  for (int i = 0; i < 3; ++i) {
    KelvaneLauncherCModFeature f{};
    ASSERT_EQ(mods->feature_get(mods->context, n + i, &f), 1) << i;
    EXPECT_STREQ(f.id, pages[i].id);
    EXPECT_STREQ(f.package_id, "psx.runtime.settings");
    EXPECT_STREQ(f.group, pages[i].title);
    EXPECT_EQ(f.option_count, pages[i].options) << pages[i].id;
    KelvaneLauncherCModOption o{};
    ASSERT_EQ(mods->feature_option_get(mods->context, "psx.runtime.settings", pages[i].id, 0, &o), 1);
    EXPECT_STREQ(o.id, pages[i].first);
  }
  KelvaneLauncherCModFeature past{};
  EXPECT_EQ(mods->feature_get(mods->context, n + 3, &past), 0);
  // The cache shows the file's value over the baseline's.
  KelvaneLauncherCModOption bloom{};
  ASSERT_EQ(mods->feature_option_get(mods->context, "psx.runtime.settings", "display", 2, &bloom), 1);
  EXPECT_STREQ(bloom.id, "video.bloom");
  EXPECT_STREQ(bloom.value, "0.5");
  // Edits from the menu: checked, then saved with what the file held.
  EXPECT_EQ(mods->feature_set_option(mods->context, "psx.runtime.settings", "display", "video.dithering", "Fine"), 0);
  EXPECT_STREQ(mods->error(mods->context), "That setting value is not valid.");
  EXPECT_EQ(mods->feature_set_option(mods->context, "psx.runtime.settings", "general", "video.dithering", "fine"), 0);
  EXPECT_EQ(mods->feature_set_option(mods->context, "psx.runtime.settings", "display", "video.dithering", "fine"), 1);
  EXPECT_STREQ(mods->error(mods->context), "");
  const TavrunV4::UserSettings saved = TavrunV4::load_user_settings(file);
  EXPECT_EQ(saved.extra_player_settings.at("video.dithering"), "fine");
  EXPECT_EQ(saved.extra_player_settings.at("video.bloom"), "0.5");
  EXPECT_EQ(TavrunV4::player_settings_values().at("video.dithering"), "fine");
  // The pages cannot be switched off.
  EXPECT_EQ(mods->feature_enable(mods->context, "psx.runtime.settings", "pgxp", 0), 0);
  EXPECT_EQ(mods->feature_count(mods->context), n + 3);
  // The record's other fields: the PlayStation row and the disc check.
  EXPECT_EQ(info.disc_verify, ae_disc_verify);
  g_launcher_vulkan_available = 0;
  KelvaneLauncherCGameInfo again{};
  mh_launcher_game_info(&again);
  EXPECT_EQ(again.renderer_count, 2);
  EXPECT_STREQ(again.renderer_labels[1], "OpenGL");
  EXPECT_EQ(again.disc_count, 0);  // no disc set up
}
