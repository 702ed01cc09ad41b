// Host input injected by a debug client arrives in SDL's event queue as a
// player's would.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "app/debug_host_services.h"

namespace {

std::vector<SDL_Event> drain() {
  std::vector<SDL_Event> out;
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL ||
        e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_CONTROLLERBUTTONDOWN ||
        e.type == SDL_CONTROLLERBUTTONUP)
      out.push_back(e);
  return out;
}

class DebugHostInput : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); drain(); }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(DebugHostInput, KeysButtonsAndTheMouseBecomeEvents) {
  ASSERT_EQ(psx_debug_push_host_key("F3", -1, 0), 1);  // a tap
  std::vector<SDL_Event> e = drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].type, SDL_KEYDOWN);
  EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_F3);
  EXPECT_EQ(e[1].type, SDL_KEYUP);
  ASSERT_EQ(psx_debug_push_host_key("Left Shift", 0, KMOD_LCTRL), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, SDL_KEYUP);
  EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_LSHIFT);
  EXPECT_EQ(e[0].key.keysym.mod, KMOD_LCTRL);

  ASSERT_EQ(psx_debug_push_host_button("start", 1), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, SDL_CONTROLLERBUTTONDOWN);
  EXPECT_EQ(e[0].cbutton.button, SDL_CONTROLLER_BUTTON_START);

  ASSERT_EQ(psx_debug_push_host_mouse(12.0f, 34.0f, 0), 1);  // a move and a click
  e = drain();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].type, SDL_MOUSEMOTION);
  EXPECT_EQ(e[0].motion.x, 12);
  EXPECT_EQ(e[1].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(e[1].button.y, 34);
  EXPECT_EQ(e[2].type, SDL_MOUSEBUTTONUP);
  ASSERT_EQ(psx_debug_push_host_mouse(1.0f, 2.0f, -2), 1);  // a move and a wheel step
  e = drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].type, SDL_MOUSEWHEEL);
  EXPECT_EQ(e[1].wheel.y, -2);
}

TEST_F(DebugHostInput, UnknownNamesQueueNothing) {
  EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_button("bogus", 1), 0);
  EXPECT_TRUE(drain().empty());
  char state[64];
  EXPECT_EQ(psx_debug_toggle_key(3, state, sizeof state), 0);
  EXPECT_STREQ(state, "unavailable (debug tools not built)");
}

}  // namespace
