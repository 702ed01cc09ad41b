// The B0 table as a program booted by the BIOS calls it: the kernel's
// heap, the old pad interface, a device of the program's own (with an
// ioabort out of it), the CD-ROM's directories, the cards' state and the
// new-card flag, the font, and exit.
#include <gtest/gtest.h>

#include "bios_machine.h"

namespace {

constexpr uint16_t kStart = 1u << 3, kCross = 1u << 14;
constexpr size_t kFrame = 1000;

std::vector<discfix::IsoFile> data_files() {
  return {{"DATA", "A.BIN", discfix::Bytes(3000, 1)},
          {"DATA", "B.BIN", discfix::Bytes(5000, 2)},
          {"DATA", "C.TXT", discfix::text_bytes("text\n")}};
}

biosrig::Result run(CPUState& cpu, const discfix::TempDir& dir, const std::string& card_dir) {
  biosrig::Options o;
  o.card_dir = card_dir;
  o.pad_buttons = static_cast<uint16_t>(0xFFFFu ^ kStart ^ kCross);
  o.stop_tty = "boot: the program has ended";
  return biosrig::run_program(cpu, dir, GUEST_EXE, data_files(), o);
}

TEST(GuestBiosB0, CallsAgainstHandValues) {
  discfix::TempDir dir, cards;
  CPUState cpu;
  const biosrig::Result r = run(cpu, dir, cards.path().string());
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  for (const char* line : {"\ttty:\tCONSOLE", "\tcdrom:\tCD-ROM", "\tbu:\tMEMORY CARD", "\tmem:\tGUEST RAM",
                           "mem gave up", "kernel: no function B0:1A", "b0: done", "kernel: exit(9)"})
    EXPECT_TRUE(biosrig::has_line(r, line)) << line << "\n" << r.tty;

  const std::vector<uint32_t> v = biosrig::results(36);
  EXPECT_EQ(v[0], 1u) << "the kernel's heap";
  EXPECT_EQ(v[1], 1u) << "free_kernel_memory gave the block back";
  // Start (bit 3) and cross (bit 14) held on pad 1; no pad 2.
  EXPECT_EQ(v[2], 0x00004008u);
  EXPECT_EQ(v[3], 0x00004008u);
  EXPECT_EQ(v[4], 1u);
  EXPECT_EQ(v[5], 1u);
  EXPECT_GE(static_cast<int32_t>(v[6]), 2) << "the program's device opened";
  EXPECT_EQ(v[7], 5u);
  EXPECT_EQ(v[8], 5u);
  EXPECT_EQ(v[9], 1u) << "written and read back through the program's functions";
  EXPECT_EQ(v[10], 0u);
  EXPECT_EQ(static_cast<int32_t>(v[11]), -1) << "the read its device abandoned fails";
  EXPECT_EQ(v[12], 5u) << "with E_IO";
  EXPECT_EQ(v[13], 1u);
  EXPECT_EQ(static_cast<int32_t>(v[14]), -1);
  EXPECT_EQ(v[15], 19u) << "E_NODEV";
  EXPECT_EQ(v[16], 0u);
  EXPECT_EQ(v[17], 1u) << "chdir";
  EXPECT_GE(static_cast<int32_t>(v[18]), 2) << "a name relative to the directory chdir chose";
  EXPECT_EQ(v[19], 3u) << "A.BIN, B.BIN, C.TXT";
  EXPECT_EQ(v[20], 1u) << "in the directory's order";
  EXPECT_EQ(v[21], 3u) << "\"C*\": C.TXT alone";
  EXPECT_EQ(v[22], 0x01u) << "card 1 ready";
  EXPECT_EQ(v[23], 0x01u) << "card 2 ready";
  EXPECT_EQ(v[24], 0x10u) << "the last transfer was slot 2's";
  EXPECT_EQ(v[25], 0x8u) << "a new card: the write refused";
  EXPECT_EQ(v[26], 0x1u) << "allow_new_card let it through";
  EXPECT_EQ(v[27], 0x1u) << "the write cleared the card's flag";
  EXPECT_EQ(v[28], 0x1u);
  EXPECT_EQ(v[29], 1u);
  // 'A' doubled from the 5x7 glyph at column 3: row 0 is .111. -> pixels
  // 5-10, row 3 (pixel rows 6 and 7) is 11111 -> pixels 3-12.
  EXPECT_EQ(v[30], 0x07E01FF8u);
  EXPECT_EQ(v[31], 0xFFFFFFFFu) << "no kanji in this font";
  EXPECT_EQ(v[32], 330u) << "'A' is the twelfth glyph of 30 bytes";
  EXPECT_EQ(v[33], 1u);
  EXPECT_EQ(v[34], 0u);
  EXPECT_EQ(v[35], 0x01u);

  // Frame 1000 of card 1 holds the second pattern: the first write never
  // reached the card.
  const discfix::Bytes card = biosrig::file_bytes((cards / "card1.mcd").string());
  ASSERT_EQ(card.size(), 131072u);
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(card[kFrame * 128 + i], static_cast<uint8_t>(i * 5 + 2)) << i;
}

// Without cards both slots time out, and so does a sector write.
TEST(GuestBiosB0, NoCardsTimeOut) {
  discfix::TempDir dir;
  CPUState cpu;
  const biosrig::Result r = run(cpu, dir, "");
  ASSERT_TRUE(r.tty_hit) << r.tty;
  const std::vector<uint32_t> v = biosrig::results(36);
  EXPECT_EQ(v[22], 0x11u);
  EXPECT_EQ(v[23], 0x11u);
  EXPECT_EQ(v[25], 0x4u) << "the timeout event";
  EXPECT_EQ(v[35], 0x11u);
}

}  // namespace
