// Channel 3 from the drive in a guest program: a completed 20-word transfer
// and a cancelled one, checked in RAM, in DICR and in the controller's
// CD-ROM history and load log.
#include <gtest/gtest.h>

#include <cstdint>

#include "../../support/data_disc.h"
#include "guest_core.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"
#include "devices/dma.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kBufA = 0x100000u, kBufB = 0x110000u;
constexpr uint32_t kSectors = 4;

using datadisc::user_word;

TEST(GuestCdDma, CompletedAndCancelledTransfersInTheHistory) {
  CPUState cpu;
  core_boot(&cpu);
  const datadisc::Mounted disc(kSectors);
  ASSERT_EQ(cdrom_has_disc(), 1);
  const uint32_t log0 = cd_dma_log_get_total();
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 5);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.results[4], 0u) << "a wait for the drive's interrupt ran out";

  // First transfer: 20 words of LBA 0, flag 27 and bit 31 after it.
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(psx_read_word(0x80000000u | (kBufA + 4 * i)), user_word(0, i)) << i;
  EXPECT_EQ(psx_read_word(0x80000000u | (kBufA + 80)), 0xDEADBEEFu);
  EXPECT_EQ(r.results[1], 0x88880000u);

  // Cancel: busy cleared, no flag; the words moved stay in RAM.
  EXPECT_EQ(r.results[2], 0u);
  EXPECT_EQ(r.results[3], 0x00880000u);

  const CdromDmaHistoryEntry* ring = nullptr;
  ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 2u);
  const CdromDmaHistoryEntry& done = ring[0];
  EXPECT_EQ(done.seq, 0u);
  EXPECT_EQ(done.completed, 1);
  EXPECT_EQ(done.start_addr, kBufA);
  EXPECT_EQ(done.final_addr, kBufA + 80);
  EXPECT_EQ(done.requested_words, 20u);
  EXPECT_EQ(done.lba, 0);
  EXPECT_EQ(done.moved_words, 20u);
  ASSERT_EQ(done.first_count, 16);
  ASSERT_EQ(done.last_count, 16);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(done.first_words[i], user_word(0, i)) << i;
    EXPECT_EQ(done.last_words[i], user_word(0, i + 4)) << i;
  }
  EXPECT_EQ(done.dicr_start & 0x80000000u, 0u);
  EXPECT_EQ(done.dicr_end & 0x08000000u, 0u);  // closed just before the channel completes

  const CdromDmaHistoryEntry& cancelled = ring[1];
  EXPECT_EQ(cancelled.completed, 0);
  EXPECT_EQ(cancelled.requested_words, 400u);
  EXPECT_GT(cancelled.moved_words, 0u);
  EXPECT_LT(cancelled.moved_words, 400u);
  EXPECT_EQ(cancelled.final_addr, kBufB + 4 * cancelled.moved_words);
  for (uint32_t i = 0; i < cancelled.moved_words; ++i)
    EXPECT_EQ(psx_read_word(0x80000000u | (kBufB + 4 * i)), user_word(0, 20 + i)) << i;
  EXPECT_EQ(psx_read_word(0x80000000u | (kBufB + 4 * cancelled.moved_words)), 0xDEADBEEFu);

  // The completed, incrementing transfer is in the load log; the
  // cancelled one is not.
  ASSERT_EQ(cd_dma_log_get_total(), log0 + 1);
  int32_t lba = -5;
  uint32_t dest = 0, size = 0;
  cd_dma_log_get_entry(log0, &lba, &dest, &size);
  EXPECT_EQ(lba, 0);
  EXPECT_EQ(dest, kBufA);
  EXPECT_EQ(size, 80u);
}

}  // namespace
