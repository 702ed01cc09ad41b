#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "../support/file_contents.h"
#include "../support/scratch_folder.h"

namespace {

// The child side: the write meets the file-size limit half-way.
void write_under_size_limit(const std::string& target, const std::string& data) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &lim);
  int step = -1;
  int r = plat_file_replace_atomic(target.c_str(), data.data(), data.size(), &step, nullptr);
  std::_Exit(r == 0 && step == PLAT_REPLACE_TEMP_FAILED ? 7 : 1);
}

class PlatFile : public ScratchFolder {
 protected:
  PlatFile() : ScratchFolder("tav_plat_file") {}
};

}  // namespace

TEST_F(PlatFile, CreatesAndReplacesWholeFiles) {
  std::string target = dir_ + "/settings.toml";
  int step = -1;
  ASSERT_EQ(plat_file_replace_atomic(target.c_str(), "first", 5, &step, nullptr), 1);
  EXPECT_EQ(step, PLAT_REPLACE_DONE);
  EXPECT_EQ(file_text(target), "first");
  chmod(target.c_str(), 0600);
  ASSERT_EQ(plat_file_replace_atomic(target.c_str(), "second!", 7, &step, nullptr), 1);
  EXPECT_EQ(file_text(target), "second!");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(plat_file_replace_atomic(target.c_str(), nullptr, 0, &step, nullptr), 1);
  EXPECT_EQ(file_text(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.toml"});
}

TEST_F(PlatFile, RefusesTargetsWithoutAName) {
  int step = -1;
  std::string err;
  EXPECT_EQ(plat_file_replace_atomic("", "x", 1, &step, &err), 0);
  EXPECT_EQ(step, PLAT_REPLACE_NO_NAME);
  EXPECT_EQ(plat_file_replace_atomic((dir_ + "/").c_str(), "x", 1, &step, &err), 0);
  EXPECT_EQ(step, PLAT_REPLACE_NO_NAME);
  EXPECT_EQ(plat_file_replace_atomic(nullptr, "x", 1, &step, &err), 0);
}

TEST_F(PlatFile, MissingFolderFailsAtTheTemporaryFile) {
  int step = -1;
  std::string err;
  std::string target = dir_ + "/missing/settings.toml";
  EXPECT_EQ(plat_file_replace_atomic(target.c_str(), "x", 1, &step, &err), 0);
  EXPECT_EQ(step, PLAT_REPLACE_TEMP_FAILED);
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(PlatFile, RenameFailureRemovesTheTemporaryFile) {
  // A folder in the way of the target: the rename cannot replace it.
  std::string target = dir_ + "/cards";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((target + "/inside").c_str(), 0755), 0);
  int step = -1;
  EXPECT_EQ(plat_file_replace_atomic(target.c_str(), "x", 1, &step, nullptr), 0);
  EXPECT_EQ(step, PLAT_REPLACE_RENAME_FAILED);
  EXPECT_EQ(entries(), std::vector<std::string>{"cards"});
  rmdir((target + "/inside").c_str());
  rmdir(target.c_str());
}

// A write that fails half-way (the file-size limit stops it) must leave the
// old contents and no temporary file. Run in a child so the limit stays
// there.
TEST_F(PlatFile, InterruptedWriteLeavesTheOldFileAndNoTemporary) {
  std::string target = dir_ + "/card1.mcd";
  std::string old(128 * 1024, 'o');
  ASSERT_EQ(plat_file_replace_atomic(target.c_str(), old.data(), old.size(), nullptr, nullptr), 1);
  std::string fresh(256 * 1024, 'n');
  EXPECT_EXIT(write_under_size_limit(target, fresh),
      testing::ExitedWithCode(7), "");
  EXPECT_EQ(file_text(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"card1.mcd"});
}

TEST(PlatExePath, NamesThisTestProgram) {
  std::string p;
  ASSERT_EQ(plat_exe_path(&p), 1);
  EXPECT_EQ(p.front(), '/');
  EXPECT_NE(p.find("platform_file_test"), std::string::npos);
}
