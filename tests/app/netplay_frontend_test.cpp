// How a match handed over by the lobby ends: the sentence, the line on
// standard output and the return requested (the ending without a lobby
// exits the process, which the start-up runs show).
#include <gtest/gtest.h>

#include <string>

#include "app/disc_roster.h"
#include "app/host_setters.h"
#include "app/netplay_frontend.h"
#include "app/session_state.h"
#include "app/session_widescreen.h"
#include "core/netplay_profile.h"
#include "core/scheduler.h"
#include "netplay/netplay_lobby.h"
#include "netplay_profile_internal.h"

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

namespace {

// The aspect a match plays at: the lobby's when it gave one, else this
// display's; one the profile does not offer falls back to native. (The
// commit itself is refused here: the profile's plugin is not registered.)
TEST(NetplayFrontend, TheCommitChoosesTheProfileAspectFromTheLobbyOrTheDisplay) {
  struct Case {
    uint32_t mask;
    int lobby_w, lobby_h;  // 0: no lobby record
    int display_w, display_h;
    uint32_t aspect;
  };
  const Case cases[] = {
      {7, 0, 0, 16, 9, 1},   {7, 0, 0, 64, 27, 2}, {7, 0, 0, 4, 3, 0},
      {7, 0, 0, 0, 0, 0},    {7, 21, 9, 16, 9, 2}, {5, 0, 0, 16, 9, 0},
  };
  const int num = g_video_aspect_num, den = g_video_aspect_den;
  for (const Case& c : cases) {
    netplay_profile_reset();
    RODAreNetplayProfile p{};
    p.simulation_plugin = "vt.sim.unregistered";
    p.version = "1.0";
    p.aspect_mask = c.mask;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    *caps = {};
    if (c.lobby_w) *caps = PsxLobbyMatchCaps{1, c.lobby_w, c.lobby_h, {}, 0, {}};
    g_video_aspect_num = c.display_w;
    g_video_aspect_den = c.display_h;
    std::string error;
    EXPECT_FALSE(netplay_commit_mods({}, &error));
    EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.display_w << ":" << c.display_h << " lobby " << c.lobby_w;
  }
  *psx_lobby_match_caps() = {};
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  netplay_profile_reset();
}

TEST(NetplayFrontend, EachDiscOfTheSetBringsItsOwnFingerprint) {
  const std::string game(64, 'a'), second(64, 'b');
  g_netplay_disc_expect = {};
  g_netplay_disc_expect.required_tracks = 2;
  g_netplay_disc_expect.required_disc_fp = game;
  g_disc_metadata_roster = {"/games/vt/Disc 1.cue", "/games/vt/Disc 2.cue"};
  g_disc_netplay_fps = {"", second};
  struct Case {
    const char* disc;
    std::string fp;
  };
  const Case cases[] = {{"/games/vt/Disc 1.cue", game}, {"/games/vt/Disc 2.cue", second}, {"/elsewhere/x.cue", game}};
  for (const Case& c : cases) {
    const TavrunV4::NetplayDiscExpect e = netplay_expect_for_disc(c.disc);
    EXPECT_EQ(e.required_disc_fp, c.fp) << c.disc;
    EXPECT_EQ(e.required_tracks, 2) << c.disc;
  }
  g_disc_netplay_fps.clear();
  EXPECT_EQ(netplay_expect_for_disc("/games/vt/Disc 2.cue").required_disc_fp, game);
  g_disc_metadata_roster.clear();
  g_netplay_disc_expect = {};
}

}  // namespace

namespace {

// game.toml's split-screen aspect becomes the display aspect of a match;
// without split screen, or with netplay off, the aspect stays.
TEST(NetplayFrontend, TheSplitScreenAspectSetsTheDisplayAspect) {
  struct Case {
    int viewport, aspect;
    bool enabled;
    int start_w, start_h;
    int w, h, adaptive, adaptive_w;
  };
  const Case cases[] = {
      {1, 1, true, 4, 3, 16, 9, 0, 0},   {1, 2, true, 4, 3, 21, 9, 0, 0},  {1, 3, true, 4, 3, 16, 9, 1, 21},
      {1, 4, true, 21, 9, 21, 9, 0, 0},  {1, 4, true, 4, 3, 16, 9, 0, 0},  {1, 4, true, 64, 27, 16, 9, 0, 0},
      {0, 1, true, 4, 3, 4, 3, 0, 0},    {1, 0, true, 4, 3, 4, 3, 0, 0},   {1, 2, false, 4, 3, 4, 3, 0, 0},
  };
  const int num = g_video_aspect_num, den = g_video_aspect_den;
  for (const Case& c : cases) {
    g_netplay_local_viewport = c.viewport;
    g_netplay_local_viewport_aspect = c.aspect;
    g_video_aspect_num = c.start_w;
    g_video_aspect_den = c.start_h;
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    apply_netplay_local_viewport_aspect(c.enabled);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const std::string where = std::to_string(c.aspect) + " from " + std::to_string(c.start_w) + ":" +
                              std::to_string(c.start_h) + (c.enabled ? "" : " off");
    EXPECT_EQ(g_video_aspect_num, c.w) << where;
    EXPECT_EQ(g_video_aspect_den, c.h) << where;
    EXPECT_EQ(g_ws_adaptive_view, c.adaptive) << where;
    EXPECT_EQ(g_ws_adaptive_max_num, c.adaptive_w) << where;
  }
  apply_netplay_local_viewport_aspect(false);
  g_netplay_local_viewport = g_netplay_local_viewport_aspect = 0;
  g_video_aspect_num = num;
  g_video_aspect_den = den;
}

}  // namespace
