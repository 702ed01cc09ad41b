// What start-up and the host frame call around a match: the commit of its
// mods, its disc, its viewport, the forced CPU-authoritative renderer, its
// end (back to the lobby or out of the program) and the teardown that keeps
// the process for the lobby.
#include "app/netplay_frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/audio.h"
#include "app/disc_roster.h"
#include "app/frame_pacing.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/menu_host.h"
#include "app/session_state.h"
#include "app/session_textures.h"
#include "app/session_widescreen.h"
#include "app/startup.h"
#include "core/netplay_profile.h"
#include "core/scheduler.h"
#include "debug/freeze_heartbeat.h"
#include "debug/latency_ring.h"
#include "debug/run_report.h"
#include "devices/memcard.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "mods/mod_netplay_commit.h"
#include "overlay/overlay_autocompile.h"
#include "saves/rewind.h"
#include "vulkan/vk_renderer.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_session.h"
#include "netplay/netplay_texts.h"

const char* g_netplay_exit_reason_text = nullptr;
int g_netplay_from_lobby = 0;
int g_netplay_content_negotiation = 0;
std::vector<std::string> g_disc_netplay_fps;
int s_netplay_sw_gpu_locked = 0;
int s_netplay_gl_present = 0;
int s_netplay_sim_native_scale = 0;
int g_gl_fbo_present = 0;

int netplay_presentation_active(void) {
  return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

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

namespace {

// The simulation's scale drops to native; the scale the player set stays
// for the present of a dual raster and for the next offline session.
void set_sim_scale(int scale) {
  gr_set_scale(scale);
  s_netplay_sim_native_scale = 1;
}

int dual_scale() { return g_video_scale < 1 ? 1 : g_video_scale > 32 ? 32 : g_video_scale; }

// Vulkan's VRAM comes back to the CPU copy before its device goes.
void leave_vulkan() {
  vk_renderer_sync_cpu();
  vk_renderer_shutdown();
  if (gr_backend() == 2) gr_set_backend(0);
}

void log_flushed(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

// OpenGL presents the software raster: the software renderer produces the
// VRAM every peer shares, OpenGL shows it at the player's scale.
void enter_dual_raster() {
  const int scale = dual_scale();
  gr_set_backend(1);
  gl_renderer_set_cpu_auth_dual(1);
  gr_set_scale(scale);
  g_gl_fbo_present = 1;
  s_netplay_gl_present = 1;
  s_netplay_sim_native_scale = 1;
  gl_renderer_restage_vram_after_savestate();
  s_netplay_sw_gpu_locked = 1;
  latency_ring_set_backend("opengl");
  std::fprintf(stderr, "tavrun: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n", scale);
  std::fflush(stderr);
}

void enter_software() {
  g_gl_fbo_present = 0;
  gl_renderer_set_cpu_auth_dual(0);
  gr_set_backend(0);
  set_sim_scale(1);
  s_netplay_gl_present = 0;
  if (ensure_sw_sdl_present() != 0) {
    s_netplay_sw_gpu_locked = 0;
    log_flushed(
        "tavrun: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 will "
        "retry)\n");
    return;
  }
  s_netplay_sw_gpu_locked = 1;
  latency_ring_set_backend("software");
  log_flushed("tavrun: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
}

}  // namespace

void psx_frontend_netplay_force_sw_gpu(void) {
  sw_set_faithful_authority(1);
  const bool gl = gl_renderer_ready() != 0;
  if (s_netplay_sw_gpu_locked) {
    if (s_netplay_gl_present && gl) {
      if (!g_gl_fbo_present) {
        set_sim_scale(1);
        return;
      }
      if (gl_renderer_cpu_auth_dual()) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(dual_scale());
        return;
      }
    } else if (gl) {
      if (!g_gl_fbo_present) {
        set_sim_scale(1);
        return;
      }
    } else {
      if (vk_renderer_ready()) {
        leave_vulkan();
        enter_software();
        return;
      }
      if (sdl_renderer && sdl_texture && sdl_pixel_buf) {
        set_sim_scale(1);
        return;
      }
      enter_software();
      return;
    }
  }
  if (!gl) {
    if (vk_renderer_ready()) leave_vulkan();
    enter_software();
    return;
  }
  if (gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
  if (vk_renderer_ready()) leave_vulkan();
  enter_dual_raster();
}

void teardown_game_session_keep_lobby(void) {
  autocompile_shutdown();
  code_provider_session_end_interpreted();
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  // The watchdog would take the lobby's wait for a wedged game; the next
  // session's bring-up starts it again.
  freeze_heartbeat_stop();
  audio_host_stop();
  close_player(&g_players[0]);
  session_textures_shutdown();
  if (vk_renderer_ready()) vk_renderer_shutdown();
  if (gl_renderer_ready()) {
    gl_renderer_render_thread_stop();
    menu_host_overlay_detach();
    gl_renderer_shutdown();
  }
  gr_set_backend(0);
  host_window_destroy();
  s_netplay_sw_gpu_locked = 0;
  s_netplay_gl_present = 0;
  s_netplay_sim_native_scale = 0;
  g_gl_fbo_present = 0;
  gl_renderer_set_cpu_auth_dual(0);
  sw_set_faithful_authority(0);
  psx_lobby_set_ready(nullptr);
  psx_lobby_clear_launch_pending();
  psx_clear_return_to_lobby();
}

namespace {

// The lobby's match capabilities as the mod runtime's record; none while no
// lobby filled them (always, in this build).
const TavrunV4::NetplayHostOffer* lobby_offer() {
  static TavrunV4::NetplayHostOffer offer;
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  if (!caps || !caps->valid) return nullptr;
  offer = {};
  offer.valid = true;
  offer.aspect_width = caps->aspect_width;
  offer.aspect_height = caps->aspect_height;
  offer.plan_fp.assign(caps->plan_fp, strnlen(caps->plan_fp, sizeof caps->plan_fp));
  const int n = caps->package_count < 0                        ? 0
                : caps->package_count > PSX_LOBBY_MAX_PACKAGES ? PSX_LOBBY_MAX_PACKAGES
                                                               : caps->package_count;
  for (int i = 0; i < n; ++i) {
    const PsxLobbyPackageRow& r = caps->packages[i];
    offer.packages.push_back({std::string(r.id, strnlen(r.id, sizeof r.id)),
                              std::string(r.version, strnlen(r.version, sizeof r.version)),
                              std::string(r.features, strnlen(r.features, sizeof r.features))});
  }
  return &offer;
}

}  // namespace

void netplay_install_offer_source(void) { TavrunV4::mod_runtime_set_netplay_offer_source(lobby_offer); }
