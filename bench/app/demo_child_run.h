// One headless run of the demo by the built program, in a child process
// with a fresh card folder, for the benchmarks that time the program as a
// player starts it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace tavbench {

// frames: PSX_EXIT_AFTER_FRAMES; boot_skip: PSX_BIOS_HLE. false (and the
// benchmark skipped with the reason) when the run did not end cleanly.
inline bool run_demo_child(benchmark::State& state, const char* program, const char* cue, int frames,
                           bool boot_skip) {
  namespace fs = std::filesystem;
  const fs::path cards = fs::temp_directory_path() / "tav_bench_cards";
  std::error_code ec;
  fs::remove_all(cards, ec);
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
  if (boot_skip) setenv("PSX_BIOS_HLE", "1", 1);
  else unsetenv("PSX_BIOS_HLE");
  PlatSpawnOptions options;
  const std::string cwd = fs::temp_directory_path().string();
  options.working_dir = cwd.c_str();
  PlatProcessResult r;
  std::string error;
  const bool ran =
      plat_process_run({program, "--headless", "--disc", cue, "--memcard-dir", cards.string()}, &options, 300000, &r,
                       &error);
  fs::remove_all(cards, ec);
  if (!ran || r.timed_out || r.exit_code != 0) {
    state.SkipWithError(("tavrun did not end cleanly: " + error + r.err.substr(0, 400)).c_str());
    return false;
  }
  return true;
}

}  // namespace tavbench
