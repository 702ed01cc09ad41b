// Reads the built PS-X EXE back and checks it against the ELF it came from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psxexe_format.h"
#include "../../support/file_contents.h"

namespace {


// Ties three things together: the header fields, the ELF's single loadable segment and linker
// symbols, and the raw image bytes after the header.
TEST(PsxExe, HeaderMatchesElf) {
  psxexe::Elf elf;
  std::string err;
  ASSERT_TRUE(psxexe::parse_elf(file_bytes(GUEST_ELF), elf, err)) << err;
  std::vector<uint8_t> exe = file_bytes(GUEST_EXE);
  psxexe::Header h;
  ASSERT_TRUE(psxexe::parse_header(exe, h));
  // Fatal, because seg refers to loads[0], and a second segment would go unchecked by everything
  // below.
  ASSERT_EQ(elf.loads.size(), 1u);
  const psxexe::ElfSegment& seg = elf.loads[0];
  // Lookups go through at(), so a symbol missing from the ELF throws and fails the test instead of
  // comparing against 0.
  std::map<std::string, uint32_t> sym;
  for (const auto& s : elf.symbols) sym[s.name] = s.value;

  EXPECT_EQ(h.pc0, elf.entry);
  EXPECT_EQ(h.pc0, 0x80010000u);
  EXPECT_EQ(h.t_addr, seg.vaddr);
  EXPECT_EQ(h.t_addr, 0x80010000u);
  // With the next two checks this pins t_size to filesz rounded up to a whole sector: a filesz one
  // byte past a sector boundary must give kSectorSize - 1 bytes of padding, and an exact multiple
  // none.
  EXPECT_EQ(h.t_size % psxexe::kSectorSize, 0u);
  EXPECT_GE(h.t_size, seg.filesz);
  EXPECT_LT(h.t_size - seg.filesz, psxexe::kSectorSize);
  EXPECT_EQ(exe.size(), psxexe::kHeaderSize + h.t_size);
  EXPECT_EQ(h.gp0, sym.at("_gp"));
  EXPECT_EQ(h.b_addr, sym.at("__bss_start"));
  EXPECT_EQ(h.b_size, sym.at("__bss_end") - sym.at("__bss_start"));
  EXPECT_EQ(h.d_addr, 0u);
  EXPECT_EQ(h.d_size, 0u);
  EXPECT_EQ(h.s_addr, 0x801FFF00u);
  EXPECT_EQ(h.region, psxexe::kDefaultRegion);
  // The text image is the segment's bytes followed by zero padding.
  ASSERT_TRUE(std::equal(exe.begin() + psxexe::kHeaderSize, exe.begin() + psxexe::kHeaderSize + seg.filesz,
                         elf.bytes.begin() + seg.offset));
  for (size_t i = psxexe::kHeaderSize + seg.filesz; i < exe.size(); ++i) ASSERT_EQ(exe[i], 0) << i;
}

TEST(PsxExe, SymbolListHoldsEveryFunctionMasked) {
  psxexe::Elf elf;
  std::string err;
  ASSERT_TRUE(psxexe::parse_elf(file_bytes(GUEST_ELF), elf, err)) << err;
  std::vector<uint8_t> text = file_bytes(GUEST_SYMBOLS);
  std::istringstream in(std::string(text.begin(), text.end()));
  std::map<std::string, uint32_t> listed;
  std::string a, s, n;
  uint32_t prev = 0;
  // Each entry is three whitespace-separated fields; the middle one is read only to reach the
  // name.
  while (in >> a >> s >> n) {
    ASSERT_EQ(a.size(), 8u) << a;  // 32-bit, never the 64-bit sign-extended form
    uint32_t v = uint32_t(std::stoul(a, nullptr, 16));
    // Starting from 0, this demands strictly ascending addresses, so a zero address or two names
    // at one address fail.
    EXPECT_GT(v, prev);
    prev = v;
    listed[n] = v;
  }
  // Type 2 is STT_FUNC; functions with value 0 are skipped. The check runs one way: extra names in
  // the list pass.
  for (const auto& sym : elf.symbols)
    if (sym.type == 2 && sym.value) {
      EXPECT_EQ(listed.at(sym.name), sym.value) << sym.name;
    }
  EXPECT_EQ(listed.at("_start"), 0x80010000u);
  EXPECT_TRUE(listed.count("main"));
}

TEST(PsxExe, TranslatedProgramRuns) {
  CPUState cpu;
  core_boot(&cpu);
  // Sampled after core_boot so that the difference covers the program run alone.
  const uint64_t before = psx_cycle_count;
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 42u);
  EXPECT_EQ(r.results[0], 0x600DF00Du);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_GT(psx_cycle_count - before, 20u);
  // _start, and main, which _start calls directly; main's return goes
  // straight back into _start (none when interpreted).
  EXPECT_EQ(r.native_calls, dirty_ram_force_interp() ? 0u : 2u);
  EXPECT_EQ(g_psx_cps_mode, 1);
}

}  // namespace
