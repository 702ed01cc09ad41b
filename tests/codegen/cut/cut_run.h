// The runs the cut test compares: the generated program's entry called
// over and over from a few starting states on the real runtime, each run's
// end state written as one line of words (the same in the test and in the
// reference program that runs the uncut translation).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "psx_cpu.h"

struct CutOutcome {
  uint64_t cycles = 0, dispatches = 0;
  uint32_t regs[32] = {}, hi = 0, lo = 0;
  std::vector<uint32_t> globals, stack;  // the globals with the call log; the frames below the stack's top
};

constexpr int kCutCases = 6;

// Boots the runtime and loads the program; false with a message.
bool cut_boot(CPUState* cpu, std::string* error);
// Case k: the same memory and registers from k each time, then the entry
// called twelve times in a row; compiled code where intact unless
// interpreted.
CutOutcome cut_run(CPUState* cpu, int k, bool interpreted);
// "cycles N dispatches N regs W.. hi W lo W globals W.. stack W.." in hex.
std::string cut_line(const CutOutcome& o);
