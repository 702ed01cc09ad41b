// The launcher's hotkeys against the runtime's reader of config.ini
// [KeyMap] (runtime/app/host_keymap.cpp): what the launcher writes, the
// runtime matches to the same chords.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/host_keymap.h"
#include "launcher/launcher_binds.h"

namespace fs = std::filesystem;

namespace {

// Sets hotkeys through the launcher's model, which writes them to a temporary config.ini, then
// loads that file with the runtime's keymap reader and asks it about key presses. The file is the
// only link between the two halves, so host_keymap_load has to come after the last
// launcher_binds_set_hotkey. Each case pairs a press that must match with one that must not.
TEST(LauncherBindsJoint, TheRuntimeMatchesTheHotkeysTheLauncherWrote) {
  std::string t = (fs::temp_directory_path() / "launcher_binds_joint_XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  const std::string config = (dir / "config.ini").string();
  const std::string keybinds = (dir / "keybinds.ini").string();
  // Someone else's settings stay where they are.
  std::ofstream(config, std::ios::binary) << "[Graphics]\nScale = 3\n\n[keymap]\nQuickLoad = F6\n";
  auto model = std::make_unique<LauncherBindsModel>();
  model->runner = "psx";
  model->assist_count = 4;
  launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());

  const struct {
    int hotkey;
    int32_t keycode;
    uint16_t mods;
    int action;
    int32_t press;       // a key the runtime must match ...
    // The side of a modifier must not count: F5 is bound with left Ctrl and pressed with right
    // Ctrl, and Return is bound with right Alt and pressed with left Alt.
    uint16_t press_mods;
    int32_t other;       // ... and one it must not
    uint16_t other_mods;
  } cases[] = {
      {18, SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT, HK_QUICK_SAVE, SDLK_F5, KMOD_RCTRL | KMOD_LSHIFT, SDLK_F5, 0},
      {19, SDLK_F6, KMOD_LALT, HK_QUICK_LOAD, SDLK_F6, KMOD_LALT, SDLK_F6, 0},
      {0, SDLK_RETURN, KMOD_RALT, HK_FULLSCREEN, SDLK_RETURN, KMOD_LALT, SDLK_RETURN, KMOD_LCTRL},
      {4, SDLK_t, KMOD_LCTRL, HK_TURBO, SDLK_t, KMOD_LCTRL, SDLK_TAB, 0},
      {14, SDLK_F2, 0, HK_REWIND, SDLK_F2, 0, SDLK_F8, 0},
  };
  for (const auto& c : cases) launcher_binds_set_hotkey(model.get(), c.hotkey, c.keycode, c.mods);
  // Keycode 0 with no modifiers clears the hotkey, so Ctrl+L must match nothing below.
  launcher_binds_set_hotkey(model.get(), 16, 0, 0);  // OpenLauncher unbound

  host_keymap_load(config.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hotkey);
    EXPECT_EQ(host_keymap_match(c.action, c.press, c.press_mods), 1);
    EXPECT_EQ(host_keymap_match(c.action, c.other, c.other_mods), 0);
  }
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_l, KMOD_LCTRL), 0);
  std::ifstream in(config, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With position 0, rfind can only match at the very start, so this is a starts-with test:
  // everything down to the lower-case section header must survive byte for byte.
  EXPECT_EQ(text.rfind("[Graphics]\nScale = 3\n\n[keymap]\n", 0), 0u) << text;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
