// config.ini [KeyMap]: the built-in defaults, reading the launcher's lines
// back, the chord grammar, broken and foreign files, matching and labels.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/scratch_folder.h"
#include "app/host_keymap.h"

namespace {

constexpr uint16_t kCtrl = KMOD_LCTRL;
constexpr uint16_t kAlt = KMOD_LALT;
constexpr uint16_t kShift = KMOD_RSHIFT;

class HostKeymap : public ScratchFolder {
 protected:
  HostKeymap() : ScratchFolder("host_keymap") {}
  std::string write(const std::string& text) {
    std::string p = dir_ + "/config.ini";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string label(int action) {
    char buf[64];
    return host_keymap_label(action, buf, sizeof buf);
  }
};

TEST_F(HostKeymap, Defaults) {
  host_keymap_load(nullptr);
  struct Case {
    int action;
    SDL_Keycode key;
    uint16_t mods;
    const char* label;
  } cases[] = {
      {HK_FULLSCREEN, SDLK_RETURN, kAlt, "ALT+RETURN"},
      {HK_TURBO, SDLK_TAB, 0, "TAB"},
      {HK_VOLUME_UP, SDLK_KP_PLUS, 0, "KEYPAD +"},
      {HK_VOLUME_DOWN, SDLK_KP_MINUS, 0, "KEYPAD -"},
      {HK_DISPLAY_PERF, SDLK_f, 0, "F"},
      {HK_REWIND, SDLK_F8, 0, "F8"},
      {HK_SAVE_STATE_MENU, SDLK_F7, 0, "F7"},
      {HK_SCANLINES, SDLK_F6, 0, "F6"},
      {HK_TURBO_TOGGLE, SDLK_F9, 0, "F9"},
      {HK_CAPTURE_MARK, SDLK_m, kCtrl, "CTRL+M"},
      {HK_OPEN_LAUNCHER, SDLK_l, kCtrl, "CTRL+L"},
      {HK_QUICK_SAVE, SDLK_F5, 0, "F5"},
      {HK_QUICK_LOAD, SDLK_F5, kShift, "SHIFT+F5"},
      {HK_ANALOG_MODE, SDLK_F3, 0, "F3"},
      {HK_MOUSE_CAPTURE, SDLK_F10, kCtrl, "CTRL+F10"},
      {HK_SWAP_CONTROLLER_PORTS, SDLK_F6, kCtrl, "CTRL+F6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_keymap_match(c.action, c.key, c.mods), 1) << c.label;
    EXPECT_EQ(label(c.action), c.label);
  }
  // The second chords.
  EXPECT_EQ(host_keymap_match(HK_FULLSCREEN, SDLK_f, KMOD_RCTRL), 1);
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_F10, 0), 1);
  // Modifiers must be equal: F10 with Ctrl held is not the plain F10 chord.
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_F10, kCtrl), 0);
  EXPECT_EQ(host_keymap_match(HK_DISPLAY_PERF, SDLK_f, kCtrl), 0);
  EXPECT_EQ(host_keymap_match(HK_FULLSCREEN, SDLK_f, 0), 0);
  // By scancode as well (a keyboard layout that moves the keycode).
  EXPECT_EQ(host_keymap_match_event(HK_TURBO, 'x', SDL_SCANCODE_TAB, 0), 1);
  EXPECT_EQ(host_keymap_match_event(16, SDLK_TAB, SDL_SCANCODE_TAB, 0), 0);
  uint8_t keys[512] = {};
  keys[SDL_SCANCODE_TAB] = 1;
  EXPECT_EQ(host_keymap_down(HK_TURBO, keys, 0), 1);
  EXPECT_EQ(host_keymap_down(HK_TURBO, keys, kShift), 0);
  EXPECT_EQ(host_keymap_down(HK_TURBO, nullptr, 0), 0);
}

TEST_F(HostKeymap, ReadsTheLaunchersLinesBack) {
  // One chord per action as the launcher writes it, or None.
  std::string p = write(
      "[General]\n"
      "Turbo = F1\n"
      "[KeyMap]\n"
      "Fullscreen=Ctrl+Alt+F\n"
      "  turbo = Shift+T\n"
      "Rewind = None\n"
      "QuickLoad = F5\n"
      "OpenLauncher = ctrl+alt+Home, F11, F12, Insert, Delete\n"
      "; Scanlines = F2\n"
      "[KeyMap2]\n"
      "Scanlines = F2\n");
  host_keymap_load(p.c_str());
  EXPECT_EQ(host_keymap_match(HK_FULLSCREEN, SDLK_f, kCtrl | kAlt), 1);
  EXPECT_EQ(host_keymap_match(HK_FULLSCREEN, SDLK_RETURN, kAlt), 0);  // replaced, no default
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_t, kShift), 1);
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_F1, 0), 0);  // from another section
  EXPECT_EQ(label(HK_REWIND), "");                        // explicitly unbound: no F8
  EXPECT_EQ(host_keymap_match(HK_REWIND, SDLK_F8, 0), 0);
  EXPECT_EQ(label(HK_FULLSCREEN), "CTRL+ALT+F");
  // Lower-case prefixes match only with both modifiers held.
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_HOME, kCtrl | kAlt), 1);
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_HOME, kCtrl), 0);
  // Five chords keep the first four.
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_INSERT, 0), 1);
  EXPECT_EQ(host_keymap_match(HK_OPEN_LAUNCHER, SDLK_DELETE, 0), 0);
  EXPECT_EQ(host_keymap_match(HK_SCANLINES, SDLK_F6, 0), 1);  // untouched: default
  // QuickLoad on plain F5 now equals QuickSave's chord (the conflict the
  // event drain reports).
  EXPECT_EQ(host_keymap_match(HK_QUICK_LOAD, SDLK_F5, 0), 1);
  EXPECT_EQ(host_keymap_match(HK_QUICK_SAVE, SDLK_F5, 0), 1);
}

// A header's name runs to its first "]" or, without one, to the end of the
// line before its carriage returns, as the launcher's key writer reads a
// header: a key the launcher sets under "[KeyMap" (the bracket lost) is the
// key the game uses.
TEST_F(HostKeymap, AHeaderIsNamedAsTheLaunchersWriterNamesIt) {
  struct Case {
    const char* header;
    const char* rewind;  // the label Rewind reads back as
  };
  const Case cases[] = {
      {"[KeyMap", "F2"},         {"[keymap]", "F2"},      {"  [KeyMap] ; note", "F2"},
      {"[KeyMap2", "F8"},        {"[ KeyMap]", "F8"},     {"[KeyMap\r", "F2"},
      {"[KeyMap]\r\r", "F2"},   {"[KeyMap\rX", "F8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    host_keymap_load(write(std::string(c.header) + "\nRewind = F2\n").c_str());
    EXPECT_EQ(label(HK_REWIND), c.rewind);
  }
}

TEST_F(HostKeymap, BrokenLinesAndForeignFilesAreLogged) {
  std::string p = write(
      "[KeyMap]\n"
      "Turbo = NoSuchKey, Ctrl+\n"
      "Warp = F1\n"
      "Rewind\n"
      "SaveStateMenu = (unbound)\n");
  testing::internal::CaptureStderr();
  host_keymap_load(p.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "host_keymap: unknown key 'NoSuchKey'\n"
            "host_keymap: unknown key ''\n"
            "host_keymap: " + p + ": unknown action 'Warp' ignored\n");
  EXPECT_EQ(label(HK_TURBO), "");  // its chords all failed: unbound
  EXPECT_EQ(label(HK_REWIND), "F8");
  EXPECT_EQ(label(HK_SAVE_STATE_MENU), "");

  const std::string binary("\x7f" "ELF\x02\x01\x01\0\0[KeyMap]\nTurbo = F1\n", 30);
  p = write(binary);
  testing::internal::CaptureStderr();
  host_keymap_load(p.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "host_keymap: " + p + " is not a text file; using the default hotkeys\n");
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_TAB, 0), 1);
  host_keymap_load((dir_ + "/missing.ini").c_str());  // unreadable: the defaults
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_TAB, 0), 1);
}

// The file is read within the configuration files' bounds: past the size
// bound not at all; a line past 511 bytes is read up to there and named;
// the reading stops after 20,000 lines; a problem that repeats is shown ten
// times and then counted.
TEST_F(HostKeymap, BoundsAreNamed) {
  std::string p = write("[KeyMap]\nTurbo = F1\n" + std::string((1u << 20) - 19, '#'));
  testing::internal::CaptureStderr();
  host_keymap_load(p.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: " + p +
                                                        " is 1,048,577 bytes, more than the 1,048,576 a configuration file "
                                                        "may hold; using the default hotkeys\n");
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_F1, 0), 0);
  p = write("[KeyMap]\nTurbo = F1\n" + std::string((1u << 20) - 20, '#'));  // exactly the bound
  testing::internal::CaptureStderr();
  host_keymap_load(p.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("more than the 1,048,576"), std::string::npos);
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_F1, 0), 1);

  p = write("[KeyMap]\nTurbo = F2" + std::string(502, ' ') + "\nRewind = F3" + std::string(500, ' ') + "\n");
  testing::internal::CaptureStderr();
  host_keymap_load(p.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + p + ":2: the line is 512 bytes long; only its first 511 are read\n");
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_F2, 0), 1);
  EXPECT_EQ(host_keymap_match(HK_REWIND, SDLK_F3, 0), 1);  // 511 bytes: read whole, not named

  std::string many = "[KeyMap]\n";
  for (int i = 0; i < 19998; ++i) many += "Warp = F1\n";
  p = write(many + "Turbo = F2\nRewind = F3\n");
  testing::internal::CaptureStderr();
  host_keymap_load(p.c_str());
  std::string expect;
  for (int i = 0; i < 10; ++i) expect += "host_keymap: " + p + ": unknown action 'Warp' ignored\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            expect + "tavrun: " + p + " has more than 20,000 lines; the rest are not read\n" + "tavrun: " + p +
                ": \xE2\x80\xA6 and 19,988 more\n");
  EXPECT_EQ(host_keymap_match(HK_TURBO, SDLK_F2, 0), 1);   // line 20,000
  EXPECT_EQ(host_keymap_match(HK_REWIND, SDLK_F3, 0), 0);  // line 20,001
}

TEST_F(HostKeymap, LabelsSpellPunctuation) {
  std::string p = write(
      "[KeyMap]\n"
      "Turbo = ,\n"
      "VolumeUp = =\n"
      "VolumeDown = Shift+-\n"
      "Rewind = [\n"
      "Scanlines = `\n");
  host_keymap_load(p.c_str());
  EXPECT_EQ(label(HK_VOLUME_UP), "EQUAL");
  EXPECT_EQ(label(HK_VOLUME_DOWN), "SHIFT+MINUS");
  EXPECT_EQ(label(HK_REWIND), "LBRK");
  EXPECT_EQ(label(HK_SCANLINES), "GRAVE");
  char small[4];
  host_keymap_load(nullptr);
  EXPECT_STREQ(host_keymap_label(HK_MOUSE_CAPTURE, small, sizeof small), "CTR");
  EXPECT_STREQ(host_keymap_label(HK_TURBO, nullptr, 4), "");
  EXPECT_STREQ(host_keymap_label(99, small, sizeof small), "");
}

}  // namespace
