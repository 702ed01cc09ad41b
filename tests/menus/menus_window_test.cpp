// The demo in a real window (software renderer) on a private X server, the
// program run in this process on an injected clock: F7 opens the slot
// menu, whose loop holds the game still; an empty slot says so, Shift+Enter
// saves, the menu shows the slot's thumbnail file, Enter loads and the
// machine runs the frames it ran after the save; a damaged slot fails to
// load with a notice; F10 opens the fallback menu, the arrow keys and a
// virtual gamepad move through it, the volume change reaches settings.toml,
// and the window shows the menu picture.
//
// Every look at the machine happens on the emulation thread at a point the
// program guarantees: in a pass of a pause loop (guest time stands still)
// or in a host frame. Keys are SDL events pushed there, so each reaches the
// pass or frame that follows.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "../support/sdl_events.h"
#include "../support/machine_hashes.h"
#include "../support/screenshot_compare.h"
#include "../support/sdl_virtual_pad.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/menu_host.h"
#include "app/present_shot.h"
#include "base/crc32.h"
#include "config/user_settings.h"
#include "menus/host_osd.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"
#include "saves/savestate.h"

namespace fs = std::filesystem;

namespace {

UsClock s_clock;

uint32_t full_ram_crc() { return crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()); }

// After the movie, with the drive idle (see the quick-save test).
constexpr uint64_t kOpenFrame = 500;
constexpr uint64_t kAfter = 20;

struct Script {
  fs::path root;
  // First slot-menu visit: the pause holds the machine.
  uint32_t ram_at_open = 0, ram_at_last_pass = 0, ram_after_loop = 0, vram_at_open = 0, vram_after_loop = 0;
  int opened_slot = -1, selected_after_2 = -1;
  std::string empty_notice;
  int passes_first = 0;
  bool save_queued = false;
  // Save and load.
  uint64_t saved_at = 0, loaded_at = 0, failed_at = 0;
  int generation = 0;
  Hashes after_save, after_load, before_load_key;
  std::string saved_notice, loaded_notice, failed_notice;
  int thumb_mismatches = -1;
  bool damaged = false;
  // The fallback menu.
  uint64_t menu_at = 0;
  uint32_t ram_menu_open = 0, ram_menu_close = 0;
  int volume_seen = -1, settings_volume = -1;
  bool settings_has_volume = false;
  size_t section_after_pad = 99;
  int shot_seq = -1;
  std::vector<uint32_t> menu_picture;
  int pad_index = -1;
  SDL_Joystick* pad = nullptr;
  int loop_kinds_seen = 0;
} s;

// The slot file's thumbnail, and the menu's middle card (slot 1 selected:
// cards for slots 0..2, the middle one at y 172): its box x 146..281, y
// 175..276 samples the 128 x 96 picture at (dx * 128 / 136, dy * 96 / 102).
int thumbnail_mismatches(const uint32_t* panel) {
  std::vector<uint32_t> t(128 * 96);
  if (!savestate_read_thumb(1, t.data(), 128, 96)) return -2;
  int bad = 0;
  for (int dy = 0; dy < 102; ++dy)
    for (int dx = 0; dx < 136; ++dx)
      bad += panel[(175 + dy) * 640 + 146 + dx] != (0xFF000000u | t[(dy * 96 / 102) * 128 + dx * 128 / 136]);
  return bad;
}

void damage_slot_1() {
  char path[1024];
  if (!savestate_slot_path(1, path, sizeof path)) return;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  f.seekg(size / 2);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5A);
  f.seekp(size / 2);
  f.write(&c, 1);
  s.damaged = static_cast<bool>(f);
}

// Each pass of a pause loop.
void on_pass(int loop, uint64_t pass) {
  s.loop_kinds_seen |= 1 << loop;
  const uint64_t f = host_frame_count();
  if (loop == 2 && f == kOpenFrame + 1) {  // the first visit
    ++s.passes_first;
    s.ram_at_last_pass = full_ram_crc();
    if (pass == 0) {
      s.ram_at_open = full_ram_crc();
      s.vram_at_open = crc32_compute(gpu_get_vram(), 1024 * 512 * 2);
      s.opened_slot = savestate_menu_selected_slot();
      push_key(SDLK_F7, false);
      tap(SDLK_2);        // slot index 1
      tap(SDLK_RETURN);   // load: the slot is empty
    } else if (pass == 1) {
      s.selected_after_2 = savestate_menu_selected_slot();
      s.empty_notice = host_osd_message();
      tap(SDLK_RETURN, KMOD_LSHIFT);  // save
    }
    return;
  }
  if (loop == 2 && s.saved_at && !s.loaded_at && pass == 0) {  // the second visit: the thumbnail, then load
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && w == 640 && h == 480) s.thumb_mismatches = thumbnail_mismatches(px);
    s.before_load_key = hashes();
    push_key(SDLK_F7, false);
    tap(SDLK_RETURN);
    return;
  }
  if (loop == 2 && s.loaded_at && pass == 0) {  // the third visit: a damaged file
    push_key(SDLK_F7, false);
    tap(SDLK_l);
    return;
  }
  if (loop == 1) {  // the fallback menu
    switch (pass) {
      case 0:
        s.ram_menu_open = full_ram_crc();
        push_key(SDLK_F10, false);
        tap(SDLK_DOWN);    // Audio
        tap(SDLK_RETURN);  // its page: Volume
        tap(SDLK_LEFT);    // 100 -> 95
        break;
      case 1: {
        s.volume_seen = host_volume_get();
        const TavrunV4::UserSettings u = TavrunV4::load_user_settings(s.root / "settings.toml");
        s.settings_has_volume = u.has_volume;
        s.settings_volume = u.volume;
        tap(SDLK_ESCAPE);  // back to the section list
        break;
      }
      case 2:
        SDL_JoystickSetVirtualButton(s.pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
        break;
      case 3:
        SDL_JoystickSetVirtualButton(s.pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
        break;
      case 4: {
        s.section_after_pad = kelvane_runtime_ui_view_selected_row(psx_runtime_menu_model());
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        if (psx_runtime_menu_overlay_image(&px, &w, &h)) s.menu_picture.assign(px, px + w * h);
        s.shot_seq = present_shot_seq();
        present_shot_request("menu.png");  // this pass's present
        break;
      }
      case 5:
        s.ram_menu_close = full_ram_crc();
        tap(SDLK_ESCAPE);  // closes from the section list
        break;
      default: break;
    }
  }
}

// Every host frame, after its loops.
void on_frame() {
  const uint64_t f = host_frame_count();
  SaveStateStatus st;
  savestate_get_status(&st);
  if (static_cast<int>(st.generation) != s.generation) {
    s.generation = static_cast<int>(st.generation);
    if (!st.last_load && st.last_ok) {
      s.saved_at = f;
      s.saved_notice = host_osd_message();
    } else if (st.last_load && st.last_ok) {
      s.loaded_at = f;
      s.loaded_notice = host_osd_message();
    } else if (st.last_load) {
      s.failed_at = f;
      s.failed_notice = host_osd_message();
    }
  }
  if (f == 20) {
    s.pad_index = sdl_attach_virtual_pad("Menu Window Pad", 0x5151, 0x0001);
    s.pad = SDL_JoystickOpen(s.pad_index);
  }
  if (f == kOpenFrame) push_key(SDLK_F7, true);
  if (f == kOpenFrame + 1) {
    s.ram_after_loop = full_ram_crc();
    s.vram_after_loop = crc32_compute(gpu_get_vram(), 1024 * 512 * 2);
    s.save_queued = savestate_pending() != 0;
  }
  if (s.saved_at && f == s.saved_at + kAfter) s.after_save = hashes();
  if (s.saved_at && f == s.saved_at + kAfter + 10) push_key(SDLK_F7, true);
  if (s.loaded_at && f == s.loaded_at + kAfter) {
    s.after_load = hashes();
    damage_slot_1();
    push_key(SDLK_F7, true);
  }
  if (s.failed_at && f == s.failed_at + 5) {
    s.menu_at = f + 1;
    push_key(SDLK_F10, true);
  }
}

TEST(MenusWindow, SlotMenuAndFallbackMenuOnTheDemo) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_window");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  s.root = win.root;
  PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
  psx_host_clock_install(&clock);
  mod_register_frame_hook(on_frame);
  pause_loop_set_observer(on_pass);
  const demoprog::Run run =
      demoprog::run(win.root, "\n[video]\nantialiasing = false\nrenderer = \"software\"\n", 700, false, demoprog::one_disc);
  pause_loop_set_observer(nullptr);
  psx_host_clock_install(nullptr);
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: frame limit reached after 700 frames"), std::string::npos) << run.out;

  // The slot menu held the game: nothing moved between its first pass, its
  // last one and the rest of that host frame.
  EXPECT_EQ(s.opened_slot, 0);
  EXPECT_GE(s.passes_first, 2);
  EXPECT_EQ(s.ram_at_last_pass, s.ram_at_open);
  EXPECT_EQ(s.ram_after_loop, s.ram_at_open);
  EXPECT_EQ(s.vram_after_loop, s.vram_at_open);
  EXPECT_EQ(s.selected_after_2, 1);
  EXPECT_EQ(s.empty_notice, "Slot 2 is empty");
  EXPECT_TRUE(s.save_queued);
  // The save, its notice, the thumbnail the menu shows.
  ASSERT_NE(s.saved_at, 0u) << run.err;
  EXPECT_EQ(s.saved_notice, "Saved slot 2");
  EXPECT_EQ(s.thumb_mismatches, 0);
  // The load runs the frames that followed the save once more.
  ASSERT_NE(s.loaded_at, 0u) << run.err;
  EXPECT_EQ(s.loaded_notice, "Loaded slot 2");
  EXPECT_NE(s.before_load_key, s.after_save);
  EXPECT_EQ(s.after_load, s.after_save);
  // A damaged file fails to load; the game goes on with a notice.
  EXPECT_TRUE(s.damaged);
  ASSERT_NE(s.failed_at, 0u) << run.err;
  EXPECT_NE(run.err.find("savestate: LOAD FAILED slot 1"), std::string::npos) << run.err;
  EXPECT_FALSE(s.failed_notice.empty());

  // The fallback menu: the volume change took effect and was written; the
  // gamepad moved the selection; the game stood still; the window showed
  // the menu's picture.
  ASSERT_NE(s.loop_kinds_seen & (1 << 1), 0) << "the fallback menu never opened";
  EXPECT_EQ(s.volume_seen, 95);
  EXPECT_TRUE(s.settings_has_volume);
  EXPECT_EQ(s.settings_volume, 95);
  EXPECT_EQ(s.section_after_pad, 2u);  // Audio (1) -> Game (2)
  EXPECT_EQ(s.ram_menu_close, s.ram_menu_open);
  EXPECT_GT(present_shot_seq(), s.shot_seq);
  ASSERT_EQ(s.menu_picture.size(), 640u * 480u);
  EXPECT_EQ(screenshot_mismatches(win.root / "screenshots" / "menu.png", s.menu_picture, 640, 480), 0);
}

}  // namespace
