// The drive's commands as guest code issues them: the read script with its
// exact interrupt timings, data through the DMA entry, error replies and the
// queue and presentation rules of the interrupt flag.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_rig.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"

using namespace cdrig;
using Resp = std::vector<uint8_t>;


namespace {

class CdromDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_clock(1'000'000'007ull);  // time is absolute; nothing assumes 0
    cue_ = write_data_disc(dir_, 40);
    cdrom_init(cue_.c_str());
    take_raises();
  }
  void TearDown() override { cdrom_init(nullptr); }
  discfix::TempDir dir_;
  std::filesystem::path cue_;
};

TEST_F(CdromDisc, SetlocReadNInterruptTimingsAndDmaData) {
  ASSERT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(exec(0x0E, {0x80}), (Resp{3, 0x02}));  // Setmode: double speed
  run_until(now() + 5000);
  take_raises();

  const uint64_t t_setloc = now();
  command(0x02, {0x00, 0x02, 0x00});
  EXPECT_EQ(irq_flag(), 3);  // visible at once
  run_until(t_setloc + 4999);
  EXPECT_TRUE(take_raises().empty());
  run_until(t_setloc + 6000);
  EXPECT_EQ(take_raises(), (std::vector<uint64_t>{t_setloc + 5000}));
  EXPECT_EQ(response(), (Resp{0x02}));
  ack();
  EXPECT_EQ(cdrom_get_setloc_lba(), 0);

  const uint64_t t_read = now();
  command(0x06);
  EXPECT_EQ(irq_flag(), 3);
  EXPECT_EQ(response(), (Resp{0x42}));  // seeking to the new target, motor on
  run_until(t_read + 5000);
  EXPECT_EQ(take_raises(), (std::vector<uint64_t>{t_read + 5000}));
  ack();

  // First sector 451584 cycles after the command.
  run_until(t_read + 451584 - 1);
  EXPECT_EQ(irq_flag(), 0);
  run_until(t_read + 451584);
  EXPECT_EQ(irq_flag(), 1);
  EXPECT_EQ(response(), (Resp{0x22}));  // reading
  run_until(t_read + 451584 + 5000);
  EXPECT_EQ(take_raises(), (std::vector<uint64_t>{t_read + 451584 + 5000}));

  // The guest asks for the data and channel 3 moves 512 words.
  cdrom_write(kReg3, 0x80);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
  EXPECT_TRUE(cdrom_read(kStatus) & 0x40);
  discfix::Bytes got(2048);
  for (int w = 0; w < 512; ++w) {
    ASSERT_EQ(cdrom_dma_ready(), 1);
    const uint32_t v = cdrom_dma_read();
    std::memcpy(&got[static_cast<size_t>(w) * 4], &v, 4);
  }
  EXPECT_EQ(got, pattern_user(0));
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);
  EXPECT_FALSE(cdrom_read(kStatus) & 0x40);
  ack();

  // Each further sector one double-speed period later.
  run_until(t_read + 451584 + 225792 - 1);
  EXPECT_EQ(irq_flag(), 0);
  run_until(t_read + 451584 + 225792);
  EXPECT_EQ(irq_flag(), 1);
  cdrom_write(kReg3, 0x00);
  cdrom_write(kReg3, 0x80);
  uint8_t first[4];
  for (uint8_t& b : first) b = static_cast<uint8_t>(cdrom_read(kReg2));
  EXPECT_EQ(0, std::memcmp(first, pattern_user(1).data(), 4));
  EXPECT_EQ(cdrom_get_delivered_lba(), 1);
}

TEST_F(CdromDisc, WholeSectorModeExposesHeaderAndSubheader) {
  exec(0x0E, {0xA0});
  exec(0x02, {0x00, 0x02, 0x05});
  exec(0x06);
  ASSERT_EQ(next_irq(500000).at(0), 1);
  cdrom_write(kReg3, 0x80);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585);
  uint8_t head[12];
  for (uint8_t& b : head) b = static_cast<uint8_t>(cdrom_read(kReg2));
  const uint8_t want[12] = {0x00, 0x02, 0x05, 0x02, 0, 0, 0x08, 0, 0, 0, 0x08, 0};
  EXPECT_EQ(0, std::memcmp(head, want, 12));
  uint8_t data0 = static_cast<uint8_t>(cdrom_read(kReg2));
  EXPECT_EQ(data0, pattern_user(5)[0]);
}

TEST_F(CdromDisc, ErrorRepliesForBadParameters) {
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> params;
    Resp want;
  };
  const std::vector<Case> cases = {
      {"Setloc seconds 60", 0x02, {0x00, 0x60, 0x00}, {5, 0x03, 0x10}},
      {"Setloc sectors 75", 0x02, {0x00, 0x02, 0x75}, {5, 0x03, 0x10}},
      {"Setloc bad BCD minute", 0x02, {0x0A, 0x02, 0x00}, {5, 0x03, 0x10}},
      {"Play track beyond the disc", 0x03, {0x05}, {5, 0x03, 0x10}},
      {"Play a data track", 0x03, {0x01}, {5, 0x03, 0x10}},
      {"MotorOn with the motor on", 0x07, {}, {5, 0x03, 0x20}},
      {"unknown 0x00", 0x00, {}, {5, 0x03}},
      {"unknown 0x1D", 0x1D, {}, {5, 0x03}},
      {"unknown 0x50", 0x50, {}, {5, 0x03}},
  };
  for (const Case& c : cases) {
    cdrom_write(kStatus, 0);
    for (uint8_t p : c.params) cdrom_write(kReg2, p);
    cdrom_write(kReg1, c.cmd);
    Resp got{irq_flag()};
    const Resp bytes = response();
    got.insert(got.end(), bytes.begin(), bytes.end());
    ack();
    EXPECT_EQ(got, c.want) << c.what;
  }
  // Error answers change nothing: the target stays unset, no second response.
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  EXPECT_EQ(next_irq(200000), Resp{});
}

TEST(CdromNoDisc, CommandsThatNeedADisc) {
  reset_clock(50);
  cdrom_init("/nonexistent/none.cue");  // a failed mount leaves no disc
  ASSERT_EQ(cdrom_has_disc(), 0);
  struct Case {
    uint8_t cmd;
    Resp want;
  };
  const Case cases[] = {
      {0x01, {3, 0x10}},        {0x03, {5, 0x11}},       {0x06, {5, 0x11}},
      {0x1B, {5, 0x11}},        {0x14, {5, 0x11, 0x80}}, {0x15, {5, 0x15}},
      {0x16, {5, 0x15}},        {0x13, {3, 0x10, 0x01, 0x01}},
      {0x19, {3, 0x10}},
  };
  for (const Case& c : cases) EXPECT_EQ(exec(c.cmd), c.want) << "command " << int(c.cmd);
  EXPECT_EQ(exec(0x1A), (Resp{3, 0x10}));
  EXPECT_EQ(next_irq(40000), (Resp{5, 0x18, 0x80}));
}

TEST_F(CdromDisc, SimpleAnswers) {
  EXPECT_EQ(exec(0x19, {0x20}), (Resp{3, 0x94, 0x09, 0x19, 0xC0}));
  EXPECT_EQ(exec(0x13), (Resp{3, 0x02, 0x01, 0x01}));
  // Lead-out of a 40-sector disc: 40 + 150 = 00:02:40 -> minutes 0, seconds 2.
  EXPECT_EQ(exec(0x14, {0xAA}), (Resp{3, 0x02, 0x00, 0x02}));
  EXPECT_EQ(exec(0x14), (Resp{3, 0x02, 0x00, 0x02}));
  exec(0x0D, {0x01, 0x02});
  exec(0x0E, {0x48});
  EXPECT_EQ(exec(0x0F), (Resp{3, 0x02, 0x48, 0x00, 0x01, 0x02}));
  // Two Setloc parameters change nothing.
  EXPECT_EQ(exec(0x02, {0x00, 0x02}), (Resp{3, 0x02}));
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  EXPECT_EQ(exec(0x02, {0x00, 0x02, 0x00}), (Resp{3, 0x02}));
  EXPECT_EQ(cdrom_get_setloc_lba(), 0);
  // GetlocL before any sector: no position known.
  EXPECT_EQ(exec(0x10), (Resp{5, 0x03, 0x80}));
  // GetlocP with no read yet: track 1 at the reset position 00:00:00.
  EXPECT_EQ(exec(0x11), (Resp{3, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(CdromDisc, GetlocAfterASector) {
  exec(0x0E, {0x80});
  exec(0x02, {0x00, 0x02, 0x03});
  exec(0x06);
  ASSERT_EQ(next_irq(500000).at(0), 1);
  EXPECT_EQ(exec(0x10), (Resp{3, 0x00, 0x02, 0x03, 0x02, 0x00, 0x00, 0x08, 0x00}));
  // The read position is one past the delivered sector.
  EXPECT_EQ(exec(0x11), (Resp{3, 0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x04}));
}

TEST_F(CdromDisc, SecondResponsesAndTheirDelays) {
  // GetID: INT3, then INT2 33868 cycles later.
  const uint64_t t = now();
  EXPECT_EQ(exec(0x1A), (Resp{3, 0x02}));
  EXPECT_EQ(run_until_irq(100000), t + 33868);
  const Resp id = next_irq(1);
  ASSERT_EQ(id.size(), 9u);
  EXPECT_EQ(id[0], 2);
  EXPECT_EQ(id[2], 0x00);
  EXPECT_EQ(id[3], 0x20);

  // Pause while reading LBA 0 at double speed: 1124584 cycles; single: twice.
  for (uint8_t mode : {uint8_t{0x80}, uint8_t{0x00}}) {
    exec(0x0E, {mode});
    exec(0x02, {0x00, 0x02, 0x00});
    exec(0x06);
    const uint64_t tp = now();
    EXPECT_EQ(exec(0x09), (Resp{3, 0x02}));
    const uint64_t want = mode ? 1124584 : 2 * 1124584;
    EXPECT_EQ(run_until_irq(3'000'000), tp + want) << int(mode);
    EXPECT_EQ(next_irq(1), (Resp{2, 0x02}));
  }

  // A new command cancels an armed second response.
  exec(0x1A);
  exec(0x01);
  EXPECT_EQ(next_irq(100000), Resp{});
}

TEST_F(CdromDisc, SecondResponseTable) {
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> setloc;  // sent first when not empty
    Resp first;
    uint64_t delay;
    Resp second;
  };
  const std::vector<Case> cases = {
      {"Stop", 0x08, {}, {3, 0x02}, 30000, {2, 0x00}},
      {"MotorOn after Stop", 0x07, {}, {3, 0x00}, 30000, {2, 0x02}},
      {"SeekL near", 0x15, {0x00, 0x02, 0x05}, {3, 0x42}, 2048, {2, 0x22}},
      {"SeekP far", 0x16, {0x00, 0x04, 0x00}, {3, 0x62}, 1806336, {2, 0x22}},
      {"Init", 0x0A, {}, {3, 0x02}, 131072, {2, 0x02}},
      {"ReadTOC", 0x1E, {}, {3, 0x02}, 30000000, {2, 0x02}},
  };
  for (const Case& c : cases) {
    if (!c.setloc.empty()) exec(0x02, {c.setloc[0], c.setloc[1], c.setloc[2]});
    const uint64_t t = now();
    EXPECT_EQ(exec(c.cmd), c.first) << c.what;
    EXPECT_EQ(run_until_irq(40'000'000), t + c.delay) << c.what;
    EXPECT_EQ(next_irq(1), c.second) << c.what;
  }
}

TEST_F(CdromDisc, CommandQueuedWhileInterruptUnacknowledged) {
  command(0x01);
  EXPECT_EQ(irq_flag(), 3);
  command(0x19, {0x20});
  EXPECT_TRUE(cdrom_read(kStatus) & 0x80);  // busy
  EXPECT_EQ(response(), (Resp{0x02}));      // still the first answer
  ack();
  EXPECT_FALSE(cdrom_read(kStatus) & 0x80);
  EXPECT_EQ(irq_flag(), 3);
  EXPECT_EQ(response(), (Resp{0x94, 0x09, 0x19, 0xC0}));
}

TEST_F(CdromDisc, RaisedOnceAndOnlyWhenEnabled) {
  set_enable(0x00);
  const uint64_t t = now();
  command(0x01);
  run_until(t + 20000);
  EXPECT_TRUE(take_raises().empty());
  EXPECT_EQ(irq_flag(), 3);
  set_enable(0x1F);
  step(1);
  EXPECT_EQ(take_raises(), (std::vector<uint64_t>{t + 20001}));
  run_until(now() + 100000);
  EXPECT_TRUE(take_raises().empty());  // not raised again while unacknowledged
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(CdromDisc, SectorDueWhileUnacknowledgedArrives500CyclesAfterTheAcknowledge) {
  exec(0x0E, {0x80});
  exec(0x02, {0x00, 0x02, 0x00});
  const uint64_t t = now();
  exec(0x06);
  run_until(t + 451584 - 10);
  command(0x01);  // INT3, left unacknowledged across the sector's due time
  run_until(t + 460000);
  EXPECT_EQ(irq_flag(), 3);
  const uint64_t ta = now();
  ack();
  EXPECT_EQ(run_until_irq(2000), ta + 500);
  EXPECT_EQ(next_irq(1).at(0), 1);
}

TEST_F(CdromDisc, RequestBitClearLeavesTheSectorInTheRing) {
  exec(0x0E, {0x80});
  exec(0x02, {0x00, 0x02, 0x02});
  exec(0x06);
  ASSERT_EQ(next_irq(500000).at(0), 1);
  EXPECT_EQ(cdrom_read(kReg2), 0u);
  EXPECT_EQ(cdrom_dma_read(), 0u);
  cdrom_write(kReg3, 0x80);
  EXPECT_EQ(cdrom_read(kReg2), pattern_user(2)[0]);
}

}  // namespace

namespace {

// A sector the image cannot deliver (past the end of the data) ends the
// read with the drive's read error: INT5 with the error bit and code 0x04,
// no more sectors after it, and no sector of zeros handed over as data.
// The damaged image is named once a disc.
TEST_F(CdromDisc, ReadPastTheImageEndAnswersTheReadError) {
  exec(0x0E, {0x80});
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    exec(0x02, {0x00, 0x02, 0x38});  // LBA 38 and 39 are the last two
    exec(0x06);
    Resp first = next_irq(500000);
    ASSERT_EQ(first.at(0), 1) << round;
    EXPECT_EQ(cdrom_get_setloc_lba(), 38);
    EXPECT_EQ(next_irq(500000).at(0), 1) << round;
    EXPECT_EQ(next_irq(500000), (Resp{5, 0x03, 0x04})) << round;  // motor on, error; no longer reading
    EXPECT_EQ(next_irq(2000000), Resp{}) << round;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "tavrun: cdrom: sector 40 (00:02:40) cannot be read from the disc image";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
  // A new disc is named again.
  testing::internal::CaptureStderr();
  cdrom_init(cue_.c_str());
  exec(0x0E, {0x80});
  exec(0x02, {0x00, 0x02, 0x39});
  exec(0x06);
  EXPECT_EQ(next_irq(500000).at(0), 1);
  EXPECT_EQ(next_irq(500000), (Resp{5, 0x03, 0x04}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(line), std::string::npos);
}

// A cue sheet whose track starts past the end of its file (a copy cut
// short) is reported at mount with the track and the sizes; the drive
// reading there answers the read error.
TEST(CdromMount, TruncatedImageIsReportedAtMount) {
  reset_clock(1'000'000'007ull);
  discfix::TempDir dir;
  write_data_disc(dir, 40);
  const std::filesystem::path cue = dir / "cut.cue";
  discfix::write_text(cue,
                      "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "  TRACK 02 AUDIO\n    INDEX 01 00:00:50\n");
  testing::internal::CaptureStderr();
  cdrom_init(cue.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tavrun: disc " + cue.string() + ": track 2 starts at sector 50 of " + (dir / "disc.bin").string() +
                     ", which holds 40 sectors (94080 bytes); the image looks cut short, and the drive reports a "
                     "read error there\n");
  ASSERT_EQ(cdrom_has_disc(), 1);
  exec(0x0E, {0x80});
  exec(0x02, {0x00, 0x02, 0x50});
  exec(0x06);
  testing::internal::CaptureStderr();
  EXPECT_EQ(next_irq(500000), (Resp{5, 0x03, 0x04}));
  testing::internal::GetCapturedStderr();
  // A whole image says nothing at mount.
  testing::internal::CaptureStderr();
  cdrom_init((dir / "disc.cue").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  cdrom_init(nullptr);
}

}  // namespace
