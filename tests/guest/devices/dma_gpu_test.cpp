// DMA channel 2 from a guest program: a block transfer and an ordering-table
// linked list both reach GP0 (the fills show in VRAM), and each completion
// flags channel 2 in DICR and raises line 3.
#include <gtest/gtest.h>

#include "guest_core.h"
#include "gpu/gpu.h"
#include "psx_irq.h"

namespace {

uint16_t vram_at(uint32_t x, uint32_t y) { return gpu_get_vram()[y * 1024 + x]; }

TEST(GuestDmaGpu, BlockAndLinkedListReachGp0) {
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 10);
  ASSERT_TRUE(r.ok) << r.error;
  constexpr uint32_t kLine3 = 1u << PSX_IRQ_DMA;

  // Block: busy until one cycle per word has passed, then flag 26 and line 3.
  EXPECT_EQ(r.results[1] & 0x01000000u, 0u);
  EXPECT_EQ(r.results[2], 0x84840000u);
  EXPECT_EQ(r.results[3] & kLine3, kLine3);
  EXPECT_EQ(r.results[4], 0x00840000u);  // writing 1 cleared the flag
  for (uint32_t x = 32; x < 48; ++x) EXPECT_EQ(vram_at(x, 0), 0x001Fu) << x;

  // Linked list: the whole list is charged before the start store returns.
  EXPECT_EQ(r.results[5], 0u);
  EXPECT_EQ(r.results[6], 0x00000401u);
  EXPECT_EQ(r.results[7], 0x00FFFFFFu);
  EXPECT_EQ(r.results[8], 0x84840000u);
  EXPECT_EQ(r.results[9] & kLine3, kLine3);
  for (uint32_t x = 48; x < 64; ++x) EXPECT_EQ(vram_at(x, 0), 0x03E0u) << x;
  EXPECT_EQ(vram_at(31, 0), 0u);
  EXPECT_EQ(vram_at(64, 0), 0u);
}

}  // namespace
