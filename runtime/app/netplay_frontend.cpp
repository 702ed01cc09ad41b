// Match ends as the front end handles them.
#include "app/netplay_frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/disc_roster.h"
#include "app/frame_pacing.h"
#include "app/host_setters.h"
#include "app/session_state.h"
#include "app/session_widescreen.h"
#include "app/startup.h"
#include "core/netplay_profile.h"
#include "core/scheduler.h"
#include "debug/run_report.h"
#include "gpu/widescreen.h"
#include "mods/mod_netplay_commit.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_session.h"
#include "netplay/netplay_texts.h"

const char* g_netplay_exit_reason_text = nullptr;
int g_netplay_from_lobby = 0;
int g_netplay_content_negotiation = 0;
std::vector<std::string> g_disc_netplay_fps;

bool netplay_commit_mods(const std::filesystem::path& disc, std::string* error) {
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const bool lobby = caps && caps->valid;
  if (psx_mod_netplay_profile()) {
    // The lobby's match decides the aspect all peers play at; without one,
    // this display's. An aspect the profile does not offer falls back to
    // the native one.
    const uint32_t aspect = lobby ? psx_mod_netplay_aspect_of(caps->aspect_width, caps->aspect_height)
                                  : psx_mod_netplay_aspect_of(g_video_aspect_num, g_video_aspect_den);
    if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
    return TavrunV4::mod_runtime_commit_netplay(disc, error);
  }
  if (!g_netplay_content_negotiation) return TavrunV4::mod_runtime_commit_netplay_view(disc, error);
  if (lobby) return TavrunV4::mod_runtime_commit_for_netplay(disc, error);
  return TavrunV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

void apply_netplay_local_viewport_aspect(bool enabled) {
  if (!enabled || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
    gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
  switch (g_netplay_local_viewport_aspect) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    case 3:
      psx_mod_set_fixed_display_aspect(16, 9);
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    default: {
      const bool wide = g_video_aspect_num * 9 == g_video_aspect_den * 21;
      psx_mod_set_fixed_display_aspect(wide ? 21 : 16, 9);
      break;
    }
  }
}

TavrunV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc) {
  TavrunV4::NetplayDiscExpect expect = g_netplay_disc_expect;
  if (g_disc_netplay_fps.empty()) return expect;
  const int32_t i = TavrunV4::disc_roster_index(g_disc_metadata_roster, disc);
  if (i >= 0 && static_cast<size_t>(i) < g_disc_netplay_fps.size() && !g_disc_netplay_fps[static_cast<size_t>(i)].empty())
    expect.required_disc_fp = g_disc_netplay_fps[static_cast<size_t>(i)];
  return expect;
}

void netplay_soft_exit(const char* reason) {
  const char* key = reason ? reason : "";
  // A peer that left while the boot digests disagreed left because the
  // consoles started differently; that is the sentence the player needs.
  if (!std::strcmp(key, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
    key = "netplay_boot_mismatch";
  g_netplay_exit_reason_text = netplay_exit_reason_text(key);
  psx_crash_trace_set_exit_origin(key);
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  psx_netplay_shutdown();
  if (g_netplay_from_lobby) {
    std::printf("tavrun: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", key);
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  if (g_netplay_exit_reason_text) std::fprintf(stderr, "tavrun: %s\n", g_netplay_exit_reason_text);
  shutdown_runtime();
  std::exit(0);
}
