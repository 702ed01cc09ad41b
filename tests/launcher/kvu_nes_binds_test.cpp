// The NES keyboard binds, Zapper switches and camera keys. The new file is
// written out by hand from its layout and the default tables.
#include "launcher/kvu_nes_binds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// Checks the NES store over keybinds.ini: player keys, the two Zapper switches and the camera
// keys. Each test starts in an empty temporary folder, sets up the file or leaves it missing, and
// calls init, which loads it and may also create it or add to it. Results are read through the
// getters and from the file's text, since a change must leave lines it does not concern as they
// were. The enum order is the button index the store takes, which differs from the order of keys
// in a new file.
enum { kUp, kDown, kLeft, kRight, kA, kB, kStart, kSelect };

// The doubled backslash stands for a single one in the file: it is the name of the key bound to
// player 1's select and player 2's start.
const char kNewFile[] =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n"
    "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n\n"
    "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n"
    "\n"
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n"
    "\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n"
    "[gamepad1]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n"
    "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n";

struct NesBinds : ::testing::Test {
  fs::path dir;
  std::string path;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kvu_nes_binds_XXXXXX").string();
    dir = mkdtemp(t.data());
    path = (dir / "keybinds.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(NesBinds, AMissingFileIsCreatedWithTwoPlayersZapperCameraAndGamepads) {
  kvu_nes_binds_init(path.c_str());
  EXPECT_EQ(file_text(path), kNewFile);
  // Players count from 0, so index 1 is [player2], whose start is the backslash key, scancode 49.
  // Index 2 has no section in the new file and reads as 0, unbound.
  EXPECT_EQ(kvu_nes_binds_get(path.c_str(), 1, kStart), 49);
  EXPECT_EQ(kvu_nes_binds_get(path.c_str(), 2, kUp), 0);
}

TEST_F(NesBinds, ReadsPlayersZapperAndCamera) {
  // Every row states all the values checked, so those its text does not set must show their
  // defaults: mouse 1, crosshair 1, toggle 98. The first two rows share one text: [PLAYER1] is not
  // recognised, so player 0 keeps 82 for up, while UP under [player2] is accepted and gives Tab,
  // 43. The switches read their words differently: "Yes" turns the mouse on, but "on" leaves the
  // crosshair at 0.
  const struct {
    const char* what;
    const char* text;
    int player, button;
    int32_t key;
    int mouse, crosshair;
    int32_t toggle;  // the camera's last action
  } cases[] = {
      {"a capital header selects nothing; a capital key is fine",
       "[PLAYER1]\nup = Tab\n[player2]\nUP = Tab\n", 0, kUp, 82, 1, 1, 98},
      {"the same, player 2", "[PLAYER1]\nup = Tab\n[player2]\nUP = Tab\n", 1, kUp, 43, 1, 1, 98},
      {"Yes turns the mouse on; on turns the crosshair off", "[zapper]\nmouse = Yes\ncrosshair = on\n", 0, kA, 29, 1,
       0, 98},
      {"false and 1", "[zapper]\nmouse = false\ncrosshair = 1\n", 0, kA, 29, 0, 1, 98},
      {"lshift through the short names", "[player1]\na = lshift\n", 0, kA, 225, 1, 1, 98},
      {"Left Shift through SDL", "[player1]\na = Left Shift\n", 0, kA, 225, 1, 1, 98},
      {"an unknown name unbinds; blanks and CR are trimmed", "[player4]\n  select =  Nonsense \r\nb = F1\r\n", 3,
       kB, 58, 1, 1, 98},
      {"the camera", "[camera]\ntoggle = F2\nlook_up = None\n", 0, kA, 29, 1, 1, 59},
      {"lines before a section and without \"=\"", "a = Tab\n[player1]\na Tab\n", 0, kA, 29, 1, 1, 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    kvu_nes_binds_init(path.c_str());
    EXPECT_EQ(kvu_nes_binds_get(path.c_str(), c.player, c.button), c.key);
    // -1 is no valid switch value, so an output that is never written fails the checks.
    int mouse = -1, crosshair = -1;
    kvu_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, c.mouse);
    EXPECT_EQ(crosshair, c.crosshair);
    // Actions count from 0 in the order of the [camera] keys, look_up being 0 and toggle 11.
    EXPECT_EQ(kvu_nes_camera_bind_get(path.c_str(), 11), c.toggle);
  }
}

TEST_F(NesBinds, AnOlderFileGainsTheCameraKeysAndKeepsTheRest) {
  write("# mine\n[player1]\na = Tab\n\n[gamepad1]\ndeadzone = 9000\n");
  kvu_nes_binds_init(path.c_str());
  // Only the [camera] section is added, after a blank line and without the comments a new file
  // has; the missing [zapper] and [player2] are not filled in.
  EXPECT_EQ(file_text(path),
            "# mine\n[player1]\na = Tab\n\n[gamepad1]\ndeadzone = 9000\n\n[camera]\n"
            "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
            "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
            "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n");
  // The second start finds them and writes nothing.
  const std::string once = file_text(path);
  kvu_nes_binds_init(path.c_str());
  EXPECT_EQ(file_text(path), once);
}

TEST_F(NesBinds, ChangesAreWrittenKeyByKey) {
  write("[player3]\na = Tab\n");
  kvu_nes_binds_init(path.c_str());
  kvu_nes_binds_reset(path.c_str(), 2);
  const std::string text = file_text(path);
  // Player index 2 has no default keys, so the reset writes None for each button. The a line
  // already in the file is changed where it stands, and the other keys follow in index order: up,
  // down, left, right, b, start, select.
  EXPECT_EQ(text.rfind("[player3]\na = None\nup = None\ndown = None\nleft = None\nright = None\nb = None\n"
                       "start = None\nselect = None\n",
                       0),
            0u)
      << text;
  kvu_nes_binds_set(path.c_str(), 0, kSelect, 44);
  // Any nonzero switch value counts as on: the 7 is saved as true and reads back as 1.
  kvu_nes_zapper_set(path.c_str(), 0, 7);
  kvu_nes_camera_bind_set(path.c_str(), 0, 58);
  kvu_nes_binds_set(path.c_str(), 4, 0, 44);  // out of range: nothing
  // Loading again makes the checks below read what was saved, not what the setters left in memory.
  kvu_nes_binds_init(path.c_str());
  EXPECT_EQ(kvu_nes_binds_get(path.c_str(), 0, kSelect), 44);
  EXPECT_EQ(kvu_nes_binds_get(path.c_str(), 2, kA), 0);
  EXPECT_EQ(kvu_nes_camera_bind_get(path.c_str(), 0), 58);
  int mouse = -1, crosshair = -1;
  kvu_nes_zapper_get(path.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);
  // The file had no [zapper] section, so the setter had to add it with both switches.
  EXPECT_NE(file_text(path).find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos);
  kvu_nes_camera_bind_reset(path.c_str());
  // 96 is Keypad 8, the default for look_up.
  EXPECT_EQ(kvu_nes_camera_bind_get(path.c_str(), 0), 96);
  // Player 2's default select is Right Shift, 229; the third player has no default and gives 0.
  EXPECT_EQ(kvu_nes_binds_default(1, kSelect), 229);
  EXPECT_EQ(kvu_nes_binds_default(2, kSelect), 0);
}

TEST_F(NesBinds, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directory(path);  // reads fail with EISDIR
  kvu_nes_binds_init(path.c_str());
  // With nothing readable, the default Z, 29, applies.
  EXPECT_EQ(kvu_nes_binds_get(path.c_str(), 0, kA), 29);
  kvu_nes_binds_set(path.c_str(), 0, kA, 4);
  // The new key holds in memory even though the path cannot be written as a file.
  EXPECT_EQ(kvu_nes_binds_get(path.c_str(), 0, kA), 4);
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
