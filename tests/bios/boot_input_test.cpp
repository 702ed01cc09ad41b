// Discs that cannot boot: each ends on the shell's screen with the reason
// on the TTY, with the shell running and with it skipped.
#include <gtest/gtest.h>

#include <cstring>

#include "bios_machine.h"
#include "gpu/gpu.h"

namespace {

// Overwrites one little-endian header word of an otherwise valid EXE, so that a case breaks a
// single field. exe_with(0x18, 0x801FF800) stores 00 F8 1F 80 at 0x18 to 0x1B. The offset is not
// checked against the size.
discfix::Bytes exe_with(uint32_t offset, uint32_t value) {
  discfix::Bytes e = discfix::psx_exe(4096);
  for (int i = 0; i < 4; ++i) e[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return e;
}

discfix::Bytes cnf(const std::string& text) { return discfix::text_bytes(text); }

// reason is only the tail of the TTY line; the test puts the common prefix in front. name appears
// in failure traces alone.
struct Case {
  const char* name;
  std::vector<discfix::IsoFile> files;
  const char* reason;
};

std::vector<Case> cases() {
  const std::string boot = "BOOT = cdrom:\\GAME.EXE;1\r\n";
  discfix::Bytes not_exe = discfix::psx_exe(4096);
  // Exactly eight bytes are copied, without the terminator. Only the last letter of the magic
  // differs, so a check of fewer characters would let this EXE pass.
  std::memcpy(not_exe.data(), "PS-X EXF", 8);
  return {
      {"no SYSTEM.CNF and no PSX.EXE", {{"", "README.TXT", cnf("hello\n")}}, "cdrom:\\PSX.EXE;1 is not on the disc"},
      {"empty SYSTEM.CNF", {{"", "SYSTEM.CNF", {}}, {"", "GAME.EXE", discfix::psx_exe(4096)}}, "SYSTEM.CNF is empty"},
      {"blank SYSTEM.CNF", {{"", "SYSTEM.CNF", cnf("  \r\n\r\n")}}, "SYSTEM.CNF is empty"},
      {"no BOOT line", {{"", "SYSTEM.CNF", cnf("TCB = 4\r\nEVENT = 10\r\n")}}, "SYSTEM.CNF has no BOOT line"},
      {"over-long line",
       {{"", "SYSTEM.CNF", cnf("BOOT = cdrom:\\" + std::string(150, 'A') + ".EXE;1\r\n")}},
       "SYSTEM.CNF has a line longer than 127 characters"},
      {"BOOT path not on the disc", {{"", "SYSTEM.CNF", cnf("BOOT = cdrom:\\NOPE.EXE;1\r\n")}},
       "cdrom:\\NOPE.EXE;1 is not on the disc"},
      {"BOOT not on cdrom:", {{"", "SYSTEM.CNF", cnf("BOOT = bu00:GAME\r\n")}},
       "SYSTEM.CNF's BOOT does not name a file on cdrom:"},
      {"not a PS-X EXE", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", not_exe}}, "cdrom:\\GAME.EXE;1 is not a PS-X EXE"},
      {"EXE shorter than its header", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", cnf("PS-X EXE")}},
       "cdrom:\\GAME.EXE;1 is too short for a PS-X EXE"},
      {"text leaves RAM", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", exe_with(0x18, 0x801FF800u)}},
       "the PS-X EXE does not fit: its text does not fit in RAM"},
      {"text over the kernel", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", exe_with(0x18, 0x80008000u)}},
       "the PS-X EXE does not fit: its text does not fit in RAM"},
      {"huge text size", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", exe_with(0x1C, 0xFFFFF800u)}},
       "the PS-X EXE does not fit: its text does not fit in RAM"},
      {"bss leaves RAM",
       {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", [] {
          // This case needs two header words, the bss address at 0x28 and its size at 0x2C, hence
          // the lambda called in place. The bss would run from 0x80100000 to 0x80300000, past the
          // end of the 2 MB of RAM at 0x80200000.
          discfix::Bytes e = exe_with(0x28, 0x80100000u);
          e[0x2C] = 0x00; e[0x2D] = 0x00; e[0x2E] = 0x20; e[0x2F] = 0x00;  // 2 MB of bss
          return e;
        }()}},
       "the PS-X EXE does not fit: its bss does not fit in RAM"},
      {"entry outside RAM", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", exe_with(0x10, 0xBFC00000u)}},
       "the PS-X EXE does not fit: its entry point is not in RAM"},
      {"stack outside RAM", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", exe_with(0x30, 0x80400000u)}},
       "the PS-X EXE does not fit: its stack is not in RAM"},
      {"text larger than the file", {{"", "SYSTEM.CNF", cnf(boot)}, {"", "GAME.EXE", exe_with(0x1C, 0x00010000u)}},
       "cdrom:\\GAME.EXE;1 is shorter than its header says"},
      {"STACK outside RAM", {{"", "SYSTEM.CNF", cnf(boot + "STACK = 80400000\r\n")}, {"", "GAME.EXE", discfix::psx_exe(4096)}},
       "SYSTEM.CNF's STACK is not in RAM"},
  };
}

// The parameter is the boot skip setting: false runs the shell, true skips it.
class BootInput : public ::testing::TestWithParam<bool> {};

TEST_P(BootInput, EveryBadDiscEndsOnTheScreenWithItsReason) {
  const bool skip = GetParam();
  // Each case gets a fresh folder, CPU and machine run. The ASSERT inside is fatal, so the first
  // disc that never prints the message also ends the cases after it.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    discfix::TempDir dir;
    CPUState cpu;
    biosrig::Options o;
    o.disc = biosrig::write_disc(dir, c.files);
    o.entry_pc = 0x80010000u;
    o.boot_skip = skip;
    // Only the prefix shared by all cases stops the run. A wrong reason therefore still stops it
    // and shows up as a mismatch in the comparison below, not as a timeout.
    o.stop_tty = "boot: cannot start the disc";
    const biosrig::Result r = biosrig::run(cpu, o);
    ASSERT_TRUE(r.tty_hit) << r.tty;
    EXPECT_FALSE(r.reached_entry);
    // Compares the whole last line, so extra text after the reason or a further line printed
    // behind it fails too.
    EXPECT_EQ(r.tty_lines.back(), std::string("boot: cannot start the disc: ") + c.reason);
    // The shell's screen: the blue background and, at the first line of the
    // reason (cell row 8), the yellow of its letters.
    EXPECT_EQ(gpu_vram_peek(0, 0) & 0x7FFFu, 0x5000u);
    // VRAM pixels hold five bits each of red, green and blue from the lowest bit up, and the
    // 0x7FFF mask drops the top bit. 0x03FF is full red and green without blue. One such pixel is
    // enough, so the letters' shapes are not checked.
    bool yellow = false;
    for (unsigned y = 64; y < 72; ++y)
      for (unsigned x = 16; x < 300; ++x) yellow |= (gpu_vram_peek(x, y) & 0x7FFFu) == 0x03FFu;
    EXPECT_TRUE(yellow);
  }
}

// The generator gives the two instances readable names in place of indices; GoogleTest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Shell, BootInput, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "skipped" : "run"; });

// The reason stays on the screen until the lid was opened and closed with
// another disc; that disc then boots.
TEST(BootInputRetry, ANewDiscAfterTheErrorScreenBoots) {
  discfix::TempDir dir;
  CPUState cpu;
  biosrig::Options o;
  // Both discs are written to one folder, and the names "bad" and "good" keep their files apart.
  o.disc = biosrig::write_disc(dir, {{"", "SYSTEM.CNF", cnf("TCB = 4\r\n")}}, "bad");
  o.swap_disc = biosrig::write_disc(
      dir, {{"", "SYSTEM.CNF", cnf("BOOT = cdrom:\\GAME.EXE;1\r\n")}, {"", "GAME.EXE", discfix::psx_exe(4096)}}, "good");
  // Waits for the full reason, so the swap cannot come before the first disc was rejected for its
  // missing BOOT line.
  o.swap_on_tty = "boot: cannot start the disc: SYSTEM.CNF has no BOOT line";
  o.entry_pc = 0x80010000u;
  o.stop_at_entry = true;
  const biosrig::Result r = biosrig::run(cpu, o);
  // Checked apart from the entry: reaching the EXE proves a retry only if the disc was really
  // exchanged.
  EXPECT_TRUE(r.swapped);
  ASSERT_TRUE(r.reached_entry) << r.tty;
}

}  // namespace
