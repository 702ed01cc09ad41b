// The machine the save-state tests work on: our BIOS boots the demo disc
// until its movie plays (CD streaming, MDEC, SPU, GPU and the pads all
// busy), and the run stops at a dispatch.
#pragma once
#include <string>

#include "bios_machine.h"

namespace savesfix {

constexpr uint32_t kEntry = 0x80010000u;

// True when the demo reached its movie.
inline bool boot_demo(CPUState& cpu, const std::string& card_dir) {
  biosrig::Options o;
  o.disc = DEMO_CUE;
  o.text_exe = DEMO_EXE;
  o.entry_pc = kEntry;
  o.card_dir = card_dir;
  o.stop_tty = "demo: movie frame 3 ";
  o.boot_skip = true;  // as the program boots its built-in BIOS
  o.max_cycles = 33868800ull * 20;
  return biosrig::run(cpu, o).tty_hit;
}

}  // namespace savesfix
