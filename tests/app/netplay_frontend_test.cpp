// How a match handed over by the lobby ends: the sentence, the line on
// standard output and the return requested (the ending without a lobby
// exits the process, which the start-up runs show).
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "app/disc_roster.h"
#include "app/frame_pacing.h"
#include "app/host_window.h"
#include "app/host_setters.h"
#include "app/netplay_frontend.h"
#include "app/session_state.h"
#include "app/session_widescreen.h"
#include "core/netplay_profile.h"
#include "core/scheduler.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "mods/mod_netplay_commit.h"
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

namespace {

// The forced software GPU of a match: the software rasteriser at native
// scale with its faithful authority, and the software present sized for
// one native picture (640 x 576, a 640-wide logical 4:3 view) even though
// the player's scale is 3 (which alone sizes it 1920 x 1728). Without a
// window the present cannot be made: the lock stays clear so that the
// next call tries again. The teardown for the lobby clears it all.
TEST(NetplayFrontend, AForcedSoftwareGpuSetsThePresentationTheHostFrameReads) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const int scale = g_video_scale, num = g_video_aspect_num, den = g_video_aspect_den;
  g_video_scale = 3;
  g_video_aspect_num = 4, g_video_aspect_den = 3;

  // The reference: the same present made offline.
  sdl_window = SDL_CreateWindow("offline", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  ASSERT_EQ(ensure_sw_sdl_present(), 0);
  EXPECT_EQ(sdl_texture_width, 1920);
  EXPECT_EQ(sdl_texture_height, 1728);
  host_window_destroy();

  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "tavrun: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 "
                "will retry)\n"),
            std::string::npos);
  EXPECT_EQ(s_netplay_sw_gpu_locked, 0);

  sdl_window = SDL_CreateWindow("match", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
  EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
  EXPECT_EQ(s_netplay_gl_present, 0);
  EXPECT_EQ(s_netplay_sim_native_scale, 1);
  EXPECT_EQ(netplay_presentation_active(), 1);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(sw_faithful_authority(), 1);
  EXPECT_EQ(sdl_texture_width, 640);
  EXPECT_EQ(sdl_texture_height, 576);
  EXPECT_EQ(g_logical_w, 640);
  EXPECT_EQ(sdl_pixel_buf_capacity, 640u * 576u);

  // Forced already, with its present in place: nothing more to say.
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s_netplay_sw_gpu_locked, 1);

  // The match ends for the lobby: the session's presentation goes, the
  // sentence for the lobby and the hand-off stay.
  g_netplay_from_lobby = 1;
  g_netplay_exit_reason_text = "The match ended: the other player left or stopped responding.";
  g_netplay_vsync_forced_off = 1;
  psx_request_return_to_lobby();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  teardown_game_session_keep_lobby();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_netplay_sw_gpu_locked + s_netplay_gl_present + s_netplay_sim_native_scale + g_gl_fbo_present, 0);
  EXPECT_EQ(netplay_presentation_active(), 0);
  EXPECT_EQ(sw_faithful_authority(), 0);
  EXPECT_EQ(g_netplay_vsync_forced_off, 0);
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  EXPECT_EQ(sdl_window, nullptr);
  EXPECT_EQ(sdl_renderer, nullptr);
  EXPECT_EQ(sdl_pixel_buf_capacity, 0u);
  EXPECT_EQ(g_netplay_from_lobby, 1);
  EXPECT_STREQ(g_netplay_exit_reason_text, "The match ended: the other player left or stopped responding.");

  g_netplay_from_lobby = 0;
  g_netplay_exit_reason_text = nullptr;
  g_video_scale = scale;
  g_video_aspect_num = num, g_video_aspect_den = den;
  gr_set_scale(1);
  SDL_Quit();
}

// The lobby's offer reaches the netplay commits through the source start-up
// installs: a host row without a plan fingerprint is refused, where without
// the source the commit never hears of the host and commits directly. The
// package count is the lobby's own number, held to the record's 12 rows.
TEST(NetplayFrontend, TheLobbysOfferReachesTheCommit) {
  PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  *caps = {};
  caps->valid = 1;
  caps->aspect_width = 16, caps->aspect_height = 9;
  caps->package_count = 40;
  for (int i = 0; i < PSX_LOBBY_MAX_PACKAGES; ++i) {
    std::snprintf(caps->packages[i].id, sizeof caps->packages[i].id, "vt.pkg%d", i);
    std::snprintf(caps->packages[i].version, sizeof caps->packages[i].version, "1.%d", i);
  }
  std::snprintf(caps->packages[0].features, sizeof caps->packages[0].features, "hud,music=2");
  g_netplay_content_negotiation = 1;

  TavrunV4::mod_runtime_set_netplay_offer_source(nullptr);
  std::string error;
  EXPECT_TRUE(netplay_commit_mods({}, &error)) << error;
  EXPECT_EQ(TavrunV4::mod_runtime_netplay_offer(), nullptr);

  netplay_install_offer_source();
  const TavrunV4::NetplayHostOffer* offer = TavrunV4::mod_runtime_netplay_offer();
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->valid);
  EXPECT_EQ(offer->aspect_width, 16);
  EXPECT_EQ(offer->aspect_height, 9);
  ASSERT_EQ(offer->packages.size(), 12u);
  EXPECT_EQ(offer->packages[0].id, "vt.pkg0");
  EXPECT_EQ(offer->packages[11].version, "1.11");
  EXPECT_EQ(offer->packages[0].features, "hud,music=2");
  error.clear();
  EXPECT_FALSE(netplay_commit_mods({}, &error));
  EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");

  // No lobby filled the record: no offer.
  *caps = {};
  EXPECT_EQ(TavrunV4::mod_runtime_netplay_offer(), nullptr);
  TavrunV4::mod_runtime_set_netplay_offer_source(nullptr);
  g_netplay_content_negotiation = 0;
}

}  // namespace
