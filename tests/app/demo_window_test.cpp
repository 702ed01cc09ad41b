// The demo in a real window on a private X server, the program run in this
// process: key presses from the X server and an SDL virtual gamepad move
// the demo's sprite, the gamepad's sticks reach the emulated pad once the
// player switches it to analog (F3), and a screenshot of the window equals
// the displayed frame doubled (640 x 480 from 320 x 240, nearest).
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "../support/sdl_virtual_pad.h"
#include "app/host_frame.h"
#include "app/host_window.h"
#include "app/present_shot.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

namespace fs = std::filesystem;

namespace {


// What the script saw, checked after the run.
struct Script {
  XKeys* keys = nullptr;
  int pad_index = -1;
  SDL_Joystick* pad = nullptr;
  int analog = -1;
  uint8_t sticks[4] = {0, 0, 0, 0};
  int shot_seq = -1;
  std::vector<uint8_t> shown;  // the displayed frame at the request, RGB
  uint32_t shown_w = 0, shown_h = 0;
} s_script;

using demoprog::x11_window;

void set_axis(int axis, int v) {
  SDL_JoystickSetVirtualAxis(s_script.pad, axis, static_cast<Sint16>(v));
}

// Runs in every host frame, on the emulation thread, after the pads were
// sampled: what the player does at which frame. The demo counts its own
// frames from the end of its start-up (some 60 host frames in), so the
// input comes once it counts, and the screenshot well after its end card
// (its frame 420), when nothing moves but what the input moved.
void play() {
  Script& s = s_script;
  switch (host_frame_count()) {
    case 5: s.keys->focus(x11_window()); break;
    case 150: s.keys->key("Left", true); break;
    case 180: s.keys->key("Left", false); break;
    case 200:
      s.pad_index = sdl_attach_virtual_pad("Demo Pad", 0x9999, 0x0001);
      s.pad = SDL_JoystickOpen(s.pad_index);
      break;
    case 210: set_axis(0, 32767); break;  // left stick right: d-pad Right while digital
    case 230: set_axis(0, 0); break;
    case 250: s.keys->key("F3", true); break;  // the player's analog switch
    case 251: s.keys->key("F3", false); break;
    case 270:
      set_axis(1, -32768);
      set_axis(2, 32767);
      break;
    case 280:
      s.analog = sio_get_pad_analog(0);
      sio_get_pad_sticks(0, s.sticks);
      break;
    case 290:
      set_axis(1, 0);
      set_axis(2, 0);
      break;
    case 560:
    {
      s.shot_seq = present_shot_seq();
      present_shot_request("end.png");
      // The displayed frame as the host captures it (the renderer's copy
      // of VRAM brought up to date first).
      int w = 0, h = 0;
      if (host_capture_display(s.shown, w, h)) s.shown_w = static_cast<uint32_t>(w), s.shown_h = static_cast<uint32_t>(h);
      break;
    }
    default: break;
  }
}

// Frames of the demo's own count during which pad 1 held mask, from its
// "demo: pad %04X at frame %d" lines.
int frames_held(const std::string& tty, uint16_t mask) {
  static const std::string kHead = "tty: demo: pad ";
  int held = 0, since = -1;
  for (size_t at = tty.find(kHead); at != std::string::npos; at = tty.find(kHead, at + 1)) {
    unsigned buttons = 0;
    int frame = 0;
    if (std::sscanf(tty.c_str() + at + kHead.size(), "%4X at frame %d", &buttons, &frame) != 2) continue;
    if (since >= 0) held += frame - since;
    since = (buttons & mask) == 0 ? frame : -1;
  }
  return held;
}

TEST(DemoWindow, KeysAndAGamepadMoveTheSpriteAndTheWindowShowsTheFrame) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_demo_window");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  s_script.keys = win.keys.get();
  const fs::path& root = win.root;
  // The program's side files (input.ini, keybinds.ini, screenshots) go to
  // the scratch folder, as if the program lived there; the demo's game file
  // with nearest scaling, so each pixel is doubled.
  mod_register_frame_hook(play);
  const demoprog::Run run = demoprog::run(root, "\n[video]\nantialiasing = false\n", 600);
  const int rc = run.rc;
  const std::string& out = run.out;
  const std::string& err = run.err;
  ASSERT_EQ(rc, 0) << out << err;
  ASSERT_NE(out.find("tavrun: frame limit reached after 600 frames"), std::string::npos) << out;
  EXPECT_NE(out.find("tavrun runtime: keyboard seat 1 adopted controller"), std::string::npos) << out;

  // The game saw the keyboard's Left and the gamepad's stick as Right.
  const int left = frames_held(err, 0x0080), right = frames_held(err, 0x0020);
  EXPECT_GT(left, 20) << err;
  EXPECT_GT(right, 10) << err;
  // In analog mode the sticks reach the pad as they are: the left stick
  // full up, the right one full right, the rest centred.
  EXPECT_EQ(s_script.analog, 1);
  EXPECT_EQ(s_script.sticks[0], 128);
  EXPECT_EQ(s_script.sticks[1], 0);
  EXPECT_EQ(s_script.sticks[2], 255);
  EXPECT_EQ(s_script.sticks[3], 128);

  // The window's picture: the frame displayed at the request, doubled.
  ASSERT_EQ(s_script.shown_w, 320u);
  ASSERT_EQ(s_script.shown_h, 240u);
  const std::vector<uint8_t>& shown = s_script.shown;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((root / "screenshots" / "end.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << "no screenshot";
  EXPECT_GT(present_shot_seq(), s_script.shot_seq);
  EXPECT_EQ(present_shot_ok(), 1);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  int mismatches = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint8_t* want = &shown[(size_t(y / 2) * 320 + x / 2) * 3];
      const unsigned char* got = px + (y * 640 + x) * 3;
      mismatches += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
    }
  EXPECT_EQ(mismatches, 0);
  stbi_image_free(px);

  // The sprite moved two pixels a frame from x = 152 while the game saw
  // Left or Right. On its row 8 (y = 176) the first opaque texels are 1 and
  // 2 (white), then 3 to 12 yellow; nothing else on the end card is there.
  auto at = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* p = &shown[(size_t(y) * 320 + x) * 3];
    return p[0] == r && p[1] == g && p[2] == b;
  };
  int sprite_x = -1;
  for (int x = 1; x + 12 < 320 && sprite_x < 0; ++x)
    if (at(x, 176, 255, 255, 255)) sprite_x = x - 1;
  ASSERT_GE(sprite_x, 0);
  EXPECT_TRUE(at(sprite_x + 2, 176, 255, 255, 255) && at(sprite_x + 3, 176, 255, 255, 0) &&
              at(sprite_x + 12, 176, 255, 255, 0) && at(sprite_x + 13, 176, 255, 255, 255));
  EXPECT_EQ(sprite_x, 152 - 2 * left + 2 * right);
}

}  // namespace
