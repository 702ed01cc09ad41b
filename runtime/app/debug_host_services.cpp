// The debug floor's host services: what the debug server's command table
// reaches above its own floor through the tables installed here. Host input
// a debug client injects becomes SDL events in the host's event queue, which
// the host frame drains like a player's input (a run without SDL's event
// queue refuses them); the save states, menus, tray and host frame answer
// for the session; the execution core's checks and accelerators and the
// OpenGL renderer's precise-geometry counters are read and switched where
// they live.
#include "app/debug_host_services.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/audio.h"
#include "app/disc_tray.h"
#include "app/frame_pacing.h"
#include "app/frame_telemetry.h"
#include "app/host_frame_services.h"
#include "app/host_overlay.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "base/launch_timing.h"
#include "app/menu_host.h"
#include "app/present_shot.h"
#include "app/session_state.h"
#include "gpu/gpu.h"
#include "app/input_seat.h"
#include "app/host_dynres.h"
#include "app/host_resolution.h"
#include "app/session_textures.h"
#include "base/png_writer.h"
#include "core/data_shards.h"
#include "core/ls_shadow.h"
#include "core/vsync_query.h"
#include "core/xprobe.h"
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
#include "menus/host_osd.h"
#include "mods/mod_commands.h"
#include "mods/mod_counters.h"
#include "mods/mod_resident.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"
#include "translation/text_xlate.h"
#include "overlay/overlay_autocompile.h"
#include "platform/file.h"
#include "platform/time.h"
#include "base/runtime_files.h"
#include "saves/rewind.h"
#include "saves/savestate.h"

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

// A mode of 0 or more switches the level of detail (1 on); the anisotropy
// changes with it when given, else the renderer's stays.
void video_texture_lod(int mode, int aniso, int* out_mode, int* out_aniso) {
  if (mode >= 0) gl_renderer_set_texture_lod(mode != 0, aniso >= 0 ? aniso : gl_renderer_anisotropy());
  *out_mode = gl_renderer_texture_lod();
  *out_aniso = gl_renderer_anisotropy();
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
  h.texture_lod = video_texture_lod;
  h.post_aa = video_post_aa;
  h.post_shader = video_post_shader;
  h.bloom = video_bloom;
  h.render_thread_json = video_render_thread_json;
  session_textures_fill_debug_hooks(&h);
  h.fmv_hd_json = video_fmv_hd_json;
  h.wide_fast = video_wide_fast;
  h.ws_ablate = video_ws_ablate;
  return h;
}();

// ---- The execution core's checks and accelerators ----

// Each switch that is 0 or 1 is applied, in this order; then the figures.
void core_vsync_query_hle(int enable, int horizon, int extra, char* buf, int size) {
  if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
  if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  psx_vsync_query_hle_stats_json(buf, size);
}

void core_data_shards(int enable, char* buf, int size) {
  if (enable == 0 || enable == 1) ds_set_enabled(enable);
  ds_stats_json(buf, size);
}

// A window needs both ends; a negative end leaves it as it is.
int core_lockstep(int func, int lo, int hi, int record_only, char* buf, int size) {
  const bool window = lo >= 0 && hi >= 0;
  if (func) {
    if (record_only >= 0) ls_func_set_record_only(record_only);
    if (window) ls_func_set_window(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
    return ls_get_func_json(buf, size) > 0 ? 1 : 0;
  }
  if (record_only >= 0) ls_set_record_only(record_only);
  if (window) ls_set_window(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  return ls_get_diverge_json(buf, size) > 0 ? 1 : 0;
}

int core_xprobe_watch(const char* text, uint32_t* out, int max) {
  if (text) dirty_ram_xprobe_watch_set(text);
  const int n = std::min(dirty_ram_xprobe_watch_count(), max);
  for (int i = 0; i < n; ++i) dirty_ram_xprobe_watch_get(i, &out[i]);
  return n;
}

// ---- Precise geometry in the OpenGL renderer ----

int gl_pgxp_render_stats(int* depth_buffer, uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris,
                         uint64_t reasons[5]) {
  *depth_buffer = gl_renderer_get_pgxp_depth();
  gl_renderer_pgxp_render_stats(depth_tris, depth_clears, seam_tris);
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  return 1;
}

// ---- The disc tray ----

// The tray's events so far and the result of the newest (0 when none).
uint64_t tray_events(int* last_result) {
  const PsxDiscTrayLogRecord* ring = nullptr;
  const uint64_t total = psx_disc_tray_log(&ring);
  if (last_result) *last_result = total && ring ? ring[(total - 1) & 31].result : 0;
  return total;
}

// ---- The session's services ----

// The save states and rewind as the debug server sees them: a request is
// queued like the player's and served at the next safe point.
int debug_savestate_request(int save, int slot) {
  return save ? savestate_request_save(slot) : savestate_request_load(slot);
}

int debug_savestate_status_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  savestate_status_json(buf, static_cast<size_t>(size));
  return static_cast<int>(std::strlen(buf));
}

int debug_rewind_status(int* enabled, int* open, int* title_blocked, int* snaps, uint64_t* hd_bytes) {
  if (enabled) *enabled = psx_rewind_enabled();
  if (open) *open = psx_rewind_is_open();
  if (title_blocked) *title_blocked = psx_rewind_title_blocked();
  if (snaps) *snaps = static_cast<int>(psx_rewind_snap_count());
  if (hd_bytes) *hd_bytes = psx_rewind_hd_residency_bytes();
  return 1;
}

int debug_audio_out_stats(DebugAudioOut* o) {
  return psx_audio_out_stats(&o->fill_ms, &o->target_ms, &o->underruns, &o->overruns, &o->rate_adjust, &o->legacy,
                             &o->device_rate);
}

int debug_disc_tray_log(DebugTrayRecord* out, int max, uint64_t* total) {
  const PsxDiscTrayLogRecord* ring = nullptr;
  const uint64_t t = psx_disc_tray_log(&ring);
  if (total) *total = t;
  const uint64_t n = std::min<uint64_t>({t, 32, static_cast<uint64_t>(max < 0 ? 0 : max)});
  for (uint64_t k = 0; ring && k < n; ++k) {
    const PsxDiscTrayLogRecord& r = ring[(t - n + k) & 31];
    out[k] = DebugTrayRecord{r.sequence, r.cycle, r.origin, r.requested, r.before, r.after, r.result,
                             r.rewind_discarded};
  }
  return static_cast<int>(n);
}

int debug_load_transition_get(uint64_t n, DebugLoadEdge* out) {
  LoadTransition t;
  if (!load_transition_get(n, &t)) return 0;
  *out = DebugLoadEdge{t.frame, t.ms, t.reads, t.cd_read, t.loading, t.turbo};
  return 1;
}

void debug_turbo(int which, int value, DebugTurbo* out) {
  if (value == 0 || value == 1) (which == 0 ? g_turbo_loads_enabled : g_turbo_audio_sink_enabled) = value;
  out->loads_enabled = g_turbo_loads_enabled;
  out->loads_frames = g_turbo_loads_frames;
  out->sink_enabled = g_turbo_audio_sink_enabled;
  out->sink_active = g_turbo_audio_sink_active;
  out->sink_frames = g_turbo_audio_sink_frames;
}

// The launch timing ring in the debug server's row shape.
uint32_t debug_launch_timings(DebugLaunchTimingRow* rows, uint32_t max, uint64_t* total, uint64_t* overwritten) {
  // Static: commands may run on a guest fiber's small stack.
  static TavrunV4::HostLaunchTimingRecord records[TavrunV4::kHostLaunchTimingCapacity];
  const uint32_t n = host_launch_timing_snapshot(rows ? records : nullptr,
                                                 std::min<uint32_t>(max, TavrunV4::kHostLaunchTimingCapacity), total,
                                                 overwritten);
  for (uint32_t i = 0; rows && i < n; ++i) {
    const TavrunV4::HostLaunchTimingRecord& r = records[i];
    DebugLaunchTimingRow& d = rows[i];
    d = DebugLaunchTimingRow{r.seq, r.scope_id, r.parent_id, r.start_us, r.duration_us, r.stage, r.ok,
                             r.labels_truncated, {}, {}};
    std::memcpy(d.package, r.package, sizeof d.package);
    std::memcpy(d.feature, r.feature, sizeof d.feature);
  }
  return n;
}

// The menu panels' pictures for the debug server: 0 the save-state slot
// menu, 1 the rewind strip.
int debug_panel_image(int panel, const uint32_t** pixels, int* width, int* height) {
  if (panel == 0) return psx_savestate_menu_overlay_image(pixels, width, height);
  return panel == 1 ? psx_rewind_overlay_image(pixels, width, height) : 0;
}

// The on-screen display's text image for the debug server's screenshots
// (which only read it).
int debug_osd_image(uint32_t** pixels, int* width, int* height) {
  const uint32_t* px = nullptr;
  const int shown = host_osd_image(&px, width, height);
  if (pixels) *pixels = const_cast<uint32_t*>(px);
  return shown;
}

int debug_savestate_menu_state(int* open, int* slot, int* unavailable) {
  psx_savestate_menu_get_state(open, slot, unavailable);
  return 1;
}

int debug_png_write(FILE* stream, const uint8_t* rgb, int width, int height) {
  return png_write_channels(stream, rgb, width, height, 3);
}

// ---- Mods ----

// The named counters in the server's row shape: vblank counts past 32 bits
// and an overflow past int are held at their largest value.
int debug_mod_counters(const char** names, uint64_t* counts, uint32_t* last_frames, int max, int* overflow) {
  static uint64_t lasts[128];  // static: commands may run on a guest fiber's small stack
  const int capacity = std::clamp(max, 0, 128);
  uint64_t over = 0;
  const int n = std::min(psx_mod_counters_snapshot(names, counts, lasts, capacity, &over), capacity);
  for (int i = 0; last_frames && i < n; ++i)
    last_frames[i] = static_cast<uint32_t>(std::min<uint64_t>(lasts[i], UINT32_MAX));
  if (overflow) *overflow = static_cast<int>(std::min<uint64_t>(over, INT32_MAX));
  return n;
}

int debug_resident_status_json(char* buf, int size) {
  return size > 0 ? psx_resident_status_json(buf, static_cast<uint32_t>(size)) : 0;
}

// The server's frame_hi of -1 (its default) means no upper end: every bit
// set in the ring's 64-bit frame.
int debug_resident_events_json(char* buf, int size, int frame_lo, int frame_hi, int count) {
  if (size <= 0 || count <= 0) return 0;
  const uint64_t lo = frame_lo < 0 ? 0 : static_cast<uint64_t>(frame_lo);
  const uint64_t hi = frame_hi < 0 ? UINT64_MAX : static_cast<uint64_t>(frame_hi);
  return psx_resident_events_json(buf, static_cast<uint32_t>(size), lo, hi, static_cast<uint32_t>(count));
}

// What the debug server may ask of the host. The slots left empty are
// services this build does not have (netplay, mods and the developer
// hotkeys answer through their own zero forms).
const DebugHostHooks kHostHooks = [] {
  DebugHostHooks h{};
  h.audio_out_stats = debug_audio_out_stats;
  h.xlate_json = text_xlate_debug_json;
  h.sync_renderers = gl_renderer_sync_cpu;
  h.present_shot_request = present_shot_request;
  h.present_shot_seq = present_shot_seq;
  h.present_shot_ok = present_shot_ok;
  h.host_osd_image = debug_osd_image;
  h.disc_tray_cycle = psx_disc_tray_cycle;
  h.disc_tray_log = debug_disc_tray_log;
  h.disc_tray_origin_name = psx_disc_tray_origin_name;
  h.disc_tray_result_name = psx_disc_tray_result_name;
  h.load_transition_total = load_transition_total;
  h.load_transition_get = debug_load_transition_get;
  h.turbo = debug_turbo;
  h.push_host_key = psx_debug_push_host_key;
  h.push_host_button = psx_debug_push_host_button;
  h.push_host_mouse = psx_debug_push_host_mouse;
  h.host_pause_push = psx_host_pause_push;
  h.host_pause_pop = psx_host_pause_pop;
  h.host_pause_depth = psx_host_pause_depth;
  h.toggle_key = psx_debug_toggle_key;
  h.stack_profile_json = stack_profile_json;
  h.menu_host_json = psx_debug_menu_host_json;
  h.savestate_request = debug_savestate_request;
  h.savestate_status_json = debug_savestate_status_json;
  h.rewind_status = debug_rewind_status;
  h.fmv_config = debug_get_fmv_config;
  h.launch_timings = debug_launch_timings;
  h.launch_stage_name = host_launch_timing_stage_name;
  h.autocompile_degraded_reason = autocompile_degraded_reason;
  h.panel_image = debug_panel_image;
  h.savestate_menu_state = debug_savestate_menu_state;
  h.display_aspect = psx_debug_display_aspect;
  h.native_wide = [](int on) {
    if (on >= 0) psx_ws_set_native_wide(on);
    return psx_ws_get_native_wide();
  };
  h.window_size = psx_debug_window_size;
  h.video_resolution_info = psx_video_resolution_info;
  h.display_timing_json = psx_display_timing_json;
  h.png_write = debug_png_write;
  h.render_thread_active = gl_renderer_render_thread_active;
  h.present_ring_total = present_ring_total;
  h.present_ring_get = psx_debug_present_ring_get;
  h.runtime_menu_op = menu_host_debug_runtime_menu_op;
  h.runtime_menu_is_open = psx_runtime_menu_is_open;
  h.runtime_menu_selected_disc = psx_runtime_menu_selected_disc;
  h.disc_tray_mounted = psx_disc_tray_mounted_disc;
  h.disc_tray_events = tray_events;
  h.vsync_query_hle = core_vsync_query_hle;
  h.data_shards = core_data_shards;
  h.lockstep = core_lockstep;
  h.xprobe_arm = dirty_ram_xprobe_arm;
  h.xprobe_watch = core_xprobe_watch;
  h.xprobe_json = dirty_ram_xprobe_json;
  h.pgxp_render_stats = gl_pgxp_render_stats;
  h.mod_counters = debug_mod_counters;
  h.mod_run_command = psx_mod_run_command;
  h.resident_status_json = debug_resident_status_json;
  h.resident_events_json = debug_resident_events_json;
  return h;
}();

}  // namespace

const DebugVideoHooks* psx_debug_video_hooks(void) { return &kVideoHooks; }
const DebugHostHooks* psx_debug_host_hooks(void) { return &kHostHooks; }
