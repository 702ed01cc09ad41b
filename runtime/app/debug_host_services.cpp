// Host input a debug client injects: each request becomes SDL events in the
// host's event queue, which the host frame drains like a player's input (a
// run without SDL's event queue refuses them).
#include "app/debug_host_services.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "app/frame_pacing.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "app/session_state.h"
#include "gpu/gpu.h"
#include "app/input_seat.h"
#include "app/host_dynres.h"
#include "app/host_resolution.h"
#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "debug/debug_video.h"
#include "devices/spu_shadow.h"
#include "gl/gl_postfx.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gl/gpu_fmv_hd.h"
#include "gpu/gpu_backend.h"
#include "platform/file.h"
#include "platform/time.h"
#include "base/runtime_files.h"

namespace {

bool push(SDL_Event& e) { return SDL_PushEvent(&e) == 1; }

uint32_t window_id() { return sdl_window ? SDL_GetWindowID(sdl_window) : 0; }

bool key_event(SDL_Scancode code, bool down, int modifiers) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window_id();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = static_cast<Uint16>(modifiers);
  return push(e);
}

bool button_event(SDL_GameControllerButton button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = g_players[0].instance;
  e.cbutton.button = static_cast<Uint8>(button);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return push(e);
}

bool click(int x, int y, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window_id();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  return push(e);
}

}  // namespace

extern "C" {

int psx_debug_push_host_key(const char* name, int down, int modifiers) {
  const SDL_Scancode code = SDL_GetScancodeFromName(name ? name : "");
  if (code == SDL_SCANCODE_UNKNOWN) return 0;
  // A key without a direction is tapped: pressed, then released.
  if (down < 0) return key_event(code, true, modifiers) && key_event(code, false, modifiers) ? 1 : 0;
  return key_event(code, down != 0, modifiers) ? 1 : 0;
}

int psx_debug_push_host_button(const char* name, int down) {
  const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name ? name : "");
  if (button == SDL_CONTROLLER_BUTTON_INVALID) return 0;
  if (down < 0) return button_event(button, true) && button_event(button, false) ? 1 : 0;
  return button_event(button, down != 0) ? 1 : 0;
}

int psx_debug_push_host_mouse(float x, float y, int wheel) {
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id();
  e.motion.x = ix;
  e.motion.y = iy;
  if (!push(e)) return 0;
  if (wheel != 0) {
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = window_id();
    w.wheel.y = wheel;
    w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return push(w) ? 1 : 0;
  }
  return click(ix, iy, true) && click(ix, iy, false) ? 1 : 0;
}

int psx_debug_toggle_key(int key, char* buf, int size) {
  (void)key;
  if (buf && size > 0) SDL_strlcpy(buf, "unavailable (debug tools not built)", static_cast<size_t>(size));
  return 0;
}

}  // extern "C"

int psx_debug_display_aspect(unsigned width, unsigned height, int adaptive) {
  if (adaptive) return psx_mod_set_adaptive_display_aspect(width, height);
  if (!psx_mod_set_fixed_display_aspect(width, height)) return 0;
  // Unlike the mod setter, the debug server's aspect applies at once: the
  // software presentation's logical size, then the widescreen projection at
  // the next host frame.
  host_window_set_logical_aspect(g_video_aspect_num, g_video_aspect_den, g_video_scale);
  g_ws_projection_mode = -1;
  return 1;
}

int psx_debug_window_size(unsigned width, unsigned height) {
  if (!sdl_window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
  SDL_SetWindowSize(sdl_window, static_cast<int>(width), static_cast<int>(height));
  return 1;
}

void psx_video_resolution_info(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* pixels_w, int* pixels_h) {
  const int res = g_video_internal_res;
  if (internal_res) *internal_res = res == -2 ? -1 : res;
  if (ref_lines) *ref_lines = g_video_ref_lines;
  if (requested_scale) *requested_scale = g_video_scale;
  if (hidpi) *hidpi = g_video_hidpi_window ? 1 : 0;
  int w = 0, h = 0, pw = 0, ph = 0;
  if (sdl_window) {
    SDL_GetWindowSize(sdl_window, &w, &h);
    SDL_GL_GetDrawableSize(sdl_window, &pw, &ph);
  }
  if (window_w) *window_w = w;
  if (window_h) *window_h = h;
  if (pixels_w) *pixels_w = pw;
  if (pixels_h) *pixels_h = ph;
}

int psx_display_timing_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const int pal = psx_video_timing_is_pal() ? 1 : 0;
  SpuShadowInfo hq{};
  spu_shadow_get_info(&hq);
  // No OpenGL swap timing in this build: an empty object.
  const int n = std::snprintf(
      buf, static_cast<size_t>(size),
      "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,\"swap_requested\":%d,"
      "\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,"
      "\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
      "\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
      pal, pal ? 50.0 : 59.94, g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0, g_host_refresh_hz,
      g_video_vsync, present_effective_swap_interval(), psx_present_vsync_owns_cadence(),
      static_cast<int>(s_presentation_fast_forward), hq.enabled, hq.proven,
      static_cast<unsigned long long>(hq.reverts), static_cast<double>(hq.correlation),
      static_cast<double>(hq.level_ratio), static_cast<double>(hq.gain), manual_fast_forward_multiplier(),
      g_fast_forward_toggle_mode, "");
  return n < 0 ? 0 : n;
}

// ---- The picture pipeline's rings ----

int psx_debug_present_ring_get(uint64_t seq, DebugPresentRecord* out) {
  PresentRingEntry e;
  if (!out || !present_ring_get(seq, &e)) return 0;
  *out = DebugPresentRecord{e.frame, e.kind, e.present_width, e.display_width, e.source_height, e.ws_game_mode,
                            e.ws_native43, e.frames_since_ws_tag, e.native_wide_offset, e.gte_vertices,
                            e.overlay_draws, e.backdrop_seen};
  return 1;
}

namespace {

// ---- Video settings and render options ----

void video_dynres_summary(int* enabled, int* level, int* floor) {
  int allocated = 0;
  psx_dynres_summary(enabled, level, floor, &allocated);
}

int video_dynres_status_json(char* buf, size_t size) { return psx_dynres_status_json(buf, size); }

void video_scanlines(int on, double strength, int* out_on, double* out_strength) {
  float now = 0;
  const int cur = psx_video_get_scanlines(&now);
  psx_video_set_scanlines(on < 0 ? cur : on != 0, strength < 0 ? now : static_cast<float>(strength));
  float after = 0;
  *out_on = psx_video_get_scanlines(&after);
  *out_strength = after;
}

int video_dynres_stats(DebugDynresStats* out) {
  GlDynresStats s{};
  gl_renderer_dynres_stats(&s);
  *out = DebugDynresStats{s.scale, s.ceiling, s.last_ms, s.last_rects};
  return 1;
}

int video_accurate_blending(int on) {
  if (on >= 0) gl_renderer_set_accurate_blending(on);
  return gl_renderer_accurate_blending();
}

int video_dithering(int mode) {
  if (mode >= 0) gl_renderer_set_dithering(mode == 1 || mode == 2 ? mode : 0);
  return gl_renderer_dithering();
}

int video_wide_fast(int on) {
  return on >= 0 ? gl_renderer_set_wide_fast(on) : gl_renderer_get_wide_fast();
}

int video_ws_ablate(int mode) {
  if (mode >= 0) gl_renderer_set_ws_ablate(mode);
  return gl_renderer_get_ws_ablate();
}

int video_post_aa(int mode, uint64_t* passes) {
  if (mode >= 0) gl_renderer_set_post_aa(mode <= 2 ? mode : 0);
  *passes = gl_renderer_post_aa_passes();
  return gl_renderer_post_aa();
}

}  // namespace

std::filesystem::path psx_debug_shader_chain_path(const char* relative, const std::filesystem::path& exe_dir) {
  namespace fs = std::filesystem;
  if (!relative || !plat_path_stays_below(relative)) return {};
  for (const char* folder : {"shaders", "assets/shaders"}) {
    std::error_code ec;
    const fs::path root = fs::canonical(exe_dir / folder, ec);
    if (ec) continue;
    const fs::path file = fs::canonical(root / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) continue;
    // A link inside the folder may not lead out of it.
    const std::string r = root.string() + "/";
    if (file.string().compare(0, r.size(), r) == 0) return file;
  }
  return {};
}

namespace {

int video_post_shader(const char* path, char* members, int size) {
  // A client names a chain inside the shader folders; an empty path turns
  // the player's chain off.
  if (path && *path) {
    const std::filesystem::path chain = psx_debug_shader_chain_path(path, exe_dir_from_argv(nullptr));
    if (chain.empty()) return -2;
    gl_renderer_set_post_shader(chain.string().c_str());
  } else if (path) {
    gl_renderer_set_post_shader("");
  }
  const char* status = gl_renderer_post_shader_status();
  char esc[1024];
  json_escape_string(esc, sizeof esc, status ? status : "");
  const int n = std::snprintf(members, static_cast<size_t>(size), "\"status\":\"%s\"", esc);
  if (n < 0 || n >= size) return -1;
  return gl_renderer_post_shader_loaded();
}

void video_bloom(double strength, double threshold, DebugBloom* out) {
  if (strength >= 0 && strength <= 2) gl_renderer_set_bloom(static_cast<float>(strength));
  (void)threshold;  // this renderer's bloom has no threshold of its own
  *out = DebugBloom{};
  out->strength = gl_renderer_get_bloom();
  out->passes = gl_renderer_bloom_passes();
}

int video_render_thread_json(char* buf, size_t size) { return gl_renderer_render_thread_json(buf, size); }
int video_fmv_hd_json(char* buf, size_t size) { return gpu_fmv_hd_debug_json(buf, size); }

// The resolution commands: the current settings with the given fields
// replaced, applied as the in-game menu applies them.
int video_set(int internal_res, int supersample, unsigned* restart, int* out_res, int* out_ss) {
  constexpr int kAbsent = -1000000;
  PsxHostVideoSettings want{};
  psx_video_current(&want);
  if (internal_res != kAbsent) want.internal_resolution = internal_res;
  if (supersample != kAbsent) want.supersample_milli = supersample;
  *restart = psx_video_apply_live(&want);
  *out_res = want.internal_resolution;
  *out_ss = want.supersample_milli;
  return 1;
}

const DebugVideoHooks kVideoHooks = [] {
  DebugVideoHooks h{};
  h.video_set = video_set;
  h.video_applied = psx_video_resolution_applied;
  h.dynres_summary = video_dynres_summary;
  h.dynres_status_json = video_dynres_status_json;
  h.dynres_force = psx_dynres_force;
  h.scanlines = video_scanlines;
  h.dynres_stats = video_dynres_stats;
  h.step_internal_scale_now = gl_renderer_step_internal_scale_now;
  h.sync_cpu = gl_renderer_sync_cpu;
  h.accurate_blending = video_accurate_blending;
  h.dithering = video_dithering;
  h.post_aa = video_post_aa;
  h.post_shader = video_post_shader;
  h.bloom = video_bloom;
  h.render_thread_json = video_render_thread_json;
  h.fmv_hd_json = video_fmv_hd_json;
  h.wide_fast = video_wide_fast;
  h.ws_ablate = video_ws_ablate;
  return h;
}();

}  // namespace

const DebugVideoHooks* psx_debug_video_hooks(void) { return &kVideoHooks; }
