// A guest program reads a data sector through the drive's registers and
// DMA channel 3. The drive raises line 2 5000 cycles after it sets an
// interrupt; at double speed the first sector after ReadN is set 451584
// cycles after the command. The guest sees each raise with its polling
// delay on top, so the times are checked within a short window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "disc_image_builder.h"
#include "guest_core.h"
#include "psx_cdrom.h"
#include "psx_cpu.h"

namespace {

constexpr uint32_t kSectorBuf = 0x80100000u;
constexpr uint32_t kSectors = 32;
constexpr uint32_t kPresent = 5000, kFirstSector = 451584;
// Cycles of polling, acknowledging and reading the counters that may lie
// between the raise and the guest's read of the counter.
constexpr uint32_t kSlack = 100;

discfix::Bytes user_data(uint32_t lba) {
  discfix::Bytes b(2048);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((lba * 29 + i * 7 + (i >> 9)) & 0xFF);
  return b;
}

std::string write_disc(const discfix::TempDir& dir) {
  discfix::Bytes bin(static_cast<size_t>(kSectors) * 2352);
  for (uint32_t lba = 0; lba < kSectors; ++lba)
    discfix::encode_mode2_form1(&bin[static_cast<size_t>(lba) * 2352], lba, user_data(lba).data(), 0x08);
  discfix::write_file(dir / "disc.bin", bin);
  discfix::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  return (dir / "disc.cue").string();
}

TEST(GuestCdrom, SetlocReadNInterruptTimesAndChannel3Sector) {
  discfix::TempDir dir;
  const std::string cue = write_disc(dir);
  CPUState cpu;
  core_boot(&cpu);
  cdrom_init(cue.c_str());
  ASSERT_EQ(cdrom_has_disc(), 1);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 13);
  cdrom_init(nullptr);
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
  const discfix::Bytes want = user_data(0);
  for (uint32_t w = 0; w < 512; ++w) {
    uint32_t expect;
    std::memcpy(&expect, &want[w * 4], 4);
    ASSERT_EQ(psx_read_word(kSectorBuf + 4 * w), expect) << "word " << w;
  }
  EXPECT_EQ(psx_read_word(kSectorBuf + 2048), 0xDEADBEEFu);
}

}  // namespace
