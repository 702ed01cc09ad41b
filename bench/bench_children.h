// Shared helpers for benchmarks that run the program as a child process
// and set two programs (or two settings) side by side: what the children
// waited for so far have cost in CPU time and page faults.
#pragma once
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/time.h"

namespace tavbench {

// User and system seconds of the children waited for so far (every thread
// of theirs counted).
inline double children_cpu_seconds() {
  struct rusage u;
  if (getrusage(RUSAGE_CHILDREN, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults of the children waited for so far.
inline double children_page_faults() {
  struct rusage u;
  if (getrusage(RUSAGE_CHILDREN, &u) != 0) return 0;
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

// Seconds of one headless run of program on the demo disc for 600 frames,
// its memory cards in a fresh folder named cards_tag, with the variables of
// env set for the run only and extra arguments after the others; negative
// when it failed, timed out or ended with another code than 0.
inline double run_demo_headless(const std::string& program, const std::string& cue, const char* cards_tag,
                                const std::vector<std::pair<const char*, std::string>>& env,
                                const std::vector<std::string>& extra = {}) {
  namespace fs = std::filesystem;
  const fs::path cards = fs::temp_directory_path() / cards_tag;
  std::error_code ec;
  fs::remove_all(cards, ec);
  setenv("PSX_EXIT_AFTER_FRAMES", "600", 1);
  for (const auto& v : env) setenv(v.first, v.second.c_str(), 1);
  std::vector<std::string> args = {program, "--headless", "--disc", cue, "--memcard-dir", cards.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  PlatSpawnOptions options;
  const std::string cwd = fs::temp_directory_path().string();
  options.working_dir = cwd.c_str();
  PlatProcessResult r;
  std::string error;
  const uint64_t t0 = plat_mono_ns();
  const bool ran = plat_process_run(args, &options, 300000, &r, &error);
  const double s = (plat_mono_ns() - t0) / 1e9;
  for (const auto& v : env) unsetenv(v.first);
  fs::remove_all(cards, ec);
  return ran && !r.timed_out && r.exit_code == 0 ? s : -1;
}

}  // namespace tavbench
