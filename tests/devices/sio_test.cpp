// SIO0 driven through its registers: pacing and line 7, the controller
// protocol of each device kind, and the memory-card protocol over real card
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devio_fixture.h"
#include "psx_cpu.h"
#include "psx_irq.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kData = 0x1F801040u, kStat = 0x1F801044u, kCtrl = 0x1F80104Au;
// Tests mask devio::irqs() with this bit, so a request pending on another line can't change their
// result.
constexpr uint32_t kLine7 = 1u << PSX_IRQ_SIO0;
// The helpers and tests OR further bits into this value: 0x10 acknowledges the interrupt and
// 0x2000 picks the second connector.
constexpr uint32_t kSelect = 0x1003u;  // tx enable, select, ack IRQ enable

// Both vectors grow by one entry for each byte that was sent, so they have the same length. That
// length is shorter than the request when the device stops acknowledging early, and only the last
// entry of acks can be false.
struct Reply {
  std::vector<uint8_t> bytes;
  std::vector<bool> acks;
};

// One exchange with select held: each byte shifts for 1088 cycles, and an
// acknowledge shows 170 cycles later.
Reply exchange(const std::vector<uint8_t>& tx, int port = 0, bool keep_select = false) {
  const uint32_t ctrl = kSelect | (port ? 0x2000u : 0u);
  sio_write(kCtrl, ctrl);
  Reply r;
  // Sends one byte at a time and waits for its answer and acknowledge, as a game's polling loop
  // would. The status is read only once after the 170 cycles, because the acknowledge level lasts
  // for just two reads.
  for (uint8_t b : tx) {
    sio_write(kData, b);
    sio_advance(1088);
    EXPECT_NE(sio_read(kStat) & 2u, 0u);
    r.bytes.push_back(static_cast<uint8_t>(sio_read(kData)));
    sio_advance(170);
    bool ack = sio_read(kStat) & 0x80u;
    r.acks.push_back(ack);
    // Without this write the request bit (bit 9) stays set, and the acknowledge of the next byte
    // would raise no new interrupt.
    sio_write(kCtrl, ctrl | 0x10u);  // acknowledge the interrupt
    // A device that doesn't acknowledge ends the packet, so the rest of tx is not sent. Nine bytes
    // sent to a digital pad outside configuration mode would give a Reply of five.
    if (!ack) break;
  }
  // Dropping select puts the device back at the start of its protocol for the next exchange.
  // Passing keep_select leaves a half-finished command open, so that a test can inspect it or end
  // it another way.
  if (!keep_select) sio_write(kCtrl, 0);
  return r;
}

// Takes ints so that expressions such as frame >> 8 can stand in the braces; a list of uint8_t
// would reject them as narrowing. Each value is cut to its low eight bits.
std::vector<uint8_t> v(std::initializer_list<int> l) {
  std::vector<uint8_t> out;
  for (int x : l) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// Every test starts from a fresh boot, with the session pads in their standard state and no card
// directory. Tests built on this fixture count on port 0 answering as a digital pad (0x41) until
// they change it.
class SioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devio::boot();
    memcard_init_slots(nullptr, nullptr);
    sio_netplay_canonicalize_session_pads();
  }
};

TEST_F(SioTest, DigitalPollAndItsAcknowledgeTiming) {
  // The value is 0xBFFE: bits 0 and 14 are clear. The poll returns the low byte first, hence 0xFE
  // and then 0xBF in the reply below.
  sio_set_pad_state(0xFFFE ^ 0x4000);  // two buttons held (active low)
  sio_write(kCtrl, kSelect);
  sio_write(kData, 0x01);
  // Both waits are split one cycle before their end, so an answer or acknowledge that comes a
  // single cycle early or late fails the test: 1087 + 1 for the shift, then 169 + 1 for the
  // acknowledge.
  sio_advance(1087);
  EXPECT_EQ(sio_read(kStat) & 2u, 0u);
  sio_advance(1);
  EXPECT_EQ(sio_read(kData), 0xFFu);
  sio_advance(169);
  EXPECT_EQ(sio_read(kStat) & 0x80u, 0u);
  EXPECT_EQ(devio::irqs() & kLine7, 0u);
  sio_advance(1);
  // 0x280 joins bit 7, the acknowledge level, and bit 9, the latched interrupt request. The level
  // runs out after two reads, while the request stays until a control write with 0x10.
  EXPECT_EQ(sio_read(kStat) & 0x280u, 0x280u);
  EXPECT_EQ(devio::irqs() & kLine7, kLine7);
  // The level stays for exactly two status reads (one was above).
  EXPECT_NE(sio_read(kStat) & 0x80u, 0u);
  EXPECT_EQ(sio_read(kStat) & 0x80u, 0u);
  sio_write(kCtrl, 0);

  Reply r = exchange(v({0x01, 0x42, 0x00, 0x00, 0x00}));
  EXPECT_EQ(r.bytes, v({0xFF, 0x41, 0x5A, 0xFE, 0xBF}));
  // The fifth byte carries the last of the button data, and the missing acknowledge after it tells
  // the host that the packet is over.
  EXPECT_EQ(r.acks, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(SioTest, SecondAcknowledgeWhileRequestPendingRaisesNothing) {
  sio_write(kCtrl, kSelect);
  sio_write(kData, 0x01);
  sio_advance(1088 + 170);
  EXPECT_EQ(devio::irqs() & kLine7, kLine7);
  devio::clear_irqs();
  sio_write(kData, 0x42);
  sio_advance(1088 + 170);
  EXPECT_NE(sio_read(kStat) & 0x80u, 0u);
  EXPECT_EQ(devio::irqs() & kLine7, 0u);  // bit 9 was still set
}

TEST_F(SioTest, ThirdWriteWithoutTimeIsDroppedAndGatedWriteGoesNowhere) {
  sio_write(kCtrl, 0x0002);  // transmit disabled
  sio_write(kData, 0x01);
  sio_advance(5000);
  EXPECT_EQ(sio_read(kStat) & 2u, 0u);
  sio_write(kCtrl, kSelect);
  sio_write(kData, 0x01);
  // The first byte is already shifting, so this one waits in the single place behind it and starts
  // when the first is done. The third write finds both places taken.
  sio_write(kData, 0x42);
  sio_write(kData, 0x00);  // dropped
  sio_advance(1088);
  EXPECT_EQ(sio_read(kData), 0xFFu);
  sio_advance(1088);
  EXPECT_EQ(sio_read(kData), 0x41u);
  sio_advance(5000);
  EXPECT_EQ(sio_read(kStat) & 2u, 0u);  // no third answer
  // Only the two bytes that really shifted are counted; neither the gated write at the start nor
  // the dropped one advances the sequence.
  EXPECT_EQ(sio_get_seq(), 2u);
}

TEST_F(SioTest, AnalogPollMotorsAndConfigurationMode) {
  // The four stick values come back with the last pair first: 0x33 and 0x44, then 0x11 and 0x22.
  sio_set_pad_type(0, 1, 0x11, 0x22, 0x33, 0x44);
  Reply r = exchange(v({0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes, v({0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x33, 0x44, 0x11, 0x22}));
  EXPECT_EQ(r.acks.back(), false);
  // Both start at 1 so that the zeros below must have been written by the call.
  uint8_t small = 1, large = 1;
  sio_get_pad_rumble(0, &small, &large);
  EXPECT_EQ(small, 0);  // no mapping yet
  EXPECT_EQ(large, 0);

  // Command 0x43 with 1 in the fourth byte enters configuration mode, and with 0 it leaves.
  // Commands 0x45, 0x46, 0x4D and 0x44 below are sent inside that mode, where the pad identifies
  // itself as 0xF3.
  exchange(v({0x01, 0x43, 0x00, 0x01, 0x00}));
  EXPECT_EQ(sio_get_pad_config_mode(0), 1);
  r = exchange(v({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes, v({0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00}));
  r = exchange(v({0x01, 0x46, 0x00, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes, v({0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}));
  // Maps the motors: 0x00 in the first place ties the small motor to the first data byte of a
  // poll, 0x01 in the second ties the large motor to the next one, and 0xFF leaves a place unused.
  // The same poll that did nothing before now yields 0x40 and 0x80.
  exchange(v({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The values 0x01 and 0x03 select analog mode and lock it. The lock outlives configuration mode,
  // which is why the toggle is still refused after the pad has left it.
  exchange(v({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}));
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  exchange(v({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sio_get_pad_config_mode(0), 0);
  EXPECT_EQ(sio_toggle_pad_mode(0), 0);  // locked: the host's analog button is refused

  exchange(v({0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0}));
  sio_get_pad_rumble(0, &small, &large);
  EXPECT_EQ(small, 0x40);
  EXPECT_EQ(large, 0x80);
}

TEST_F(SioTest, DigitalConfigurationReplyAndPendingRequests) {
  exchange(v({0x01, 0x43, 0x00, 0x01, 0x00}));
  Reply r = exchange(v({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes[1], 0xF3);
  r = exchange(v({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes[5], 0x00);  // the fifth response byte of a digital pad
  // A change of type asked for by the host is only stored here; a poll outside configuration mode
  // applies it. The poll just below comes too early, the one after the 0x43 exit takes it up.
  sio_request_pad_type(0, 1);
  exchange(v({0x01, 0x42, 0, 0, 0}));
  EXPECT_EQ(sio_get_pad_analog(0), 0);  // waits for the end of configuration mode
  // Inside configuration mode even a digital pad exchanges nine bytes, so the exit command is sent
  // at full length.
  exchange(v({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}));
  exchange(v({0x01, 0x42, 0, 0, 0}));
  EXPECT_EQ(sio_get_pad_analog(0), 1);

  // A toggle asked for twice before the next poll cancels itself.
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  exchange(v({0x01, 0x42, 0, 0, 0}));
  EXPECT_EQ(sio_get_pad_analog(0), 1);
}

TEST_F(SioTest, NoControllerNoAcknowledge) {
  sio_set_pad_connected(0, 0);
  // Two bytes are offered but only one is answered: with no acknowledge after 0x01, the exchange
  // stops before the command byte.
  Reply r = exchange(v({0x01, 0x42}));
  EXPECT_EQ(r.bytes, v({0xFF}));
  EXPECT_EQ(r.acks, std::vector<bool>{false});
  sio_set_pad_connected(0, 1);
  r = exchange(v({0x01, 0x42}), 1);  // second connector
  EXPECT_EQ(r.acks, std::vector<bool>{false});
}

TEST_F(SioTest, MouseMotionCarriesOverPolls) {
  sio_set_port_device(0, 1);
  sio_mouse_add_motion(0, 300, -5);
  sio_set_mouse_buttons(0, 1, 0);
  // One poll can report at most 127 per axis, so a motion of 300 is paid out as 127 + 127 + 46.
  // The vertical -5 fits at once: it reads 0xFB in the first poll and 0 afterwards.
  const uint8_t expect_dx[3] = {127, 127, 46};
  for (int i = 0; i < 3; ++i) {
    Reply r = exchange(v({0x01, 0x42, 0, 0, 0, 0, 0}));
    ASSERT_EQ(r.bytes.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 5), v({0xFF, 0x12, 0x5A, 0xFF, 0xF4}));
    EXPECT_EQ(r.bytes[5], expect_dx[i]);
    EXPECT_EQ(r.bytes[6], i == 0 ? 0xFB : 0x00);
    EXPECT_EQ(r.acks.back(), false);
  }
}

TEST_F(SioTest, ResetBitReturnsThePortToItsFirstState) {
  sio_write(kCtrl, kSelect);
  sio_write(kData, 0x01);
  // The reset comes while 0x01 is still shifting, so the byte and the acknowledge it would have
  // caused must both vanish.
  sio_write(kCtrl, 0x0040);
  EXPECT_EQ(sio_read(kStat), 5u);
  EXPECT_EQ(sio_read(kCtrl), 0u);
  // Passing the largest limit and getting it back means that no interrupt is scheduled at all.
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(sio_read(0x1F801042u), 0u);
  EXPECT_EQ(sio_read(0x1F80104Cu), 0u);
}

// ---- Memory cards -------------------------------------------------------------

class CardTest : public SioTest {
 protected:
  void SetUp() override {
    SioTest::SetUp();
    // The process id and the test name keep test processes that run side by side out of each
    // other's files. The remove_all that follows clears what a killed run with the same id may
    // have left.
    dir = fs::path(::testing::TempDir()) /
          (std::string("tav_cards_") + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // File numbers count from 1 but slots from 0: card(1) belongs to slot 0 and card(2) to slot 1.
  std::string card(int n) const { return (dir / ("card" + std::to_string(n) + ".mcd")).string(); }
  fs::path dir;
};

void write_file(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Builds a full frame read of 140 bytes: ten for the command, address and echoes, then 128 data
// bytes, the checksum and the end byte. Data thus lies at reply positions 10 to 137. Frame 0x123
// is sent as 0x01, 0x23.
std::vector<uint8_t> read_cmd(int frame) {
  std::vector<uint8_t> tx = v({0x81, 0x52, 0, 0, frame >> 8, frame & 0xFF, 0, 0, 0, 0});
  tx.resize(tx.size() + 128 + 2, 0);
  return tx;
}

// Builds a full frame write of 138 bytes: six of command and address, 128 of data, the checksum
// and three for the card's closing answer. The checksum is the XOR of both address bytes and all
// data bytes; a nonzero checksum_delta makes it wrong on purpose.
std::vector<uint8_t> write_cmd(int frame, const std::vector<uint8_t>& data, int checksum_delta = 0) {
  std::vector<uint8_t> tx = v({0x81, 0x57, 0, 0, frame >> 8, frame & 0xFF});
  uint8_t sum = static_cast<uint8_t>((frame >> 8) ^ (frame & 0xFF));
  for (uint8_t b : data) {
    tx.push_back(b);
    sum ^= b;
  }
  tx.push_back(static_cast<uint8_t>(sum + checksum_delta));
  for (int i = 0; i < 3; ++i) tx.push_back(0);
  return tx;
}

TEST_F(CardTest, MissingFileBecomesAFormattedCardAndIdentifyAnswers) {
  EXPECT_EQ(memcard_init_slots(dir.c_str(), nullptr), 2);
  std::vector<uint8_t> f = file_bytes(card(1));
  ASSERT_EQ(f.size(), 131072u);
  EXPECT_EQ(f[0], 'M');
  // The last byte of a header frame is the XOR of the 127 before it: 'M' ^ 'C' is 0x4D ^ 0x43 =
  // 0x0E, and the rest of the frame is zero.
  EXPECT_EQ(f[127], 0x0E);
  EXPECT_EQ(f[128], 0xA0);
  EXPECT_EQ(f[64 * 128], 0xFF);
  Reply r = exchange(v({0x81, 0x53, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes, v({0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  EXPECT_EQ(r.acks.back(), false);
  MemcardSummary s;
  EXPECT_EQ(memcard_summary_path(card(1).c_str(), &s), 0);
  EXPECT_EQ(s.exists, 1);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.blocks_used, 0);
  EXPECT_EQ(s.blocks_total, 15);
}

TEST_F(CardTest, ReadFrameZeroAndOutOfRange) {
  memcard_init_slots(dir.c_str(), nullptr);
  Reply r = exchange(read_cmd(0));
  ASSERT_EQ(r.bytes.size(), 140u);
  EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 10),
            v({0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
  EXPECT_EQ(r.bytes[10], 0x4D);
  EXPECT_EQ(r.bytes[11], 0x43);
  EXPECT_EQ(r.bytes[137], 0x0E);
  // The XOR runs over the address and all 128 data bytes. For frame 0 that is 0x4D ^ 0x43 ^ 0x0E =
  // 0, because the frame already holds its own checksum.
  EXPECT_EQ(r.bytes[138], 0x00);  // checksum
  EXPECT_EQ(r.bytes[139], 0x47);
  EXPECT_EQ(r.acks[138], true);
  EXPECT_EQ(r.acks[139], false);

  // A card has 131072 / 128 = 1024 frames, numbered 0 to 1023, so this is the first one past the
  // end. The card still runs through all 140 bytes, but with 0xFF for data and for the closing
  // 0x47.
  r = exchange(read_cmd(1024));
  ASSERT_EQ(r.bytes.size(), 140u);
  for (int i = 10; i < 138; ++i) EXPECT_EQ(r.bytes[i], 0xFF);
  EXPECT_EQ(r.bytes[139], 0xFF);
}

TEST_F(CardTest, WriteSurvivesARestartAndLeavesNoTemporaryFile) {
  memcard_init_slots(dir.c_str(), nullptr);
  std::vector<uint8_t> data(128);
  // Because 7 is odd, all 128 values differ, so a frame stored shifted or in part can't match by
  // chance.
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  Reply r = exchange(write_cmd(77, data));
  ASSERT_EQ(r.bytes.size(), 138u);
  EXPECT_EQ(r.bytes[1], 0x08);
  EXPECT_EQ(r.bytes[137], 0x47);
  // The test calls no flush itself: the file is already written when the write command has ended.
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  std::vector<uint8_t> f = file_bytes(card(1));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + 77 * 128));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_TRUE(e.path().filename() == "card1.mcd" || e.path().filename() == "card2.mcd") << e.path();

  // The FLAG byte is 0 after the first write command ends.
  r = exchange(v({0x81, 0x53, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.bytes[1], 0x00);

  // Restart: the card comes back byte for byte.
  sio_init();
  memcard_init_slots(dir.c_str(), nullptr);
  r = exchange(read_cmd(77));
  ASSERT_EQ(r.bytes.size(), 140u);
  EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 10, r.bytes.begin() + 138), data);
  uint8_t sum = 0 ^ 77;
  for (uint8_t b : data) sum ^= b;
  EXPECT_EQ(r.bytes[138], sum);
}

TEST_F(CardTest, BadChecksumAnswersNAndLeavesTheFile) {
  memcard_init_slots(dir.c_str(), nullptr);
  std::vector<uint8_t> before = file_bytes(card(1));
  // The 128 equal bytes cancel out in the XOR, so the right checksum is just the frame number 5,
  // and the card receives 6.
  Reply r = exchange(write_cmd(5, std::vector<uint8_t>(128, 0x33), 1));
  ASSERT_EQ(r.bytes.size(), 138u);
  EXPECT_EQ(r.bytes[137], 0x4E);
  EXPECT_EQ(file_bytes(card(1)), before);
}

TEST_F(CardTest, SelectDropMidWriteDiscardsTheFrame) {
  memcard_init_slots(dir.c_str(), nullptr);
  std::vector<uint8_t> tx = write_cmd(6, std::vector<uint8_t>(128, 0x44));
  // Sixty bytes are the six of command and address and the first 54 of data, so the command breaks
  // off well before its checksum.
  tx.resize(60);
  exchange(tx);
  std::vector<uint8_t> before = file_bytes(card(1));
  Reply r = exchange(v({0x81, 0x53, 0, 0, 0, 0, 0, 0}));  // starts from the first state
  // The flag byte is still 0x08, since no write command has come to its end.
  EXPECT_EQ(r.bytes, v({0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  EXPECT_EQ(file_bytes(card(1)), before);
}

// While the card is inside a command every byte is the card's, 0x01
// included; after the command ends 0x01 switches to the controller.
TEST_F(CardTest, CardOwnsTheBusUntilItsCommandEnds) {
  memcard_init_slots(dir.c_str(), nullptr);
  sio_write(kCtrl, kSelect);
  // Unlike exchange, this keeps select held from one byte to the next, so that card and controller
  // can be addressed within the same selection.
  auto send = [](uint8_t b) {
    sio_write(kData, b);
    sio_advance(1088 + 170);
    return static_cast<uint8_t>(sio_read(kData));
  };
  EXPECT_EQ(send(0x81), 0xFF);
  EXPECT_EQ(send(0x53), 0x08);
  EXPECT_EQ(sio_card_protocol_active(), 1);
  EXPECT_EQ(send(0x01), 0x5A);
  for (uint8_t b : v({0x00, 0x00, 0x00, 0x00})) send(b);
  // This is the eighth and last byte of the identify command; only after it does the card give up
  // the bus.
  EXPECT_EQ(send(0x00), 0x80);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  EXPECT_EQ(send(0x01), 0xFF);
  EXPECT_EQ(send(0x42), 0x41);
  sio_write(kCtrl, 0);
}

TEST_F(CardTest, PresentHoldReleasesWhenTheCardStalls) {
  memcard_init_slots(dir.c_str(), nullptr);
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  sio_write(kCtrl, kSelect);
  sio_write(kData, 0x81);
  sio_advance(1088 + 170);
  ASSERT_EQ(sio_card_protocol_active(), 1);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  // Moves only the cycle counter and sends nothing, so the card makes no progress. The hold stands
  // at 5,644,799 such cycles and is given up at 5,644,800.
  psx_cycle_count += 5644799;
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 1;
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  sio_write(kData, 0x53);  // progress re-arms the hold
  sio_advance(1088 + 170);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  sio_write(kCtrl, 0);
  EXPECT_EQ(sio_hold_present_for_card(), 0);
}

TEST_F(CardTest, AbsentSlotNeverAcknowledges) {
  // The second member says whether the slot holds a card. With 0 the slot stays empty, and no file
  // is created for it.
  MemcardBinding b[2] = {{nullptr, 1}, {nullptr, 0}};
  memcard_init_slots(dir.c_str(), b);
  EXPECT_FALSE(fs::exists(card(2)));
  Reply r = exchange(v({0x81, 0x53}), 1);
  EXPECT_EQ(r.bytes, v({0xFF}));
  EXPECT_EQ(r.acks, std::vector<bool>{false});
}

TEST_F(CardTest, ExtensionBlockIsWrittenBackUnchanged) {
  std::vector<uint8_t> img(131072);
  memcard_format(img.data());
  for (int i = 0; i < 10; ++i) img.push_back(static_cast<uint8_t>(0xE0 + i));
  write_file(card(1), img);
  memcard_init_slots(dir.c_str(), nullptr);
  Reply r = exchange(write_cmd(100, std::vector<uint8_t>(128, 0x5A)));
  EXPECT_EQ(r.bytes.back(), 0x47);
  std::vector<uint8_t> f = file_bytes(card(1));
  // The file is the 131072-byte image plus the ten bytes added above; a save must write both parts
  // back.
  ASSERT_EQ(f.size(), 131082u);
  EXPECT_TRUE(std::equal(img.begin() + 131072, img.end(), f.begin() + 131072));
  EXPECT_EQ(f[100 * 128], 0x5A);
}

// A card file that exists but cannot be used is reported and never replaced.
TEST_F(CardTest, BadCardFilesAreReportedAndLeftAlone) {
  // Here present is what memcard_is_present must return for the file, and message is a part of the
  // warning expected on stderr.
  struct Case {
    const char* name;
    size_t size;
    int present;
    const char* message;
  };
  const Case cases[] = {
      {"truncated", 100000, 0, "fewer than a 131072-byte card image"},
      {"empty", 0, 0, "fewer than a 131072-byte card image"},
      {"oversized", 131072 + 131073, 1, "too long or unreadable"},
      {"random bytes", 131072, 0, "is not a memory card image; left as it is"},
      {"shifted header", 131072 + 16, 0, "is not a memory card image; left as it is"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.size, 0x3C);
    if (std::string(c.name) == "random bytes") {
      uint32_t x = 0x2545F491u;  // xorshift: bytes of no card
      for (uint8_t& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
      }
    } else if (std::string(c.name) == "shifted header") {
      // A formatted card behind a 16-byte header of some other program.
      std::fill(bytes.begin(), bytes.begin() + 16, 0);
      memcard_format(bytes.data() + 16);
    }
    write_file(card(1), bytes);
    struct stat st_before;
    ASSERT_EQ(::stat(card(1).c_str(), &st_before), 0);
    ::testing::internal::CaptureStderr();
    memcard_init_slots(dir.c_str(), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    // The first and the last match are at the same place only if the text occurs once.
    EXPECT_EQ(err.find(c.message), err.rfind(c.message)) << c.name << ": reported once\n" << err;
    EXPECT_NE(err.find(card(1)), std::string::npos) << c.name;
    EXPECT_EQ(memcard_is_present(0), c.present) << c.name;
    if (c.present) {
      // The oversized file is mounted, so a sector can be changed in memory. The flush must then
      // refuse with -2, since writing the file back would lose the bytes that weren't read in.
      EXPECT_EQ(memcard_write_sector(0, 3, bytes.data()), 0);
      memcard_flush(0);
      EXPECT_EQ(memcard_last_flush_result(0), -2) << c.name;
    } else {
      Reply r = exchange(v({0x81, 0x53}));
      EXPECT_EQ(r.acks, std::vector<bool>{false}) << c.name;
    }
    memcard_flush_all();
    EXPECT_EQ(file_bytes(card(1)), bytes) << c.name;
    struct stat st_after;
    ASSERT_EQ(::stat(card(1).c_str(), &st_after), 0);
    // Equal bytes alone would not show that the file was left alone: a new file renamed over it
    // could hold the same content, but it would have another inode number.
    EXPECT_EQ(st_after.st_ino, st_before.st_ino) << c.name;
  }
}

// A blank file of a size other than a card's is still taken as a blank
// card (its extra bytes kept), but never in silence: the size is named.
TEST_F(CardTest, ABlankFileOfAnotherSizeIsNamed) {
  const struct {
    size_t size;
    const char* said;  // nullptr: nothing
  } cases[] = {
      {131072, nullptr},
      {131077, "has 131077 bytes, not the 131072 of a card image, and holds no formatted card; it is used as a blank "
               "card and the 5 bytes after the image are kept as they are"},
      {200000, "has 200000 bytes, not the 131072 of a card image, and holds no formatted card; it is used as a blank "
               "card and the 68928 bytes after the image are kept as they are"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.size, 0);
    write_file(card(1), bytes);
    ::testing::internal::CaptureStderr();
    memcard_init_slots(dir.c_str(), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole of stderr is compared, so a second message would fail the test too. The count of
    // extra bytes is the size less 131072, such as 200000 - 131072 = 68928.
    if (c.said)
      EXPECT_EQ(err, "tavrun: memory card 1: " + card(1) + " " + c.said + "\n") << c.size;
    else
      EXPECT_EQ(err, "") << c.size;
    EXPECT_EQ(memcard_is_present(0), 1) << c.size;
    memcard_flush_all();
    EXPECT_EQ(file_bytes(card(1)), bytes) << c.size;  // nothing written, nothing lost
  }
  // A formatted card with an extension block says nothing.
  std::vector<uint8_t> img(131072 + 5, 0);
  memcard_format(img.data());
  write_file(card(1), img);
  ::testing::internal::CaptureStderr();
  memcard_init_slots(dir.c_str(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A card never formatted (a blank file) is a card: it is inserted, and
// the game's format reaches the file.
TEST_F(CardTest, UnformattedCardIsInserted) {
  for (uint8_t fill : {0x00, 0xFF}) {
    write_file(card(1), std::vector<uint8_t>(131072, fill));
    ::testing::internal::CaptureStderr();
    memcard_init_slots(dir.c_str(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << int(fill);
    EXPECT_EQ(memcard_is_present(0), 1) << int(fill);
    std::vector<uint8_t> header(128, 0);
    // The smallest header frame that counts as formatted: 'M', 'C' and their XOR in the last byte.
    // It is sent through the card protocol, just as a game's own format would be.
    header[0] = 'M', header[1] = 'C', header[127] = 0x0E;
    EXPECT_EQ(exchange(write_cmd(0, header)).bytes.back(), 0x47) << int(fill);
    std::vector<uint8_t> f = file_bytes(card(1));
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 128), header) << int(fill);
    // Byte 200 lies in frame 1, which was not written, so it keeps the fill value of the blank
    // file.
    EXPECT_EQ(f[200], fill);
  }
}

// A card file that is a symbolic link (a card kept in a synced folder) is
// written through: the save reaches the file the link leads to, and the
// link stays a link.
TEST_F(CardTest, CardLinkIsWrittenThrough) {
  fs::create_directories(dir / "synced");
  std::vector<uint8_t> img(131072);
  memcard_format(img.data());
  write_file((dir / "synced" / "vellum.mcd").string(), img);
  // This target is relative and must be resolved from the directory of the link, not from the
  // working directory. The second link uses a full path, so both forms are covered.
  fs::create_symlink("synced/vellum.mcd", card(1));
  fs::create_symlink(dir / "synced" / "new.mcd", card(2));  // leads to no file yet
  EXPECT_EQ(memcard_init_slots(dir.c_str(), nullptr), 2);
  std::vector<uint8_t> data(128, 0x6B);
  EXPECT_EQ(exchange(write_cmd(90, data)).bytes.back(), 0x47);
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  // A save that renamed its temporary file onto the link's own path would replace the link by a
  // plain file.
  EXPECT_TRUE(fs::is_symlink(card(1)));
  EXPECT_TRUE(fs::is_symlink(card(2)));
  std::vector<uint8_t> f = file_bytes((dir / "synced" / "vellum.mcd").string());
  ASSERT_EQ(f.size(), 131072u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + 90 * 128));
  EXPECT_EQ(file_bytes((dir / "synced" / "new.mcd").string()).size(), 131072u);  // formatted at the link's end
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "synced")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the two cards may remain, which also shows that no temporary file was left beside the
  // link's target.
  EXPECT_EQ(names, (std::vector<std::string>{"new.mcd", "vellum.mcd"}));
}

// A run killed between a card's write and its rename leaves
// "<card>.<pid>.<random>.tmp"; the next start removes it and says so.
TEST_F(CardTest, StaleTemporaryFilesAreGoneAfterTheNextStart) {
  memcard_init_slots(dir.c_str(), nullptr);
  // The child exits at once and is reaped, which yields a process id that belonged to a real
  // process and is no longer running. _Exit skips the exit handlers that the child inherited from
  // the test program.
  const pid_t pid = fork();
  if (pid == 0) std::_Exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string stale = card(1) + "." + std::to_string(pid) + ".1234abcd.tmp";
  write_file(stale, std::vector<uint8_t>(5000, 0x11));
  const std::vector<uint8_t> before = file_bytes(card(1));
  sio_init();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_init_slots(dir.c_str(), nullptr), 2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("memory card 1: removed " + stale), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(file_bytes(card(1)), before);
}

TEST_F(CardTest, ExistingPathThatCannotBeReadIsNeverFormatted) {
  // A directory gives a path that exists but whose read fails. It must not be taken for a missing
  // file, because a missing file gets formatted.
  fs::create_directories(card(1));  // exists, opens, but cannot be read
  ::testing::internal::CaptureStderr();
  memcard_init_slots(dir.c_str(), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("memory card 1"), std::string::npos) << err;
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_TRUE(fs::is_directory(card(1)));
  EXPECT_EQ(memcard_is_present(1), 1);  // the other slot is unaffected
}

TEST_F(CardTest, LauncherFormatCreatesOnlyNewFiles) {
  write_file(card(1), std::vector<uint8_t>(10, 1));
  // The two functions differ on an existing file: this one refuses with -1 and keeps its ten
  // bytes, while memcard_format_file overwrites it. On a new path both must produce the same
  // image.
  EXPECT_EQ(kelvaneui_memcard_format_file(card(1).c_str()), -1);
  EXPECT_EQ(file_bytes(card(1)).size(), 10u);
  EXPECT_EQ(memcard_format_file(card(1).c_str()), 0);
  EXPECT_EQ(file_bytes(card(1)).size(), 131072u);
  EXPECT_EQ(kelvaneui_memcard_format_file(card(2).c_str()), 0);
  EXPECT_EQ(file_bytes(card(2)), file_bytes(card(1)));
}

}  // namespace

// ---- Diagnostics ----------------------------------------------------------------

namespace {

TEST_F(SioTest, PollLeavesFiveTraceRecordsAndOneInterruptRecordPerAcknowledge) {
  const uint32_t seq0 = sio_get_seq();
  const SioTraceRecord* trace = nullptr;
  uint32_t idx0 = 0;
  // The index is the place where the next record will go, so the five records of the poll start at
  // idx0 and wrap at the end of the ring. The returned total keeps counting and doesn't wrap with
  // the ring.
  const uint32_t total0 = sio_get_trace(&trace, &idx0);
  const uint32_t irq0 = sio_get_irq_ring(nullptr, nullptr);
  exchange(v({0x01, 0x42, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sio_get_seq(), seq0 + 5);
  ASSERT_EQ(sio_get_trace(nullptr, nullptr), total0 + 5);
  const uint8_t sent[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  const uint8_t answered[5] = {0xFF, 0x41, 0x5A, 0xFF, 0xFF};
  for (uint32_t i = 0; i < 5; ++i) {
    const SioTraceRecord& r = trace[(idx0 + i) % SIO_TRACE_ENTRIES];
    EXPECT_EQ(r.byte_seq, seq0 + 1 + i);
    EXPECT_EQ(r.sent, sent[i]);
    EXPECT_EQ(r.answer, answered[i]) << i;
    // The field holds the state before the byte: the port is still free when 0x01 arrives and
    // belongs to the controller from then on.
    EXPECT_EQ(r.device_before, i == 0 ? 0 : 1) << i;
    EXPECT_EQ(r.card_state_after, 0);
  }
  // Four acknowledges, each raising line 7 from the controller.
  const SioIrqRecord* irq = nullptr;
  uint32_t irq_idx = 0;
  ASSERT_EQ(sio_get_irq_ring(&irq, &irq_idx), irq0 + 4);
  // The newest record lies just before the index. Adding the ring size first keeps the subtraction
  // from going below zero when the index is 0.
  const SioIrqRecord& last = irq[(irq_idx + SIO_IRQ_ENTRIES - 1) % SIO_IRQ_ENTRIES];
  EXPECT_EQ(last.source, 2);
  EXPECT_EQ(last.delay, 170);
  // The fifth byte gets no acknowledge, so the last interrupt belongs to the fourth.
  EXPECT_EQ(last.byte_seq, seq0 + 4);
  EXPECT_NE(last.i_stat_after & kLine7, 0u);
}

TEST_F(SioTest, BurstStatsAreZeroAndGatedWritesCounted) {
  SioBurstStats b;
  // Filled with junk first, so that the zeros checked below must come from the call.
  std::memset(&b, 0xAB, sizeof b);
  sio_get_burst_stats(&b);
  EXPECT_EQ(b.bursts | b.bytes | b.max_burst | b.cycles, 0u);
  const uint32_t writes = sio_get_tx_writes(), gated = sio_get_tx_gated();
  sio_write(kCtrl, 0x0002);  // select without transmit enable
  sio_write(kData, 0x01);
  EXPECT_EQ(sio_get_tx_writes(), writes + 1);
  EXPECT_EQ(sio_get_tx_gated(), gated + 1);
  EXPECT_EQ(sio_get_last_ctrl_on_tx(), 0x0002u);
  int64_t pace[16];
  sio_get_pace_state(pace);
  EXPECT_EQ(pace[0], 1);
  EXPECT_EQ(pace[1], 64);
  EXPECT_EQ(pace[2], 0);  // nothing shifting
}

// Returns the transaction that ended last, so at least one must have ended before. The reference
// points into the ring itself: read it before further commands can overwrite the entry.
const SioCardTxn& last_txn() {
  const SioCardTxn* ring = nullptr;
  uint32_t idx = 0;
  sio_get_card_txns(&ring, &idx, nullptr);
  return ring[(idx + SIO_TXN_ENTRIES - 1) % SIO_TXN_ENTRIES];
}

TEST_F(CardTest, FrameReadLeavesOneSuccessfulTransaction) {
  memcard_init_slots(dir.c_str(), nullptr);
  const uint32_t n0 = sio_get_card_txns(nullptr, nullptr, nullptr);
  const uint32_t reads = sio_get_mc_read_count(), done = sio_get_mc_read_done();
  // Frame 0x123 has two different, nonzero address bytes, so swapping or losing one would show in
  // the recorded sector.
  exchange(read_cmd(0x123));
  ASSERT_EQ(sio_get_card_txns(nullptr, nullptr, nullptr), n0 + 1);
  const SioCardTxn& t = last_txn();
  EXPECT_EQ(t.end_reason, SIO_TXN_SUCCESS);
  EXPECT_EQ(t.terminal_state, 12);
  EXPECT_EQ(t.bytes, 140);
  EXPECT_EQ(t.sector, 0x123);
  EXPECT_EQ(t.cmd, 0x52);
  EXPECT_EQ(t.tx[0], 0x81);
  EXPECT_EQ(t.rx[2], 0x5A);
  // Both ends are counted in, so 140 bytes lie 139 sequence numbers apart.
  EXPECT_EQ(t.end_byte_seq - t.start_byte_seq, 139u);
  EXPECT_EQ(sio_get_card_txn_live(), nullptr);
  EXPECT_EQ(sio_get_mc_read_count(), reads + 1);
  EXPECT_EQ(sio_get_mc_read_done(), done + 1);
  EXPECT_GE(sio_get_mc_max_state(), 12u);
}

TEST_F(CardTest, TransactionEndReasons) {
  memcard_init_slots(dir.c_str(), nullptr);
  // Select dropped in the middle of a write.
  std::vector<uint8_t> tx = write_cmd(6, std::vector<uint8_t>(128, 0x44));
  tx.resize(60);
  // Select stays held, so the transaction is still open and can be looked at; the control write of
  // 0 below is what ends it.
  exchange(tx, 0, true);
  ASSERT_NE(sio_get_card_txn_live(), nullptr);
  EXPECT_EQ(sio_get_card_txn_live()->bytes, 60);
  sio_write(kCtrl, 0);
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_OTHER);
  // The sector is known because both address bytes had already arrived. A command refused at its
  // second byte, as below, has none and reports -1.
  EXPECT_EQ(last_txn().sector, 6);

  // A command byte the card does not know.
  exchange(v({0x81, 0x99, 0x00}));
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_BAD_CMD);
  EXPECT_EQ(last_txn().terminal_state, 1);
  EXPECT_EQ(last_txn().sector, -1);

  // A port reset in the middle of a command.
  const uint32_t aborts = sio_get_mc_abort_count();
  exchange(v({0x81, 0x53, 0x00}), 0, true);
  sio_write(kCtrl, 0x0040);
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_RESET);
  EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
}

// A read stopped after 81 52 xx arms the hand-off recorder; SIO mask changes
// are then recorded.
TEST_F(CardTest, ShortReadArmsTheHandoffRecorder) {
  memcard_init_slots(dir.c_str(), nullptr);
  EXPECT_EQ(sio_card_handoff_cap(), 256u);
  exchange(v({0x81, 0x52, 0x00}));
  EXPECT_EQ(sio_card_handoff_armed(), 1);
  uint32_t index = 0, total0 = 0;
  // Takes the total first, so that only records added by the mask change below are counted.
  sio_get_card_handoff(&index, &total0);
  sio_card_handoff_on_imask(0, 1u << PSX_IRQ_SIO0);
  uint32_t total1 = 0;
  const SioCardHandoffRecord* ring = sio_get_card_handoff(&index, &total1);
  ASSERT_EQ(total1, total0 + 1);
  // The newest record is one place before the index; adding 255 modulo 256 steps back by one,
  // which fits the capacity checked above.
  EXPECT_EQ(ring[(index + 255) % 256].kind, 2);
}

}  // namespace
