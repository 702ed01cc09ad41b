// The window icon: looked up once per process beside the program, decoded
// and set.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "../support/scratch_folder.h"
#include "app/host_window.h"
#include "base/png_writer.h"
#include "base/runtime_files.h"

namespace {

class WindowIcon : public ScratchFolder {
 protected:
  WindowIcon() : ScratchFolder("window_icon") {}
};

// The whole check is one test because the icon's path is looked up once and then kept: every later
// step has to rewrite the file at that same path, and the order of the steps matters.
TEST_F(WindowIcon, FoundOnceAndSet) {
  ASSERT_EQ(mkdir((dir_ + "/assets").c_str(), 0755), 0);
  const std::string icon = dir_ + "/assets/tavrun.png";
  FILE* f = std::fopen(icon.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  uint8_t rgb[4 * 4 * 3];
  // The largest value is 47 * 5 = 235, so the cast to a byte loses nothing.
  for (int i = 0; i < 48; ++i) rgb[i] = static_cast<uint8_t>(i * 5);
  ASSERT_EQ(png_write_channels(f, rgb, 4, 4, 3), 1);
  std::fclose(f);
  // This has to come before the first lookup, since that answer is kept. The path names a program
  // file directly in the scratch folder, so its assets folder is the one made above.
  runtime_files_set_module_path((dir_ + "/tavrun").c_str());
  EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), icon);
  // Moving the file afterwards changes nothing: the answer is kept.
  const std::string moved = dir_ + "/moved.png";
  ASSERT_EQ(std::rename(icon.c_str(), moved.c_str()), 0);
  EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), icon);
  // The file goes back because the kept path is the one opened from here on.
  ASSERT_EQ(std::rename(moved.c_str(), icon.c_str()), 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  SDL_Window* w = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr);
  testing::internal::CaptureStderr();
  psx_apply_window_icon(w, nullptr);  // decodes and sets it
  // A null window is accepted and must print nothing either, so it shares the capture.
  psx_apply_window_icon(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // An icon past its bounds is named and left undecoded: a file of more
  // than 4 MiB, a picture wider than 1024.
  f = std::fopen(icon.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> wide(1025 * 3, 0x80);
  ASSERT_EQ(png_write_channels(f, wide.data(), 1025, 1, 3), 1);
  std::fclose(f);
  testing::internal::CaptureStderr();
  psx_apply_window_icon(w, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + icon + " is 1025x1 pixels, more than the 1024x1024 an icon may have; the window keeps its "
            "default icon\n");
  // Appending keeps the 1025x1 picture at the front, so the file now breaks both bounds. The size
  // is what gets reported, so it is judged before the picture's dimensions.
  f = std::fopen(icon.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(std::string(4u << 20, '\0').data(), 1, 4u << 20, f), 4u << 20);
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(stat(icon.c_str(), &st), 0);
  testing::internal::CaptureStderr();
  psx_apply_window_icon(w, nullptr);
  // Only the leading digits are matched because the total depends on how long the encoded PNG is:
  // 4,194,304 plus up to 5,695 bytes still starts with 4,19.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tavrun: " + icon + " is 4,19"), std::string::npos);
  EXPECT_GT(st.st_size, 4 << 20);
  // Each bound just inside and just outside, and a file that does not
  // decode: only a refusal prints, once, naming the file.
  const auto png = [](int width, int height) {
    // The writer needs an open file, so the picture goes through a temporary one and comes back as
    // bytes that the cases can pad or cut.
    const std::string scratch = testing::TempDir() + "icon_part.png";
    FILE* out = std::fopen(scratch.c_str(), "wb");
    std::vector<uint8_t> px(size_t(width) * height * 3, 0x40);
    EXPECT_EQ(png_write_channels(out, px.data(), width, height, 3), 1);
    std::fclose(out);
    const std::string bytes = file_text(scratch);
    std::remove(scratch.c_str());
    return bytes;
  };
  const std::string small = png(4, 4);
  const std::string keeps = "; the window keeps its default icon\n";
  const struct {
    const char* what;
    std::string bytes;
    // Compared with everything printed to stderr, so an empty string means the icon must be
    // accepted silently.
    std::string problem;
  } cases[] = {
      {"1024 pixels wide", png(1024, 1), ""},
      {"1024 pixels high", png(1, 1024), ""},
      {"1025 pixels high", png(1, 1025),
       "tavrun: " + icon + " is 1x1025 pixels, more than the 1024x1024 an icon may have" + keeps},
      {"4 MiB", small + std::string((4u << 20) - small.size(), '\0'), ""},
      {"4 MiB and a byte", small + std::string((4u << 20) - small.size() + 1, '\0'),
       "tavrun: " + icon + " is 4,194,305 bytes, more than the 4,194,304 a window icon may hold" + keeps},
      {"no picture", "not a picture", "tavrun: " + icon + " does not read as a PNG or JPEG picture" + keeps},
      {"a PNG cut short", small.substr(0, small.size() / 2),
       "tavrun: " + icon + " does not read as a PNG or JPEG picture" + keeps},
  };
  for (const auto& c : cases) {
    // Opening with "wb" empties the file, so no padding from the previous case is left behind.
    f = std::fopen(icon.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
    std::fclose(f);
    testing::internal::CaptureStderr();
    psx_apply_window_icon(w, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.problem) << c.what;
  }
  SDL_DestroyWindow(w);
  SDL_Quit();
  // The icon goes first because rmdir removes only an empty folder.
  unlink(icon.c_str());
  rmdir((dir_ + "/assets").c_str());
  runtime_files_set_module_path(nullptr);
}

}  // namespace
