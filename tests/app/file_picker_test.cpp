// Asking the player for a file: refused without a way to show a chooser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/file_picker.h"
#include "app/refuse.h"

namespace fs = std::filesystem;

// Checks that asking for a file fails at once, with a message on stderr, when the program is
// headless, its window is hidden or neither display variable is set. Each cause is set up alone,
// with the previous one undone first, since any of them is enough to refuse.
TEST(FilePicker, HeadlessPickerNamesTheOptionInstead) {
  g_headless = 1;
  fs::path out = "unchanged";
  testing::internal::CaptureStderr();
  // In the filter, label and pattern each end in a NUL, and the literal's own NUL closes the list.
  EXPECT_FALSE(pick_runtime_file("Select a disc", "Disc images\0*.cue;*.bin\0", &out, "--disc"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tavrun: headless — cannot prompt for 'Select a disc'.\n  Supply it on the command line:  --disc <path>   "
            "(or set it in game.toml).\n");
  EXPECT_EQ(out, fs::path("unchanged"));
  g_headless = 0;
  g_hidden_window = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pick_runtime_file("Select a BIOS", "", &out, "--bios"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("'Select a BIOS'"), std::string::npos);
  g_hidden_window = 0;

  // Nobody could see a chooser without a window system.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  // The value was copied first, because getenv's pointer may not outlive this call.
  unsetenv("DISPLAY");
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pick_runtime_file("Select a disc", "", &out, "--disc"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no window system — cannot prompt for 'Select a disc'"),
            std::string::npos);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}
