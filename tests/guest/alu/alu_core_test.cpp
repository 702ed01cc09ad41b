// The ALU program through the real runtime core: guest memory and the bus,
// the clock and the safe point of the core instead of the stand-in.
#include <gtest/gtest.h>

#include <vector>

#include "guest_runner.h"
#include "psx_memory.h"

extern "C" unsigned alu_cases(volatile uint32_t* out);

// Weak until the runtime defines them: the marker the dispatch files set,
// and the precision-geometry hook the bus calls.
extern "C" {
__attribute__((weak)) int g_psx_cps_mode = 0;
__attribute__((weak)) void pgxp_invalidate_word(uint32_t) {}
}

TEST(GuestAluCore, MatchesHostResults) {
  std::vector<uint32_t> expect(4096);
  unsigned n = alu_cases(expect.data());
  memory_init(nullptr);  // no BIOS image needed: guest memory is cleared either way
  CPUState cpu{};
  cpu.load_pending_reg = 32;
  cpu.read_word = psx_read_word;
  cpu.write_word = psx_write_word;
  cpu.read_half = psx_read_half;
  cpu.write_half = psx_write_half;
  cpu.read_byte = psx_read_byte;
  cpu.write_byte = psx_write_byte;
  uint32_t entry;
  std::string err;
  ASSERT_TRUE(guest_load_exe(GUEST_EXE, &entry, &err)) << err;
  uint64_t before = psx_cycle_count;
  GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, n);
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(r.results[i], expect[i]) << "word " << i;
  EXPECT_GT(psx_cycle_count - before, uint64_t(n));
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cps_mode, 1);
}
