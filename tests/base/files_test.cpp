// The atomic whole-file write.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "../support/file_contents.h"
#include "../support/scratch_folder.h"

namespace {

class TempDir : public ScratchFolder {
 protected:
  TempDir() : ScratchFolder("tav_host") {}
};

}  // namespace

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
  chmod(locked.c_str(), 0444);
  EXPECT_FALSE(psx::atomic_write_file(locked, "new\n", 4, &err));
  EXPECT_EQ(err, "atomic replace failed");
  EXPECT_EQ(file_text(locked), "old\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"bios.cfg"});
  EXPECT_FALSE(psx::atomic_write_file(locked, "new\n", 4, nullptr));
}

namespace {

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
  std::string fresh(128 * 1024, 'n');
  EXPECT_EXIT(write_under_size_limit(target, fresh), testing::ExitedWithCode(9), "");
  EXPECT_EQ(file_text(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"card1.mcd"});
}
