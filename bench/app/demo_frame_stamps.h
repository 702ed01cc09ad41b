// Per-frame host time of a demo run, read from inside the built tavrun
// program: the emulation thread stamps the host's monotonic clock at every
// frame boundary (the frame wall ring), which the benchmark reads over the
// debug server once the run is past the last frame measured. A frame costs
// the time between its stamp and the one before, so process start-up and
// shutdown stay out of the figures.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace demo_stamps {

struct Run {
  std::vector<std::string> args;  // after the program: mode, renderer, ...
  std::vector<std::pair<std::string, std::string>> env;
  // A debug request that must be answered "ok" before frame `first` (an
  // aspect to set, say); empty when the run needs none.
  std::string before_first;
  int first = 0, last = 0;  // the frames measured
};

// Each frame's microseconds for frames 0 .. last (0 where a stamp is
// missing), or empty when the run failed or `before_first` came too late.
// `out`, when given, receives the program's standard output.
std::vector<long long> run(const char* program, const char* cue, const Run& want, std::string* out = nullptr);

// The least positive time of each frame over the runs (load only ever adds
// time).
void keep_least(std::vector<long long>& least, const std::vector<long long>& cost);

// Sums of frames first .. last of two runs over the frames that have a time
// in both (a stamp is dropped when its entry is busy); false when more than
// a tenth of the window has none.
bool window_sums(const std::vector<long long>& a, const std::vector<long long>& b, int first, int last, double* sum_a,
                 double* sum_b);

}  // namespace demo_stamps
