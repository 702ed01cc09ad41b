// One headless session in the benchmark's own process, as tavrun --headless
// starts one (runtime/app): the machine powered on with our BIOS and a
// disc in the drive, the pad on port 1 and memory cards in a fresh folder,
// the BIOS calls and boot as the default settings plan them (the shell
// skipped, as fast boot asks), the title's timing, the game's range for the
// dispatch trace, the guest cycle profile (debug_server_set_cpu), the
// headless audio bookkeeping and the headless host frame on every vertical
// blank. Nothing observes the dispatches, so compiled code runs as it runs
// in the program.
//
// The guest's TTY is watched as its bytes are written: the span from the
// end of the line holding `first` to the end of the line holding `last` is
// timed on the host's clock there, with the guest cycles and the process
// CPU time between; the line holding `last` ends the run (as does the
// cycle budget, checked every frame).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_cpu.h"

namespace tavbench {

struct SessionRun {
  std::string disc;  // the cue sheet in the drive
  std::string exe;   // the program it boots: the reference of its compiled text
  std::string first, last;
  uint64_t max_cycles = 33868800ull * 120;
};

struct SessionSpan {
  bool done = false;  // both lines were seen
  double ms = 0, cpu_ms = 0, cycles = 0;
  std::string last_line;  // the line that ended the span
  std::vector<std::string> tty_lines;
};

// Powers the machine on and runs the session to its end. The record must
// stay alive while the bus keeps pointers into it (until the next power-on).
SessionSpan run_headless_session(CPUState& cpu, const SessionRun& run);

}  // namespace tavbench
