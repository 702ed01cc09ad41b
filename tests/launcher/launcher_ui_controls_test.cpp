// The controls pages without a window: captures from pushed SDL events and
// SDL virtual gamepads, read back through the runtime's own readers of
// keybinds.ini, input.ini and config.ini; the source list; the profile
// name rules; the gamepad codes' labels; the strip and the pad types.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "../support/sdl_virtual_pad.h"
#include "app/host_keymap.h"
#include "app/input_seat.h"
#include "app/psx_keybinds.h"
#include "base/runtime_files.h"
#include "launcher/kvu_pad_binds_consoles.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_kb.h"
#include "launcher/launcher_binds_psx.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_input.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_controls_kb.h"
#include "launcher/ui/launcher_ui_controls_view.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_hotkeys.h"
#include "launcher/ui/launcher_ui_players.h"
#include "launcher_model_fixture.h"

namespace {

const char* const kAssistLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

SDL_Event key(SDL_Scancode sc, SDL_Keycode sym = SDLK_UNKNOWN, uint16_t mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event button(uint32_t pad, int b, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = static_cast<SDL_JoystickID>(pad);
  e.cbutton.button = static_cast<uint8_t>(b);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

SDL_Event axis(uint32_t pad, int a, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = static_cast<SDL_JoystickID>(pad);
  e.caxis.axis = static_cast<uint8_t>(a);
  e.caxis.value = static_cast<int16_t>(value);
  return e;
}

class Controls : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    KelvaneLauncherCGameInfo g{};
    g.title = "Vellum Tide";
    g.platform_name = "PlayStation";
    g.max_players = 4;
    g.pad_types_offered = 1;
    g.per_player_pad_mode = 1;
    g.mouse_source_offered = 1;
    g.guncon_offered = 1;
    g.negcon_offered = 1;
    g.assist_labels = kAssistLabels;
    g.assist_count = 4;
    g.assist_chord_button = 3;  // the third row fires without Select
    m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_TRUE(launcher_model_is_psx(m.get()));
    m->config_player = 0;
    launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    launcher_model_set_source(m.get(), 1, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
    controls_binds_open(m.get(), dir.c_str());
    launcher_ui_set_assist_labels(kAssistLabels);
  }
  void TearDown() override {
    launcher_ui_set_assist_labels(nullptr);
    controls_binds_close();
    launcher_input_shutdown();
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    runtime_files_set_module_path(nullptr);
    LauncherFolderTest::TearDown();
  }
  std::string file(const char* name) const { return (dir / name).string(); }
  // Attaches a virtual pad and lists the connected pads; its instance id.
  uint32_t attach(const char* name, uint16_t product) {
    EXPECT_GE(sdl_attach_virtual_pad(name, 0x1209, product), 0) << SDL_GetError();
    g_pad_count = launcher_input_poll(g_pads, 8, 0);
    for (int i = 0; i < g_pad_count; ++i)
      if (std::strcmp(g_pads[i].name, name) == 0) return g_pads[i].instance_id;
    ADD_FAILURE() << "no pad " << name;
    return 0;
  }
  const LauncherPadInfo* pad(uint32_t id) const {
    for (int i = 0; i < g_pad_count; ++i)
      if (g_pads[i].instance_id == id) return &g_pads[i];
    return nullptr;
  }
  // Seat 0 plays with the pad.
  void seat_on(uint32_t id) {
    const LauncherPadInfo* p = pad(id);
    ASSERT_NE(p, nullptr);
    controls_choose_source(m.get(), 0, LAUNCHER_SOURCE_GAMEPAD, static_cast<int>(id), p->name, p->guid);
    ASSERT_STREQ(m->settings.pad_guid[0], p->guid);
  }
  // Holds or lets go of a virtual pad's button, as the pad itself would.
  static void hold(uint32_t id, int b, bool down) {
    SDL_Joystick* j = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(id));
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(j, b, down ? SDL_PRESSED : SDL_RELEASED), 0) << SDL_GetError();
    SDL_JoystickUpdate();
  }
  bool eat(const SDL_Event& e) { return try_capture(m.get(), e); }
  // The runtime's controller map of a pad GUID, read from input.ini.
  std::vector<PsxButtonSource> runtime_pad(const char* guid, const char* control) {
    runtime_files_set_module_path(file("tavrun").c_str());
    testing::internal::CaptureStderr();
    load_input_config(file("tavrun").c_str());
    testing::internal::GetCapturedStderr();
    auto it = controller_maps_by_guid.find(guid);
    if (it == controller_maps_by_guid.end()) {
      ADD_FAILURE() << "the runtime has no map for " << guid;
      return {};
    }
    for (const PsxButtonMap& c : it->second)
      if (std::string(c.name) == control) return c.sources;
    ADD_FAILURE() << "no control " << control;
    return {};
  }
  static int runtime_row(const char* name) {
    for (int r = 0; r < psx_keybinds_button_count(); ++r)
      if (std::strcmp(psx_keybinds_button_name(r), name) == 0) return r;
    ADD_FAILURE() << "the runtime has no row " << name;
    return 0;
  }

  std::unique_ptr<LauncherModel> m;
};

// Map All on the keyboard visits the rows Up, Down, Left, Right, the left
// stick, Cross, Circle, Square, Triangle, the right stick, L1, L2, R1, R2,
// Start, Select, L3, R3 (the order written out by hand); a key repeat is
// not bound to the next row; the runtime reads the 24 keys back.
TEST_F(Controls, MapAllOnTheKeyboardBindsInTheBindOrder) {
  const char* const order[24] = {"up",    "down",    "left",    "right",    "ls_up", "ls_down", "ls_left", "ls_right",
                                 "cross", "circle",  "square",  "triangle", "rs_up", "rs_down", "rs_left", "rs_right",
                                 "l1",    "l2",      "r1",      "r2",       "start", "select",  "l3",      "r3"};
  controls_begin_map_all(m.get());
  ASSERT_TRUE(m->map_all_active);
  for (int i = 0; i < 24; ++i) {
    EXPECT_TRUE(eat(key(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i))));
    if (i == 3) {
      EXPECT_TRUE(eat(key(SDL_SCANCODE_D, SDLK_d, 0, true)));  // auto-repeat of the key just bound
    }
  }
  EXPECT_FALSE(m->map_all_active);
  EXPECT_FALSE(m->capture_active);
  EXPECT_FALSE(eat(key(SDL_SCANCODE_Z)));  // no capture: the event goes on
  psx_keybinds_init(file("keybinds.ini").c_str());
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(psx_keybinds_get_button(1, runtime_row(order[i])), SDL_SCANCODE_A + i);
  }
}

// Mouse buttons and Backspace in a keyboard capture; Escape changes nothing.
TEST_F(Controls, KeySlotsTakeMouseButtonsAndBackspaceUnbinds) {
  launcher_model_begin_capture_slot(m.get(), 6, 1);  // Cross, alternate
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = 3;
  EXPECT_TRUE(eat(click));
  launcher_model_begin_capture_slot(m.get(), 5, 0);  // Circle
  EXPECT_TRUE(eat(key(SDL_SCANCODE_BACKSPACE)));
  launcher_model_begin_capture_slot(m.get(), 4, 0);  // Triangle keeps its key
  EXPECT_TRUE(eat(key(SDL_SCANCODE_ESCAPE)));
  EXPECT_FALSE(m->capture_active);
  psx_keybinds_init(file("keybinds.ini").c_str());
  const int before_triangle = psx_keybinds_get_button(1, runtime_row("triangle"));
  EXPECT_EQ(psx_keybinds_get_button_alt(1, runtime_row("cross")), 515);  // Mouse3
  EXPECT_EQ(psx_keybinds_get_button(1, runtime_row("circle")), 0);
  EXPECT_NE(before_triangle, 0);
  EXPECT_STREQ(controls_binds()->alt_key_labels[0][6], "Mouse3");
}

// A bound mouse button stays hidden from Dear ImGui until it is let go,
// so its release clicks nothing; window events pass a capture.
TEST_F(Controls, ABoundMouseButtonIsHiddenUntilReleased) {
  bool down[5] = {true, false, false, false, false};
  controls_mouse_filter(down, 5, SDL_BUTTON_LMASK);
  EXPECT_TRUE(down[0]);  // nothing was bound: untouched
  launcher_model_begin_capture_slot(m.get(), 6, 0);
  SDL_Event resize{};
  resize.type = SDL_WINDOWEVENT;
  resize.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  EXPECT_FALSE(eat(resize));
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = 1;
  EXPECT_TRUE(eat(click));
  EXPECT_FALSE(m->capture_active);
  controls_mouse_filter(down, 5, SDL_BUTTON_LMASK);  // still held
  EXPECT_FALSE(down[0]);
  down[0] = true;
  controls_mouse_filter(down, 5, SDL_BUTTON_LMASK);
  EXPECT_FALSE(down[0]);
  controls_mouse_filter(down, 5, 0);  // let go
  down[0] = true;
  controls_mouse_filter(down, 5, SDL_BUTTON_LMASK);  // a new press counts again
  EXPECT_TRUE(down[0]);
  psx_keybinds_init(file("keybinds.ini").c_str());
  EXPECT_EQ(psx_keybinds_get_button(1, runtime_row("cross")), 513);
}

// Each row of a pad capture takes only its inputs: the D-pad rows their own
// D-pad button, other rows no D-pad; the sticks only the stick rows, from
// 20000 on; the triggers any row. The runtime reads input.ini back.
TEST_F(Controls, PadRowsTakeOnlyTheirInputs) {
  const uint32_t id = attach("Pad One", 0x5301);
  seat_on(id);
  const char* guid = m->settings.pad_guid[0];
  const struct {
    const char* what;
    int row;
    std::vector<SDL_Event> refused;
    SDL_Event taken;
    const char* control;
    PsxButtonSource source;
  } cases[] = {
      {"Up takes D-pad up only", 0,
       {button(id, SDL_CONTROLLER_BUTTON_A), button(id, SDL_CONTROLLER_BUTTON_DPAD_DOWN)},
       button(id, SDL_CONTROLLER_BUTTON_DPAD_UP), "up", {1, 11}},
      {"Cross refuses the D-pad and the stick", 6,
       {button(id, SDL_CONTROLLER_BUTTON_DPAD_UP), axis(id, SDL_CONTROLLER_AXIS_LEFTX, 30000)},
       axis(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000), "cross", {2, 5}},
      {"a stick row binds from 20000", 16, {axis(id, SDL_CONTROLLER_AXIS_LEFTY, -19999)},
       axis(id, SDL_CONTROLLER_AXIS_LEFTY, -20000), "ls_up", {3, 1}},
      {"the right stick's positive half", 23, {axis(id, SDL_CONTROLLER_AXIS_RIGHTX, 19999)},
       axis(id, SDL_CONTROLLER_AXIS_RIGHTX, 20000), "rs_right", {2, 2}},
      {"a face button on Circle", 5, {}, button(id, SDL_CONTROLLER_BUTTON_B), "circle", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    controls_begin_pad_capture(m.get(), c.row);
    ASSERT_FALSE(g_capture_wait_release);
    for (const SDL_Event& e : c.refused) {
      EXPECT_TRUE(eat(e));
      EXPECT_TRUE(m->capture_active);
    }
    EXPECT_TRUE(eat(c.taken));
    EXPECT_FALSE(m->capture_active);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runtime_pad(guid, c.control), std::vector<PsxButtonSource>{c.source});
  }
}

// Another player's pad does nothing; a capture started while a button is
// held waits until the pad rests, then listens.
TEST_F(Controls, PadCaptureIgnoresOtherPadsAndWaitsForRelease) {
  const uint32_t mine = attach("Pad One", 0x5302);
  const uint32_t other = attach("Pad Two", 0x5303);
  seat_on(mine);
  controls_begin_pad_capture(m.get(), 7);  // Square
  EXPECT_TRUE(eat(button(other, SDL_CONTROLLER_BUTTON_X)));
  EXPECT_TRUE(m->capture_active);
  EXPECT_TRUE(eat(button(mine, SDL_CONTROLLER_BUTTON_X)));
  EXPECT_FALSE(m->capture_active);

  hold(mine, SDL_CONTROLLER_BUTTON_Y, true);
  controls_begin_pad_capture(m.get(), 4);  // Triangle
  EXPECT_TRUE(g_capture_wait_release);
  EXPECT_TRUE(eat(button(mine, SDL_CONTROLLER_BUTTON_Y)));
  EXPECT_TRUE(m->capture_active);
  EXPECT_TRUE(g_capture_wait_release);
  hold(mine, SDL_CONTROLLER_BUTTON_Y, false);
  EXPECT_TRUE(eat(button(mine, SDL_CONTROLLER_BUTTON_Y, false)));
  EXPECT_FALSE(g_capture_wait_release);
  EXPECT_TRUE(m->capture_active);  // the release binds nothing
  EXPECT_TRUE(eat(button(mine, SDL_CONTROLLER_BUTTON_LEFTSHOULDER)));
  EXPECT_FALSE(m->capture_active);
  const std::string guid = m->settings.pad_guid[0];
  EXPECT_EQ(runtime_pad(guid.c_str(), "square"), (std::vector<PsxButtonSource>{{1, 2}}));
  EXPECT_EQ(runtime_pad(guid.c_str(), "triangle"), (std::vector<PsxButtonSource>{{1, 9}}));
}

// Map All on a gamepad seat waits after each binding for the pad to rest
// before it listens again, and ends after the 24th row.
TEST_F(Controls, MapAllOnAGamepadWaitsBetweenRows) {
  const uint32_t id = attach("Pad One", 0x5304);
  seat_on(id);
  controls_begin_map_all(m.get());
  ASSERT_TRUE(m->capture_pad);
  EXPECT_TRUE(eat(button(id, SDL_CONTROLLER_BUTTON_DPAD_UP)));
  EXPECT_EQ(m->capture_index, 1);  // Down
  EXPECT_TRUE(g_capture_wait_release);
  EXPECT_TRUE(eat(button(id, SDL_CONTROLLER_BUTTON_DPAD_DOWN)));  // only settles the wait
  EXPECT_EQ(m->capture_index, 1);
  EXPECT_TRUE(eat(button(id, SDL_CONTROLLER_BUTTON_DPAD_DOWN)));
  EXPECT_EQ(m->capture_index, 2);
  for (int step = 2; step < 24 && m->map_all_active; ++step) {
    EXPECT_TRUE(eat(key(SDL_SCANCODE_BACKSPACE)));  // unbinds, and counts as done
    EXPECT_TRUE(g_capture_wait_release || !m->map_all_active);
    g_capture_wait_release = false;
  }
  EXPECT_FALSE(m->map_all_active);
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(runtime_pad(m->settings.pad_guid[0], "down"), (std::vector<PsxButtonSource>{{1, 12}}));
  EXPECT_EQ(runtime_pad(m->settings.pad_guid[0], "r3"), std::vector<PsxButtonSource>{});
}

// Assist shortcuts from the pad: chords are 1000 + the held buttons' mask,
// Select alone binds nothing, a single button is button + 1 and shows
// "select + ", the direct row stores a one-button chord, sticks from 20000.
TEST_F(Controls, AssistPadCapturesChordsButtonsAndSticks) {
  const uint32_t id = attach("Pad One", 0x5305);
  seat_on(id);
  const int back = SDL_CONTROLLER_BUTTON_BACK, a = SDL_CONTROLLER_BUTTON_A;
  const struct {
    const char* what;
    int row;
    std::vector<int> held;
    SDL_Event event;
    int code;  // 0: nothing bound
    const char* shown;
  } cases[] = {
      {"Select alone", 0, {back}, button(id, back), 0, nullptr},
      {"Select held with Cross", 0, {back, a}, button(id, a), 1000 + (1 << 0) + (1 << 4), "a + select"},
      {"Cross alone", 1, {a}, button(id, a), 1, "select + a"},
      {"the direct row", 2, {}, button(id, SDL_CONTROLLER_BUTTON_Y), 1000 + (1 << 3), "y"},
      {"a stick short of the threshold", 3, {}, axis(id, SDL_CONTROLLER_AXIS_LEFTX, -19999), 0, nullptr},
      {"a stick at the threshold", 3, {}, axis(id, SDL_CONTROLLER_AXIS_LEFTX, -20000), 100, "select + leftx-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m->settings.assist_pad[c.row] = -5;
    for (int b : c.held) hold(id, b, true);
    launcher_model_begin_assist_capture(m.get(), c.row, true);
    EXPECT_TRUE(eat(c.event));
    for (int b : c.held) hold(id, b, false);
    if (!c.code) {
      EXPECT_TRUE(m->capture_active);
      EXPECT_EQ(m->settings.assist_pad[c.row], -5);
      launcher_model_cancel_capture(m.get());
      continue;
    }
    EXPECT_FALSE(m->capture_active);
    EXPECT_EQ(m->settings.assist_pad[c.row], c.code);
    char text[128];
    assist_pad_text(m.get(), c.code, text, sizeof text);
    EXPECT_STREQ(text, c.shown);
  }
}

// A hotkey capture ignores the modifier keys and stores the combination;
// the runtime's [KeyMap] reader matches it; Escape keeps, Backspace clears.
TEST_F(Controls, HotkeysStoreModifiersAndTheKey) {
  launcher_model_begin_hk_capture(m.get(), 18);  // Quick save
  for (SDL_Scancode sc = SDL_SCANCODE_LCTRL; sc <= SDL_SCANCODE_RGUI; sc = static_cast<SDL_Scancode>(sc + 1)) {
    EXPECT_TRUE(eat(key(sc)));
    EXPECT_TRUE(m->hotkey_capture_active) << sc;
  }
  EXPECT_TRUE(eat(key(SDL_SCANCODE_F5, SDLK_F5, KMOD_LCTRL | KMOD_LALT | KMOD_RSHIFT)));
  EXPECT_FALSE(m->hotkey_capture_active);
  launcher_model_begin_hk_capture(m.get(), 19);  // Quick load: Escape keeps Shift+F5
  EXPECT_TRUE(eat(key(SDL_SCANCODE_ESCAPE)));
  EXPECT_FALSE(m->hotkey_capture_active);
  launcher_model_begin_hk_capture(m.get(), 0);  // Fullscreen: cleared
  EXPECT_TRUE(eat(key(SDL_SCANCODE_BACKSPACE)));
  const std::string text = file_text(file("config.ini"));
  EXPECT_NE(text.find("QuickSave = Ctrl+Alt+Shift+F5"), std::string::npos) << text;
  EXPECT_NE(text.find("Fullscreen = None"), std::string::npos) << text;
  EXPECT_STREQ(controls_binds()->hotkey_labels[19], "Shift+F5");
  host_keymap_load(file("config.ini").c_str());
  EXPECT_EQ(host_keymap_match(HK_QUICK_SAVE, SDLK_F5, KMOD_RCTRL | KMOD_RALT | KMOD_LSHIFT), 1);
  EXPECT_EQ(host_keymap_match(HK_QUICK_SAVE, SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT), 0);
  EXPECT_EQ(host_keymap_match(HK_FULLSCREEN, SDLK_RETURN, KMOD_LALT), 0);
}

// Two hotkeys on one combination name each other; unbound ones never do.
TEST_F(Controls, HotkeysOnOneCombinationNameEachOther) {
  launcher_binds_set_hotkey(controls_binds(), 4, SDLK_t, KMOD_LCTRL);   // Fast-forward
  launcher_binds_set_hotkey(controls_binds(), 17, SDLK_t, KMOD_LCTRL);  // Fast-forward toggle
  launcher_binds_set_hotkey(controls_binds(), 7, 0, 0);
  launcher_binds_set_hotkey(controls_binds(), 8, 0, 0);
  EXPECT_EQ(hotkey_duplicate_of(m.get(), 4), 17);
  EXPECT_EQ(hotkey_duplicate_of(m.get(), 17), 4);
  EXPECT_EQ(hotkey_duplicate_of(m.get(), 7), -1);
  EXPECT_EQ(hotkey_duplicate_of(m.get(), 18), -1);
}

// The same key in two rows: both count it twice and each names the other.
TEST_F(Controls, AKeyInTwoRowsNamesTheOther) {
  LauncherBindsModel* b = controls_binds();
  for (int row = 0; row < 24; ++row)
    for (int slot = 0; slot < 2; ++slot) launcher_binds_set_button_slot(b, 1, row, slot, 0);
  launcher_binds_set_button_slot(b, 1, 6, 0, SDL_SCANCODE_X);  // Cross
  launcher_binds_set_button_slot(b, 1, 5, 1, SDL_SCANCODE_X);  // Circle, alternate
  launcher_binds_set_button_slot(b, 1, 14, 0, SDL_SCANCODE_X);  // Start
  launcher_binds_set_button_slot(b, 1, 7, 0, SDL_SCANCODE_Z);  // Square alone
  EXPECT_EQ(config_key_uses(m.get(), 0, "X"), 3);
  EXPECT_EQ(config_key_uses(m.get(), 0, "Z"), 1);
  EXPECT_EQ(config_key_uses(m.get(), 0, "(unbound)"), 0);
  char others[160];
  config_key_others(m.get(), 0, 6, 0, "X", others, sizeof others);
  EXPECT_STREQ(others, "Circle, Start");
  config_key_others(m.get(), 0, 5, 1, "X", others, sizeof others);
  EXPECT_STREQ(others, "Cross, Start");
  char small[9];
  config_key_others(m.get(), 0, 14, 0, "X", small, sizeof small);
  EXPECT_STREQ(small, "Circle");  // the next name does not fit whole
  EXPECT_EQ(config_grid_row(1, 0), 6);  // Cross heads the second column
  EXPECT_EQ(config_grid_row(2, 7), 13);  // R3 ends the third
}

// The PlayStation shows Fullscreen, Fast-forward, Volume up and down, FPS
// readout, Rewind, Save states menu, Fast-forward toggle, Quick save and
// Quick load; the solar hotkeys and Open launcher only when offered.
TEST_F(Controls, HotkeysShownForThePlayStation) {
  const std::vector<int> want = {0, 4, 7, 8, 9, 14, 15, 17, 18, 19};
  std::vector<int> shown;
  for (int i = 0; i < 20; ++i)
    if (hotkey_shown(m.get(), i)) shown.push_back(i);
  EXPECT_EQ(shown, want);
  m->solar_offered = 1;
  m->open_launcher_offered = 1;
  for (int i : {11, 12, 13, 16}) EXPECT_TRUE(hotkey_shown(m.get(), i)) << i;
  EXPECT_FALSE(hotkey_shown(m.get(), 10));
  EXPECT_FALSE(hotkey_shown(m.get(), 20));
}

// The offers: remembered pads first (an unplugged one disconnected), then
// the connected ones, unique by GUID and at most 32.
TEST_F(Controls, SourceOffersAreUniqueByGuidAndAtMost32) {
  kvu_psx_pad_binds_remember(file("input.ini").c_str(), "03000000aa00000001000000000000aa", "Old Pad", -1);
  std::vector<LauncherPadInfo> pads(40);
  for (int i = 0; i < 40; ++i) {
    pads[i].instance_id = static_cast<uint32_t>(i);
    std::snprintf(pads[i].name, sizeof pads[i].name, "%s", i == 5 ? "Gamepad" : "Pad");
    std::snprintf(pads[i].guid, sizeof pads[i].guid, "0300000012090000%016d", i % 36);  // 36 GUIDs
  }
  SourceOffer offers[CONTROLS_MAX_OFFERS + 8];
  const int n = source_offers(m.get(), 0, pads.data(), 40, offers, CONTROLS_MAX_OFFERS + 8);
  ASSERT_EQ(n, 32);
  EXPECT_STREQ(offers[0].label, "Old Pad");
  EXPECT_FALSE(offers[0].connected);
  EXPECT_STREQ(offers[6].label, "Controller");  // SDL's "Gamepad"
  for (int i = 1; i < n; ++i) {
    EXPECT_TRUE(offers[i].connected);
    EXPECT_EQ(offers[i].pad_id, i - 1);
    for (int j = 0; j < i; ++j) EXPECT_STRNE(offers[i].guid, offers[j].guid);
  }
  // Two pads of one model give one entry.
  const int two = source_offers(m.get(), 0, pads.data() + 1, 36, offers, CONTROLS_MAX_OFFERS);
  EXPECT_EQ(two, 32);
  EXPECT_EQ(source_offers(m.get(), 0, pads.data(), 1, offers, CONTROLS_MAX_OFFERS), 2);
  pads[1] = pads[0];
  EXPECT_EQ(source_offers(m.get(), 0, pads.data(), 2, offers, CONTROLS_MAX_OFFERS), 2);
}

// A pointer device belongs to one seat; a gamepad to one seat.
TEST_F(Controls, PointerAndGamepadBelongToOneSeat) {
  launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_MOUSE, 0, nullptr, nullptr);
  ASSERT_EQ(m->settings.player_source[0], LAUNCHER_SOURCE_MOUSE);
  EXPECT_FALSE(pointer_taken_elsewhere(m.get(), 0));
  EXPECT_TRUE(pointer_taken_elsewhere(m.get(), 1));
  launcher_model_set_source(m.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad", "0300000012090000aa");
  EXPECT_TRUE(gamepad_taken_elsewhere(m.get(), 0, "0300000012090000aa"));
  EXPECT_FALSE(gamepad_taken_elsewhere(m.get(), 1, "0300000012090000aa"));
  EXPECT_FALSE(gamepad_taken_elsewhere(m.get(), 0, "0300000012090000ab"));
  // Seat 3 is not visible without the multitap.
  launcher_model_set_source(m.get(), 1, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
  launcher_model_set_source(m.get(), 3, LAUNCHER_SOURCE_GUNCON, 0, nullptr, nullptr);
  launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  EXPECT_FALSE(pointer_taken_elsewhere(m.get(), 1));
  launcher_model_toggle_multitap(m.get());
  EXPECT_TRUE(pointer_taken_elsewhere(m.get(), 1));
}

// Choosing a remembered gamepad loads its stored name and dead zone.
TEST_F(Controls, ChoosingAGamepadLoadsItsStoredNameAndDeadZone) {
  const uint32_t id = attach("Pad One", 0x5306);
  const LauncherPadInfo* p = pad(id);
  ASSERT_NE(p, nullptr);
  kvu_psx_pad_binds_remember(file("input.ini").c_str(), p->guid, "Couch Pad", 35);
  controls_choose_source(m.get(), 1, LAUNCHER_SOURCE_GAMEPAD, static_cast<int>(id), p->name, p->guid);
  EXPECT_EQ(m->settings.player_deadzone[1], 35);
  SourceOffer offers[CONTROLS_MAX_OFFERS];
  const int n = source_offers(m.get(), 1, g_pads, g_pad_count, offers, CONTROLS_MAX_OFFERS);
  ASSERT_GE(n, 1);
  EXPECT_STREQ(offers[0].guid, p->guid);
  EXPECT_TRUE(offers[0].connected);
}

// A name the player gave a pad stays, whatever SDL calls it; SDL's name
// replaces a stored one the player did not choose.
TEST_F(Controls, AStoredNameTheUserChoseStays) {
  const uint32_t id = attach("Pad One", 0x5307);
  seat_on(id);
  SourceOffer offers[CONTROLS_MAX_OFFERS];
  launcher_binds_save_psx_gamepad(controls_binds(), 1);
  kvu_psx_pad_binds_remember(file("input.ini").c_str(), m->settings.pad_guid[0], "Stale Name", -1);
  int n = source_offers(m.get(), 1, g_pads, g_pad_count, offers, CONTROLS_MAX_OFFERS);
  ASSERT_GE(n, 1);
  EXPECT_STREQ(offers[0].label, "Pad One");
  controls_binds_push(m.get());
  launcher_binds_rename_psx_gamepad(controls_binds(), 1, "Couch Pad");
  n = source_offers(m.get(), 1, g_pads, g_pad_count, offers, CONTROLS_MAX_OFFERS);
  ASSERT_GE(n, 1);
  EXPECT_STREQ(offers[0].label, "Couch Pad");
  EXPECT_TRUE(gamepad_taken_elsewhere(m.get(), 1, offers[0].guid));  // seat 0 holds it
}

// The input panel shows for more than two seats; "Multitap analog" only
// when the pad type is not fixed to digital; turning the multitap off
// pulls the configuration view back to player 2.
TEST_F(Controls, InputPanelGatesAndTheMultitap) {
  const LauncherPanel* input = launcher_panel_find("input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(launcher_panel_available(input, m.get()), 1);  // four seats
  EXPECT_TRUE(launcher_model_multitap_analog_available(m.get()));
  m->per_player_pad_mode = 0;
  m->default_pad_mode = 2;
  EXPECT_TRUE(launcher_model_multitap_available(m.get()));
  EXPECT_FALSE(launcher_model_multitap_analog_available(m.get()));
  m->max_players = 2;
  EXPECT_EQ(launcher_panel_available(input, m.get()), 0);
  m->max_players = 4;
  launcher_model_toggle_multitap(m.get());
  ASSERT_TRUE(launcher_model_multitap_enabled(m.get()));
  m->config_player = 2;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->config_player, 1);
}

TEST(ControlsLabels, GamepadCodes) {
  const struct {
    int32_t code;
    const char* label;
  } cases[] = {
      {0, "(unbound)"},          {-3, "(unbound)"},       {1, "a"},        {5, "select"},
      {8, "l3"},                 {10, "l1"},              {11, "r1"},      {12, "dpup"},
      {100, "leftx-"},           {101, "leftx+"},         {111, "righttrigger+"}, {1000, "(unbound)"},
      {1000 + 1 + 16, "a + select"}, {1000 + (1 << 9) + (1 << 10), "l1 + r1"},
  };
  for (const auto& c : cases) {
    char out[96];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.code;
  }
  char small[6];
  settings_pad_label(1000 + 1 + 16, small, sizeof small);
  EXPECT_STREQ(small, "a + s");
}

TEST(ControlsProfiles, NamesFollowTheRules) {
  KvuKbProfileName names[3] = {{"Default"}, {"Racing"}, {"Other"}};
  const char kExists[] = "A profile of that name exists.";
  const struct {
    const char* name;
    const char* renaming;
    bool usable;
    const char* text;
    bool warn;
  } cases[] = {
      {"", nullptr, false, " ", false},
      {"Default", nullptr, false, "Default is built in and cannot be replaced.", true},
      {"dEfAuLt", "Racing", false, "Default is built in and cannot be replaced.", true},
      {"con", nullptr, false, "Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true},
      {"com1.ini", nullptr, false, "Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true},
      {".hidden", nullptr, false, "Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true},
      {"abcdefghijklmnopqrstuvwxyz0123456", nullptr, false,
       "Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true},
      {"abcdefghijklmnopqrstuvwxyz012345", nullptr, true, " ", false},
      {"racing", nullptr, true, kExists, false},  // Save offers Replace
      {"racing", "Other", false, kExists, true},  // Rename onto another
      {"RACING", "Racing", true, " ", false},     // its own name in other letters
      {"Pad (2) + L.R_x-y", nullptr, true, " ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KbNameVerdict v = kb_profile_name_verdict(c.name, names, 3, c.renaming, kExists);
    EXPECT_EQ(v.usable, c.usable);
    EXPECT_STREQ(v.text, c.text);
    EXPECT_EQ(v.warn, c.warn);
  }
  char trimmed[33];
  kb_profile_trim("   Couch  ", trimmed, sizeof trimmed);
  EXPECT_STREQ(trimmed, "Couch");
  char note[200];
  kb_profile_note_text(2, "Profile saved", "Default", note, sizeof note);
  EXPECT_STREQ(note, "Default is built in. It cannot be replaced, renamed or deleted.");
  kb_profile_note_text(0, "Profile saved", "Couch", note, sizeof note);
  EXPECT_STREQ(note, "Profile saved: Couch");
  kb_profile_note_text(6, "Profile saved", "Couch", note, sizeof note);
  EXPECT_STREQ(note, "The profile could not be read or written.");
}

// Saving "Default" through the library gives 2, a valid name 0, and the
// list shows it.
TEST_F(Controls, ProfilesSaveThroughTheLibrary) {
  setenv("KELVANE_UI_KEYBOARD_PROFILES_DIR", file("profiles").c_str(), 1);
  kvu_kbp_invalidate();
  LauncherBindsModel* b = controls_binds();
  ASSERT_EQ(launcher_binds_kb_profiles_supported(b, 1), 1);
  EXPECT_EQ(launcher_binds_kb_profile_save_as(b, 1, "default", 0), 2);
  EXPECT_EQ(launcher_binds_kb_profile_save_as(b, 1, "Couch", 0), 0);
  kb_profile_read(m.get(), 0);
  KvuKbProfileName names[8];
  const int n = launcher_binds_kb_profile_list(b, names, 8);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(names[1].name, "Couch");
  unsetenv("KELVANE_UI_KEYBOARD_PROFILES_DIR");
  kvu_kbp_invalidate();
}

TEST(ControlsStrip, ColumnsFallBackToTwoThenOne) {
  const struct {
    int count;
    float avail, label;
    int cols;
  } cases[] = {
      {2, 400, 80, 2},   // (400 - 4) / 2 = 198 >= 112
      {3, 300, 80, 2},   // (300 - 8) / 3 = 97.3 < 112; (300 - 4) / 2 = 148
      {3, 200, 80, 1},   // 98 < 112
      {8, 560, 100, 4},  // (560 - 12) / 4 = 137 >= 132
      {8, 520, 100, 2},  // 127 < 132; 258
      {1, 50, 100, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(player_strip_columns(c.count, c.avail, c.label), c.cols) << c.count << " " << c.avail;
  EXPECT_EQ(player_strip_step(1, 2, true, false), 0);  // R1 on the last wraps
  EXPECT_EQ(player_strip_step(0, 4, false, true), 3);  // L1 on the first wraps
  EXPECT_EQ(player_strip_step(2, 4, true, true), 2);   // both cancel out
}

TEST_F(Controls, PadTypesAndFastForwardSpeeds) {
  PadModeOpt opts[PAD_MODE_OPTS_MAX];
  ASSERT_EQ(pad_mode_options(m.get(), opts), 2);
  EXPECT_STREQ(opts[0].label, "Auto");
  EXPECT_EQ(opts[1].mode, 3);
  EXPECT_STREQ(opts[1].label, "NeGcon");
  static const LauncherPadMode eight[8] = {{1, "A", 1}, {2, "B", 1}, {4, "C", 1}, {5, "D", 1},
                                           {6, "E", 1}, {7, "F", 1}, {8, "G", 1}, {9, "H", 1}};
  LauncherSystemProfile many = *m->profile;
  many.pad_modes = eight;
  many.pad_mode_count = 8;
  const LauncherSystemProfile* keep = m->profile;
  m->profile = &many;
  EXPECT_EQ(pad_mode_options(m.get(), opts), 8);
  EXPECT_STREQ(opts[7].label, "H");
  m->profile = keep;
  m->ff_speed_scale = 10;
  m->ff_speed_min = 10;
  m->ff_speed_max = 50;
  EXPECT_EQ(ff_target_from_speed(m.get(), 7.0, 20), 50);
  EXPECT_EQ(ff_target_from_speed(m.get(), 0.5, 20), 10);
  EXPECT_EQ(ff_target_from_speed(m.get(), 2.34, 20), 23);
  EXPECT_EQ(ff_target_from_speed(m.get(), std::nan(""), 20), 20);
}

}  // namespace
