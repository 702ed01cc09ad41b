// The host frame: the GPU calls it once per emulated vblank, on the
// emulation thread at a safe point of guest execution; guest time stands
// still while it runs. In order: the frame record, the local mouse, the
// frame's diagnostics, disc requests, the pad-shortcut claim, host events and
// the pause loop, the pad sampled into the serial port, rumble, loads and
// movies, the audio hand-over, the mods' frame hooks, the display aspect,
// skipping and wall-clock pacing, and the present. Then the orderly stop of
// a run.
//
// A stop (the frame limit, a stop signal, the window closed) is never
// carried out inside the vertical blank that notices it: the request waits
// for the next safe point of the guest, where the CPU record is whole, and
// is held there while a memory-card command is in flight, so that the card
// file never misses a write the game made. The scheduler's run then ends
// and start-up shuts down exactly as after a normal end.
#include "app/host_frame.h"
#include "app/session_widescreen.h"
#include "gpu/widescreen.h"
#include "config/env_switches.h"

#include <cstdlib>
#include <cstring>

#include "app/frame_pacing.h"
#include "app/frame_telemetry.h"
#include "app/host_events.h"
#include "app/host_frame_services.h"
#include "app/host_frame_settings.h"
#include "app/host_frame_steps.h"
#include "app/host_overlay.h"
#include "app/host_present.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/local_mouse_sdl.h"
#include "app/menu_host.h"
#include "app/savestate_frontend.h"
#include "app/mod_pad.h"
#include "app/pad_sampling.h"
#include "app/disc_tray.h"
#include "core/netplay_hooks.h"
#include "menus/host_osd.h"
#include "mods/mod_disc_files.h"
#include "disc/cdrom.h"
#include "app/system.h"
#include "base/png_writer.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gl/gl_renderer.h"
#include "vulkan/vk_renderer.h"
#include "psx_irq.h"
#include "base/log.h"
#include "core/memory.h"
#include "platform/crypto.h"
#include "platform/signals.h"
#include "platform/time.h"
#include "core/scheduler.h"
#include "devices/sio.h"
#include "devices/mdec.h"
#include "base/host_span_ring.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/latency_ring.h"
#include "saves/rewind.h"
#include "saves/selfcheck.h"

namespace {

constexpr uint64_t kMaxCardWaitFrames = 60;

struct HostFrame {
  uint64_t frames = 0;
  uint64_t exit_after = 0;  // 0: no limit
  std::string exit_shot;
  HostStopReason stop = HOST_STOP_NONE;
  uint64_t stop_asked_frame = 0;
  bool stop_logged = false;
  uintptr_t stack_base = 0;  // the emulation thread's stack at the set-up
};
HostFrame s_frame;

std::string hex(const uint8_t* d, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kHex[d[i] >> 4];
    s[2 * i + 1] = kHex[d[i] & 15];
  }
  return s;
}

std::string sha256_hex(const void* data, size_t size) {
  uint8_t d[32];
  return plat_sha256(data, size, d) ? hex(d, 32) : std::string();
}

// The end of a limited run: the picture of its last frame and the hashes
// that tell two runs apart.
void report_frame_limit() {
  psx_log_progress("tavrun: frame limit reached after %llu frames (PSX_EXIT_AFTER_FRAMES)",
                   static_cast<unsigned long long>(s_frame.frames));
  psx_log_progress("tavrun: final state ram_sha256=%s vram_sha256=%s", host_ram_sha256().c_str(),
                   host_vram_sha256().c_str());
  if (s_frame.exit_shot.empty()) return;
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  std::string error;
  if (!host_capture_display(rgb, w, h)) {
    psx_log_problem("tavrun: screenshot %s not written: the display is off", s_frame.exit_shot.c_str());
  } else if (!png_write_file(s_frame.exit_shot, rgb.data(), w, h, &error)) {
    psx_log_problem("tavrun: screenshot %s not written: %s", s_frame.exit_shot.c_str(), error.c_str());
  } else {
    psx_log_progress("tavrun: screenshot %s (%dx%d)", s_frame.exit_shot.c_str(), w, h);
  }
}

// The offline pad step: player 1's devices (or the frame's override) into
// the serial port; nothing reaches port 2.
void offline_pad_step(int override_word) {
  if (g_offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) {
    sio_set_multitap(1);
    if (sio_pad_on_multitap(0) && !sio_get_multitap_analog()) {
      sio_set_pad_config_capable(0, 0);
      sio_set_pad_analog(0, 0, 128, 128, 128, 128);
    }
  }
  mod_controller_source_begin_frame();
  // While the self-check replays a window it supplies the pads itself.
  if (psx_selfcheck_replay_input()) return;
  if (!g_headless) {
    sample_pad_into_sio(override_word);
  } else if (override_word >= 0) {
    apply_input_override_to_sio(override_word);
  } else {
    // A headless run has no host pad: the pad reads as released. The
    // self-check's mashed buttons go in as a sampled pad would, the way its
    // replay puts them back, and are recorded.
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
    PsxNetPad pad = psx_net_pad_neutral(0);
    if (psx_selfcheck_mash_override(&pad)) {
      pad.flags = 1;
      psx_pad_apply_to_sio(0, &pad);
      psx_selfcheck_note_pad(0, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type);
    }
  }
  apply_input_override_port2(debug_server_get_input_override_port2());
  env_pad_hold_apply();
}

// Every way out of the body passes here (an exception as well).
struct BodyExit {
  ~BodyExit() { runtime_perf_frame_end(); }
};

}  // namespace

void host_frame_setup(void) {
  s_frame.stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (const char* v = psx_env_value(PSX_ENV_EXIT_AFTER_FRAMES); v && *v) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (*end == '\0' && n > 0 && v[0] != '-') s_frame.exit_after = n;
    else psx_log_problem("tavrun: PSX_EXIT_AFTER_FRAMES=%s ignored (expected a frame count of 1 or more)", v);
  }
  if (const char* v = psx_env_value(PSX_ENV_EXIT_SCREENSHOT); v && *v) s_frame.exit_shot = v;
  psx_set_host_request_service(host_stop_service);
  plat_stop_signals_install(&g_psx_host_request_pending);
}

void sdl_vblank_present_body(HostFrameOutcome* out) {
  *out = HostFrameOutcome{0, 0, -1};
  BodyExit exit_path;
  psx_scheduler_top_level_resume_clear();
  ++s_frame.frames;
  latency_ring_frame_begin();
  // The debug server's requests run here, before the frame record.
  debug_server_set_fmv_quiet(mdec_recently_active(2));
  debug_server_poll();
  system_frame_done();  // advances the host frame counter
  const int override_word = debug_server_get_input_override();
  psx_local_mouse_begin(sdl_window, g_players[0].kind == SEAT_MOUSE ? 0 : local_mouse_live(override_word));
  frame_telemetry_tick(s_frame.stack_base);
  post_load_probe_on_vblank();
  uint32_t disc_word = 0;
  const int wanted_disc = mod_runtime_disc_request(&disc_word);
  if (psx_disc_tray_auto_poll(wanted_disc, disc_word != 0) > 0) host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
  host_frame_claim_shortcuts();
  if (!g_headless) {
    psx_local_mouse_begin(sdl_window, local_mouse_live(override_word));
    if (!drain_host_events()) return;
    host_frame_controller_recovery();
    if (mouse_capture_requested() != g_mouse_captured && sdl_window && host_mouse_set_relative(mouse_capture_requested()) == 0)
      g_mouse_captured = mouse_capture_requested();
    // The menus' requests, shortcuts and pause loops (guest time stands
    // still while a loop runs).
    menu_host_frame_after_events();
  } else {
    menu_host_frame_headless();
  }
  out->netplay_active = psx_netplay_active() != 0;
  out->input_override = override_word;
  if (!out->netplay_active) offline_pad_step(override_word);
  // The self-check steps once the frame's input is in (more than two pads
  // without a multitap keep a window from opening); rewind counts the frame.
  psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
  psx_rewind_note_frame();
  host_frame_rumble_step(g_headless);
  if (!psx_netplay_is_resimulating()) cdrom_savestate_boost_vblank();
  int loading = 0, turbo = 0, reads = 0;
  host_frame_load_step(&loading, &turbo, &reads);
  const int fmv_skip = host_frame_fmv_skip_step();
  const int ff_held = host_frame_fast_forward_held();
  host_frame_audio_step(turbo, fmv_skip, ff_held);
  s_presentation_fast_forward = turbo || fmv_skip;
  mod_frame_hooks_run();
  if (g_ws_adaptive_view && sdl_window) host_frame_adaptive_aspect();
  refresh_widescreen_projection();
  if (g_headless) {
    out->skip_after_pace = 1;
    return;
  }
  if (host_frame_skip_and_pace(ff_held, turbo, fmv_skip, out)) return;
  if (gpu_depth24_present_hold_tick()) return;
  const uint64_t t = host_span_begin();
  host_frame_present();
  host_span_end(HOST_SPAN_FRAME_PRESENT, t, 0);
}

void sdl_vblank_present(void) {
  // The freeze watchdog leaves this time out of the guest's.
  struct HostFrameTime {
    HostFrameTime() { freeze_heartbeat_host_frame(1); }
    ~HostFrameTime() { freeze_heartbeat_host_frame(0); }
  } host_time;
  sync_guest_cadence_to_video_standard();
  HostFrameOutcome out;
  sdl_vblank_present_body(&out);
  host_present_render_thread_step();
  psx_selfcheck_flush_load();  // a self-check reload waits for the present point
  // Netplay frames are paced after the body; offline frames were paced in it.
  if (s_frame.exit_after && s_frame.frames == s_frame.exit_after && s_frame.stop == HOST_STOP_NONE) {
    report_frame_limit();
    host_request_stop(HOST_STOP_FRAME_LIMIT);
  }
}

uint64_t host_frame_count(void) { return s_frame.frames; }

void host_request_stop(HostStopReason reason) {
  if (s_frame.stop == HOST_STOP_NONE) {
    s_frame.stop = reason;
    s_frame.stop_asked_frame = s_frame.frames;
  }
  g_psx_host_request_pending = 1;
}

HostStopReason host_stop_reason(void) { return s_frame.stop; }

const char* host_stop_reason_name(HostStopReason reason) {
  switch (reason) {
    case HOST_STOP_FRAME_LIMIT: return "frame limit";
    case HOST_STOP_SIGNAL: return plat_stop_signal_name(plat_stop_signal_pending());
    case HOST_STOP_WINDOW: return "window closed";
    case HOST_STOP_MENU: return "quit from the game menu";
    default: return "none";
  }
}

void host_stop_service(CPUState* cpu, uint32_t resume_pc) {
  if (s_frame.stop == HOST_STOP_NONE && plat_stop_signal_pending()) {
    s_frame.stop = HOST_STOP_SIGNAL;
    s_frame.stop_asked_frame = s_frame.frames;
  }
  if (s_frame.stop == HOST_STOP_NONE) {
    g_psx_host_request_pending = 0;
    return;
  }
  if (!s_frame.stop_logged) {
    s_frame.stop_logged = true;
    psx_log_progress("tavrun: stop requested (%s); ending the run at a safe point", host_stop_reason_name(s_frame.stop));
  }
  // A card command in flight is finished first: its frame reaches the card
  // file when the card answers its last byte.
  if (sio_card_protocol_active() && s_frame.frames - s_frame.stop_asked_frame < kMaxCardWaitFrames) return;
  g_psx_host_request_pending = 0;
  cpu->pc = resume_pc;
  psx_request_return_to_lobby();
}

bool host_capture_display(std::vector<uint8_t>& rgb, int& width, int& height) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);  // answers the picture's offset, not success
  if (info.disabled || info.width == 0 || info.height == 0) return false;
  // Above 1x the picture is read at the internal resolution from the
  // renderer that drew it; with OpenGL also at 1x while replacement
  // textures are drawn (the CPU copy of VRAM holds the game's own texels).
  int (*read_hires)(int, int, int, int, uint32_t*, int, int*, int*) = nullptr;
  int k = 1;
  if (gr_backend() == 1 && gl_renderer_ready()) {
    gl_renderer_sync_cpu();
    k = gl_renderer_scale();
    if (k > 1 || gl_renderer_hd_texture_mode()) read_hires = gl_renderer_read_display_hires;
  } else if (gr_backend() == 2 && vk_renderer_ready() && gr_scale() > 1) {
    k = gr_scale();
    read_hires = vk_renderer_read_display_hires;
  }
  {
    const bool wide = ws_native_wide_active() && gr_wide_supported();
    if (read_hires && !info.depth24 && !wide) {
      const int w = static_cast<int>(info.width), h = static_cast<int>(info.height);
      std::vector<uint32_t> px(static_cast<size_t>(w) * k * h * k);
      int rw = 0, rh = 0;
      if (read_hires(static_cast<int>(info.display_x), static_cast<int>(info.display_y), w, h, px.data(),
                     static_cast<int>(px.size()), &rw, &rh) > 0) {
        width = rw, height = rh;
        rgb.resize(static_cast<size_t>(rw) * rh * 3);
        for (size_t i = 0; i < px.size(); ++i) {
          rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
          rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
          rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
        }
        return true;
      }
    }
  }
  // Native wide: the wide surface of the displayed buffer.
  if (!info.depth24 && ws_native_wide_active() && gr_wide_supported()) {
    // The wide surface holds k x k pixels for each 1x pixel.
    const int k = gr_scale() > 1 ? gr_scale() : 1;
    const int w = ws_nw_present_width() * k, h = static_cast<int>(info.height) * k;
    std::vector<uint32_t> px(static_cast<size_t>(w > 0 ? w : 0) * h);
    if (w > 0 && gr_render_wide_display(px.data(), 4 * w, ws_nw_present_x(static_cast<int>(info.display_x)),
                                        static_cast<int>(info.display_y), static_cast<int>(info.height)) == w * h) {
      width = w, height = h;
      rgb.resize(static_cast<size_t>(w) * h * 3);
      for (size_t i = 0; i < px.size(); ++i) {
        rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
      }
      return true;
    }
  }
  width = static_cast<int>(info.width);
  height = static_cast<int>(info.height);
  rgb.resize(static_cast<size_t>(width) * height * 3);
  // Vulkan presents the device's own drawing: the picture is read from it
  // (24-bit pictures are presented from the CPU copy).
  std::vector<uint16_t> device;
  if (gr_backend() == 2 && vk_renderer_ready() && !info.depth24) {
    device.resize(1024 * 512);
    if (!vk_renderer_read_gpu_vram(device.data())) device.clear();
  }
  const uint16_t* vram = device.empty() ? gpu_get_vram() : device.data();
  uint8_t* p = rgb.data();
  for (uint32_t y = 0; y < info.height; ++y)
    for (uint32_t x = 0; x < info.width; ++x, p += 3) gpu_display_pixel_rgb_in(vram, &info, x, y, p, p + 1, p + 2);
  return true;
}

std::string host_ram_sha256(void) { return sha256_hex(memory_get_ram_ptr(), g_psx_ram_size); }

std::string host_vram_sha256(void) {
  gl_renderer_sync_cpu();
  return sha256_hex(gpu_get_vram(), 1024 * 512 * sizeof(uint16_t));
}
