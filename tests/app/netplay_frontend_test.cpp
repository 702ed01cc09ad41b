// How a match handed over by the lobby ends: the sentence, the line on
// standard output and the return requested (the ending without a lobby
// exits the process, which the start-up runs show).
#include <gtest/gtest.h>

#include <string>

#include "app/netplay_frontend.h"
#include "core/scheduler.h"

namespace {

TEST(NetplayFrontend, AMatchFromTheLobbyGoesBackToIt) {
  struct Case {
    const char* reason;
    const char* text;  // null: a key without a sentence
  };
  const Case cases[] = {
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
      {"netplay_start_failed", nullptr},
      {"sdl_window_close", nullptr},
  };
  g_netplay_from_lobby = 1;
  for (const Case& c : cases) {
    psx_clear_return_to_lobby();
    testing::internal::CaptureStdout();
    netplay_soft_exit(c.reason);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("tavrun: netplay ended (") + c.reason + ") \xE2\x80\x94 returning to lobby\n");
    if (c.text)
      EXPECT_STREQ(g_netplay_exit_reason_text, c.text) << c.reason;
    else
      EXPECT_EQ(g_netplay_exit_reason_text, nullptr) << c.reason;
    EXPECT_EQ(psx_return_to_lobby_requested(), 1) << c.reason;
  }
  psx_clear_return_to_lobby();
  g_netplay_from_lobby = 0;
  g_netplay_exit_reason_text = nullptr;
}

}  // namespace
