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

struct Script {
  XKeys* keys = nullptr;
  uint32_t generation = 0;
  uint64_t saved_at = 0, loaded_at = 0, load_key_at = 0;
  int save_ok = -1, load_ok = -1;
  Hashes after_save, after_load, at_load_key;
} s_script;

using demoprog::x11_window;

// Every host frame, on the emulation thread. A finished save or load shows
// as a new generation of the request status at the next frame.
void play() {
  Script& s = s_script;
  const uint64_t f = host_frame_count();
  SaveStateStatus st;
  savestate_get_status(&st);
  if (st.generation != s.generation) {
    s.generation = st.generation;
    if (!st.last_load) s.saved_at = f, s.save_ok = st.last_ok;
    else s.loaded_at = f, s.load_ok = st.last_ok;
  }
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
  EXPECT_TRUE(fs::exists(root / "cards" / "saves" / "openbios" / "state_80010000_quick.pst"));
  EXPECT_TRUE(fs::exists(root / "cards" / "saves" / "openbios" / "state_80010000_quick.thumb"));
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
  ASSERT_TRUE(fs::exists(root / "cards" / "saves" / "openbios" / "state_80010000_slot03.pst"));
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

}  // namespace
