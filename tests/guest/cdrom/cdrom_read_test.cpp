// A guest program reads a data sector through the drive's registers and
// DMA channel 3. The drive raises line 2 5000 cycles after it sets an
// interrupt; at double speed the first sector after ReadN is set 451584
// cycles after the command. The guest sees each raise with its polling
// delay on top, so the times are checked within a short window.
#include <gtest/gtest.h>

#include <cstdint>

#include "../../support/data_disc.h"
#include "guest_core.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"

namespace {

constexpr uint32_t kSectorBuf = 0x80100000u;
constexpr uint32_t kSectors = 32;
constexpr uint32_t kPresent = 5000, kFirstSector = 451584;
// Cycles of polling, acknowledging and reading the counters that may lie
// between the raise and the guest's read of the counter.
constexpr uint32_t kSlack = 100;

TEST(GuestCdrom, SetlocReadNInterruptTimesAndChannel3Sector) {
  CPUState cpu;
  core_boot(&cpu);
  const datadisc::Mounted disc(kSectors);
  ASSERT_EQ(cdrom_has_disc(), 1);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 13);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.results[12], 0u) << "a wait for the interrupt line ran out";

  // Setloc: INT3 with the status byte (motor on).
  EXPECT_GE(r.results[0], kPresent);
  EXPECT_LT(r.results[0], kPresent + kSlack);
  EXPECT_EQ(r.results[1], 3u);
  EXPECT_EQ(r.results[2], 0x02u);

  // ReadN: INT3 while seeking to the new target, then INT1 while reading.
  EXPECT_GE(r.results[3], kPresent);
  EXPECT_LT(r.results[3], kPresent + kSlack);
  EXPECT_EQ(r.results[4], 3u);
  EXPECT_EQ(r.results[5], 0x42u);
  const uint64_t int1 = uint64_t(r.results[6]) * 8;  // counter 2 counts every 8 cycles
  EXPECT_GE(int1 + 8, kFirstSector + kPresent);
  EXPECT_LT(int1, kFirstSector + kPresent + kSlack);
  EXPECT_EQ(r.results[7], 1u);
  EXPECT_EQ(r.results[8], 0x22u);

  // Channel 3 moved the 512 words of LBA 0 (MSF 00:02:00) and no more.
  EXPECT_EQ(r.results[10] & 0x01000000u, 0u);
  EXPECT_LT(r.results[9], 100000u);
  EXPECT_EQ(r.results[11] & 0x40u, 0u);
  for (uint32_t w = 0; w < 512; ++w)
    ASSERT_EQ(psx_read_word(kSectorBuf + 4 * w), datadisc::user_word(0, w)) << "word " << w;
  EXPECT_EQ(psx_read_word(kSectorBuf + 2048), 0xDEADBEEFu);
}

}  // namespace
