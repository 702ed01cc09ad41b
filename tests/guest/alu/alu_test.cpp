// ALU and shift results of the translated program equal the same C compiled
// for the host.
#include <gtest/gtest.h>

#include <vector>

#include "fake_runtime.h"
#include "guest_runner.h"

extern "C" unsigned alu_cases(volatile uint32_t* out);

TEST(GuestAlu, MatchesHostResults) {
  std::vector<uint32_t> expect(4096);
  unsigned n = alu_cases(expect.data());
  CPUState cpu;
  fake_reset(&cpu);
  uint32_t entry;
  std::string err;
  ASSERT_TRUE(guest_load_exe(GUEST_EXE, &entry, &err)) << err;
  GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, n);
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(r.results[i], expect[i]) << "word " << i;
  // Every loop iteration passed a safe point.
  EXPECT_GT(g_fake.safe_points, 14u * 14u);
}
