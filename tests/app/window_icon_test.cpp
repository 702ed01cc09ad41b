// The window icon: looked up once per process beside the program, decoded
// and set.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "app/host_window.h"
#include "base/png_writer.h"
#include "base/runtime_files.h"

namespace {

class WindowIcon : public ScratchFolder {
 protected:
  WindowIcon() : ScratchFolder("window_icon") {}
};

TEST_F(WindowIcon, FoundOnceAndSet) {
  ASSERT_EQ(mkdir((dir_ + "/assets").c_str(), 0755), 0);
  const std::string icon = dir_ + "/assets/tavrun.png";
  FILE* f = std::fopen(icon.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  uint8_t rgb[4 * 4 * 3];
  for (int i = 0; i < 48; ++i) rgb[i] = static_cast<uint8_t>(i * 5);
  ASSERT_EQ(png_write_channels(f, rgb, 4, 4, 3), 1);
  std::fclose(f);
  runtime_files_set_module_path((dir_ + "/tavrun").c_str());
  EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), icon);
  // Moving the file afterwards changes nothing: the answer is kept.
  const std::string moved = dir_ + "/moved.png";
  ASSERT_EQ(std::rename(icon.c_str(), moved.c_str()), 0);
  EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), icon);
  ASSERT_EQ(std::rename(moved.c_str(), icon.c_str()), 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  SDL_Window* w = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr);
  testing::internal::CaptureStderr();
  psx_apply_window_icon(w, nullptr);  // decodes and sets it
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
  f = std::fopen(icon.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(std::string(4u << 20, '\0').data(), 1, 4u << 20, f), 4u << 20);
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(stat(icon.c_str(), &st), 0);
  testing::internal::CaptureStderr();
  psx_apply_window_icon(w, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tavrun: " + icon + " is 4,19"), std::string::npos);
  EXPECT_GT(st.st_size, 4 << 20);
  SDL_DestroyWindow(w);
  SDL_Quit();
  unlink(icon.c_str());
  rmdir((dir_ + "/assets").c_str());
  runtime_files_set_module_path(nullptr);
}

}  // namespace
