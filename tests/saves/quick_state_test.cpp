// The player's quick save and quick load on the demo in a real window (a
// private X server, the program run in this process): F5 saves the machine
// to the quick slot; some frames later Shift+F5
// loads it, and the machine then runs the same frames again: RAM, VRAM and
// SPU RAM M frames after the load equal those M frames after the save.
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/host_frame.h"
#include "app/host_window.h"
#include "../support/demo_program.h"
#include "../support/machine_hashes.h"
#include "../support/sdl_events.h"
#include "../support/x_typist.h"
#include "app/disc_tray.h"
#include "app/host_deadline.h"
#include "app/menu_host.h"
#include "menus/menu_host.h"

#include "base/crc32.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "app/savestate_frontend.h"
#include "platform/process.h"
#include "saves/rewind.h"
#include "saves/savestate.h"

namespace fs = std::filesystem;

namespace {

// After the movie, with the drive paused: a load shortens the drive's
// pending delays (so that a state taken during a read resumes quickly),
// which a run that never stopped does not do; with nothing pending the two
// runs are the same machine. The tune, the torus and the frame counters go
// on all the while.
constexpr uint64_t kSaveKeyFrame = 500;
constexpr uint64_t kAfter = 40;          // frames run on after the save and after the load

// The frames at which the last save and the last load finished, with their
// outcomes. A finished save or load shows as a new generation of the
// request status at the next frame.
struct Outcomes {
  uint32_t generation = 0;
  uint64_t saved_at = 0, loaded_at = 0;
  int save_ok = -1, load_ok = -1;
  void note(uint64_t frame) {
    SaveStateStatus st;
    savestate_get_status(&st);
    if (st.generation == generation) return;
    generation = st.generation;
    if (!st.last_load) saved_at = frame, save_ok = st.last_ok;
    else loaded_at = frame, load_ok = st.last_ok;
  }
};

struct Script : Outcomes {
  XKeys* keys = nullptr;
  uint64_t load_key_at = 0;
  Hashes after_save, after_load, at_load_key;
} s_script;

using demoprog::x11_window;

// Every host frame, on the emulation thread.
void play() {
  Script& s = s_script;
  const uint64_t f = host_frame_count();
  s.note(f);
  if (f == 5) s.keys->focus(x11_window());
  if (f == kSaveKeyFrame) s.keys->key("F5", true);
  if (f == kSaveKeyFrame + 2) s.keys->key("F5", false);
  if (s.saved_at && f == s.saved_at + kAfter) s.after_save = hashes();
  if (s.saved_at && f == s.saved_at + kAfter + 10) {
    s.at_load_key = hashes();
    s.load_key_at = f;
    s.keys->key("Shift_L", true);
    s.keys->key("F5", true);
  }
  if (s.load_key_at && f == s.load_key_at + 2) {
    s.keys->key("F5", false);
    s.keys->key("Shift_L", false);
  }
  if (s.loaded_at && f == s.loaded_at + kAfter) s.after_load = hashes();

}

TEST(QuickState, AQuickLoadRunsTheSameFramesAsAfterTheQuickSave) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window w("tav_quick_state");
  ASSERT_TRUE(w.ok()) << "no X server, keyboard or scratch folder";
  s_script.keys = w.keys.get();
  const fs::path& root = w.root;
  mod_register_frame_hook(play);
  const demoprog::Run r = demoprog::run(root, "", 680);
  const std::string& err = r.err;
  ASSERT_EQ(r.rc, 0) << r.out << err;

  const Script& s = s_script;
  ASSERT_EQ(s.save_ok, 1) << err;
  ASSERT_EQ(s.load_ok, 1) << err;
  EXPECT_NE(err.find("savestate: SAVED slot 12 @ pc=0x"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: LOADED slot 12 -> resuming pc=0x"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(root / "cards" / "saves" / "openbios" / "state_80010000_disc1_quick.pst"));
  EXPECT_TRUE(fs::exists(root / "cards" / "saves" / "openbios" / "state_80010000_disc1_quick.thumb"));
  ASSERT_GT(s.loaded_at + kAfter, s.loaded_at);
  ASSERT_NE(s.after_load.ram, 0u) << "the run ended before " << kAfter << " frames after the load";
  // The machine went on between the save and the load key...
  EXPECT_NE(s.at_load_key, s.after_save);
  // ...and after the load it runs exactly the frames it ran after the save.
  EXPECT_EQ(s.after_load.ram, s.after_save.ram);
  EXPECT_EQ(s.after_load.vram, s.after_save.vram);
  EXPECT_EQ(s.after_load.spu_ram, s.after_save.spu_ram);
  // The game never saw the keys: no pad change in its log.
  EXPECT_EQ(err.find("tty: demo: pad "), std::string::npos) << err;
}

// Rewind on the headless demo: snapshots every few frames; stepping back
// three snapshots and accepting loads that one, drops the newer ones, and
// the machine then runs the frames that followed it once more.
struct RewindScript {
  std::vector<Hashes> by_frame = std::vector<Hashes>(2000);  // by rewind frame, first run
  uint32_t count_before = 0, tick = 0, back_at = 0;
  int accepted = 0;
  uint32_t count_after = 0, frame_after = 0;
  int compared = 0, mismatched = 0;
} s_rewind;

void rewind_play() {
  RewindScript& s = s_rewind;
  const uint32_t f = psx_rewind_frame();
  if (f >= s.by_frame.size()) return;
  if (!s.accepted) {
    s.by_frame[f] = hashes();
    // After the movie, with the drive paused (see the quick save above).
    if (host_frame_count() == 600) {
      s.count_before = psx_rewind_snap_count();
      if (psx_rewind_toggle() && psx_rewind_move(-3)) {
        s.tick = psx_rewind_tick_at(static_cast<uint32_t>(psx_rewind_selected()));
        s.back_at = f;
        s.accepted = psx_rewind_accept();
      }
    }
    return;
  }
  if (!s.frame_after && f <= s.tick + 1) {  // the first frame after the load
    s.frame_after = f;
    s.count_after = psx_rewind_snap_count();
  }
  if (s.frame_after && f <= s.back_at) {
    ++s.compared;
    s.mismatched += !(hashes() == s.by_frame[f]);
  }
}

TEST(ProgramRewind, SteppingBackRunsTheSameFramesAgainAndDropsTheNewerSnapshots) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  std::string tmpl = (fs::temp_directory_path() / "tav_rewind_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  setenv("PSX_REWIND", "1", 1);
  mod_register_frame_hook(rewind_play);
  const demoprog::Run r = demoprog::run(root, "", 700, true);
  unsetenv("PSX_REWIND");
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  const RewindScript& s = s_rewind;
  ASSERT_EQ(s.accepted, 1) << r.err;
  EXPECT_GE(s.count_before, 4u);
  // The chosen snapshot is the last one kept; the frames go on from it.
  EXPECT_EQ(s.count_after, s.count_before - 3);
  EXPECT_EQ(s.frame_after, s.tick + 1);
  EXPECT_GE(s.compared, 30);
  EXPECT_EQ(s.mismatched, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A state saved in one run is loaded at the start of the next: the first
// run saves slot 3 while the movie plays; the program started again with
// PSX_LOAD_SLOT=3 loads it at its first safe point and the demo carries on
// from there to its end card.
bool s_save_slot_test = false;
void save_slot_play() {
  if (s_save_slot_test && host_frame_count() == 300) savestate_submit_slot(3, 1);
}

TEST(ProgramLoadSlot, AStateSavedInOneRunIsLoadedAtTheStartOfTheNext) {
  if (!demoprog::demo_built() || !fs::exists(std::string(TAVRUN_BINARY_DIR) + "/tavrun"))
    GTEST_SKIP() << "the program or the demo disc is not built";
  std::string tmpl = (fs::temp_directory_path() / "tav_load_slot_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  s_save_slot_test = true;
  mod_register_frame_hook(save_slot_play);
  const demoprog::Run first = demoprog::run(root, "", 320, true);
  s_save_slot_test = false;
  ASSERT_EQ(first.rc, 0) << first.err;
  ASSERT_NE(first.err.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << first.err;
  ASSERT_TRUE(fs::exists(root / "cards" / "saves" / "openbios" / "state_80010000_disc1_slot03.pst"));
  EXPECT_EQ(first.err.find("demo: movie done"), std::string::npos);  // the movie was still playing

  setenv("PSX_LOAD_SLOT", "3", 1);
  setenv("PSX_EXIT_AFTER_FRAMES", "240", 1);
  PlatSpawnOptions options;
  const std::string cwd = root.string();
  options.working_dir = cwd.c_str();
  PlatProcessResult r;
  std::string error;
  const int ran = plat_process_run({std::string(TAVRUN_BINARY_DIR) + "/tavrun", "--headless", "--disc",
                                    std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue", "--memcard-dir",
                                    (root / "cards").string()},
                                   &options, 280000, &r, &error);
  unsetenv("PSX_LOAD_SLOT");
  unsetenv("PSX_EXIT_AFTER_FRAMES");
  ASSERT_TRUE(ran) << error;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("tavrun: PSX_LOAD_SLOT=3 staged; the slot loads at the first safe point"), std::string::npos)
      << r.out;
  const size_t loaded = r.err.find("savestate: LOADED slot 3 -> resuming pc=0x");
  ASSERT_NE(loaded, std::string::npos) << r.err;
  // The game's own start-up did not run again after the load; its movie
  // went on to the end and the end card came up with every feature working.
  EXPECT_EQ(r.err.find("demo: start", loaded), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("demo: movie done 30 frames", loaded), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("demo: end card ok=FF", loaded), std::string::npos) << r.err;
  std::error_code ec;
  fs::remove_all(root, ec);
}

// The demo's set of two discs under OpenGL, driven by XTest keys: F5 saves
// the quick slot while disc 1 is in; the in-game menu (F10, Disc, disc 2,
// Insert disc and resume) puts disc 2 in; Shift+F5 then finds the quick
// slot on disc 1 (none was saved on disc 2), mounts disc 1 for it and
// loads it: the machine runs the frames it ran after the save, on disc 1.
UsClock s_cross_clock;

struct CrossDisc : Outcomes {
  XKeys* keys = nullptr;
  XTypist typist;
  uint64_t menu_at = 0, load_key_at = 0;
  int mounted_before_load = -1, mounted_after_load = -1, scope_after_load = -1;
  int slot_disc_before_load = -1;
  Hashes after_save, after_load;
} s_cross;

constexpr uint64_t kCrossSaveFrame = 520, kCrossSettle = 160;

void cross_play() {
  CrossDisc& s = s_cross;
  const uint64_t f = host_frame_count();
  s.note(f);
  if (f == 5) s.keys->focus(x11_window());
  if (f == kCrossSaveFrame) x_press(s.keys, "F5");
  if (s.saved_at && f == s.saved_at + kAfter) s.after_save = hashes();
  if (s.saved_at && f == s.saved_at + kAfter + 2) {
    s.menu_at = f;
    x_press(s.keys, "F10");
  }
  // The drive's lid cycle (two seconds) is over well before the load key.
  if (s.menu_at && f == s.menu_at + kCrossSettle) {
    s.load_key_at = f;
    s.mounted_before_load = psx_disc_tray_mounted_disc();
    s.slot_disc_before_load = savestate_slot_disc(12);
    s.keys->key("Shift_L", true);
    s.keys->key("F5", true);
  }
  if (s.load_key_at && f == s.load_key_at + 2) {
    s.keys->key("F5", false);
    s.keys->key("Shift_L", false);
  }
  if (s.loaded_at && f == s.loaded_at + 1) {
    s.mounted_after_load = psx_disc_tray_mounted_disc();
    s.scope_after_load = savestate_disc_scope();
  }
  if (s.loaded_at && f == s.loaded_at + kAfter) s.after_load = hashes();
}

void cross_pass(int loop, uint64_t pass) {
  if (loop != 4) return;
  s_cross.typist.step(s_cross.keys);
  if (pass == 0) s_cross.typist.type({"Down", "Down", "Down", "Down", "Return", "Right", "Down", "Return"});
}

TEST(QuickState, AStateOfDiscOneLoadedWithDiscTwoInMountsDiscOne) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window w("tav_cross_disc_state");
  ASSERT_TRUE(w.ok()) << "no X server, keyboard or scratch folder";
  s_cross.keys = w.keys.get();
  const fs::path& root = w.root;
  PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_cross_clock};
  psx_host_clock_install(&clock);
  ASSERT_EQ(psx_menu_set_provider(nullptr), 1);
  mod_register_frame_hook(cross_play);
  pause_loop_set_observer(cross_pass);
  const demoprog::Run r = demoprog::run(root, "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n", 900);
  pause_loop_set_observer(nullptr);
  psx_host_clock_install(nullptr);
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << r.out << r.err;

  const CrossDisc& s = s_cross;
  ASSERT_EQ(s.save_ok, 1) << r.err;
  const fs::path dir = root / "cards" / "saves" / "openbios";
  EXPECT_TRUE(fs::exists(dir / "state_80010000_disc1_quick.pst"));
  EXPECT_FALSE(fs::exists(dir / "state_80010000_disc2_quick.pst"));
  EXPECT_NE(r.out.find("tavrun: in-game menu disc 2 -> 0"), std::string::npos) << r.out;
  EXPECT_EQ(s.mounted_before_load, 2);
  EXPECT_EQ(s.slot_disc_before_load, 1);  // the quick slot is found on disc 1
  ASSERT_EQ(s.load_ok, 1) << r.err;
  EXPECT_NE(r.err.find("savestate: slot 12 mounted disc 1 for its state"), std::string::npos) << r.err;
  EXPECT_EQ(s.mounted_after_load, 1);
  EXPECT_EQ(s.scope_after_load, 1);
  ASSERT_NE(s.after_load.ram, 0u) << "the run ended before " << kAfter << " frames after the load";
  EXPECT_EQ(s.after_load.ram, s.after_save.ram);
  EXPECT_EQ(s.after_load.vram, s.after_save.vram);
  EXPECT_EQ(s.after_load.spu_ram, s.after_save.spu_ram);
}

}  // namespace
