// Mod pad sources and transforms, the pipeline around them and the
// edge-preserving digital read.
#include <gtest/gtest.h>

#include <string>

#include "app/input_seat.h"
#include "app/mod_pad.h"
#include "app/pad_sampling.h"
#include "input_support.h"
#include "psx_debug.h"
#include "devices/sio.h"

namespace {

// Test source: each call copies all of state to the caller, struct_size included, so a test sets
// the next answer, valid or not, by editing state. Buttons are active low: a clear bit is a held
// button and 0xFFFF is none.
struct SourceAnswer {
  static inline RODAreControllerState state{28, 0xFFFF, 128, 128, 128, 128, 1};
  static inline int calls = 0;
  static int fn(RODAreControllerState* s, uint32_t) {
    ++calls;
    *s = state;
    return 1;
  }
};

class ModPad : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    sio_init();
    sio_connect_pad(0);
    release_all_keys();
    psx_mod_set_controller_source(0, nullptr);
    psx_mod_set_pad_transform(0, nullptr);
    // Removing a source or transform yields one neutral frame; unless used up here, it would be
    // the new test's first result.
    resolve();  // let any release frames pass
    resolve();
    SourceAnswer::state = {28, 0xFFFF, 128, 128, 128, 128, 1};
    SourceAnswer::calls = 0;
    g_players[0].kind = SEAT_KEYBOARD;
    g_players[0].pad_mode = PAD_MODE_DIGITAL;
  }
  // One call is one frame: begin_frame opens it and the source is asked once within it. The result
  // code is kept in last_ok_.
  PsxNetPad resolve() {
    mod_controller_source_begin_frame();
    PsxNetPad pad{};
    last_ok_ = pad_ext_resolve(pad_ext_host_ops(), 0, &pad);
    return pad;
  }
  int last_ok_ = 0;
};

TEST_F(ModPad, SourceStatesAreValidatedAndCountedOncePerFrame) {
  ASSERT_EQ(psx_mod_set_controller_source(1, SourceAnswer::fn), 0);  // player 1 only
  ASSERT_EQ(psx_mod_set_controller_source(0, SourceAnswer::fn), 1);
  SourceAnswer::state = {28, 0xFFFF & ~0x4000, 10, 20, 30, 40, 1};
  PsxNetPad pad = resolve();
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x4000);
  EXPECT_EQ(pad.type, PAD_TYPE_DIGITAL);  // a digital seat presents the state digitally
  // The source gave lx 10; the digital seat centres it.
  EXPECT_EQ(pad.lx, 128);
  g_players[0].pad_mode = PAD_MODE_ANALOG;
  pad = resolve();
  EXPECT_EQ(pad.type, PAD_TYPE_ANALOG);
  EXPECT_EQ(pad.lx, 10);
  EXPECT_EQ(pad.ry, 40);
  RODAreControllerState again;
  // Starts at 1, so the 0 expected below must have been written by the call.
  int released = 1;
  EXPECT_EQ(mod_controller_source_sample(0, &again, &released), 1);  // the cache: no second call
  EXPECT_EQ(SourceAnswer::calls, 2);
  EXPECT_EQ(released, 0);

  // Bit 16 lies outside the 16-bit button word, so the state is invalid.
  SourceAnswer::state.buttons = 0x10000;
  testing::internal::CaptureStderr();
  // Only the first of these 600 bad frames is logged, but all are counted, so the next line
  // reports 601.
  for (int i = 0; i < 600; ++i) {
    pad = resolve();
    EXPECT_EQ(pad.buttons, 0xFFFF);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tavrun: mod controller source (player 0) returned an invalid state (struct_size 28, expected 28; "
            "buttons 0x10000 lx 10 ly 20 rx 30 ry 40 analog 1); delivering neutral (1 so far)\n");
  testing::internal::CaptureStderr();
  resolve();  // the 601st
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(601 so far)"), std::string::npos);
}

TEST_F(ModPad, RemovingTheSourceGivesOneReleaseFrame) {
  // X maps to Cross, bit 0x4000, and stays held to the end, so the neutral frame below cannot come
  // from a released key.
  set_key(SDL_SCANCODE_X, true);
  ASSERT_EQ(psx_mod_set_controller_source(0, SourceAnswer::fn), 1);
  SourceAnswer::state.buttons = 0xFFFF & ~0x1000;
  PsxNetPad pad = resolve();
  // With active-low bits, AND merges presses: 0xEFFF & 0xBFFF = 0xAFFF, both buttons held.
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x1000 & ~0x4000);  // the local keys ANDed in
  psx_mod_set_controller_source(0, nullptr);
  pad = resolve();
  EXPECT_EQ(last_ok_, 1);
  EXPECT_EQ(pad.buttons, 0xFFFF);  // the release frame is neutral
  EXPECT_EQ(pad.flags, 1);
  pad = resolve();
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x4000);  // then the host devices again
}

TEST_F(ModPad, ADisconnectedSourceUnplugsThePort) {
  ASSERT_EQ(psx_mod_set_controller_source(0, SourceAnswer::fn), 1);
  ASSERT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
  ASSERT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
  SourceAnswer::state = {28, 0xFFFF & ~0x8000, 1, 2, 3, 4, 1};
  PsxNetPad pad = resolve();
  // Flags 0 marks the pad as unplugged, yet the source's state still comes through, even lx 1 on a
  // digital seat.
  EXPECT_EQ(pad.flags, 0);
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x8000);
  EXPECT_EQ(pad.lx, 1);
  EXPECT_EQ(sio_get_pad_connected(0), 0);
  psx_mod_set_controller_source_connected(0, 1);
  resolve();
  EXPECT_EQ(sio_get_pad_connected(0), 1);
}

// Test transform: fills the work record only when answer is non-zero. SetUp does not reset these
// statics, so a test that changes answer must put it back to 1.
struct TransformAnswer {
  static inline RODArePadOutput out{};
  static inline int answer = 1;
  static int fn(const RODArePadFrame*, RODArePadOutput* work, const RODArePadOutput*, RODArePadOutput*) {
    if (answer) *work = out;
    return answer;
  }
};

TEST_F(ModPad, TransformsAreCheckedOnInstallAndOnEveryFrame) {
  // allowed_types has one bit per type: 0x2 allows only type 1, so initial type 0 does not fit,
  // though size and callback do. The mask 0x3 further down allows types 0 and 1.
  RODArePadTransform bad{24, 0x2, 0, 0, TransformAnswer::fn};
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_pad_transform(0, &bad), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
            "allowed_types 0x2, initial_type 0\n");
  // -1 means no transform is installed; the refused one left nothing behind.
  EXPECT_EQ(mod_pad_transform_initial_type(0), -1);

  RODArePadTransform good{24, 0x3, 1, 0, TransformAnswer::fn};
  ASSERT_EQ(psx_mod_set_pad_transform(0, &good), 1);
  EXPECT_EQ(mod_pad_transform_initial_type(0), 1);
  // The seat is digital, but the transform's analog type and lx 200 are delivered as given.
  TransformAnswer::out = {40, 0xFFFF & ~0x0008, PAD_TYPE_ANALOG, 200, 100, 128, 128, 0, 0, 0};
  PsxNetPad pad = resolve();
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x0008);
  EXPECT_EQ(pad.type, PAD_TYPE_ANALOG);
  EXPECT_EQ(pad.lx, 200);
  // A type outside allowed_types: the neutral output of the frame's type.
  TransformAnswer::out.type = PAD_TYPE_NEGCON;
  // Type 3 would need bit 0x8, which the mask 0x3 lacks.
  testing::internal::CaptureStderr();
  pad = resolve();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("returned an invalid frame (struct_size 40, type 3"),
            std::string::npos);
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(pad.type, PAD_TYPE_DIGITAL);
  // A zero answer passes the frame through.
  TransformAnswer::answer = 0;
  set_key(SDL_SCANCODE_X, true);
  pad = resolve();
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x4000);
  TransformAnswer::answer = 1;
  // Removing it gives one neutral frame.
  psx_mod_set_pad_transform(0, nullptr);
  // X is still held, so 0xFFFF is the neutral frame and not the keyboard's state.
  pad = resolve();
  EXPECT_EQ(pad.buttons, 0xFFFF);
  pad = resolve();
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x4000);
}

// The read spreads presses made between frames over later frames, one answer per frame, keeping
// its place in the caller's record. It goes by s_frame_count, which the test moves by hand.
TEST_F(ModPad, DigitalReadDeliversEveryPress) {
  RODAreDigitalPadState st{};
  st.struct_size = 152;
  uint32_t out = 0;
  constexpr uint16_t kCrossBit = 0x4000;
  sio_request_pad_type(0, 0);
  s_frame_count = 100;
  EXPECT_EQ(psx_mod_read_digital_pad(0, &st, 0, &out), 0);  // seeds
  EXPECT_EQ(st.valid, 1u);
  // Three presses of Cross before the next read.
  for (int i = 0; i < 3; ++i) {
    // Each pair is a whole press and release before the next read, so looking only at the current
    // level would miss it.
    sio_set_pad_state(0xFFFF & ~kCrossBit);
    sio_set_pad_state(0xFFFF);
  }
  std::vector<int> seen;
  for (int f = 101; f <= 105; ++f) {
    s_frame_count = f;
    ASSERT_EQ(psx_mod_read_digital_pad(0, &st, 0, &out), 1);
    // Unlike the pad words, out is active high: a set bit is a press.
    seen.push_back((out & kCrossBit) ? 1 : 0);
  }
  // Each press needs its own edge, so a released frame separates them: 3 + 2 = 5 frames, 101 to
  // 105.
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 1}));
  // The same frame answers the same.
  EXPECT_EQ(psx_mod_read_digital_pad(0, &st, 0, &out), 1);
  EXPECT_EQ(out & kCrossBit, kCrossBit);
  // Five presses at once: the state starts over.
  for (int i = 0; i < 5; ++i) {
    sio_set_pad_state(0xFFFF & ~kCrossBit);
    sio_set_pad_state(0xFFFF);
  }
  s_frame_count = 106;
  // Played back singly, five presses would take 5 + 4 = 9 frames; the read returns 0 instead, as
  // it did when seeding.
  EXPECT_EQ(psx_mod_read_digital_pad(0, &st, 0, &out), 0);
  // A record of the wrong size is refused.
  RODAreDigitalPadState wrong{};
  wrong.struct_size = 148;
  EXPECT_EQ(psx_mod_read_digital_pad(0, &wrong, 0, &out), 0);
  // The record is valid here; the refusal is for index 1.
  EXPECT_EQ(psx_mod_read_digital_pad(1, &st, 0, &out), 0);
}

}  // namespace
