// The admission side: the admit-stall limit, the host-layer pad frame, the
// held present paced on a test clock, the present gaps, and the admission
// loop, which without a session returns at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/netplay_hooks.h"
#include "netplay/netplay_admit.h"
#include "netplay_internal.h"

namespace {

struct FakeHost {
  uint64_t now = 0;
  double period = 16.6;
  int shows = 1;  // what the renderer answers: 1 shown, 0 nothing held, -1 cannot
  int presents = 0;
  int pumps = 0;
  int exits = 0;
};

uint64_t fake_now(void* u) { return static_cast<FakeHost*>(u)->now; }
double fake_period(void* u) { return static_cast<FakeHost*>(u)->period; }
int fake_present(void* u) {
  FakeHost* h = static_cast<FakeHost*>(u);
  if (h->shows > 0) ++h->presents;
  return h->shows;
}
void fake_pump(void* u) { ++static_cast<FakeHost*>(u)->pumps; }
int fake_exit(void* u, const char*) {
  ++static_cast<FakeHost*>(u)->exits;
  return 1;
}

int on() { return 1; }
const PsxNetplayHooks kActive = {on, nullptr, nullptr, nullptr};

class NetplayAdmit : public ::testing::Test {
 protected:
  void SetUp() override {
    netplay_admit_reset();
    present_ = {&host_, fake_now, fake_period, fake_present};
    admit_ = {&host_, fake_now, fake_pump, fake_exit};
    netplay_set_present_host(&present_);
    netplay_set_admit_host(&admit_);
  }
  void TearDown() override {
    netplay_set_present_host(nullptr);
    netplay_set_admit_host(nullptr);
    psx_set_netplay_hooks(nullptr);
    unsetenv("PSX_NETPLAY_TIMING");
    netplay_admit_reset();
  }
  FakeHost host_;
  NetplayPresentHost present_{};
  NetplayAdmitHost admit_{};
};

TEST(NetplayAdmitLimit, StallLimitRange) {
  struct Case {
    const char* value;
    uint32_t want;
  };
  const Case cases[] = {{"1999", 20000},  {"600001", 20000}, {"2000", 2000}, {"600000", 600000},
                        {"45000", 45000}, {"4e4", 20000},    {"", 20000},    {nullptr, 20000}};
  for (const Case& c : cases) EXPECT_EQ(netplay_admit_stall_limit_ms(c.value), c.want) << (c.value ? c.value : "null");
}

TEST_F(NetplayAdmit, HeldPresentsArePacedByTheFramePeriod) {
  struct Case {
    double period;
    uint32_t gap;  // the least whole ms between two held presents
  };
  const Case cases[] = {{16.6, 17}, {50.0, 33}, {4.0, 8}, {20.4, 20}};
  for (const Case& c : cases) {
    netplay_admit_reset();
    host_ = FakeHost{};
    host_.period = c.period;
    host_.now = 1000;
    EXPECT_EQ(netplay_hold_last_present_tick(), 1000u);
    host_.now = 1000 + c.gap - 1;
    EXPECT_EQ(netplay_hold_last_present_tick(), 1000u) << c.period;
    EXPECT_EQ(host_.presents, 1) << c.period;
    host_.now = 1000 + c.gap;
    EXPECT_EQ(netplay_hold_last_present_tick(), 1000u + c.gap) << c.period;
    EXPECT_EQ(host_.presents, 2) << c.period;
  }
}

TEST_F(NetplayAdmit, HeldPresentWithoutAPictureOrOnARendererThatCannot) {
  host_.now = 0;  // a clock at 0 still marks the hold as taken
  EXPECT_EQ(netplay_hold_last_present_tick(), 1u);
  host_.now = 500;
  host_.shows = 0;
  EXPECT_EQ(netplay_hold_last_present_tick(), 0u);
  host_.shows = -1;
  EXPECT_EQ(netplay_hold_last_present_tick(), 1u);  // the last hold stays
  EXPECT_EQ(host_.presents, 1);
  // A clock that went back does not block the next present.
  host_.shows = 1;
  netplay_admit_reset();
  host_.now = 900;
  netplay_hold_last_present_tick();
  host_.now = 100;
  EXPECT_EQ(netplay_hold_last_present_tick(), 100u);
}

TEST_F(NetplayAdmit, PresentGapsOnlyWhileASessionRunsWithTiming) {
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  host_.now = 10;
  netplay_note_present();  // no session: nothing
  const uint32_t* gaps = nullptr;
  EXPECT_EQ(netplay_present_gaps(&gaps), 0u);
  psx_set_netplay_hooks(&kActive);
  netplay_note_present();  // the first present stores no gap
  EXPECT_EQ(netplay_present_gaps(&gaps), 0u);
  for (int i = 1; i <= 130; ++i) {
    host_.now = 10 + 16u * i + (i % 2);
    netplay_note_present();
  }
  ASSERT_EQ(netplay_present_gaps(&gaps), 128u);
  EXPECT_EQ(gaps[0], 17u);
  EXPECT_EQ(gaps[1], 15u);
  EXPECT_EQ(gaps[127], 15u);
}

TEST_F(NetplayAdmit, TheLoopWithoutASessionReturnsAtOnce) {
  EXPECT_EQ(netplay_barrier_admit(-1), 1);
  EXPECT_EQ(host_.pumps + host_.exits, 0);
  // A session that admits every frame (the offline answers) is left on the
  // first turn without pumping the host, waiting or ending the match.
  psx_set_netplay_hooks(&kActive);
  host_.now = 5000;
  EXPECT_EQ(netplay_barrier_admit(0x1234), 1);
  EXPECT_EQ(host_.pumps, 0);
  EXPECT_EQ(host_.exits, 0);
}

TEST(NetplayPad, SdlButtonsToPlayStationBits) {
  const uint16_t want[15] = {0x4000, 0x2000, 0x8000, 0x1000, 0x0001, 0,      0x0008, 0x0002,
                             0x0004, 0x0400, 0x0800, 0x0010, 0x0040, 0x0080, 0x0020};
  for (int b = 0; b < 15; ++b) EXPECT_EQ(netplay_sdl_button_bit(b), want[b]) << b;
  EXPECT_EQ(netplay_sdl_button_bit(15), 0);
  EXPECT_EQ(netplay_sdl_button_bit(-1), 0);
}

TEST(NetplayPad, HostLayerFrames) {
  const uint8_t left_up[4] = {100, 110, 30, 40};
  const uint8_t right_down[4] = {141, 200, 1, 2};
  struct Case {
    const char* what;
    uint16_t buttons;
    const uint8_t* sticks;
    int neutral, analog;
    uint32_t claimed;
    NetplayPadPort port;
    uint16_t want_buttons;
    uint8_t want_sticks[4];
    uint8_t want_type;
  };
  const Case cases[] = {
      // Start (SDL 6) claimed by the host layer reads released.
      {"claimed start", 0xFFF7, left_up, 0, 1, 1u << 6, {0, 0, 0, 0, 1}, 0xFFFF, {100, 110, 30, 40}, 1},
      {"neutral", 0x0000, left_up, 1, 1, 0, {0, 0, 0, 0, 1}, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1},
      // A digital controller: the D-pad follows the left stick.
      {"digital, left and up", 0xFFFF, left_up, 0, 0, 0, {0, 0, 0, 0, 2}, 0xFF6F, {0x80, 0x80, 0x80, 0x80}, 0},
      {"digital, right and down", 0xFFFF, right_down, 0, 0, 0, {0, 0, 0, 0, 2}, 0xFF9F, {0x80, 0x80, 0x80, 0x80}, 0},
      // A live analog mode on the SIO pad keeps the sticks and its type.
      {"live negcon", 0xFFFE, right_down, 0, 0, 0, {3, 1, 0, 0, 2}, 0xFFFE, {141, 200, 1, 2}, 3},
      // A live mode the SIO pad is not in falls back to the configured type.
      {"live mode not taken", 0xFFFF, left_up, 0, 1, 0, {3, 0, 0, 0, 1}, 0xFFFF, {100, 110, 30, 40}, 1},
      // On a digital multitap the frame stays digital without the D-pad rule.
      {"digital multitap", 0xFFFF, left_up, 0, 1, 0, {0, 0, 1, 0, 1}, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0},
  };
  for (const Case& c : cases) {
    const NetplayPadFrame f =
        netplay_host_layer_frame(c.buttons, c.sticks, c.neutral, c.analog, c.claimed, &c.port);
    EXPECT_EQ(f.buttons, c.want_buttons) << c.what;
    EXPECT_EQ(std::memcmp(f.sticks, c.want_sticks, 4), 0) << c.what;
    EXPECT_EQ(f.type, c.want_type) << c.what;
    EXPECT_EQ(f.flags, 1) << c.what;
  }
}

}  // namespace
