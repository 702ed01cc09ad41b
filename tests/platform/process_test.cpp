/*
 * Starts small real programs and checks what the process calls report: captured output, exit
 * codes, ending signals and time limits. Most tests use the single run call, which fills a result;
 * those that must look at a child while it runs or after it ends spawn it, wait on it and release
 * it themselves. Release is also what ends the child's process group, so the last checks poll the
 * pids until they are gone.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/time.h"

namespace {

// True when the process is gone or only a zombie waiting for its reaper.
bool process_dead(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the pid can be signalled.
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the program name in brackets, and that name may itself hold a ')', so
  // the last one counts: in "12 (sh) Z" it is at 6 and the state at 8.
  size_t close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// Polls every 10 ms, so 5000 means 500 tries and one last look after the final sleep.
bool dies_within(pid_t pid, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (process_dead(pid)) return true;
    usleep(10000);
  }
  return process_dead(pid);
}

}  // namespace

TEST(PlatProcess, ReadsStandardOutputAndErrorThroughPipes) {
  PlatProcessResult r;
  std::string err;
  // The program reached by argv, with arguments that a shell would mangle.
  ASSERT_EQ(plat_process_run({"/bin/echo", "a b", "$HOME;", "*"}, nullptr, 10000, &r, &err), 1) << err;
  EXPECT_EQ(r.timed_out, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "a b $HOME; *\n");

  ASSERT_EQ(plat_process_run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, nullptr, 10000, &r, &err), 1);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  PlatSpawnOptions merged;
  merged.merge_stderr = 1;
  ASSERT_EQ(plat_process_run({"/bin/sh", "-c", "echo out; echo err >&2"}, &merged, 10000, &r, &err), 1);
  EXPECT_EQ(r.out, "out\nerr\n");
  EXPECT_EQ(r.err, "");
}

TEST(PlatProcess, LargeOutputDoesNotStallTheChild) {
  PlatProcessResult r;
  // A million bytes is more than a Linux pipe holds by default, so the output must be drained
  // while the child runs, or head would block until the limit.
  ASSERT_EQ(plat_process_run({"/usr/bin/head", "-c", "1000000", "/dev/zero"}, nullptr, 20000, &r, nullptr), 1);
  EXPECT_EQ(r.timed_out, 0);
  EXPECT_EQ(r.out.size(), 1000000u);
}

TEST(PlatProcess, SearchPathAndWorkingFolder) {
  PlatSpawnOptions o;
  o.search_path = 1;
  o.working_dir = "/";
  PlatProcessResult r;
  ASSERT_EQ(plat_process_run({"pwd"}, &o, 10000, &r, nullptr), 1);
  EXPECT_EQ(r.out, "/\n");
}

TEST(PlatProcess, MissingProgramFailsToStart) {
  std::string err;
  EXPECT_EQ(plat_process_spawn({"/nonexistent/tool"}, nullptr, &err), nullptr);
  EXPECT_NE(err.find("/nonexistent/tool"), std::string::npos);
  EXPECT_EQ(plat_process_spawn({}, nullptr, &err), nullptr);
}

TEST(PlatProcess, ASignalEndingTheChildIsReportedAsNegative) {
  // $$ is the shell's own pid, so the shell ends by SIGTERM instead of exiting; the minus sign
  // keeps that apart from ordinary exit codes.
  PlatProcess* p = plat_process_spawn({"/bin/sh", "-c", "kill -TERM $$"}, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  int code = 0;
  EXPECT_EQ(plat_process_wait(p, 10000, &code), 1);
  EXPECT_EQ(code, -SIGTERM);
  plat_process_release(p);
}

TEST(PlatProcess, HungChildAndItsGrandchildAreKilledAtTheTimeLimit) {
  // The grandchild keeps the pipe open and would outlive its parent.
  PlatProcess* p =
      plat_process_spawn({"/bin/sh", "-c", "sleep 60 & echo $!; sleep 60"}, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  pid_t child = plat_process_pid(p);
  // Wait until the grandchild's pid has been printed.
  uint64_t start = plat_mono_ms();
  while (plat_process_stdout(p).find('\n') == std::string::npos && plat_mono_ms() - start < 10000)
    ASSERT_EQ(plat_process_wait(p, 20, nullptr), 0);
  pid_t grandchild = static_cast<pid_t>(std::stol(plat_process_stdout(p)));
  ASSERT_GT(grandchild, 0);

  start = plat_mono_ms();
  EXPECT_EQ(plat_process_wait(p, 200, nullptr), 0);  // still running at its limit
  EXPECT_GE(plat_mono_ms() - start, 200u);
  // The child leads its own group, which is how one kill can reach the grandchild too.
  EXPECT_EQ(getpgid(grandchild), child);
  plat_process_release(p);
  EXPECT_TRUE(dies_within(child, 5000));
  EXPECT_TRUE(dies_within(grandchild, 5000));
}

TEST(PlatProcess, RunKillsAtTheLimitAndSaysSo) {
  PlatProcessResult r;
  uint64_t start = plat_mono_ms();
  // Reaching the limit still returns 1, because the program did start; timed_out tells the
  // difference, and output from before the kill is kept.
  ASSERT_EQ(plat_process_run({"/bin/sh", "-c", "echo started; sleep 30"}, nullptr, 300, &r, nullptr), 1);
  EXPECT_EQ(r.timed_out, 1);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(plat_mono_ms() - start, 10000u);
}

TEST(PlatProcess, ReleasingAFinishedChildStillEndsItsGroup) {
  PlatProcess* p = plat_process_spawn({"/bin/sh", "-c", "sleep 60 & echo $!"}, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  int code = -1;
  // The background sleep still holds the pipe open, so the wait must end with the child's exit and
  // not with the end of its output.
  ASSERT_EQ(plat_process_wait(p, 10000, &code), 1);
  EXPECT_EQ(code, 0);
  pid_t grandchild = static_cast<pid_t>(std::stol(plat_process_stdout(p)));
  EXPECT_FALSE(process_dead(grandchild));
  plat_process_release(p);
  EXPECT_TRUE(dies_within(grandchild, 5000));
}

TEST(PlatProcess, AFailedExecReturnsWithTheReason) {
  std::string err;
  // A successful exec would replace the test program itself, so just the failing calls can be
  // checked here.
  EXPECT_EQ(plat_process_exec("/nonexistent/tavrun", {"tavrun"}, &err), 0);
  EXPECT_NE(err.find("/nonexistent/tavrun"), std::string::npos) << err;
  EXPECT_EQ(plat_process_exec("/bin/true", {}, &err), 0);  // no argument vector: nothing is started
}
