// Session bring-up: from the session's choices to an emulated console that
// is ready to boot. The first stretch resolves the disc, commits the mod
// plan, starts the session, resolves and validates the BIOS, powers the
// machine on and picks the renderer; the second starts the devices, mounts
// the disc, takes the program-set lock, binds the memory cards, brings up
// audio and the window and hooks the host frame to the vertical blank.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "debug/freeze_heartbeat.h"
#include "app/session_translation.h"
#include "translation/text_xlate.h"
#include "app/bios_resolution.h"
#include "app/host_resolution.h"
#include "app/host_look.h"
#include "app/host_present.h"
#include "config/env_switches.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/frame_pacing.h"
#include "app/host_events.h"
#include "app/host_frame.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/host_overlay.h"
#include "app/debug_host_services.h"
#include "app/frame_telemetry.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/local_mouse_sdl.h"
#include "app/menu_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"
#include "app/mod_pad.h"
#include "app/present_shot.h"
#include "app/psx_keybinds.h"
#include "menus/host_osd.h"
#include "app/host_setters.h"
#include "app/render_pass_host.h"
#include "debug/video_telemetry.h"
#include "vulkan/vk_renderer.h"
#include "vulkan/render_pass.h"
#include "app/session_precision.h"
#include "app/startup.h"
#include "app/system.h"
#include "app/audio.h"
#include "app/disc_tray.h"
#include "app/host_frame_services.h"
#include "debug/fntrace.h"
#include "debug/debug_server.h"
#include "app/startup.h"
#include "disc/cdrom.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "disc/disc_identity.h"
#include "devices/dma.h"
#include "core/exceptions.h"
#include "base/fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gl/gl_present_timing.h"
#include "debug/debug_gl.h"
#include "app/program_set_lock.h"
#include "base/launch_timing.h"
#include "psx_irq.h"
#include "base/log.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "core/memory.h"
#include "core/netplay_profile.h"
#include "mods/mod_hooks.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/mod_texture_banks.h"
#include "overlay/bios_hle.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "base/png_writer.h"
#include "debug/debug_overlay.h"
#include "debug/debug_video.h"
#include "debug/latency_ring.h"
#include "gl/gl_render_thread.h"
#include "app/refuse.h"
#include "core/scheduler.h"
#include "app/session.h"
#include "app/netplay_frontend.h"
#include "app/session_state.h"
#include "app/session_textures.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "core/timing_config.h"
#include "psx_dispatch.h"
#include "config/game_options.h"
#include "config/read_limits.h"
#include "config/user_settings.h"
#include "saves/rewind.h"
#include "saves/savestate.h"

namespace fs = std::filesystem;

namespace {

// A plan error that names its feature ("package/feature: why") says where
// the player turns that feature off: the line of mods/state.toml that
// switched it on, or the entry to add when its package turned it on by
// default. Empty for other errors.
std::string mod_switch_off_hint(const fs::path& state_toml, const std::string& error) {
  const size_t slash = error.find('/'), colon = error.find(": ");
  if (slash == std::string::npos || colon == std::string::npos || slash > colon) return {};
  const std::string package = error.substr(0, slash), feature = error.substr(slash + 1, colon - slash - 1);
  if (package.empty() || feature.empty() || package.find_first_of(" \n") != std::string::npos ||
      feature.find_first_of(" \n") != std::string::npos)
    return {};
  // Read within the state file's bounds; one past them was refused and set
  // aside when the mods were read, so it has no line to point at.
  std::string text;
  if (!TavrunV4::read_text_within(state_toml, state_toml.string(), TavrunV4::kModStateLimits, &text).empty()) {
    std::error_code ec;
    if (fs::exists(state_toml, ec)) return {};
  }
  const int line = TavrunV4::mod_state_feature_line(text, package, feature);
  if (line > 0)
    return "To start without it, untick it on the launcher's Mods page, or set enabled = false on line " +
           std::to_string(line) + " of " + state_toml.string() + " (the [[feature]] entry of package_id = \"" +
           package + "\", id = \"" + feature + "\").";
  return "To start without it, untick it on the launcher's Mods page, or add to " + state_toml.string() +
         ": [[feature]] package_id = \"" + package + "\", id = \"" + feature + "\", enabled = false (one key a line).";
}


// The OpenGL renderer's rings and reads for the debug server's commands.
uint64_t debug_gl_now_ms() { return SDL_GetTicks(); }
int debug_gl_coh_get(uint64_t seq, uint32_t* frame, int* kind, int rect[4]) {
  GlCoherenceEvent e{};
  if (!gl_renderer_coh_get(seq, &e)) return 0;
  *frame = e.frame, *kind = e.kind;
  rect[0] = e.x0, rect[1] = e.y0, rect[2] = e.x1, rect[3] = e.y1;
  return 1;
}
int debug_gl_pres_get(uint64_t seq, DebugGlPresent* out) {
  GlPresentRecord r{};
  if (!gl_renderer_pres_get(seq, &r)) return 0;
  *out = DebugGlPresent{r.frame,
                        r.ticks,
                        r.kind,
                        {r.src_x, r.src_y, r.src_w, r.src_h},
                        {r.dst_x, r.dst_y, r.dst_w, r.dst_h},
                        {r.out_rgb[0], r.out_rgb[1], r.out_rgb[2]},
                        r.gl_error,
                        {r.src_rgb[0], r.src_rgb[1], r.src_rgb[2]},
                        r.src_probed};
  return 1;
}
void debug_gl_diag(int* gpu_dirty, int pending[5], int pack[5]) {
  GlUploadDiag p{}, k{};
  gl_renderer_diag(gpu_dirty, &p, &k);
  const int pv[5] = {p.count_or_valid, p.x0, p.y0, p.x1, p.y1}, kv[5] = {k.count_or_valid, k.x0, k.y0, k.x1, k.y1};
  std::copy(pv, pv + 5, pending);
  std::copy(kv, kv + 5, pack);
}
const DebugGlHooks kDebugGlHooks = {debug_gl_now_ms,   gl_renderer_coh_total, debug_gl_coh_get, gl_renderer_pres_total,
                                    debug_gl_pres_get, gl_renderer_fbo_peek,  debug_gl_diag,    gl_renderer_vram_diff};

int debug_autocompile_run(const char** backend) {
  const CodeProvider* p = code_provider_active();
  if (!p) return 0;
  if (backend) *backend = p->name;
  return p->request ? p->request() : 0;
}

int debug_autocompile_status_json(char* buf, size_t size) { return autocompile_status_json(buf, size); }

int debug_hle_ring_get(uint64_t n, DebugHleRecord* out) {
  const PsxHleRingEntry* e = psx_hle_ring_entry(n);
  if (!e) return 0;
  *out = {e->seq, e->cycle, e->cycle_last, e->vec, e->fn,  e->a0,     e->a1,  e->a2,
          e->a3,  e->ra,    e->v0,         e->repeat, e->tcb, e->route, e->exc};
  return 1;
}

// The overlay machinery as the debug server sees it.
const DebugOverlayHooks kDebugOverlayHooks = [] {
  DebugOverlayHooks h{};
  h.set_native_exec = overlay_loader_set_native_exec;
  h.native_block_add = overlay_loader_native_block_add;
  h.native_block_clear = overlay_loader_native_block_clear;
  h.native_block_list = overlay_loader_native_block_list;
  h.native_block_hits = overlay_loader_native_block_hits;
  h.set_diff_mode = overlay_loader_set_diff_mode;
  h.set_irq_suppress = overlay_loader_set_irq_suppress;
  h.get_irq_suppress = overlay_loader_get_irq_suppress;
  h.rescan = overlay_loader_rescan;
  h.autocompile_run = debug_autocompile_run;
  h.get_status = overlay_loader_get_status;
  h.last_msg = overlay_loader_last_msg;
  h.get_counters = overlay_loader_get_counters;
  h.get_reload_debug = overlay_loader_get_reload_debug;
  h.registered_count = overlay_loader_registered_count;
  h.lazy_manifest_count = overlay_loader_lazy_manifest_count;
  h.gen_fastpath = overlay_loader_gen_fastpath;
  h.pair_aliases = overlay_loader_pair_aliases;
  h.candidate_overflow = overlay_loader_candidate_overflow;
  h.get_ci_skip_diag = overlay_loader_get_ci_skip_diag;
  h.call_unit_depth = overlay_loader_call_unit_depth;
  h.miss_reasons = overlay_loader_get_miss_reasons;
  h.native_inprogress = overlay_loader_native_inprogress;
  h.load_frozen = overlay_loader_load_frozen;
  h.dump_candidates = overlay_loader_dump_candidates;
  h.dump_native_ring = overlay_loader_dump_native_ring;
  h.dump_shadow = overlay_loader_dump_shadow;
  h.dump_shadow_detail = overlay_loader_dump_shadow_detail;
  h.capture_write_json = overlay_capture_write_json;
  h.capture_count = overlay_capture_count;
  h.autocapture_status = overlay_autocapture_get_status;
  h.autocapture_futility = overlay_autocapture_get_futility;
  h.autocapture_gates = overlay_autocapture_get_gates;
  h.autocapture_last_insns_delta = overlay_autocapture_last_insns_delta;
  h.autocapture_gate_name = overlay_autocapture_gate_name;
  h.autocapture_ms_since_sample = overlay_autocapture_ms_since_sample;
  h.autocompile_status_json = debug_autocompile_status_json;
  h.autocompile_report_json = autocompile_report_json;
  h.hle_ring_seq = psx_hle_ring_seq;
  h.hle_ring_get = debug_hle_ring_get;
  h.hle_backend_name = psx_bios_hle_backend_name;
  h.hle_boot_skip_enabled = psx_bios_hle_boot_skip_enabled;
  h.hle_boot_turbo_active = psx_bios_hle_boot_turbo_active;
  return h;
}();

// What a mod may change and the session start restores: the values before
// the first session, kept for the rest of the process.
struct ModOwnedBaseline {
  bool captured = false;
  int vsync = 1;
  int frame_interpolation = 0;
  int frame_interpolation_fps = 0;
  int auto_skip_fmv = 0;
  double guest_frame_period_ms = 0.0;
  double frame_period_ms = 0.0;
};
ModOwnedBaseline g_mod_owned_baseline;

// The disc-tray hook's record: what a disc change updates.
struct DiscTrayRecord {
  int* selected;
  std::string* session_disc;
  fs::path* current_disc;
  fs::path settings_path;
};
DiscTrayRecord s_tray;

const char* mounted_disc_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
int mounted_disc_index() { return cdrom_disc_selected(); }

void disc_tray_host_hook(void* user, int disc, const char* path, int) {
  DiscTrayRecord* r = static_cast<DiscTrayRecord*>(user);
  const std::string p = path ? path : "";
  *r->selected = disc;
  *r->session_disc = p;
  *r->current_disc = p;
  TavrunV4::UserSettings u = TavrunV4::load_user_settings(r->settings_path);
  if (!u.parse_failed) {
    u.has_disc_selected = u.has_disc_path = true;
    u.disc_selected = disc;
    u.disc_path = p;
    std::string error;
    if (!TavrunV4::save_user_settings(r->settings_path, u, &error))
      psx_log_problem("tavrun: settings.toml not saved after the disc change: %s", error.c_str());
  }
  psx_log_progress("tavrun: Disc %d inserted", disc);
  const TavrunV4::DiscIdentity id = TavrunV4::identify_disc(p, "", 0, false, false, nullptr);
  note_mounted_disc_warning(p, id.boot_serial);
}

void flush_game_options_at_exit() { game_options_save_now(); }

void flush_saves_before_fatal_stop() {
  memcard_flush_all();
  game_options_save_now();
}

// Session start: every mod-settable value back to the session's own, the
// plugins activated, then what they chose consumed. False stops the start.
bool session_start(Startup& st, bool netplay, std::string& why) {
  psx_audio_sync_set_enabled(0);
  host_setters_session_reset();
  // The host state mods drive: the local mouse policy, session key binds,
  // controller sources and pad transforms.
  psx_local_mouse_clear();
  psx_keybinds_clear_session_players();
  mod_controller_source_reset();
  mod_pad_transform_reset();
  g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
  if (!g_mod_owned_baseline.captured) {
    g_mod_owned_baseline = {true,        g_video_vsync,           g_frame_interpolation, g_frame_interpolation_fps,
                            g_auto_skip_fmv, g_guest_frame_period_ms, g_frame_period_ms};
  } else {
    g_video_vsync = g_mod_owned_baseline.vsync;
    g_frame_interpolation_fps = g_mod_owned_baseline.frame_interpolation_fps;
    g_auto_skip_fmv = g_mod_owned_baseline.auto_skip_fmv;
    if (g_mod_native_vblank_rate) {
      g_guest_frame_period_ms = g_mod_owned_baseline.guest_frame_period_ms;
      g_frame_period_ms = g_mod_owned_baseline.frame_period_ms;
    }
  }
  g_frame_interpolation = 0;
  g_mod_native_vblank_rate = 0;
  gr_set_texture_filter(g_video_texfilter);
  psx_mod_set_guest_cycle_scale_gate(0);
  if (const char* v = psx_env_value(PSX_ENV_LOW_LATENCY_INPUT)) g_low_latency_input = std::atoi(v) != 0;
  if (const char* v = psx_env_value(PSX_ENV_VSYNC)) g_video_vsync = std::atoi(v);
  // Render passes start every session enabled and with empty statistics.
  render_pass_host_install();
  render_pass_reset_session();
  // Texture banks outlive the session; their resolver and batching are the
  // plugins' to set again as they activate.
  mod_texture_banks_begin_session(0);
  psx_mod_set_texture_bank_resolver(nullptr);
  psx_mod_set_texture_bank_batching(0);
  mod_runtime_activate_plugins();
  if (const char* err = mod_runtime_activation_error()) {
    why = err;
    psx_log_problem("tavrun: %s", err);
    return false;
  }
  std::string scope, error;
  if (!TavrunV4::mod_runtime_savestate_scope(&scope, &error)) {
    why = "cannot establish save-state scope: " + error;
    psx_log_problem("tavrun: %s", why.c_str());
    return false;
  }
  if (netplay && memcard_extension_codec_active()) {
    why = "selected mod uses extended memory cards, which are unsupported in netplay";
    psx_log_problem("tavrun: %s", why.c_str());
    return false;
  }
  if (netplay) {
    // The profile's aspect is the one every peer plays at.
    if (psx_mod_netplay_profile()) {
      static const uint32_t kAspect[3][2] = {{4, 3}, {16, 9}, {21, 9}};
      const uint32_t a = std::min<uint32_t>(psx_mod_netplay_aspect(), 2);
      psx_mod_set_fixed_display_aspect(kAspect[a][0], kAspect[a][1]);
    }
    apply_netplay_local_viewport_aspect(true);
  }
  if (g_mod_controller_mode_override >= 0) st.s.controller_mode = g_mod_controller_mode_override;
  if (g_mod_load_wall_multiplier >= 0) {
    if (g_fast_loading_optout) {
      psx_log_progress("tavrun: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)");
    } else {
      g_turbo_loads_enabled = 1;
      // 0 is uncapped: loading frames are not paced at all.
      g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
      if (g_mod_load_release_frames >= 0) g_turbo_load_release_frames = g_mod_load_release_frames;
      if (g_mod_load_wall_multiplier > 1) g_turbo_audio_sink_enabled = 1;
      if (g_mod_load_wall_multiplier == 0)
        psx_log_progress("tavrun: mod selected uncapped load acceleration (%d release frames)",
                         g_mod_load_release_frames);
      else
        psx_log_progress("tavrun: mod selected %dx load acceleration (%d release frames)", g_mod_load_wall_multiplier,
                         g_mod_load_release_frames);
    }
  }
  return true;
}

// Vulkan chosen but not starting here (why: the Vulkan module's last
// line): the game starts with OpenGL at the same internal scale, and the
// log and the screen say why.
void vulkan_refused(const char* why) {
  psx_log_problem("tavrun: Vulkan renderer unavailable (%s); starting with OpenGL", why);
  const std::string notice = std::string("Vulkan could not start: ") + why + ". Playing with OpenGL.";
  host_osd_push(notice.c_str(), 10000);
  g_video_renderer = 1;
  gr_set_backend(1);
  gr_set_scale(g_video_scale);
  latency_ring_set_backend("opengl");
}

int refuse_video_init(const char* call, const char* sentence) {
  const char* err = SDL_GetError();
  std::fprintf(stderr, "%s failed: %s\n", call, err);
  const std::string text = std::string(sentence) + "\n\n" + call + ": " + err;
  return refuse_start("video_init", "Game window could not be opened", text.c_str(), player_message_seq());
}

}  // namespace

// The OpenGL renderer's drawing settings as the session holds them
// (game.toml, the player's settings over it, the environment over both):
// accurate blending, dithering, texture level of detail, texture-window
// batching, movie chroma smoothing, the scanlines, and the precise-geometry
// drawing (the depth buffer, perspective colour, seams and the depth
// threshold).
void session_apply_gl_drawing_settings() {
  session_apply_drawing_environment();
  gl_renderer_set_accurate_blending(g_video_accurate_blending ? 1 : 0);
  gl_renderer_set_dithering(g_video_dithering);
  gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
  gl_renderer_set_texture_window_batching(g_player_texture_window_batching);
  gl_renderer_set_fmv_chroma(g_video_fmv_chroma);
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
  gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer ? 1 : 0);
  gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction ? 1 : 0);
  gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
  gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
}

const DebugOverlayHooks* startup_debug_overlay_hooks() { return &kDebugOverlayHooks; }

int startup_bringup_session(Startup& st) {
  SessionLocals& s = st.s;
  StartOptions& o = st.options;
  const bool netplay = st.net.enabled != 0;

  // The disc.
  if (o.has_disc || s.have_config || !s.current_disc.empty()) {
    s.current_disc = resolve_disc_for_runtime(s.current_disc, o.has_disc ? o.disc.c_str() : nullptr, s.config.id,
                                              s.argv0);
    if (s.current_disc.empty()) {
      if (!wrong_disc_sentence().empty())
        return refuse_start("wrong_disc", "Disc verification failed", wrong_disc_sentence().c_str(),
                            player_message_seq());
      // A disc that is not the required release was given: saying that no
      // disc was selected would send the player looking for the wrong fault.
      if (!disc_content_error().empty())
        return refuse_start("disc_content", "Disc verification failed", disc_content_error().c_str(),
                            player_message_seq());
      // Shown already as a warning; the refusal keeps it.
      uint32_t seq = 0;
      if (const std::string& why = disc_unusable_text(&seq); !why.empty())
        return refuse_start("disc_unusable", "Disc Image Unusable", why.c_str(), seq);
      if (s.have_config) {
        psx_log_problem("tavrun: no disc image selected; exiting.");
        return refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                            player_message_seq());
      }
    }
  }
  st.disc = s.current_disc;

  // The mod plan.
  {
    TavrunV4::HostLaunchTimingScope timing(TavrunV4::kHostLaunchRuntimeCommit);
    std::string error;
    const bool committed =
        netplay ? netplay_commit_mods(st.disc, &error) : TavrunV4::mod_runtime_commit(st.disc, &error, true);
    if (!committed) {
      if (netplay) {
        psx_log_problem(s.config.netplay_content_negotiation ? "tavrun: cannot apply netplay mods: %s"
                                                             : "tavrun: cannot clear mods for netplay: %s",
                        error.c_str());
        return refuse_start("mods", "Mods could not be switched off",
                            ("A netplay match runs without mods, and they could not be switched off, so the match "
                             "cannot start.\n\n" + error).c_str(),
                            player_message_seq());
      }
      psx_log_problem("tavrun: cannot launch with selected mods: %s", error.c_str());
      const std::string off = mod_switch_off_hint(s.exe_dir / "mods" / "state.toml", error);
      if (!off.empty()) psx_log_problem("tavrun: %s", off.c_str());
      return refuse_start("mods", "Mods could not be applied",
                          ("The game cannot start with the selected mods.\n\n" + error + (off.empty() ? "" : "\n\n") +
                           off)
                              .c_str(),
                          player_message_seq());
    }
    timing.set_ok();
  }
  std::string why;
  if (!session_start(st, netplay, why)) {
    // The session start's own line is logged; the refusal tells the player.
    return refuse_start("session_start", "Game could not start",
                        ("The game session could not be started, so the game cannot start.\n\n" + why).c_str(),
                        player_message_seq());
  }

  // The last command-line overrides.
  if (o.debug_port >= 0) s.debug_port = o.debug_port;
  if (o.renderer >= 0) g_video_renderer = o.renderer;
  if (const std::string note = command_line_renderer_note(o, g_video_renderer); !note.empty())
    std::fprintf(stderr, "%s\n", note.c_str());
  if (o.has_window_title) s.window_title = o.window_title;

  // The BIOS.
  const fs::path bios = resolve_bios_for_runtime(s.bios_path.c_str(), s.argv0, s.bios_given);
  if (bios.empty()) {
    psx_log_problem("tavrun: no BIOS selected; exiting.");
    return refuse_start(psx_bios_registry_count ? "no_bios" : "setup_program", "No PlayStation BIOS selected",
                        "No PlayStation BIOS was selected, so the game cannot start.", player_message_seq());
  }
  st.bios = bios;

  // Per-session resets, then the disc content the configuration demands.
  st.session_disc = st.disc.empty() ? std::string() : session_disc_path(st.disc);
  mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  psx_disc_tray_reset_session();
  {
    std::string error;
    if (!TavrunV4::required_original_disc_matches(st.disc, &error)) {
      psx_log_problem("tavrun: %s", error.c_str());
      return refuse_start("disc_content", "Disc verification failed", error.c_str(), player_message_seq());
    }
  }

  // The machine's power-on (the system's one order): guest memory with the
  // BIOS image, the CPU record, the GPU in the disc's video standard, the
  // devices and the drive with the session's disc.
  psx_log_progress("tavrun runtime: loading BIOS from %s%s", st.bios.string().c_str(), "");
  psx_netplay_cold_reset();
  if (!validate_bios_for_launch(st.bios)) {
    psx_log_problem("tavrun: BIOS activate failed for %s%s", st.bios.string().c_str(), "");
    return refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                        ("The PlayStation BIOS could not be made active, so the game cannot start.\n\n" +
                         st.bios.string()).c_str(),
                        player_message_seq());
  }
  if (!st.session_disc.empty()) {
    const TavrunV4::DiscIdentity id =
        TavrunV4::identify_disc(st.session_disc, s.config.id, s.disc_crc, s.disc_crc_required, false, nullptr);
    note_mounted_disc_warning(st.session_disc, id.boot_serial);
    st.pal = id.region == "PAL";
    if (!id.region.empty())
      psx_log_progress("tavrun: disc region %s (serial %s)", id.region.c_str(), id.boot_serial.c_str());
  }
  const std::string bios_path = st.bios.string();
  const SystemPowerOn power = {bios_path.c_str(), &st.cpu, st.session_disc.empty() ? nullptr : st.session_disc.c_str(),
                               st.pal ? 1 : 0};
  if (!system_power_on(&power)) {
    const std::string error = memory_init_error();
    psx_log_problem("tavrun: %s", error.c_str());
    return refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                        ("The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + bios_path +
                         "\n\n" + error).c_str(),
                        player_message_seq());
  }
  if (o.headless_opengl) g_video_renderer = 1;
  // The resolution the enhancement packages asked for while activating,
  // merged over the title's, now that the GPU is set up.
  title_look_from_session();
  session_internal_resolution();

  // The renderer: the OpenGL backend draws once its context starts with the
  // window (until then, and when it cannot start, the software rasteriser
  // draws every picture); Vulkan likewise once its device starts.
  if (netplay && !psx_mod_netplay_renderer_allowed(g_video_renderer)) {
    psx_log_problem("tavrun: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                    "renderer");
    return 1;
  }
  s_netplay_gl_present = 0;
  s_netplay_sim_native_scale = 0;
  gl_renderer_set_cpu_auth_dual(0);
  int backend = (g_headless && !o.headless_opengl) ? 0 : g_video_renderer;
  const char* netplay_line = nullptr;
  if (netplay) {
    // Every peer's VRAM comes from the software rasteriser at native scale;
    // OpenGL may present it at the player's scale beside it.
    s_netplay_sim_native_scale = 1;
    if (backend == 1) {
      s_netplay_gl_present = 1;
      g_gl_fbo_present = 1;
      gl_renderer_set_cpu_auth_dual(1);
      psx_log_progress(
          "tavrun: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)");
      netplay_line = "opengl (netplay dual-raster)";
    } else {
      if (backend == 2) {
        psx_log_progress(
            "tavrun: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was vulkan)");
        g_video_renderer = 0;
      }
      backend = 0;
      netplay_line = "software (netplay sim)";
    }
  }
  static const char* const kBackendNames[] = {"software", "opengl", "vulkan"};
  static GpuHostHooks s_gpu_hooks{};
  s_gpu_hooks.gl_backend_get = gl_backend_get;
  s_gpu_hooks.vk_backend_get = vk_backend_get;
  s_gpu_hooks.timeline_note = gpu_timeline_note;
  s_gpu_hooks.mods_on_vblank = mod_runtime_on_vblank;
  s_gpu_hooks.text_xlate_vram_upload = text_xlate_vram_upload;
  session_precision_fill_gpu_hooks(&s_gpu_hooks);
  s_gpu_hooks.gl_pgxp_render_wanted = gl_renderer_pgxp_render_wanted;
  session_textures_fill_gpu_hooks(&s_gpu_hooks);
  // Mods' texture banks: the GPU core asks the mod runtime which bank a
  // packet names and the OpenGL renderer draws it from the bank's pixels.
  s_gpu_hooks.mod_texture_packet_bank = mod_texture_packet_bank;
  s_gpu_hooks.mod_texture_packet_precision = mod_texture_packet_precision;
  s_gpu_hooks.gl_select_texture_bank = gl_renderer_select_texture_bank;
  s_gpu_hooks.gl_texture_banks_supported = gl_renderer_texture_banks_supported;
  static const GlTextureBankSource kBankSource = {mod_texture_bank_pixels, mod_texture_bank_batchable};
  gl_renderer_set_texture_bank_source(&kBankSource);
  mod_texture_banks_set_renderer_forget(gl_renderer_forget_texture_bank_range);
  gpu_set_host_hooks(&s_gpu_hooks);
  // Precise geometry, decided once for the session now that the GPU core
  // can hear of it.
  session_precision_arm(s.config.runtime, netplay);
  gr_set_backend(backend);
  session_textures_start();
  latency_ring_set_backend(kBackendNames[backend >= 0 && backend <= 2 ? backend : 0]);
  static const char* const kNames[] = {"software", "opengl", "vulkan"};
  const char* name = kNames[g_video_renderer >= 0 && g_video_renderer <= 2 ? g_video_renderer : 0];
  if (netplay_line)
    psx_log_progress("tavrun: renderer backend requested: %s", netplay_line);
  else
    psx_log_progress("tavrun: renderer backend requested: %s%s", name,
                     o.headless_opengl ? " (hidden context)"
                     : (g_headless && g_video_renderer != 0) ? " (headless)"
                                                             : "");
  // Headless runs have no window for a device to draw into: say which
  // renderer draws instead of leaving the request line as the last word.
  if (g_headless && !o.headless_opengl && !netplay_line && g_video_renderer != 0)
    psx_log_progress("tavrun: headless: the software renderer draws (%s needs a window)", name);
  const int limit = g_video_renderer == 1 ? 32 : 4;
  // An internal resolution named as a fixed scale (-101..-132 for 1x..32x),
  // native (1) or a line target (2..8640) decides the scale by the same rule
  // as a live change; the display-matched codes, whose display is not known
  // yet, leave it to the supersampling value.
  if (g_video_internal_res == 1 || g_video_internal_res >= 2 ||
      (g_video_internal_res <= -101 && g_video_internal_res >= -132))
    g_video_scale = psx_host_enh_render_scale(g_video_internal_res, g_video_ref_lines, 0, limit, g_video_ss_milli, 0,
                                              g_title_scale, 0);
  if (g_video_scale < 1) g_video_scale = 1;
  if (g_video_scale > limit) {
    psx_log_progress("tavrun: supersampling %dx clamped to %dx (%s maximum)", g_video_scale, limit, name);
    g_video_scale = limit;
  }
  // A match simulates at native scale; only an OpenGL present beside the
  // software raster shows the player's scale.
  const bool gl_present = netplay && s_netplay_gl_present && gl_renderer_cpu_auth_dual();
  if (gl_present) {
    gr_set_scale(g_video_scale);
    if (g_video_scale > 1)
      psx_log_progress("tavrun: netplay GL present supersampling %dx (SW authority stays 1x)", g_video_scale);
  } else if (netplay || s_netplay_sim_native_scale) {
    gr_set_scale(1);
    if (g_video_scale > 1)
      psx_log_progress("tavrun: netplay sim supersampling clamped to 1x (settings %dx kept for offline)",
                       g_video_scale);
  } else {
    gr_set_scale(g_video_scale);
  }
  g_video_scale_applies = netplay ? (gl_present ? 1 : 0) : (s_netplay_sim_native_scale ? 0 : 1);
  // The OpenGL scale is settled when its context starts.
  if (gr_backend() != 1) g_video_scale = gr_scale();
  // The look they asked for, and the appliers of their live changes.
  session_host_look();
  psx_host_enh_set_live_applier(host_look_apply_live);
  psx_host_enh_set_resolution_applier(host_resolution_apply_live);
  if (const char* v = psx_env_value(PSX_ENV_TEXTURE_FILTER)) g_video_texfilter = std::atoi(v);
  gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
  gpu_set_screen_kind(static_cast<uint32_t>(g_video_screen));
  if (g_video_screen != 0)
    psx_log_progress("tavrun: screen-colour model %s",
                     g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
  return 0;
}

int startup_bringup_devices(Startup& st) {
  SessionLocals& s = st.s;
  StartOptions& o = st.options;

  // The player's controller on port 1 (left unplugged for "none").
  if (s.p1_device != "none") {
    sio_connect_pad(0);
    sio_set_pad_type(0, s.controller_mode == 2 ? 0 : 1, 128, 128, 128, 128);
  }
  sio_set_pad_state_slot(0, 0xFFFF);

  // The drive, powered on with the session's disc.
  if (!st.session_disc.empty() && !cdrom_has_disc()) {
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot with "
        "an empty drive.\n\nSelected:\n" +
        st.session_disc;
    const TavrunV4::DiscPathResolution r = TavrunV4::resolve_disc_path(st.session_disc);
    if (r.mount_path != fs::path(st.session_disc)) text += "\nMounted as:\n" + r.mount_path.string();
    if (!r.message.empty()) text += "\n\n" + r.message;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
            "also works.";
    // Shown first as a warning; the refusal then keeps it and shows nothing
    // more.
    const uint32_t seq = player_message_seq();
    launcher_warning("Disc Could Not Be Mounted", text.c_str());
    return refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", text.c_str(), seq);
  }
  if (g_disc_metadata_roster.size() > 1) {
    std::vector<std::string> paths;
    for (const fs::path& p : g_disc_metadata_roster) paths.push_back(normalize_disc_path_for_launch(p).string());
    std::vector<const char*> ptrs;
    for (const std::string& p : paths) ptrs.push_back(p.c_str());
    const int32_t at = TavrunV4::disc_roster_index(g_disc_metadata_roster, st.session_disc);
    if (at >= 0) s.disc_selected = at + 1;
    cdrom_disc_roster_set(ptrs.data(), static_cast<int>(ptrs.size()), at >= 0 ? at + 1 : s.disc_selected);
    cdrom_disc_scope_tokens_set(g_program_discs.data(), static_cast<int>(g_program_discs.size()));
    mod_runtime_set_mounted_disc_resolver(mounted_disc_path, mounted_disc_index);
  }
  s_tray = {&s.disc_selected, &st.session_disc, &s.current_disc, s.exe_dir / "settings.toml"};
  psx_disc_tray_set_host_hook(disc_tray_host_hook, &s_tray);
  for (const auto& route : s.warm_routes) {
    cdrom_register_warm_route(route.arm_lba, route.lbas.data(), static_cast<int>(route.lbas.size()),
                              route.instant_max_per_frame);
    psx_log_progress("tavrun: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)", route.arm_lba,
                     route.lbas.size(), route.instant_max_per_frame);
  }
  if (s.have_config) {
    const fs::path exe = s.config.exe.empty()         ? fs::path()
                         : s.config.exe.is_relative() ? s.config.project_root / s.config.exe
                                                      : s.config.exe;
    arm_text_image_guard(exe.string(), s.config.load_address, st.session_disc);
  }
  mod_runtime_enable_disc_patches();
  int divisor = s.disc_speed == "instant" ? 0 : s.disc_speed == "4x" ? 4 : s.disc_speed == "2x" ? 2 : 1;
  if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
  cdrom_set_game_speed(divisor);
  if (g_mod_disc_instant_rate > 0) cdrom_set_instant_rate(g_mod_disc_instant_rate);
  else if (s.instant_max_per_frame > 0) cdrom_set_instant_rate(s.instant_max_per_frame);
  if (divisor != 1)
    psx_log_progress("tavrun: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)", divisor,
                     cdrom_get_instant_rate());

  // The program-set lock keeps two programs of one set off the same cards.
  if (!g_program_discs.empty()) {
    std::error_code ec;
    fs::create_directories(s.memcard_dir, ec);
    const int lock = psx_program_set_lock_acquire(s.memcard_dir.string().c_str());
    if (lock < 0)
      return refuse_start("program_set_lock", "Memory cards unavailable",
                          "Exclusive access to this game's shared memory cards could not be established. Check the "
                          "saves folder's permissions and try again.",
                          player_message_seq());
    if (lock == 0) {
      const uint32_t seq = player_message_seq();
      launcher_warning("Already running",
                       "Another program of this game is running from this folder. They share the same memory cards, "
                       "so only one can run at a time.\n\nClose the other one, then start this one again.");
      return refuse_start("already_running", "Already running", "", seq);
    }
  }

  // The memory cards, and their flush (with the game options) at any exit.
  const std::string card1 = s.card1.string(), card2 = s.card2.string();
  const MemcardBinding cards[2] = {{card1.empty() ? nullptr : card1.c_str(), s.enable1 ? 1 : 0},
                                   {card2.empty() ? nullptr : card2.c_str(), s.enable2 ? 1 : 0}};
  memcard_init_slots(s.memcard_dir.string().c_str(), cards);
  std::atexit(memcard_flush_all);
  std::atexit(flush_game_options_at_exit);
  psx_fatal_set_flush(flush_saves_before_fatal_stop);
  // The debug server, when asked for: the quit command ends the run through
  // the same shutdown as a normal end.
  debug_server_set_shutdown_callback(shutdown_runtime);
  debug_server_set_host_hooks(psx_debug_host_hooks());
  debug_server_set_video_hooks(psx_debug_video_hooks());
  debug_server_set_gl_hooks(&kDebugGlHooks);
  debug_server_set_overlay_hooks(startup_debug_overlay_hooks());
  debug_server_apply_request(s.debug_port);
  // The freeze watchdog samples this thread, the emulation's, from now on.
  freeze_heartbeat_start("psx-runtime");
  if (s.have_config && s.config.entry_pc) fntrace_set_game_range(s.config.entry_pc, 0);
  // The mod runtime sees every dispatched target while its plan's guarded
  // writes to the boot executable wait for the first dispatch of the game's
  // entry; without such a plan, and once they were dealt with, nothing
  // observes dispatches, and compiled functions call each other directly.
  session_watch_mod_dispatch();
  // Text translation: the tables of the install's "translations" folder in
  // the settings' language. With none loaded the hook stays off and costs
  // the dispatch trace two byte loads.
  session_translation_start(s.exe_dir.string().c_str(), s.language.c_str());

  // The host side: nothing headless but the audio bookkeeping; otherwise
  // SDL, the audio stream, the window and the software presentation.
  if (g_headless) {
    if (o.headless_opengl) {
      // Validating OpenGL: the OpenGL renderer draws on a context of a
      // hidden window and nothing is presented; the run does not fall back
      // to software.
      if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        psx_log_problem("tavrun: hidden OpenGL SDL init failed: %s", SDL_GetError());
        return 1;
      }
      configure_core_gl_context_attributes();
      g_host_window_opengl = 1;
      if (gr_backend() != 1 || host_window_create(s.window_title.c_str(), 1, s.argv0) != 0 ||
          !gl_renderer_init_context(sdl_window)) {
        psx_log_problem("tavrun: hidden OpenGL validation unavailable; refusing fallback");
        host_window_destroy();
        SDL_Quit();
        return 1;
      }
      g_video_scale = gr_scale();
      session_apply_gl_drawing_settings();
      psx_log_progress("tavrun: hidden OpenGL context ready (internal scale %dx)", g_video_scale);
    }
    // Player 1's seat goes to the serial port as a windowed run puts it
    // there (with no device opened), so that a headless run's guest sees
    // the same pad and ends in the same state for the same input.
    set_player_device(&g_players[0], s.p1_device.c_str(), s.controller_mode);
    present_player_seat();
    audio_trace_init();
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump_midframe();
    psx_log_progress("tavrun: headless frontend enabled");
  } else {
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_STEAM", "1");
    if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != (SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) &&
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
      return refuse_video_init("SDL_Init", "The video system could not be started, so the game cannot start.");
    st.sdl_video = true;
    audio_host_start(psx_audio_sync_target(s.audio_buffer_ms));
    // Player 1's seat and controller maps, the keyboard binds and hotkeys.
    set_player_device(&g_players[0], s.p1_device.c_str(), s.controller_mode);
    controller_deadzone = s.deadzone;
    if (s.p1_deadzone > 0) g_players[0].deadzone = s.p1_deadzone;
    load_input_config(s.argv0);
    refresh_player_devices();
    // The window (size, icon, fullscreen), then the renderer's context on
    // it or the software presentation. A Vulkan window needs the Vulkan
    // library: without one, or when Vulkan does not start on the window,
    // the game starts with OpenGL and says why.
    if (gr_backend() == 2 && !vk_renderer_load_library()) vulkan_refused(vk_renderer_last_message());
    bool want_gl = gr_backend() == 1;
    if (want_gl) configure_core_gl_context_attributes();
    g_host_window_opengl = want_gl ? 1 : 0;
    g_host_window_vulkan = gr_backend() == 2 ? 1 : 0;
    int made = host_window_create(s.window_title.c_str(), g_hidden_window, s.argv0);
    if (made == 0 && gr_backend() == 2) {
      static const VkRendererHostHooks kVkHooks = {psx_video_telemetry_compose, psx_video_telemetry_present,
                                                    host_osd_image,              host_osd_volume_image,
                                                    psx_rewind_overlay_image,    psx_rewind_slide,
                                                    psx_host_menu_overlay_image};
      vk_renderer_set_host_hooks(&kVkHooks);
      vk_renderer_set_present_mode(g_video_vsync);
      if (vk_renderer_init_context(sdl_window)) {
        psx_log_progress("tavrun: Vulkan renderer active (internal scale %dx)", gr_scale());
      } else {
        // A window made for Vulkan takes no OpenGL context: a new one.
        const std::string why = vk_renderer_last_message();
        vk_renderer_shutdown();
        host_window_destroy();
        vulkan_refused(why.c_str());
        want_gl = true;
        configure_core_gl_context_attributes();
        g_host_window_opengl = 1;
        g_host_window_vulkan = 0;
        made = host_window_create(s.window_title.c_str(), g_hidden_window, s.argv0);
      }
    }
    if (made != 0 && want_gl) {
      // A window with OpenGL cannot be made here: a plain one, software.
      psx_log_problem("tavrun: OpenGL window could not be created (%s); falling back to the software renderer",
                      SDL_GetError());
      g_host_window_opengl = 0;
      gr_set_backend(0);
      if (host_window_create(s.window_title.c_str(), g_hidden_window, s.argv0) != 0)
        return refuse_video_init("SDL_CreateWindow",
                                 "The game window could not be created, so the game cannot start.");
    } else if (!sdl_window) {
      return refuse_video_init("SDL_CreateWindow", "The game window could not be created, so the game cannot start.");
    }
    if (gr_backend() == 1) {
      if (gl_renderer_init_context(sdl_window)) {
        if (st.net.enabled || s_netplay_gl_present) {
          gl_renderer_set_cpu_auth_dual(1);
          g_gl_fbo_present = 1;
          s_netplay_gl_present = 1;
          s_netplay_sim_native_scale = 1;
        } else {
          g_video_scale = gr_scale();
        }
        psx_log_progress("tavrun: OpenGL renderer active (internal scale %dx)", gr_scale());
        gl_renderer_set_post_aa(g_video_post_aa);
        gl_renderer_set_bloom(g_video_bloom);
        gl_renderer_set_post_shader(g_video_post_shader.c_str());
        session_apply_gl_drawing_settings();
        host_present_load_bezel(s.exe_dir.string().c_str());
      } else {
        psx_log_problem("tavrun: OpenGL renderer unavailable; falling back to the software renderer");
        gr_set_backend(0);
        gl_renderer_set_cpu_auth_dual(0);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 0;
        if (g_video_scale > 4) g_video_scale = 4;
        if (st.net.enabled) s_netplay_sim_native_scale = 1;
        gr_set_scale(st.net.enabled ? 1 : g_video_scale);
        if (!netplay_presentation_active()) g_video_scale = gr_scale();
      }
    }
    if (gr_backend() != 1 && gr_backend() != 2 && ensure_sw_sdl_present() != 0)
      return refuse_video_init("SDL_CreateRenderer",
                               "The picture output could not be created, so the game cannot start.");
  }
  // Pacing follows the guest's video standard and, with a window, the panel.
  present_session_reset();
  sync_guest_cadence_to_video_standard();
  if (host_window_exists()) {
    refresh_host_display_cadence(1, 1);
    apply_present_cadence();
    log_present_cadence();
  }
  host_volume_set(g_host_volume);
  load_host_keymap(s.argv0);
  // Screenshots go to the screenshots folder beside the program; a headless
  // run shows nothing to take.
  present_shot_set_folder((s.exe_dir / "screenshots").string().c_str());
  present_shot_set_refused(g_headless);
  // A closed window ends the run at a safe point like every other stop; a
  // relaunch flushes what the exit handlers would have.
  psx_host_set_shutdown([](int) { host_request_stop(HOST_STOP_WINDOW); });
  static const PsxRelaunchHooks kRelaunch = {memcard_flush_all, flush_game_options_at_exit};
  psx_relaunch_set_hooks(&kRelaunch);
  // The in-game menus: the fallback menu's settings and its model, and a
  // menu provider when OpenGL draws the window.
  menu_host_set_arguments(st.argc, st.argv);
  const int locked_mode = s.controller_mode;
  menu_host_session_start(s.argv0, st.session_disc.c_str(), g_controller_mode_locked, 0, &locked_mode);
  host_frame_setup();
  gpu_set_vblank_callback(sdl_vblank_present);
  return 0;
}
