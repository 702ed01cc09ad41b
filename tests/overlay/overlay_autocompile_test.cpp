// The background compiler against children that misbehave: each failed run
// pauses the next (1 s, 2 s, 4 s on the injected clock), nothing it
// announced is committed, and the emulation thread never waits for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_loader.h"
#include "platform/time.h"

namespace {

uint64_t g_now = 1000000;
uint64_t test_clock() { return g_now; }

class Autocompile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tav_autocompile." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    cache_ = (dir_ / "cache").string();
    overlay_loader_reset();
    overlay_loader_init(cache_.c_str(), "TEST", 0);
    autocompile_reset();
    autocompile_set_clock(test_clock);
    autocompile_set_time_limit_ms(300);
  }
  void TearDown() override {
    autocompile_reset();
    overlay_loader_reset();
    std::filesystem::remove_all(dir_);
  }

  // A child program: a script run directly (its #! line names the
  // interpreter); the runtime itself never starts a shell.
  std::string script(const std::string& name, const std::string& body) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), 0700);
    return p;
  }

  // Starts a run of the command and polls it as the host frame does until
  // it is collected.
  void run_once(const std::string& cmd) {
    autocompile_set_cache_paths(cache_.c_str(), (dir_ / "captures.json").c_str());
    autocompile_configure(("\"" + cmd + "\"").c_str(), dir_.c_str());
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 3000 && autocompile_busy(); ++i) {
      autocompile_poll_main();
      plat_sleep_ns(5000000ull);
    }
    ASSERT_EQ(autocompile_busy(), 0);
  }

  std::filesystem::path dir_;
  std::string cache_;
};

TEST_F(Autocompile, FailedChildrenBackOffAndPublishNothing) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::string long_line(2000, 'x');
  const Case cases[] = {
      {"crash", "echo starting\nkill -SEGV $$\n"},
      {"hang", "echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0\nexec sleep 30\n"},
      {"garbage", "printf '\\001\\377\\376 PSX_SHARD_RESULT ok=1 failed=0 skipped=0 trailing junk!\\n" + long_line +
                      "\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0 x=\\n'\n"},
      {"failed units", "echo 'COMPILE ERROR: cc: error: bad'\necho 'SHARD FAIL [codegen] region 0x00100000'\n"
                       "echo PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n"},
      {"publishes outside the cache", "echo PSX_SHARD_PUBLISHED /etc/passwd\n"
                                      "echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"},
  };
  uint64_t pause = 1000;
  uint32_t expected_fails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_once(script(std::string(c.name).substr(0, 4) + ".sh", c.body));
    expected_fails++;
    uint32_t runs = 0, fails = 0, consecutive = 0;
    uint64_t retry = 0;
    autocompile_get_totals(&runs, &fails, &consecutive, &retry, nullptr, nullptr);
    EXPECT_EQ(fails, expected_fails);
    EXPECT_EQ(consecutive, expected_fails);
    EXPECT_EQ(retry, g_now + pause);
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    // Not before the pause is over.
    g_now += pause - 1;
    EXPECT_EQ(autocompile_request(), 0);
    g_now += 1;
    pause *= 2;
  }
  EXPECT_NE(autocompile_degraded_reason(), nullptr);

  // A clean run resets the pause.
  run_once(script("good.sh", "echo PSX_SHARD_RESULT ok=0 failed=0 skipped=1 units=1\n"));
  uint32_t consecutive = 1;
  uint64_t retry = 1;
  autocompile_get_totals(nullptr, nullptr, &consecutive, &retry, nullptr, nullptr);
  EXPECT_EQ(consecutive, 0u);
  EXPECT_EQ(retry, 0u);
}

TEST_F(Autocompile, ResultLineReadFromTheTailWhenItEndsUnterminated) {
  run_once(script("tail.sh", "printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\n"));
  char buf[2048];
  autocompile_status_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"shard_ok\":2"), std::string::npos) << buf;
  EXPECT_NE(std::string(buf).find("\"shard_result_seen\":1"), std::string::npos) << buf;
}

TEST_F(Autocompile, ShutdownEndsARunningChild) {
  autocompile_set_time_limit_ms(600000);
  autocompile_set_cache_paths(cache_.c_str(), nullptr);
  autocompile_configure(("\"" + script("slow.sh", "exec sleep 30\n") + "\"").c_str(), nullptr);
  ASSERT_EQ(autocompile_request(), 1);
  EXPECT_EQ(autocompile_busy(), 1);
  autocompile_poll_main();  // returns at once: the frame loop never waits
  autocompile_shutdown();
  EXPECT_EQ(autocompile_busy(), 0);
  char buf[2048];
  autocompile_status_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"runs_stopped_at_quit\":1"), std::string::npos) << buf;
}

// The report object of crash and exit reports names each failure class
// with its first line and the compiler error before it; the status object
// carries the output tail with its control bytes escaped, so neither can
// break the JSON they travel in; a report that does not fit is "{}".
TEST_F(Autocompile, ReportNamesFailureClassesAndTheTailIsEscaped) {
  run_once(script("units.sh", "printf 'COMPILE ERROR: cc: error: \"bad\"\\n'\n"
                              "echo 'SHARD FAIL [codegen] region 0x00100000'\n"
                              "printf 'bell\\007 tab\\t end\\n'\n"
                              "echo PSX_SHARD_RESULT ok=2 failed=1 skipped=3\n"));
  char buf[8192];
  ASSERT_GT(autocompile_report_json(buf, sizeof buf), 2);
  const std::string r(buf);
  EXPECT_NE(r.find("\"configured\":1,\"consistent\":1,\"state\":\"idle\",\"runs\":1,\"runs_failed\":1,"
                   "\"runs_with_result\":1,\"units_attempted\":3,\"units_compiled\":2,\"units_failed\":1,"
                   "\"units_skipped\":3,\"fail_lines\":1,"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("\"failure_classes\":[{\"class\":\"codegen\",\"count\":1,"
                   "\"first\":\"SHARD FAIL [codegen] region 0x00100000\",\"first_error\":\"cc: error: \\\"bad\\\"\"}]"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("bell\\u0007 tab\\t end\\n"), std::string::npos) << r;
  autocompile_status_json(buf, sizeof buf);
  const std::string st(buf);
  EXPECT_NE(st.find("\"output_tail\":\""), std::string::npos) << st;
  EXPECT_NE(st.find("bell\\u0007 tab\\t end\\n"), std::string::npos) << st;
  EXPECT_NE(st.find("\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,"), std::string::npos)
      << st;
  for (char c : st) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << st;
  char small[64];
  EXPECT_EQ(autocompile_report_json(small, sizeof small), 2);
  EXPECT_STREQ(small, "{}");
  EXPECT_EQ(autocompile_report_json(small, 2), 0);
}

// Paths the command names for the recompiler and the runtime headers are
// checked when it is configured: the first missing one is the degraded
// reason (the recompiler's, checked first), both are warned about.
TEST_F(Autocompile, MissingRecompilerAndIncludePathsAreReportedAtConfiguration) {
  const std::string prog = script("cc.sh", "exit 0\n");
  std::filesystem::create_directories(dir_ / "include");
  std::filesystem::create_directories(dir_ / "tools");
  std::ofstream(dir_ / "tools" / "rc") << "x";
  testing::internal::CaptureStdout();
  autocompile_configure(("\"" + prog + "\" --recompiler=tools/rc --runtime-include include").c_str(), dir_.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(autocompile_degraded_reason(), nullptr);
  EXPECT_EQ(out, "");
  autocompile_reset();
  testing::internal::CaptureStdout();
  autocompile_configure(("\"" + prog + "\" --recompiler=tools/nothere --runtime-include /no/such/include").c_str(),
                        dir_.c_str());
  out = testing::internal::GetCapturedStdout();
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  const std::string why = autocompile_degraded_reason();
  EXPECT_NE(why.find("--recompiler \"tools/nothere\" does not exist (resolved to \"" + (dir_ / "tools/nothere").string()),
            std::string::npos)
      << why;
  EXPECT_NE(out.find("overlay autocompile --recompiler \"tools/nothere\" does not exist"), std::string::npos) << out;
  EXPECT_NE(out.find("overlay autocompile --runtime-include \"/no/such/include\" does not exist"), std::string::npos)
      << out;
}

TEST(AutocompileCommand, SplitIntoWordsWithoutAShell) {
  std::vector<std::string> w;
  ASSERT_EQ(autocompile_split_command("\"/a b/tool\" --x \"c d\" e;rm -rf $HOME", &w), 1);
  EXPECT_EQ(w, (std::vector<std::string>{"/a b/tool", "--x", "c d", "e;rm", "-rf", "$HOME"}));
  EXPECT_EQ(autocompile_split_command("\"unterminated", &w), 0);
  EXPECT_EQ(autocompile_split_command("   ", &w), 0);
}

TEST(OverlayBackend, EnvironmentOverridesOnlyWithKnownWords) {
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_EQ(overlay_backend_resolve("tcc", 1), 3);
  EXPECT_EQ(overlay_backend_resolve("", 1), 1);
  EXPECT_EQ(overlay_backend_resolve("", 0), 3);
  setenv("PSX_OVERLAY_BACKEND", "auto", 1);
  EXPECT_EQ(overlay_backend_resolve("tcc", 1), 1);
  setenv("PSX_OVERLAY_BACKEND", "bogus", 1);
  EXPECT_EQ(overlay_backend_resolve("tcc", 1), 3);
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
  EXPECT_STREQ(overlay_backend_name(7), "auto");
}

}  // namespace
