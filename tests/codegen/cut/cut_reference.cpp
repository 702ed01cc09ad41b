// The reference of the cut test: the same runs on the uncut translation,
// one line a case on standard output.
#include <cstdio>

#include "cut_run.h"

int main() {
  static CPUState cpu;
  std::string error;
  if (!cut_boot(&cpu, &error)) {
    std::fprintf(stderr, "codegen_cut_reference: %s\n", error.c_str());
    return 1;
  }
  for (int k = 0; k < kCutCases; ++k) std::printf("%s\n", cut_line(cut_run(&cpu, k, false)).c_str());
  return 0;
}
