// The demo disc booted by the BIOS from reset: the kernel calls of its
// start-up, its files and card, and its end card with every feature
// working.
#include <gtest/gtest.h>

#include "bios_machine.h"

namespace {

bool has(const biosrig::Result& r, const std::string& text) { return r.tty.find(text) != std::string::npos; }

TEST(BiosDemo, TheDemoDiscBootsAndEveryFeatureWorks) {
  discfix::TempDir cards;
  CPUState cpu;
  biosrig::Options o;
  o.disc = DEMO_CUE;
  o.text_exe = DEMO_EXE;
  o.entry_pc = 0x80010000u;
  o.card_dir = cards.path().string();
  o.stop_tty = "demo: frame 500";
  o.max_cycles = 33868800ull * 20;
  const biosrig::Result r = biosrig::run(cpu, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_TRUE(r.reached_entry);
  for (const char* line : {"demo: start", "demo: card file created", "demo: card loaded ok", "demo: movie done 30 frames",
                           "demo: end card ok=FF"})
    EXPECT_TRUE(has(r, line)) << line << "\n" << r.tty;
  EXPECT_FALSE(has(r, "kernel: no function")) << r.tty;
}

}  // namespace
