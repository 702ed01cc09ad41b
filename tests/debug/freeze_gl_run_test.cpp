// The freeze watchdog on the program as a player runs it: the demo in an
// OpenGL window on a private X server (Mesa's software rasteriser), paced
// to the console's frame rate, through the movie and seconds of its end
// card. Its frames keep coming, so the watchdog writes no freeze dump: not
// while llvmpipe presents slowly (the host's frame, not the guest), and not
// while the guest waits for each vertical blank on the same spot between
// frames it draws (the end card redraws every frame).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/xvfb.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";

// The demo's end card begins at its frame 420 (some 60 host frames after
// start-up); 300 frames more are five seconds of it, more than the 40
// heartbeats a spin needs.
constexpr int kFrames = 780;

TEST(FreezeGlRun, AnOpenGLRunOfTheDemoWritesNoFreezeDump) {
  if (!fs::exists(kProgram) || !fs::exists(kDisc)) GTEST_SKIP() << "the program or the demo disc is not built";
  Xvfb x;
  ASSERT_TRUE(x.ok()) << "no private X server";
  std::string tmpl = (fs::temp_directory_path() / "tav_freeze_gl_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;

  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(kFrames).c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("PSX_DEBUG_SERVER");
  unsetenv("PSX_FREEZE_WATCHDOG");
  PlatSpawnOptions o;
  const std::string cwd = dir.string();
  o.working_dir = cwd.c_str();
  std::string error;
  PlatProcess* p = plat_process_spawn({kProgram, "--renderer", "opengl", "--disc", kDisc, "--memcard-dir",
                                       (dir / "cards").string()},
                                      &o, &error);
  unsetenv("PSX_EXIT_AFTER_FRAMES");
  unsetenv("DISPLAY");
  ASSERT_NE(p, nullptr) << error;
  int code = -999;
  const bool ended = plat_process_wait(p, 600000, &code) == 1;
  const std::string out = plat_process_stdout(p), err = plat_process_stderr(p);
  plat_process_release(p);
  ASSERT_TRUE(ended) << err;
  EXPECT_EQ(code, 0) << err;
  // It was the OpenGL renderer, and the run went through the movie to the
  // frame limit.
  EXPECT_NE(out.find("tavrun: OpenGL renderer active"), std::string::npos) << out;
  EXPECT_NE(err.find("tty: demo: movie done 30 frames"), std::string::npos) << err;
  EXPECT_NE(err.find("tty: demo: end card ok="), std::string::npos) << err;

  // The watchdog ran all along and found nothing to dump.
  std::ifstream in(dir / "psx_freeze_heartbeat.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json hb = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(hb.is_discarded()) << text.substr(0, 200);
  EXPECT_GE(hb.value("frame_count", 0), kFrames - 1);
  EXPECT_EQ(hb.value("automatic_freeze_dumps", -1), 0);
  EXPECT_EQ(hb.value("failed_freeze_dumps", -1), 0);
  EXPECT_EQ(hb.value("suppressed_freeze_events", -1), 0);
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind("psx_freeze_dump_", 0), 0u) << e.path();
  EXPECT_EQ(err.find("freeze dump"), std::string::npos) << err;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
