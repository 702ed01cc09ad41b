// DMA channel 6 builds an ordering table for the guest program, which reads
// it back; the end of the transfer flags channel 6 in DICR and raises line 3.
#include <gtest/gtest.h>

#include "guest_core.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kBase = 0x80100000u, kEntries = 256;

TEST(GuestDmaOtc, OrderingTableAndCompletion) {
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 6);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.results[0], 0u);           // the clear is done when the store returns
  EXPECT_EQ(r.results[1], 0x00000002u);  // start and trigger bits cleared
  EXPECT_EQ(r.results[2], 0xC0C00000u);  // master flag, channel 6 flag, both enables
  EXPECT_EQ(r.results[3] & (1u << PSX_IRQ_DMA), 1u << PSX_IRQ_DMA);
  EXPECT_EQ(r.results[4], kEntries);
  EXPECT_EQ(r.results[5], 0x00FFFFFFu);
  EXPECT_EQ(psx_read_word(kBase), 0x00FFFFFFu);
  for (uint32_t i = 1; i < kEntries; ++i)
    ASSERT_EQ(psx_read_word(kBase + 4 * i), (kBase + 4 * (i - 1)) & 0x00FFFFFFu) << i;
  EXPECT_EQ(psx_read_word(kBase + 4 * kEntries), 0xDEADBEEFu);  // nothing above the head
  EXPECT_EQ(psx_read_word(kBase + 4 * kEntries + 4), 0xDEADBEEFu);
}

}  // namespace
