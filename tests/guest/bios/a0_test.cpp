// The A0 table as a program booted by the BIOS calls it: printf's flags
// after the width, the executable header, the vectors, the configuration,
// the CD-ROM calls and device functions, the card callbacks and automatic
// format, FlushCache against the instruction cache, and the four ways a
// program ends.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "core/icache.h"
#include "psx_cpu.h"

namespace {

discfix::Bytes filled(size_t n, uint8_t first) {
  discfix::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  return b;
}

std::vector<discfix::IsoFile> data_files() {
  return {{"DATA", "A.BIN", filled(3000, 0x11)}, {"DATA", "B.BIN", filled(5000, 0x42)},
          {"DATA", "C.TXT", discfix::text_bytes("text\n")}};
}

// What FlushCache did to the instruction cache: at its entry every tag is
// made a valid line of 0x80000000-0x80000FFF (code nobody runs here), and at
// the A0 call that follows it the tags still holding those are counted.
struct CacheWatch {
  uint32_t flush_phys = 0, a0_phys = 0;
  bool armed = false, checked = false;
  uint32_t left = 0;
};

void watch_cache(CacheWatch& w, CPUState& cpu, uint32_t phys) {
  if (phys == w.flush_phys && !w.checked) {
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_tv[i] = 0x80000000u + 4u * i;
    w.armed = true;
  } else if (w.armed && phys == w.a0_phys && cpu.gpr[9] == 0x57) {
    w.left = 0;
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) w.left += g_psx_icache_tv[i] == 0x80000000u + 4u * i;
    w.armed = false;
    w.checked = true;
  }
}

TEST(GuestBiosA0, CallsAgainstHandValues) {
  discfix::TempDir dir, cards;
  // Card 2 unformatted: every byte zero.
  discfix::write_file(cards / "card2.mcd", discfix::Bytes(131072, 0));
  biosrig::Options o;
  o.card_dir = cards.path().string();
  CacheWatch cw;
  const auto sym = biosrig::rom_symbols();
  cw.flush_phys = sym.at("k_flush_cache") & 0x1FFFFFFFu;
  cw.a0_phys = sym.at("a0_dispatch") & 0x1FFFFFFFu;
  o.on_target = [&cw](CPUState& cpu, uint32_t phys) { watch_cache(cw, cpu, phys); };
  CPUState cpu;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, data_files(), o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  // Flags after the width: "%2-d" is "%-2d"; '0' pads only on the right
  // side; a precision after the flag.
  EXPECT_TRUE(biosrig::has_line(r, "a0: [7 ] [7 ] [ab   ] [00000042] [42      ] [05 ] [ab  ]")) << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, "tty!")) << "dev_tty_in_out wrote to the serial port";
  EXPECT_TRUE(biosrig::has_line(r, "kernel: no function A0:4F")) << r.tty;
  EXPECT_FALSE(biosrig::has_line(r, "kernel: no function A0:57")) << "A0:57 answers 0 without a report";
  EXPECT_TRUE(biosrig::has_line(r, "a0: done"));

  const std::vector<uint32_t> v = biosrig::results(35);
  EXPECT_EQ(v[0], 7u) << "LoadExeHeader: the header, and 0 for a missing file";
  const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  EXPECT_EQ(v[1], 0x24082AA0u + rotl(0x01000008u, 1)) << "the B0 vector as the layout has it";
  EXPECT_NE(v[2], 0u) << "B0 calls work through the rewritten vector";
  EXPECT_EQ(v[3], 16u) << "EVENT = 10 (hexadecimal) from SYSTEM.CNF";
  EXPECT_EQ(v[4], 4u) << "TCB = 4";
  EXPECT_EQ(v[5], 0x801FFF00u) << "no STACK line: the default";
  EXPECT_EQ(v[6], 32u);
  EXPECT_EQ(v[7], 8u);
  EXPECT_EQ(v[8], 0x801FF000u);
  EXPECT_EQ(v[9], 8u * 192u) << "the TCB table at 0x114 follows SetConf";
  EXPECT_EQ(v[10], 1u) << "an event opened before SetConf is still delivered";
  EXPECT_GT(static_cast<int32_t>(v[11]), 16) << "PROG.EXE's first sector lies after the volume descriptors";
  EXPECT_EQ(v[12], 1u) << "and holds its header";
  EXPECT_EQ(static_cast<int32_t>(v[13]), -1);
  EXPECT_EQ(v[14], 0u) << "dev_cd_open";
  EXPECT_EQ(v[15], 5000u);
  EXPECT_EQ(v[16], 2048u);
  EXPECT_EQ(v[17], 0x42u);
  EXPECT_EQ(v[18], 5u);
  EXPECT_EQ(v[19], 1u) << "CdAsyncSetMode";
  EXPECT_EQ(v[20], 1u) << "the refusal's status has the error bit";
  EXPECT_EQ(v[21], 0x10u) << "Setloc's error code for a position that is no BCD";
  EXPECT_EQ(v[22], 0u) << "DequeueCdIntr took the handler off chain 0";
  EXPECT_EQ(v[23], 1u) << "EnqueueCdIntr put it back";
  EXPECT_EQ(v[24], 1u) << "CdInitSubFunc, then the volume descriptor read";
  EXPECT_EQ(v[25], 1u);
  EXPECT_EQ(v[26], 0u) << "no handler type 2";
  EXPECT_EQ(v[27], 0x1Fu) << "bufs_cb_0..4: one event each";
  EXPECT_EQ(static_cast<int32_t>(v[28]), -1) << "an unformatted card refuses the file";
  EXPECT_GE(static_cast<int32_t>(v[29]), 2) << "set_card_auto_format formatted it first";
  EXPECT_EQ(v[30], 8u) << "_card_info: card 1 has not been written since it went in";
  EXPECT_EQ(v[31], 0u);
  EXPECT_EQ(v[32], 0u);
  EXPECT_EQ(v[33], 0u);

  const discfix::Bytes card2 = biosrig::file_bytes((cards / "card2.mcd").string());
  ASSERT_EQ(card2.size(), 131072u);
  EXPECT_EQ(card2[0], 'M');
  EXPECT_EQ(card2[1], 'C');
  EXPECT_EQ(card2[128], 0x51u) << "block 1 holds the new file";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card2[128 + 10])), "AUTOFMT");

  ASSERT_TRUE(cw.checked) << "FlushCache's entry and the call after it were dispatched";
  EXPECT_EQ(cw.left, 0u) << "FlushCache left lines of the flushed code valid";
}

// The program with MODE.TXT holding mode, on a blank card directory. The
// record outlives the run: the results are read through the bus after it.
biosrig::Result run_mode(const char* mode) {
  discfix::TempDir dir, cards;
  std::vector<discfix::IsoFile> files = data_files();
  files.push_back({"", "MODE.TXT", discfix::text_bytes(mode)});
  biosrig::Options o;
  o.card_dir = cards.path().string();
  static CPUState cpu;
  return biosrig::run_program(cpu, dir, GUEST_EXE, files, o);
}

struct Ending {
  const char* mode;
  const char* line;  // what the kernel says as the program ends
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.mode; }

class GuestBiosA0Ending : public ::testing::TestWithParam<Ending> {};

TEST_P(GuestBiosA0Ending, TheProgramEndsThroughItsExec) {
  const Ending& e = GetParam();
  const biosrig::Result r = run_mode(e.mode);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, e.line), 1u) << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, "a0: flushed"));
  EXPECT_FALSE(biosrig::has_line(r, "a0: done")) << "nothing after the call that ended it";
  EXPECT_EQ(biosrig::count_lines(r, "boot: the program has ended"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestBiosA0Ending,
                         ::testing::Values(Ending{"E", "kernel: exit(3)"},
                                           Ending{"S", "kernel: system error, exit(5)"},
                                           // The kernel's own A0:40, called by the exception handler.
                                           Ending{"U", "kernel: unresolved exception, the program ends"}),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.mode); });

// An unresolved exception calls the A0 table's entry 40h: the program's
// replacement is called in place of the kernel's own, and one that does not
// return ends the program its own way.
TEST(GuestBiosA0, AnUnresolvedExceptionCallsTheTablesEntry40) {
  const biosrig::Result r = run_mode("H");
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "kernel: unresolved exception 8 at "), 1u) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "a0: caught unresolved exception 8"), 1u) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "kernel: exit(9)"), 1u) << "the hook ended the program its own way";
  EXPECT_FALSE(biosrig::has_line(r, "kernel: unresolved exception, the program ends")) << r.tty;
  EXPECT_FALSE(biosrig::has_line(r, "a0: done"));
  EXPECT_EQ(biosrig::count_lines(r, "boot: the program has ended"), 1u);
}

// A replacement written at 0x200 + 4 x 40h that returns has taken the
// exception: the kernel returns to the EPC it left in the TCB, past the
// SYSCALL, and the program goes on to its own end.
TEST(GuestBiosA0, AReplacementOfEntry40ThatReturnsResumesTheProgram) {
  const biosrig::Result r = run_mode("R");
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "kernel: unresolved exception 8 at "), 1u) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "a0: returning from A0:40"), 1u) << r.tty;
  EXPECT_FALSE(biosrig::has_line(r, "kernel: unresolved exception, the program ends")) << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, "a0: done")) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "boot: the program has ended"), 1u);
  const std::vector<uint32_t> v = biosrig::results(37);
  EXPECT_EQ(v[35], 8u) << "called for the SYSCALL, inside the exception";
  EXPECT_EQ(v[36], 1u) << "the program went on after the SYSCALL";
}

// WarmBoot: the kernel, the shell and the disc's boot again; the program
// runs a second time and finds the mark it left in RAM.
TEST(GuestBiosA0, WarmBootBootsTheDiscAgain) {
  const biosrig::Result r = run_mode("W");
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "OpenBIOS for tavrun"), 2u) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "boot: cdrom:\\PROG.EXE;1"), 2u) << r.tty;
  EXPECT_EQ(biosrig::count_lines(r, "a0: flushed"), 1u);
  EXPECT_TRUE(biosrig::has_line(r, "a0: done"));
  EXPECT_EQ(biosrig::results(35)[34], 1u) << "the second run found the mark";
}

}  // namespace
