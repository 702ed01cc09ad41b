// A generated function of 800 instructions (with its loops, switches, call
// returns and the full safe points and block charges of twelve calls in a
// row) translated in pieces of at most 32 instructions, against the same
// program translated whole (run by codegen_cut_reference) and against the
// interpreter: the cut changes no cycle, register, memory word or exit
// (the dispatches made and the program's own log of its calls).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cut_run.h"

extern char** environ;

namespace {

// The reference program's lines.
std::vector<std::string> reference_lines() {
  int fd[2];
  if (pipe(fd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
  posix_spawn_file_actions_addclose(&fa, fd[0]);
  char* argv[] = {const_cast<char*>(CUT_REFERENCE), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, CUT_REFERENCE, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; rc == 0 && (n = read(fd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fd[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The first field where two lines differ, named by the word before it.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string name, u, v;
  for (size_t i = 0; x >> u && y >> v;) {
    if (u.find_first_not_of("0123456789abcdef") != std::string::npos) {
      name = u, i = 0;
      if (u == v) continue;
    }
    if (u != v) return name + " word " + std::to_string(i) + ": " + u + " against " + v;
    ++i;
  }
  return a.size() == b.size() ? "" : "lengths differ";
}

std::string file_text(const char* path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(CodegenCut, PiecesRunAsTheWholeFunction) {
  // The translations are what they should be: the function in many pieces
  // here, whole in the reference.
  const std::string cut = file_text(CUT_REPORT), uncut = file_text(UNCUT_REPORT);
  int pieces = 0;
  const size_t at = cut.find("function 80010000 cut into ");
  ASSERT_NE(at, std::string::npos) << cut;
  pieces = std::atoi(cut.c_str() + at + 27);
  EXPECT_GE(pieces, 25);
  EXPECT_EQ(uncut.find("cut into"), std::string::npos);

  static CPUState cpu;
  std::string error;
  ASSERT_TRUE(cut_boot(&cpu, &error)) << error;
  std::vector<CutOutcome> translated;
  for (int k = 0; k < kCutCases; ++k) translated.push_back(cut_run(&cpu, k, false));
  const std::vector<std::string> reference = reference_lines();
  ASSERT_EQ(reference.size(), size_t(kCutCases)) << "the reference program ran";
  for (int k = 0; k < kCutCases; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    const CutOutcome& t = translated[k];
    EXPECT_GT(t.dispatches, 12u) << "compiled code ran and called";
    EXPECT_EQ(first_difference(cut_line(t), reference[k]), "") << "against the uncut translation";
    // The interpreter reaches the same state (its time is its own).
    const CutOutcome i = cut_run(&cpu, k, true);
    EXPECT_EQ(i.dispatches, 0u);
    CutOutcome same = i;
    same.cycles = t.cycles;
    same.dispatches = t.dispatches;
    EXPECT_EQ(first_difference(cut_line(t), cut_line(same)), "") << "against the interpreter";
  }
}

}  // namespace
