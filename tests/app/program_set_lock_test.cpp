#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/program_set_lock.h"

namespace {

std::string make_dir() {
  char tmpl[] = "/tmp/tav_lock_XXXXXX";
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

struct Contender {
  pid_t pid;
  int result_fd;  // the child's result byte arrives here
  int release_fd; // closing it lets the child end
};

// A separate process that takes the lock, reports its result and holds
// whatever it got until released.
Contender start_contender(const std::string& folder) {
  int result[2], release[2];
  if (pipe(result) != 0 || pipe(release) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    // Keep only this child's own pipe ends: an inherited copy of another
    // contender's release pipe would keep that one from ever ending.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != result[1] && fd != release[0]) close(fd);
    signed char r = static_cast<signed char>(psx_program_set_lock_acquire(folder.c_str()));
    if (write(result[1], &r, 1) != 1) std::_Exit(2);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    std::_Exit(0);
  }
  close(result[1]);
  close(release[0]);
  return {pid, result[0], release[1]};
}

int contender_result(const Contender& c) {
  signed char r = 99;
  if (read(c.result_fd, &r, 1) != 1) return 99;
  return r;
}

void end_contender(const Contender& c) {
  close(c.release_fd);
  close(c.result_fd);
  int st = 0;
  waitpid(c.pid, &st, 0);
}

}  // namespace

TEST(ProgramSetLock, TwoProcessesRaceAndExactlyOneWins) {
  std::string dir = make_dir();
  ASSERT_FALSE(dir.empty());
  for (int round = 0; round < 10; ++round) {
    Contender a = start_contender(dir);
    Contender b = start_contender(dir);
    int ra = contender_result(a), rb = contender_result(b);
    EXPECT_EQ(ra + rb, 1) << "round " << round << ": " << ra << " and " << rb;
    EXPECT_TRUE((ra == 1 && rb == 0) || (ra == 0 && rb == 1));
    end_contender(a);
    end_contender(b);
  }
  unlink((dir + "/.program-set.lock").c_str());
  rmdir(dir.c_str());
}

TEST(ProgramSetLock, SecondProcessWaitsForTheFirstToEnd) {
  std::string dir = make_dir();
  Contender first = start_contender(dir + "/");  // a folder ending in a separator
  ASSERT_EQ(contender_result(first), 1);
  EXPECT_EQ(access((dir + "/.program-set.lock").c_str(), F_OK), 0);
  Contender second = start_contender(dir);
  EXPECT_EQ(contender_result(second), 0);
  end_contender(second);
  end_contender(first);
  Contender third = start_contender(dir);
  EXPECT_EQ(contender_result(third), 1);
  end_contender(third);
  unlink((dir + "/.program-set.lock").c_str());
  rmdir(dir.c_str());
}

// The lock taking of one process, from its first call, checked line by
// line; each mismatch is written to stderr. Returns the mismatch count.
int lock_once_per_process(const std::string& dir) {
  int bad = 0;
  auto expect = [&](const char* what, int got, int want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: %d, expected %d\n", what, got, want);
    ++bad;
  };
  expect("no folder", psx_program_set_lock_acquire(nullptr), -1);
  expect("an empty folder", psx_program_set_lock_acquire(""), -1);
  expect("a folder path too long", psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);
  expect("a missing folder", psx_program_set_lock_acquire("/nonexistent/saves"), -1);
  expect("the folder", psx_program_set_lock_acquire(dir.c_str()), 1);
  // Held: a second call answers at once, whatever folder it names.
  expect("a missing folder once held", psx_program_set_lock_acquire("/nonexistent/saves"), 1);
  // Another program (util-linux flock, exit 42 when the lock is busy) finds
  // the file locked. A forked contender would not do here: it inherits this
  // process's lock.
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/flock", "flock", "-n", "-E", "42", (dir + "/.program-set.lock").c_str(), "/bin/true",
          static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int st = 0;
  expect("waitpid", waitpid(pid, &st, 0), pid);
  expect("flock's exit", WIFEXITED(st) ? WEXITSTATUS(st) : -1, 42);
  return bad;
}

// A held lock stays held for the rest of the process, and the contenders
// of the cases above are forked from this one: the lock is taken in a
// process of its own, so no other case starts with it held.
TEST(ProgramSetLock, RefusesBadFoldersAndHoldsOncePerProcess) {
  std::string dir = make_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EXIT(std::_Exit(lock_once_per_process(dir)), testing::ExitedWithCode(0), "");
  unlink((dir + "/.program-set.lock").c_str());
  rmdir(dir.c_str());
}
