// The rewind self-check on the demo disc through the program's own
// start-up: tavrun boots the demo headless, a window opens at frame 900,
// takes a state image, records 16 frames of digests, reloads the image and
// replays them three times. Save, load and continue must give the machine
// that never stopped (no drift under the interpreter), and two replays the
// same machine (PASS). With the fault switch the check must see the fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/env_switches.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";

bool interpreted() {
  return psx_env_flag(PSX_ENV_FORCE_INTERP, 0) != 0;
}

class SelfcheckDemo : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kDisc)) GTEST_SKIP() << "the program or the demo disc is not built";
    std::string tmpl = (fs::temp_directory_path() / "tav_selfcheck_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  PlatProcessResult run(bool fault) {
    const char* vars[][2] = {{"PSX_RB_SELFCHECK", "1"},       {"PSX_RB_SELFCHECK_SPAN", "16"},
                             {"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"},
                             {"PSX_EXIT_AFTER_FRAMES", "1100"}};
    for (auto& v : vars) setenv(v[0], v[1], 1);
    if (fault) setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    PlatSpawnOptions options;
    const std::string cwd = root_.string();
    options.working_dir = cwd.c_str();
    PlatProcessResult r;
    std::string error;
    const int ran = plat_process_run({kProgram, "--headless", "--disc", kDisc, "--memcard-dir",
                                      (root_ / "cards").string()},
                                     &options, 280000, &r, &error);
    for (auto& v : vars) unsetenv(v[0]);
    unsetenv("PSX_RB_SELFCHECK_FAULT");
    EXPECT_TRUE(ran) << error;
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  fs::path root_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SelfcheckDemo, ALoadedStateReplaysTheSameMachineFrameByFrame) {
  const PlatProcessResult r = run(false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck enabled interval=120 span=16 fault=0 prime=0 ")) << r.err;
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck win#1 snap boundary=900 ")) << r.err;
  // Replays 2 and 3 begin from the same machine as replay 1 and match it
  // frame by frame.
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck win#1 replay#2 begin pc=")) << r.err;
  EXPECT_TRUE(has(r.err, "post_load MATCH parts=-")) << r.err;
  EXPECT_FALSE(has(r.err, "post_load MISMATCH")) << r.err;
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) mismatched=0/16; "))
      << r.err;
  EXPECT_FALSE(has(r.err, " FAIL warm-resim")) << r.err;
  EXPECT_FALSE(has(r.err, " DIVERGE ")) << r.err;
  EXPECT_FALSE(has(r.err, " aborted (")) << r.err;
  // Replay 1 against the recording is the machine that never stopped, in
  // both modes: translated, the rest of the interrupted function resumes in
  // the interpreter, which times compiled text as its compiled code.
  EXPECT_TRUE(has(r.err, "; restore-drift 0/16 (pass=1 fail=0)")) << r.err;
  // The demo's programme carried on through the reloads.
  EXPECT_TRUE(has(r.err, "demo: end card ok=FF")) << r.err;
}

TEST_F(SelfcheckDemo, AnInjectedFaultIsSeenAtItsFrame) {
  if (interpreted()) GTEST_SKIP() << "the fault path does not depend on the execution mode";
  const PlatProcessResult r = run(true);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck win#1 fault injected idx=8\n")) << r.err;
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck win#1 COLD idx=8 parts=ram raw_pc=")) << r.err;
  // The warm comparison (replay 3 against replay 2) is not affected.
  EXPECT_TRUE(has(r.err, "tavrun: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) mismatched=1/16; "))
      << r.err;
}

}  // namespace
