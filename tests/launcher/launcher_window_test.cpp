// The launcher window for real: SDL2 and OpenGL 3.3 core on llvmpipe under
// a private Xvfb. Fit and metrics, pictures and textures (PNG, JPEG and
// TGA files, damaged ones and ones over the limits), gamepads on SDL's
// virtual joystick, the scripted driver with its screenshot, and the entry
// running the window until the script closes it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_input.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/ui/launcher_backend.h"
#include "../support/file_contents.h"
#include "../support/sdl_virtual_pad.h"
#include "../support/xvfb.h"

namespace fs = std::filesystem;

namespace {

TEST(LauncherFit, FirstFitAndMetrics) {
  const struct {
    int w, h, aw, ah, ew, eh;
  } fits[] = {
      {1100, 880, 1280, 720, 820, 656},    // k = 656 / 880
      {1100, 880, 1920, 1080, 1100, 880},  // fits: kept
      {1100, 880, 3840, 2160, 1100, 880},
      {1100, 880, 60, 60, 1100, 880},      // no room at all: kept
      {2000, 1000, 1000, 700, 936, 600},   // scaled below the floors
  };
  for (const auto& f : fits) {
    int w = 0, h = 0;
    launcher_platform_fit(f.w, f.h, f.aw, f.ah, &w, &h);
    EXPECT_EQ(w, f.ew) << f.aw << "x" << f.ah;
    EXPECT_EQ(h, f.eh) << f.aw << "x" << f.ah;
  }
  LauncherPlatform p{};
  launcher_platform_metrics(1100, 880, 1100, 880, 1.0f, "5", &p);  // above 4: ignored
  EXPECT_FLOAT_EQ(p.ui_scale, 1.0f);
  EXPECT_EQ(p.logical_width, 1100);
  launcher_platform_metrics(1500, 900, 1500, 900, 1.0f, "1.5", &p);
  EXPECT_FLOAT_EQ(p.ui_scale, 1.5f);
  EXPECT_EQ(p.logical_width, 1000);
  EXPECT_EQ(p.logical_height, 600);
  EXPECT_FLOAT_EQ(p.coord_scale, 1.5f);
  launcher_platform_metrics(2200, 1760, 2200, 1760, 2.0f, nullptr, &p);  // a window that reports pixels
  EXPECT_EQ(p.logical_width, 1100);
  EXPECT_EQ(p.logical_height, 880);
  EXPECT_FLOAT_EQ(p.coord_scale, 2.0f);
}

TEST(LauncherPictures, ColourKey) {
  // Key (10, 20, 30); tolerance 0 clears only exact matches, 5 the near ones.
  unsigned char px[] = {10, 20, 30, 255, 10, 20, 30, 255, 12, 20, 30, 255, 10, 26, 30, 255};
  launcher_image_colorkey(px, 4, 1, 0);
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[7], 0);
  EXPECT_EQ(px[11], 255);
  EXPECT_EQ(px[15], 255);
  launcher_image_colorkey(px, 4, 1, 5);
  EXPECT_EQ(px[11], 0);
  EXPECT_EQ(px[15], 255);  // 6 away
}

TEST(LauncherScript, LimitUnknownCommandsAndPending) {
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "wait:0;";
  testing::internal::CaptureStderr();
  launcher_debug_init_text(seventy.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
  EXPECT_EQ(launcher_debug_count(), 64);
  int steps = 0;
  while (!launcher_debug_step_pending(nullptr) && steps < 1000) ++steps;
  EXPECT_EQ(steps, 64);  // 64 commands, then the end

  // Before the model exists a model command waits, and nothing runs ahead.
  launcher_debug_init_text("view:mods;bogus:1;quit");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
  static LauncherUiModel m{};
  testing::internal::CaptureStderr();
  launcher_debug_step(nullptr, &m);  // view:mods
  EXPECT_EQ(m.view, 4);
  launcher_debug_step(nullptr, &m);  // unknown, consumed
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown command: bogus:1\n");
  EXPECT_EQ(m.exit_action, 0);
  launcher_debug_step(nullptr, &m);  // quit
  EXPECT_EQ(m.exit_action, 2);

  // wait:2 then quit: the end comes on the third frame after the wait.
  m = LauncherUiModel{};
  launcher_debug_init_text("wait:2;quit");
  int frame = 0;
  while (!m.exit_action && frame < 10) launcher_debug_step(nullptr, &m), ++frame;
  EXPECT_EQ(frame, 4);
  launcher_debug_init_text(nullptr);
}

Xvfb* s_x = nullptr;

class LauncherWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_x = new Xvfb();
    if (!s_x->ok()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() {
    unsetenv("DISPLAY");
    delete s_x;
    s_x = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_window_XXXXXX").string();
    dir_ = mkdtemp(t.data());
  }
  void TearDown() override {
    unsetenv("DAV_SCRIPT");
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(LauncherWindow, OpensFittedAndLoadsPictures) {
  setenv("DAV_FORCE_USABLE_BOUNDS", "1280x720", 1);
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "fit", 1100, 880));
  int w = 0, h = 0;
  SDL_GetWindowSize(p.window, &w, &h);
  EXPECT_LE(w, 1280);
  EXPECT_LE(h, 720);
  EXPECT_GT(w, 0);
  EXPECT_EQ(p.logical_width, w);

  // A 3 x 2 picture becomes a texture of its size; a header claiming
  // 4097 x 4097 pixels is refused before anything is decoded.
  const std::string png = (dir_ / "p.png").string();
  const unsigned char rgb[18] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(stbi_write_png(png.c_str(), 3, 2, 3, rgb, 9));
  int iw = 0, ih = 0;
  unsigned char* px = launcher_image_load_rgba(png.c_str(), &iw, &ih);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(iw, 3);
  EXPECT_EQ(ih, 2);
  EXPECT_EQ(px[4 * 4 + 1], 5);  // second row, second pixel, green
  EXPECT_EQ(px[3], 255);
  launcher_image_free(px);
  LauncherTexture t{};
  launcher_texture_load_colorkey(&t, png.c_str(), -1);
  EXPECT_NE(t.id, 0u);
  EXPECT_EQ(t.width, 3);
  launcher_texture_free(&t);
  EXPECT_EQ(t.id, 0u);
  // PNG signature and an IHDR of 4097 x 4097, 8-bit RGB.
  const unsigned char big[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 0, 0x10, 0x01, 0, 0, 0x10, 0x01, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  const std::string huge = (dir_ / "huge.png").string();
  std::ofstream(huge, std::ios::binary).write(reinterpret_cast<const char*>(big), sizeof big);
  int bw = 0, bh = 0, bn = 0;
  ASSERT_TRUE(stbi_info(huge.c_str(), &bw, &bh, &bn));
  ASSERT_EQ(bw, 4097);
  launcher_texture_load(&t, huge.c_str());
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 0);
  launcher_platform_set_icon(&p, png.c_str());
  launcher_platform_close(&p);
  EXPECT_EQ(p.window, nullptr);
}

using Bytes = std::vector<uint8_t>;

void append_bytes(void* out, void* data, int n) {
  auto* b = static_cast<const uint8_t*>(data);
  static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), b, b + n);
}

// A TGA header: image type, width, height, pixel bits, descriptor.
Bytes tga_header(uint8_t type, uint16_t w, uint16_t h, uint8_t bits, uint8_t descriptor) {
  return {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), bits,
          descriptor};
}

// A run-length TGA of n x n black pixels, 32 bits: packets of 128.
Bytes black_tga(uint16_t n) {
  Bytes f = tga_header(10, n, n, 32, 0x28);
  for (uint64_t left = uint64_t(n) * n; left;) {
    const uint64_t run = std::min<uint64_t>(left, 128);
    f.insert(f.end(), {uint8_t(0x80 | (run - 1)), 0, 0, 0, 255});
    left -= run;
  }
  return f;
}

TEST_F(LauncherWindow, PicturesOfOutsideOriginLoadWholeOrNotAtAll) {
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "pictures", 320, 240));
  // A 3 x 2 PNG and a 16 x 8 JPEG of one colour from stb_image_write, a
  // 2 x 2 TGA written by hand (32 bits, bottom row first: blue, green,
  // red, alpha), and the box art the launcher ships.
  const uint8_t rgba[24] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes png, jpeg, rgb(16 * 8 * 3);
  ASSERT_TRUE(stbi_write_png_to_func(append_bytes, &png, 3, 2, 4, rgba, 12));
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200, rgb[i + 1] = 40, rgb[i + 2] = 90;
  ASSERT_TRUE(stbi_write_jpg_to_func(append_bytes, &jpeg, 16, 8, 3, rgb.data(), 95));
  Bytes tga = tga_header(2, 2, 2, 32, 0x08);
  tga.insert(tga.end(), {30, 20, 10, 255, 60, 50, 40, 255, 3, 2, 1, 0, 6, 5, 4, 77});
  const Bytes cut_png(png.begin(), png.end() - 20), cut_jpeg(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)),
      cut_tga(tga.begin(), tga.end() - 1);
  const Bytes undefined_ac = file_bytes(TAVRUN_SOURCE_DIR "/tests/textures/fixtures/jpeg-undefined-ac-table.jpg");
  ASSERT_EQ(undefined_ac.size(), 469u);
  const std::string boxart = TAVRUN_SOURCE_DIR "/assets/img/boxart.tga";
  const struct {
    const char* name;
    Bytes bytes;
    int w, h;  // 0: refused
  } files[] = {
      {"cover.png", png, 3, 2},
      {"cover.jpg", jpeg, 16, 8},
      {"front.tga", tga, 2, 2},
      {"boxart.tga", file_bytes(boxart), 240, 240},
      {"jpeg-undefined-ac-table.jpg", undefined_ac, 0, 0},
      {"cut.png", cut_png, 0, 0},
      {"cut.jpg", cut_jpeg, 0, 0},
      {"cut.tga", cut_tga, 0, 0},
      {"empty.png", {}, 0, 0},
      {"notes.tga", {'h', 'e', 'l', 'l', 'o'}, 0, 0},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = (dir_ / f.name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()), long(f.bytes.size()));
    int w = -1, h = -1;
    unsigned char* px = launcher_image_load_rgba(path.c_str(), &w, &h);
    LauncherTexture t{};
    launcher_texture_load(&t, path.c_str());
    if (!f.w) {
      EXPECT_EQ(px, nullptr);
      EXPECT_EQ(w, -1);
      EXPECT_EQ(t.id, 0u);
      EXPECT_EQ(t.width, 0);
      continue;
    }
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, f.w);
    EXPECT_EQ(h, f.h);
    EXPECT_NE(t.id, 0u);
    EXPECT_EQ(t.width, f.w);
    EXPECT_EQ(t.height, f.h);
    launcher_texture_free(&t);
    const Bytes got(px, px + size_t(w) * h * 4);
    launcher_image_free(px);
    if (f.bytes == png) {
      EXPECT_EQ(got, Bytes(rgba, rgba + 24));
    } else if (f.bytes == jpeg) {
      for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_NEAR(got[i], 200, 3) << i;
        ASSERT_NEAR(got[i + 1], 40, 3) << i;
        ASSERT_NEAR(got[i + 2], 90, 3) << i;
        ASSERT_EQ(got[i + 3], 255) << i;
      }
    } else if (f.bytes == tga) {
      EXPECT_EQ(got, (Bytes{1, 2, 3, 0, 4, 5, 6, 77, 10, 20, 30, 255, 40, 50, 60, 255}));
    } else {
      // The shipped pictures as the decoder the launcher used before read them.
      int sw = 0, sh = 0, n = 0;
      unsigned char* ref = stbi_load(boxart.c_str(), &sw, &sh, &n, 4);
      ASSERT_NE(ref, nullptr);
      EXPECT_EQ(got, Bytes(ref, ref + size_t(sw) * sh * 4));
      stbi_image_free(ref);
    }
  }

  // A picture one pixel wider than the GL's largest texture decodes, but
  // becomes no texture.
  int max_size = 0;
  launcher_gl()->GetIntegerv(0x0D33, &max_size);  // GL_MAX_TEXTURE_SIZE
  ASSERT_GT(max_size, 0);
  Bytes wide;
  const Bytes row(size_t(max_size + 1) * 3, 99);
  ASSERT_TRUE(stbi_write_png_to_func(append_bytes, &wide, max_size + 1, 1, 3, row.data(), 0));
  const std::string wide_png = (dir_ / "wide.png").string();
  std::ofstream(wide_png, std::ios::binary).write(reinterpret_cast<const char*>(wide.data()), long(wide.size()));
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba(wide_png.c_str(), &w, &h);
  EXPECT_NE(px, nullptr);
  EXPECT_EQ(w, max_size + 1);
  launcher_image_free(px);
  LauncherTexture t{};
  launcher_texture_load(&t, wide_png.c_str());
  EXPECT_EQ(t.id, 0u);
  // 4096 x 4096 pixels are the most a picture may hold; one row and column
  // more is refused before its pixels are decoded.
  for (const uint16_t n : {uint16_t(4096), uint16_t(4097)}) {
    SCOPED_TRACE(n);
    const Bytes black = black_tga(n);
    const std::string path = (dir_ / "black.tga").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(black.data()), long(black.size()));
    w = h = 0;
    px = launcher_image_load_rgba(path.c_str(), &w, &h);
    EXPECT_EQ(px != nullptr, n == 4096);
    if (px) {
      EXPECT_EQ(px[size_t(n) * n * 4 - 1], 255);
    }
    launcher_image_free(px);
  }
  launcher_platform_close(&p);
}

TEST_F(LauncherWindow, GamepadsOpenRestAndClose) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  const int index = sdl_attach_virtual_pad("Launcher Pad", 0x1209, 0x4c01);
  ASSERT_GE(index, 0) << SDL_GetError();
  LauncherPadInfo pads[8];
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[launcher] gamepad opened: id="), std::string::npos) << log;
  EXPECT_NE(log.find("name=\"Launcher Pad\""), std::string::npos) << log;
  const uint32_t id = pads[0].instance_id;
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(id));
  ASSERT_NE(joy, nullptr);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 7999);
  SDL_JoystickUpdate();
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 8000);
  SDL_JoystickUpdate();
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 0);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickUpdate();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u << SDL_CONTROLLER_BUTTON_START);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
  // Unplugged: the next poll closes it; plugged back: opened and logged again.
  SDL_JoystickDetachVirtual(index);
  EXPECT_EQ(launcher_input_poll(pads, 8, 0), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
  sdl_attach_virtual_pad("Launcher Pad", 0x1209, 0x4c01);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_input_poll(pads, 8, 0), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("gamepad opened"), std::string::npos);
  launcher_input_shutdown();
  SDL_JoystickDetachVirtual(0);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The entry runs the window on the script: three commands, a screenshot of
// the drawn frame, then the end closes the launcher (result 1) and the size
// file keeps the window's logical size.
TEST_F(LauncherWindow, ScriptRunsCommandsAndShotEqualsTheFramebuffer) {
  const std::string shot = (dir_ / "a.png").string();
  const std::string script = "view:settings; wait:3;shot:" + shot;
  setenv("DAV_SCRIPT", script.c_str(), 1);
  const std::string config = (dir_ / "config.ini").string();
  KelvaneLauncherCGameInfo g{};
  g.title = "Vellum Tide";
  g.system_id = "psx";
  g.config_path = config.c_str();
  KelvaneLauncherCSettings s{};
  s.volume = 40;
  s.netplay_launch.valid = 1;  // closing clears a match the window had
  char out[64] = "keep";
  testing::internal::CaptureStderr();
  const int rc = kelvane_launcher_run_window("Vellum Tide - Launcher", &s, &g, dir_.c_str(), nullptr, out, 64);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1) << err;
  EXPECT_NE(err.find("[dbg] script: 3 commands"), std::string::npos) << err;
  EXPECT_EQ(s.volume, 40);
  EXPECT_EQ(s.netplay_launch.valid, 0);
  EXPECT_STREQ(out, "keep");

  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << err;
  EXPECT_NE(err.find("[dbg] shot -> " + shot + " (" + std::to_string(w) + "x" + std::to_string(h) + ")"),
            std::string::npos)
      << err;
  // The PlayStation palette's background, 0.039 0.047 0.078, is (10, 12, 20)
  // in 8 bits; the bottom-right corner holds nothing else.
  const unsigned char* corner = px + (static_cast<size_t>(h - 1) * w + (w - 1)) * 3;
  EXPECT_NEAR(corner[0], 10, 1);
  EXPECT_NEAR(corner[1], 12, 1);
  EXPECT_NEAR(corner[2], 20, 1);
  // The title is drawn in the text colour near the top left: some pixel
  // there is far brighter than the background.
  int bright = 0;
  for (int y = 0; y < 60 && y < h; ++y)
    for (int x = 0; x < 200 && x < w; ++x) bright += px[(static_cast<size_t>(y) * w + x) * 3] > 150;
  EXPECT_GT(bright, 20);
  stbi_image_free(px);
  const std::string size_file = file_text(dir_ / "launcher-window.ini");
  EXPECT_NE(size_file.find("logical_width=" + std::to_string(w) + "\n"), std::string::npos) << size_file;
}

}  // namespace
