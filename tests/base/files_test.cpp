// The atomic whole-file write and the bounded read of a file's head.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "../support/file_contents.h"
#include "../support/scratch_folder.h"

namespace {

// Checks two file helpers on real files in a scratch folder. Head reads are compared with known
// bytes below, at and above the bound, then through a pipe and on a missing path. Atomic writes
// are judged by the target's contents and by the folder listing, so a leftover temporary file
// fails the test as surely as a damaged target.
class TempDir : public ScratchFolder {
 protected:
  TempDir() : ScratchFolder("tav_host") {}
};

}  // namespace

TEST_F(TempDir, HeadReadsStopAtTheBoundAndSayWhetherMoreFollows) {
  // The bound is inclusive: 16 bytes against 16 is a complete read, 17 against 16 returns 16 and
  // reports more. A bound of 0 reads nothing yet still tells that 5 bytes follow.
  const struct {
    size_t file, bound, got;
    bool more;
  } cases[] = {
      {0, 16, 0, false},  {5, 16, 5, false},         {16, 16, 16, false},
      {17, 16, 16, true}, {100000, 16, 16, true},    {100000, 99999, 99999, true},
      {100000, 100000, 100000, false},               {5, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + " bytes, bound " + std::to_string(c.bound));
    std::vector<uint8_t> bytes(c.file);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::string path = dir_ + "/f";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    std::vector<uint8_t> out = {9, 9};
    // Starting from the opposite answer, and from two stale bytes in the output, proves that the
    // call sets the flag and replaces the old contents.
    bool more = !c.more;
    ASSERT_EQ(psx::read_file_head(path, c.bound, &out, &more, nullptr), 0);
    EXPECT_EQ(more, c.more);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.got)));
  }
  // The buffer follows the file: 5 bytes read against a bound of 1 GiB
  // take no more than a few bytes.
  std::vector<uint8_t> out;
  ASSERT_EQ(psx::read_file_head(dir_ + "/f", size_t(1) << 30, &out, nullptr, nullptr), 0);
  EXPECT_EQ(out.size(), 5u);
  EXPECT_LT(out.capacity(), 4096u);
  // A pipe has no size to go by: its 200,000 bytes are read as they come,
  // up to the bound.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string fifo = "/proc/self/fd/" + std::to_string(fds[0]);
  std::vector<uint8_t> sent(200000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 13);
  // The writer is a separate process because 200,000 bytes exceed a pipe's default capacity on
  // Linux; writing them all before reading would block forever.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    size_t at = 0;
    while (at < sent.size()) {
      const ssize_t n = write(fds[1], sent.data() + at, sent.size() - at);
      if (n <= 0) _exit(1);
      at += size_t(n);
    }
    _exit(0);
  }
  // The parent's copy of the write end must go first, or the reader would never see end of file
  // once the child exits.
  close(fds[1]);
  bool more = true;
  ASSERT_EQ(psx::read_file_head(fifo, 300000, &out, &more, nullptr), 0);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(out, sent);
  // Missing: the errno, flagged as failing at the open.
  bool at_open = false;
  EXPECT_EQ(psx::read_file_head(dir_ + "/none", 16, &out, nullptr, &at_open), ENOENT);
  EXPECT_TRUE(at_open);
}

TEST_F(TempDir, AtomicWriteReplacesTheWholeFile) {
  std::string target = dir_ + "/settings.toml";
  std::string err = "untouched";
  ASSERT_TRUE(psx::atomic_write_file(target, "one", 3, &err));
  EXPECT_EQ(err, "untouched");
  ASSERT_TRUE(psx::atomic_write_file(target, "two two", 7, nullptr));
  EXPECT_EQ(file_text(target), "two two");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.toml"});
}

TEST_F(TempDir, AtomicWriteFailuresLeaveNothingBehind) {
  std::string err;
  EXPECT_FALSE(psx::atomic_write_file("", "x", 1, &err));
  EXPECT_EQ(err, "destination has no filename");
  EXPECT_FALSE(psx::atomic_write_file(dir_ + "/", "x", 1, &err));
  EXPECT_EQ(err, "destination has no filename");

  EXPECT_FALSE(psx::atomic_write_file(dir_ + "/no/such/settings.toml", "x", 1, &err));
  EXPECT_EQ(err, "temporary write failed");
  EXPECT_TRUE(entries().empty());

  std::string locked = dir_ + "/bios.cfg";
  std::ofstream(locked) << "old\n";
  // A rename needs write permission on the folder, not on the file it replaces, so the mode alone
  // would not make a plain rename fail.
  chmod(locked.c_str(), 0444);
  EXPECT_FALSE(psx::atomic_write_file(locked, "new\n", 4, &err));
  EXPECT_EQ(err, "atomic replace failed");
  EXPECT_EQ(file_text(locked), "old\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"bios.cfg"});
  EXPECT_FALSE(psx::atomic_write_file(locked, "new\n", 4, nullptr));
}

namespace {

// Runs in the death test's child and reports through its exit code: 9 for the expected write
// failure, 1 for anything else. Ignoring SIGXFSZ turns crossing the 16 KiB limit into a write
// error instead of a fatal signal.
void write_under_size_limit(const std::string& target, const std::string& data) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = 16 * 1024;
  setrlimit(RLIMIT_FSIZE, &lim);
  std::string err;
  bool ok = psx::atomic_write_file(target, data.data(), data.size(), &err);
  std::_Exit(!ok && err == "temporary write failed" ? 9 : 1);
}

}  // namespace

TEST_F(TempDir, AtomicWriteInterruptedBeforeTheRenameKeepsTheOldFile) {
  std::string target = dir_ + "/card1.mcd";
  std::string old(8 * 1024, 'o');
  ASSERT_TRUE(psx::atomic_write_file(target, old.data(), old.size(), nullptr));
  // The 8 KiB old file is written without the limit; these 128 KiB cannot fit under 16 KiB, so the
  // write stops partway. The limit dies with the child process.
  std::string fresh(128 * 1024, 'n');
  EXPECT_EXIT(write_under_size_limit(target, fresh), testing::ExitedWithCode(9), "");
  EXPECT_EQ(file_text(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"card1.mcd"});
}
