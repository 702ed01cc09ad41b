// A file on the disc read through "cdrom:" and a memory-card file written
// through "bu00:", read back, and found again after a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "bios_machine.h"

namespace {

uint32_t sum(const discfix::Bytes& b, size_t from, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s = s * 31u + (from + i < b.size() ? b[from + i] : 0);
  return s;
}

TEST(GuestBiosFiles, CdFileAndCardFileAcrossARestart) {
  discfix::TempDir dir, cards;
  discfix::Bytes data(6 * 2048 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
  const std::vector<discfix::IsoFile> extra = {{"DATA", "FILE.BIN", data}};
  biosrig::Options o;
  o.card_dir = cards.path().string();
  CPUState cpu;
  biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, extra, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  std::vector<uint32_t> v = biosrig::results(18);
  EXPECT_GE(static_cast<int32_t>(v[0]), 2);
  EXPECT_EQ(v[1], 3u * 2048u);
  EXPECT_EQ(v[2], sum(data, 0, 3 * 2048));
  EXPECT_EQ(v[3], sum(data, 4096, 2048));
  EXPECT_EQ(static_cast<int32_t>(v[4]), -1) << "a missing file";
  EXPECT_EQ(v[10], 2u * 2048u) << "the read stops at the end of the file's last sector";
  EXPECT_EQ(v[5], 1u) << "created now";
  EXPECT_EQ(v[6], 1u) << "read back intact";
  EXPECT_EQ(v[7], 8192u);
  EXPECT_EQ(v[8], 1u);
  const uint32_t card_sum = v[9];
  EXPECT_EQ(v[13], 1u) << "slot 2's card formatted";
  EXPECT_EQ(v[14], 0u) << "and empty";
  EXPECT_EQ(static_cast<int32_t>(v[15]), -1) << "no cdrom: without the kernel's CD handler";
  EXPECT_EQ(v[17], 3u) << "the program's own Getstat answered";
  EXPECT_EQ(v[16] & 0x10u, 0u) << "the lid is closed";

  // The card file is in the console's format on the host file system.
  const discfix::Bytes card = biosrig::file_bytes((cards.path() / "card1.mcd").string());
  ASSERT_EQ(card.size(), 131072u);
  EXPECT_EQ(card[0], 'M');
  EXPECT_EQ(card[1], 'C');
  EXPECT_EQ(card[128], 0x51u) << "block 1 holds the first block of a file";
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= card[128 + i];
  EXPECT_EQ(card[128 + 127], x) << "directory checksum";

  // After a restart the program finds the file and reads the same bytes.
  discfix::TempDir dir2;
  r = biosrig::run_program(cpu, dir2, GUEST_EXE, extra, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  v = biosrig::results(18);
  EXPECT_EQ(v[5], 2u) << "found from the first run";
  EXPECT_EQ(v[6], 1u);
  EXPECT_EQ(v[9], card_sum);
  EXPECT_EQ(v[11], 1u) << "deleted";
  EXPECT_EQ(v[12], 0u) << "and gone from the directory";
  const discfix::Bytes card2 = biosrig::file_bytes((cards.path() / "card1.mcd").string());
  EXPECT_EQ(card2[128], 0xA1u) << "block 1 marked deleted";
}

}  // namespace
