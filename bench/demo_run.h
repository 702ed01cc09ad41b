// One demo run for the benches that boot the demo disc: our BIOS boots it on
// the BIOS machine of the tests (the program translated, the software
// renderer at 1x, memory cards in a fresh folder, the shell skipped) until
// the span closes or the cycle budget is spent. The caller installs the GPU
// host hooks and arms whatever it measures before the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bios_machine.h"
#include "demo_span.h"
#include "disc_image_builder.h"
#include "gpu/gpu_backend.h"

namespace tavbench {

// True when the span closed. `at_start` runs once, at the dispatch that saw
// the span's first line (what is live at that moment can be checked there).
inline bool run_demo_span(DemoSpan& span, const std::string& cue, const std::string& exe, uint64_t budget_cycles,
                          const std::function<void()>& at_start = {}) {
  gr_set_backend(0);
  gr_set_scale(1);
  discfix::TempDir cards;
  biosrig::Options o;
  o.disc = cue;
  o.text_exe = exe;
  o.entry_pc = 0x80010000u;
  o.card_dir = cards.path().string();
  o.boot_skip = true;
  o.max_cycles = budget_cycles;
  o.on_dispatch = [&](CPUState&, const std::vector<std::string>& tty) {
    if (tty.empty()) return false;
    const bool started = span.started;
    const bool end = span.note(tty.back());
    if (!started && span.started && at_start) at_start();
    return end;
  };
  static CPUState cpu;
  biosrig::run(cpu, o);
  return span.done;
}

}  // namespace tavbench
