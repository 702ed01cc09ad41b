#include <gtest/gtest.h>

#include <filesystem>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

// A file written with a fixed mode has exactly those bits, whatever the
// umask and whatever mode the file it replaces had; it never shows other
// bits (the inotify events of the folder hold no change of its attributes
// after it appeared).
TEST_F(PlatFile, AFixedModeIsTheNewFilesFromTheStart) {
  const std::string target = dir_ + "/run.sh";
  std::ofstream(target) << "old";
  chmod(target.c_str(), 0644);
  struct Case {
    mode_t umask;
    unsigned mode;
  };
  for (const Case c : {Case{0, 0700}, Case{077, 0755}, Case{022, 0600}}) {
    SCOPED_TRACE(c.mode);
    const mode_t old = umask(c.umask);
    const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(ino, 0);
    ASSERT_GE(inotify_add_watch(ino, dir_.c_str(), IN_ATTRIB | IN_MOVED_TO | IN_CREATE), 0);
    int step = -1;
    const int r = plat_file_replace_atomic_mode(target.c_str(), "#!/bin/sh\n", 10, c.mode, &step, nullptr);
    umask(old);
    ASSERT_EQ(r, 1);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(file_text(target), "#!/bin/sh\n");
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(ino, buf, sizeof buf);
    close(ino);
    ASSERT_GT(n, 0);
    bool appeared = false;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->len == 0 || std::string(e->name) != "run.sh") continue;
      if (e->mask & IN_MOVED_TO) appeared = true;
      EXPECT_FALSE(e->mask & IN_ATTRIB) << "the published file's mode was changed";
    }
    EXPECT_TRUE(appeared);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"run.sh"});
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

TEST(PlatPathBelow, OnlyNamesBelowTheFolder) {
  struct Case {
    const char* path;
    int below;
  } cases[] = {
      {"a.png", 1}, {"sub/a.png", 1}, {"sub//a.png", 1}, {"..a.png", 1}, {"", 0},      {"/tmp/a.png", 0},
      {"../a.png", 0}, {"sub/../a.png", 0}, {"./a.png", 0}, {"sub/", 0},    {"..", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plat_path_stays_below(c.path), c.below) << c.path;
  EXPECT_EQ(plat_path_stays_below(nullptr), 0);
}

namespace {
int write_text(FILE* f, void* text) { return std::fputs(static_cast<const char*>(text), f) >= 0; }
int write_then_fail(FILE* f, void*) {
  std::fputs("partial", f);
  return 0;
}
}  // namespace

TEST_F(PlatFile, AWriteBelowAFolderLeavesNothingWhenItFailsAndWritesNoFifo) {
  const std::string folder = dir_ + "/shots";
  char text[] = "picture";
  ASSERT_EQ(plat_file_write_below(folder.c_str(), "a.bin", write_text, text), 1);  // the folder is made
  EXPECT_EQ(file_text(folder + "/a.bin"), "picture");
  EXPECT_EQ(plat_file_write_below(folder.c_str(), "b.bin", write_then_fail, nullptr), 0);
  struct stat st;
  EXPECT_NE(stat((folder + "/b.bin").c_str(), &st), 0);
  // A failed rewrite leaves the old file whole, a good one replaces it, and
  // no temporary file stays behind.
  EXPECT_EQ(plat_file_write_below(folder.c_str(), "a.bin", write_then_fail, nullptr), 0);
  EXPECT_EQ(file_text(folder + "/a.bin"), "picture");
  char other[] = "other";
  ASSERT_EQ(plat_file_write_below(folder.c_str(), "a.bin", write_text, other), 1);
  EXPECT_EQ(file_text(folder + "/a.bin"), "other");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries += e.path().filename() == "a.bin" ? 0 : 1;
  EXPECT_EQ(entries, 0u);
  // A link planted at the name is not followed (nor replaced).
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (folder + "/link").c_str()), 0);
  EXPECT_EQ(plat_file_write_below(folder.c_str(), "link", write_text, text), 0);
  EXPECT_NE(stat((dir_ + "/elsewhere").c_str(), &st), 0);
  unlink((folder + "/link").c_str());
  // A FIFO planted at the name neither blocks the open nor is written.
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0644), 0);
  EXPECT_EQ(plat_file_write_below(folder.c_str(), "pipe", write_text, text), 0);
  unlink((folder + "/pipe").c_str());
  unlink((folder + "/a.bin").c_str());
  rmdir(folder.c_str());
}

TEST_F(PlatFile, AnInPlaceWriteBelowAFolderFollowsNoLink) {
  const std::string folder = dir_ + "/staging";
  ASSERT_EQ(plat_make_dir_below(dir_.c_str(), "staging/sub"), 1);
  ASSERT_EQ(plat_file_create_below(folder.c_str(), "sub/a.bin", "first", 5), 1);
  ASSERT_EQ(plat_file_create_below(folder.c_str(), "sub/a.bin", "two", 3), 1);  // replaced whole
  EXPECT_EQ(file_text(folder + "/sub/a.bin"), "two");
  EXPECT_EQ(plat_file_create_below(folder.c_str(), "none/a.bin", "x", 1), 0);  // folders are not made
  // Neither a linked folder on the way nor a link at the name is followed.
  ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (folder + "/via").c_str()), 0);
  EXPECT_EQ(plat_file_create_below(folder.c_str(), "via/a.bin", "x", 1), 0);
  ASSERT_EQ(symlink((dir_ + "/elsewhere/b.bin").c_str(), (folder + "/b.bin").c_str()), 0);
  EXPECT_EQ(plat_file_create_below(folder.c_str(), "b.bin", "x", 1), 0);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/elsewhere/a.bin").c_str(), &st), 0);
  EXPECT_NE(stat((dir_ + "/elsewhere/b.bin").c_str(), &st), 0);
  EXPECT_EQ(plat_file_create_below(folder.c_str(), "../x.bin", "x", 1), 0);
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0644), 0);
  EXPECT_EQ(plat_file_create_below(folder.c_str(), "pipe", "x", 1), 0);
  for (const char* p : {"/staging/pipe", "/staging/b.bin", "/staging/via", "/staging/sub/a.bin"})
    unlink((dir_ + p).c_str());
  for (const char* p : {"/staging/sub", "/staging", "/elsewhere"}) rmdir((dir_ + p).c_str());
}

namespace {

bool is_link(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A pid of a process that has ended (a child, waited for).
pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) std::_Exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

// A target that is a symbolic link is written through: the file at the end
// of the chain gets the bytes and the link itself stays a link. The
// temporary file lives in the target's folder (the rename could not cross
// into another file system otherwise), and nothing is left beside the link.
TEST_F(PlatFile, ALinkIsWrittenThrough) {
  const std::string real = dir_ + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  std::ofstream(real + "/card.mcd") << "old";
  ASSERT_EQ(symlink((real + "/card.mcd").c_str(), (dir_ + "/abs.mcd").c_str()), 0);
  ASSERT_EQ(symlink("real/card.mcd", (dir_ + "/rel.mcd").c_str()), 0);  // read from the link's own folder
  ASSERT_EQ(symlink("rel.mcd", (dir_ + "/chain.mcd").c_str()), 0);
  ASSERT_EQ(symlink("real/new.mcd", (dir_ + "/dangling.mcd").c_str()), 0);
  struct Case {
    const char* link;
    const char* reached;
  } cases[] = {{"abs.mcd", "real/card.mcd"},
               {"rel.mcd", "real/card.mcd"},
               {"chain.mcd", "real/card.mcd"},
               {"dangling.mcd", "real/new.mcd"}};
  for (const Case& c : cases) {
    const std::string text = std::string("through ") + c.link;
    int step = -1;
    ASSERT_EQ(plat_file_replace_atomic((dir_ + "/" + c.link).c_str(), text.data(), text.size(), &step, nullptr), 1)
        << c.link;
    EXPECT_EQ(file_text(dir_ + "/" + c.reached), text) << c.link;
    EXPECT_TRUE(is_link(dir_ + "/" + c.link)) << c.link;
  }
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"abs.mcd", "chain.mcd", "dangling.mcd", "real", "rel.mcd"}));
  // A loop, or a chain longer than 40 links, is refused and leaves nothing.
  ASSERT_EQ(symlink("loop.mcd", (dir_ + "/loop.mcd").c_str()), 0);
  for (int i = 0; i < 41; ++i)
    ASSERT_EQ(symlink(("hop" + std::to_string(i + 1)).c_str(), (dir_ + "/hop" + std::to_string(i)).c_str()), 0);
  std::ofstream(dir_ + "/hop41") << "end";
  int step = -1;
  std::string err;
  EXPECT_EQ(plat_file_replace_atomic((dir_ + "/loop.mcd").c_str(), "x", 1, &step, &err), 0);
  EXPECT_NE(err.find("symbolic links"), std::string::npos) << err;
  EXPECT_EQ(plat_file_replace_atomic((dir_ + "/hop0").c_str(), "x", 1, &step, &err), 0);
  EXPECT_EQ(file_text(dir_ + "/hop41"), "end");
  EXPECT_EQ(plat_file_replace_atomic((dir_ + "/hop1").c_str(), "forty", 5, &step, &err), 1);  // 40 links
  EXPECT_EQ(file_text(dir_ + "/hop41"), "forty");
  EXPECT_EQ(entries().size(), names.size() + 1 + 42);
  // A file with fixed bits replaces the link at its name.
  EXPECT_EQ(plat_file_replace_atomic_mode((dir_ + "/abs.mcd").c_str(), "s", 1, 0700, &step, nullptr), 1);
  EXPECT_FALSE(is_link(dir_ + "/abs.mcd"));
  EXPECT_EQ(file_text(real + "/card.mcd"), "through chain.mcd");
  for (const char* f : {"/real/card.mcd", "/real/new.mcd"}) unlink((dir_ + f).c_str());
  rmdir(real.c_str());
}

// Only the temporary files of a write of this target by a process that has
// ended are removed: not a live process's, not another file's, not a name
// of another shape, not a link.
TEST_F(PlatFile, StaleTemporaryFilesOfTheTargetAreRemoved) {
  const std::string card = dir_ + "/card1.mcd";
  std::ofstream(card) << "card";
  const std::string dead = std::to_string(ended_pid());
  const std::string stale = "card1.mcd." + dead + ".0badc0de.tmp";
  const std::vector<std::string> kept = {
      "card1.mcd.1.0badc0de.tmp",                // pid 1 runs
      "card2.mcd." + dead + ".0badc0de.tmp",     // another card
      "card1.mcd." + dead + ".0badc0.tmp",       // not 8 hex digits
      "card1.mcd." + dead + ".0badc0de.tmp.x",   // another ending
      "card1.mcd." + dead + ".link0000.tmp",     // not hex
  };
  for (const std::string& n : kept) std::ofstream(dir_ + "/" + n) << "t";
  std::ofstream(dir_ + "/" + stale) << "half";
  ASSERT_EQ(symlink("card1.mcd", (dir_ + "/card1.mcd." + dead + ".00000001.tmp").c_str()), 0);
  std::vector<std::string> removed;
  EXPECT_EQ(plat_file_remove_stale_temps(card.c_str(), &removed), 1);
  EXPECT_EQ(removed, std::vector<std::string>{dir_ + "/" + stale});
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = kept;
  want.push_back("card1.mcd");
  want.push_back("card1.mcd." + dead + ".00000001.tmp");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  EXPECT_EQ(file_text(card), "card");
}

TEST_F(PlatFile, RenameWithoutReplaceKeepsWhatIsThere) {
  const std::string from = dir_ + "/new.partial", to = dir_ + "/dump.png";
  std::ofstream(from) << "new";
  ASSERT_EQ(plat_file_rename_noreplace(from.c_str(), to.c_str()), 1);
  EXPECT_EQ(file_text(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  // A file there, or only a link to nothing: both stay, nothing moves.
  std::ofstream(from) << "other";
  EXPECT_EQ(plat_file_rename_noreplace(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(file_text(to), "new");
  const std::string link = dir_ + "/link.png";
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(plat_file_rename_noreplace(from.c_str(), link.c_str()), 0);
  EXPECT_EQ(file_text(from), "other");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/nowhere"));
  EXPECT_EQ(plat_file_rename_noreplace((dir_ + "/absent").c_str(), (dir_ + "/x").c_str()), -1);
}

namespace {

// A group of three files (a and b rewritten, c removed), old or new.
class PlatGroup : public ScratchFolder {
 protected:
  PlatGroup() : ScratchFolder("tav_plat_group") {}
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_old() {
    std::ofstream(path("g.a"), std::ios::trunc) << "old a";
    std::ofstream(path("g.b"), std::ios::trunc) << "old b";
    std::ofstream(path("g.c"), std::ios::trunc) << "old c";
  }
  int replace() {
    const std::string a = path("g.a"), b = path("g.b"), c = path("g.c");
    const PlatGroupFile files[] = {{a.c_str(), "new a", 5}, {b.c_str(), "new bb", 6}, {c.c_str(), nullptr, 0}};
    return plat_file_replace_group(path("g.commit").c_str(), files, 3, nullptr);
  }
  // "old", "new", or what else the folder holds.
  std::string state() const {
    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    if (names == std::vector<std::string>{"g.a", "g.b", "g.c"} && file_text(path("g.a")) == "old a" &&
        file_text(path("g.b")) == "old b" && file_text(path("g.c")) == "old c")
      return "old";
    if (names == std::vector<std::string>{"g.a", "g.b"} && file_text(path("g.a")) == "new a" &&
        file_text(path("g.b")) == "new bb")
      return "new";
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
  }
  // What the next start does: complete a committed group, then remove the
  // temporary files of writes that never reached their commit.
  void recover() {
    EXPECT_GE(plat_file_finish_group(path("g.commit").c_str(), nullptr), 0);
    plat_file_remove_stale_temps_in(dir_.c_str(), "g.", nullptr);
  }
};

int s_kill_at = -1;
void kill_at_step(int step) {
  if (step == s_kill_at) raise(SIGKILL);
}

// Runs body in a child that is killed before step kill_at (-1: never):
// -1 when it was, else 0 when body returned true, 1 when false.
template <typename Body>
int run_killed_at(int kill_at, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    s_kill_at = kill_at;
    plat_file_set_group_step_hook(kill_at_step);
    std::_Exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

// Killed before any of its steps (two temporary files, the commit record,
// three renames or removals, the record's removal), the group is old until
// the record is written and new from then on, once the next start has
// finished it; nothing else is left in the folder.
TEST_F(PlatGroup, AGroupIsWholeWhereverItsWriterIsKilled) {
  for (int step = 0; step <= 7; ++step) {
    SCOPED_TRACE(step);
    write_old();
    EXPECT_EQ(run_killed_at(step, [&] { return replace() == 1; }), step < 7 ? -1 : 0);
    recover();
    EXPECT_EQ(state(), step <= 2 ? "old" : "new");
  }
  // A finish that is itself killed is finished by the next one.
  write_old();
  ASSERT_EQ(run_killed_at(4, [&] { return replace() == 1; }), -1);  // after the first rename
  ASSERT_EQ(run_killed_at(1, [&] { return plat_file_finish_group(path("g.commit").c_str(), nullptr) == 1; }), -1);
  std::vector<std::string> done;
  EXPECT_EQ(plat_file_finish_group(path("g.commit").c_str(), &done), 1);
  EXPECT_EQ(done, std::vector<std::string>{path("g.b")});  // g.a was in place already
  plat_file_remove_stale_temps_in(dir_.c_str(), "g.", nullptr);
  EXPECT_EQ(state(), "new");
  EXPECT_EQ(plat_file_finish_group(path("g.commit").c_str(), nullptr), 0);  // nothing left to do
}

// A write that fails before the commit (the file-size limit stops the
// second file) leaves the group as it was and no temporary file.
TEST_F(PlatGroup, AFailureBeforeTheCommitLeavesTheGroupAsItWas) {
  write_old();
  const std::string big(256 * 1024, 'n');
  EXPECT_EQ(run_killed_at(-1, [&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &lim);
    const std::string a = path("g.a"), b = path("g.b");
    const PlatGroupFile files[] = {{a.c_str(), "new a", 5}, {b.c_str(), big.data(), big.size()}};
    std::string error;
    return plat_file_replace_group(path("g.commit").c_str(), files, 2, &error) == 0 &&
           error.rfind("write temporary file", 0) == 0;
  }), 0);
  EXPECT_EQ(state(), "old");
}

// Only files of the group's own stem and folder are written, and a record
// that is not one this writer makes is left alone.
TEST_F(PlatGroup, NothingOutsideTheGroupIsTouched) {
  write_old();
  std::ofstream(path("other.pst")) << "other";
  const std::string a = path("g.a"), other = path("other.pst"), below = dir_ + "/sub/g.b";
  for (const std::string& t : {other, below, path("g"), path("g.commit")}) {
    SCOPED_TRACE(t);
    const PlatGroupFile files[] = {{a.c_str(), "new a", 5}, {t.c_str(), "x", 1}};
    std::string error;
    EXPECT_EQ(plat_file_replace_group(path("g.commit").c_str(), files, 2, &error), 0);
    EXPECT_EQ(error, "a file outside the group: " + t);
  }
  const std::string dead = std::to_string(ended_pid());
  std::ofstream(dir_ + "/g.a." + dead + ".0badc0de.tmp") << "planted";
  const std::string records[] = {
      "tavrun-file-group-v2\nremove\tg.c\n",
      "tavrun-file-group-v1\nremove\tother.pst\n",
      "tavrun-file-group-v1\nremove\tg.c/../../x\n",
      "tavrun-file-group-v1\nput\tg.a." + dead + ".0badc0de.tmp\tg.b\n",  // not g.b's temporary file
      "tavrun-file-group-v1\nput\tother.pst\tg.a\n",
      "tavrun-file-group-v1\nmove\tg.a\n",
      "tavrun-file-group-v1\nremove\tg.c",  // cut short
      "tavrun-file-group-v1\n",
  };
  for (const std::string& r : records) {
    SCOPED_TRACE(r);
    std::ofstream(path("g.commit"), std::ios::trunc) << r;
    EXPECT_EQ(plat_file_finish_group(path("g.commit").c_str(), nullptr), -1);
    EXPECT_EQ(file_text(path("g.c")), "old c");
    EXPECT_EQ(file_text(path("other.pst")), "other");
    EXPECT_TRUE(std::filesystem::exists(path("g.commit")));
  }
}
