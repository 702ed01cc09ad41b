// The span of a demo run a bench measures: from the tty line holding
// `first` to the one holding `last`, its host time, process CPU time and
// guest cycles; and the median of a bench's figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "psx_cpu.h"

namespace tavbench {

inline double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct DemoSpan {
  using Clock = std::chrono::steady_clock;
  std::string first, last;
  bool started = false, done = false;
  Clock::time_point t0, t1;
  double cpu0 = 0, cpu1 = 0;  // process CPU ms
  uint64_t c0 = 0, c1 = 0;

  // The newest tty line: true when it ends the span.
  bool note(const std::string& line) {
    if (!started && line.find(first) != std::string::npos) {
      started = true;
      t0 = Clock::now();
      cpu0 = process_cpu_ms();
      c0 = psx_cycle_count;
    } else if (started && !done && line.find(last) != std::string::npos) {
      done = true;
      t1 = Clock::now();
      cpu1 = process_cpu_ms();
      c1 = psx_cycle_count;
      return true;
    }
    return false;
  }
  double ms() const { return std::chrono::duration<double, std::milli>(t1 - t0).count(); }
  double cpu_ms() const { return cpu1 - cpu0; }
  double cycles() const { return static_cast<double>(c1 - c0); }
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tavbench
