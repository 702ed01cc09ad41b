// Power-on with our BIOS: the boot shell, SYSTEM.CNF and the EXE's start.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "overlay/bios_hle.h"
#include "psx_core_seams.h"

extern "C" uint64_t g_psx_openbios_read_jobs[5];

namespace {

TEST(BiosBoot, NoDiscEndsOnTheShellsScreenWithTheReason) {
  CPUState cpu;
  biosrig::Options o;
  o.stop_tty = "cannot start the disc";
  biosrig::Result r = biosrig::run(cpu, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_NE(r.tty.find("no disc in the drive"), std::string::npos) << r.tty;
}

TEST(BiosBoot, SystemCnfBootsIntoTheExe) {
  discfix::TempDir dir;
  std::vector<discfix::IsoFile> files = {
      {"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\GAME.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")},
      {"", "GAME.EXE", discfix::psx_exe(6144)}};
  CPUState cpu;
  biosrig::Options o;
  o.disc = biosrig::write_disc(dir, files);
  o.entry_pc = 0x80010000u;
  o.stop_at_entry = true;
  const uint64_t jobs = g_psx_openbios_read_jobs[1];
  biosrig::Result r = biosrig::run(cpu, o);
  ASSERT_TRUE(r.reached_entry) << r.tty;
  EXPECT_EQ(cpu.gpr[PSX_R_SP], 0x801FFF00u);
  // The disc was read by the native sector-read routine, and the kernel's
  // RAM copy ran natively (its B0 dispatcher at every TestEvent).
  EXPECT_GT(g_psx_openbios_read_jobs[1], jobs);
  uint64_t stats[8] = {};
  psx_kernel_bless_stats(stats);
  EXPECT_GT(stats[3], 0u) << "native hits";
  EXPECT_EQ(stats[2], 0u) << "mismatches";
}

// With boot skip the first call of the shell's entry is answered at once
// (v0 = 0) and the BIOS still boots the disc; without it the shell runs.
TEST(BiosBoot, BootSkipAnswersTheShellCallAndTheDiscStillBoots) {
  discfix::TempDir dir;
  const std::vector<discfix::IsoFile> files = {
      {"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\GAME.EXE;1\r\n")}, {"", "GAME.EXE", discfix::psx_exe(4096)}};
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipped" : "run");
    CPUState cpu;
    biosrig::Options o;
    o.disc = biosrig::write_disc(dir, files, skip ? "a" : "b");
    o.entry_pc = 0x80010000u;
    o.stop_at_entry = true;
    o.boot_skip = skip;
    const uint64_t seq = psx_hle_ring_seq();
    const biosrig::Result r = biosrig::run(cpu, o);
    ASSERT_TRUE(r.reached_entry) << r.tty;
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), skip ? 1 : 0);
    if (skip) {
      EXPECT_EQ(r.shell_dispatches, 0u);
      bool found = false;
      for (uint64_t n = seq; n < psx_hle_ring_seq(); ++n) {
        const PsxHleRingEntry* e = psx_hle_ring_entry(n);
        if (e && e->route == 2 && e->vec == 0x30000u && e->v0 == 0) found = true;
      }
      EXPECT_TRUE(found) << "the skip is in the hook's ring";
    } else {
      EXPECT_GT(r.shell_dispatches, 0u);
    }
  }
}

}  // namespace
