// A digital pad poll by the guest program through serial port 0, with the
// buttons the host holds (active low on the wire).
#include <gtest/gtest.h>

#include <vector>

#include "guest_core.h"
#include "devices/sio.h"

namespace {

constexpr uint16_t kStart = 1u << 3, kCross = 1u << 14;

CPUState s_cpu;  // the bus keeps pointers into it after a run

std::vector<uint32_t> poll_with(uint16_t wire, bool connected) {
  CPUState& cpu = s_cpu;
  core_boot(&cpu);
  sio_set_port_device(0, 0);
  sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_connected(0, connected ? 1 : 0);
  sio_set_pad_state(wire);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 15);
  EXPECT_TRUE(r.ok) << r.error;
  return r.results;
}

TEST(GuestPad, DigitalPollAnswersWithTheHeldButtons) {
  const uint16_t wire = static_cast<uint16_t>(0xFFFFu ^ kStart ^ kCross);
  std::vector<uint32_t> res = poll_with(wire, true);
  ASSERT_EQ(res.size(), 15u);
  EXPECT_EQ(res[0], 5u);
  const uint32_t reply[5] = {0xFF, 0x41, 0x5A, 0xF7, 0xBF};
  const uint32_t acks[5] = {1, 1, 1, 1, 0};  // the last byte is not acknowledged
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(res[1 + i], reply[i]) << i;
    EXPECT_EQ(res[6 + i], acks[i]) << i;
  }
  EXPECT_EQ(sio_get_pad_buttons(), wire);
  // Line 7: the byte shifts for 1088 cycles and the pad acknowledges 170
  // cycles later; the guest sees the raise within a few polls of it.
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(res[11 + i], 1088u + 170u) << i;
    EXPECT_LT(res[11 + i], 1088u + 170u + 64u) << i;
  }
}

TEST(GuestPad, NoButtonsAndNoPad) {
  std::vector<uint32_t> res = poll_with(0xFFFF, true);
  EXPECT_EQ(res[4], 0xFFu);
  EXPECT_EQ(res[5], 0xFFu);
  res = poll_with(0xFFFF, false);
  EXPECT_EQ(res[0], 1u);  // nobody acknowledges the first byte
  EXPECT_EQ(res[1], 0xFFu);
  EXPECT_EQ(res[6], 0u);
}

}  // namespace
