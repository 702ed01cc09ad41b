// The controller kinds beyond the pads and the mouse: GunCon, NeGcon and
// JogCon poll replies, driven through the SIO0 registers.
#include <gtest/gtest.h>

#include <vector>

#include "devio_fixture.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace {

constexpr uint32_t kData = 0x1F801040u, kStat = 0x1F801044u, kCtrl = 0x1F80104Au;
constexpr uint32_t kSelect = 0x1003u;  // tx enable, select, ack IRQ enable

struct Reply {
  std::vector<uint8_t> bytes;
  std::vector<bool> acks;
};

// One exchange on port 0; stops after the first byte without acknowledge.
Reply exchange(std::vector<uint8_t> tx) {
  sio_write(kCtrl, kSelect);
  Reply r;
  for (uint8_t b : tx) {
    sio_write(kData, b);
    sio_advance(1088);
    r.bytes.push_back(static_cast<uint8_t>(sio_read(kData)));
    sio_advance(170);
    const bool ack = (sio_read(kStat) & 0x80u) != 0;
    r.acks.push_back(ack);
    sio_write(kCtrl, kSelect | 0x10u);
    if (!ack) break;
  }
  sio_write(kCtrl, 0);
  return r;
}

const std::vector<uint8_t> kPoll = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};

class PadKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    devio::boot();
    memcard_init_slots(nullptr, nullptr);
    sio_netplay_canonicalize_session_pads();
  }
};

TEST_F(PadKinds, GunConPollGivesButtonsAndPosition) {
  sio_set_port_device(0, 3);
  sio_set_guncon_state(0, 0x0000, 0x01A4, 0x0077);  // host bits 3, 13, 14 pressed
  Reply r = exchange(kPoll);
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xFF, 0x63, 0x5A, 0xF7, 0x9F, 0xA4, 0x01, 0x77, 0x00}));
  EXPECT_EQ(r.acks, (std::vector<bool>{true, true, true, true, true, true, true, true, false}));
  // Any other command ends the exchange with 0xFF.
  r = exchange({0x01, 0x43, 0x00});
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(r.acks.back(), false);
}

TEST_F(PadKinds, NeGconPollGivesTwistAndAnalogButtons) {
  sio_set_pad_type(0, 3, 0x9C, 0x80, 0x80, 0x80);
  sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
  sio_set_pad_state(0xFFFE);
  Reply r = exchange(kPoll);
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xFF, 0x23, 0x5A, 0xFE, 0xFF, 0x9C, 0x11, 0x22, 0x33}));
  EXPECT_EQ(r.acks.back(), false);
  EXPECT_EQ(r.acks.size(), 9u);
  // Configuration mode is not offered: 0x43 ends the exchange answering 0x23.
  r = exchange({0x01, 0x43, 0x00});
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xFF, 0x23}));
  EXPECT_EQ(r.acks.back(), false);
}

TEST_F(PadKinds, JogConPollReportsSteeringAndItsDirection) {
  sio_set_pad_state(0xFFFF);
  struct Step {
    uint8_t lx;
    uint8_t steer_lo, steer_hi, dir;
  };
  const Step steps[] = {
      {0x90, 0x10, 0x00, 1},  // rose from the centre
      {0x70, 0xF0, 0xFF, 2},  // fell: negative, sign byte set
      {0x70, 0xF0, 0xFF, 0},  // unchanged
  };
  sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
  for (const Step& s : steps) {
    sio_set_pad_type(0, 2, s.lx, 0x80, 0x80, 0x80);
    Reply r = exchange(kPoll);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, s.steer_lo, s.steer_hi, s.dir, 0x00}))
        << int(s.lx);
    EXPECT_EQ(r.acks.back(), false);
  }
}

}  // namespace
