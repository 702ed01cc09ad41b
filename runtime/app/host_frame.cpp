// The host frame of this build and the orderly stop of a run.
//
// A stop (the frame limit, a stop signal, the window closed) is never
// carried out inside the vertical blank that notices it: the request waits
// for the next safe point of the guest, where the CPU record is whole, and
// is held there while a memory-card command is in flight, so that the card
// file never misses a write the game made. The scheduler's run then ends
// and start-up shuts down exactly as after a normal end.
#include "app/host_frame.h"
#include "config/env_switches.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "app/host_setters.h"
#include "app/system.h"
#include "app/png_writer.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "base/log.h"
#include "core/memory.h"
#include "platform/crypto.h"
#include "platform/signals.h"
#include "platform/time.h"
#include "core/scheduler.h"
#include "devices/sio.h"
#include "devices/mdec.h"
#include "debug/debug_server.h"

namespace {

constexpr uint64_t kMaxCardWaitFrames = 60;
constexpr double kCpuHz = 33868800.0;

struct HostFrame {
  uint64_t frames = 0;
  uint64_t exit_after = 0;  // 0: no limit
  std::string exit_shot;
  HostStopReason stop = HOST_STOP_NONE;
  uint64_t stop_asked_frame = 0;
  bool stop_logged = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_w = 0, texture_h = 0;
  uint64_t next_deadline_ns = 0;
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

void present_window() {
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_QUIT) host_request_stop(HOST_STOP_WINDOW);
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  SDL_SetRenderDrawColor(s_frame.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s_frame.renderer);
  if (host_capture_display(rgb, w, h) && w <= s_frame.texture_w && h <= s_frame.texture_h) {
    const SDL_Rect area{0, 0, w, h};
    SDL_UpdateTexture(s_frame.texture, &area, rgb.data(), w * 3);
    SDL_RenderCopy(s_frame.renderer, s_frame.texture, &area, nullptr);
  }
  SDL_RenderPresent(s_frame.renderer);
}

// The debug client's pad words, once per frame: an override replaces the
// player's word for its port; when it ends the port reads "nothing held"
// again (this host frame has no input of its own yet).
void apply_debug_input() {
  static bool held[2] = {false, false};
  const int32_t words[2] = {debug_server_get_input_override(), debug_server_get_input_override_port2()};
  for (int port = 0; port < 2; ++port) {
    if (words[port] >= 0) {
      sio_set_pad_state_slot(port, static_cast<uint16_t>(words[port]));
      held[port] = true;
    } else if (held[port]) {
      sio_set_pad_state_slot(port, 0xFFFF);
      held[port] = false;
    }
  }
}

// Waits out the guest frame period (NTSC or PAL) on the monotonic clock; a
// host that fell more than four frames behind starts counting afresh.
void pace() {
  const uint64_t period = static_cast<uint64_t>(g_psx_vblank_cycles / kCpuHz * 1e9);
  const uint64_t now = plat_mono_ns();
  if (s_frame.next_deadline_ns == 0 || now > s_frame.next_deadline_ns + 4 * period) s_frame.next_deadline_ns = now;
  s_frame.next_deadline_ns += period;
  if (s_frame.next_deadline_ns > now) plat_sleep_until_ns(s_frame.next_deadline_ns);
}

}  // namespace

void host_frame_setup(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture) {
  s_frame.window = window;
  s_frame.renderer = renderer;
  s_frame.texture = texture;
  if (texture) SDL_QueryTexture(texture, nullptr, nullptr, &s_frame.texture_w, &s_frame.texture_h);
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

void sdl_vblank_present(void) {
  ++s_frame.frames;
  debug_server_set_fmv_quiet(mdec_recently_active(2));
  debug_server_poll();
  apply_debug_input();
  system_frame_done();
  ++g_rumble_vblank;
  s_presentation_fast_forward = 0;
  mod_frame_hooks_run();
  if (s_frame.renderer) {
    present_window();
    pace();
  }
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
  width = static_cast<int>(info.width);
  height = static_cast<int>(info.height);
  rgb.resize(static_cast<size_t>(width) * height * 3);
  uint8_t* p = rgb.data();
  for (uint32_t y = 0; y < info.height; ++y)
    for (uint32_t x = 0; x < info.width; ++x, p += 3) gpu_display_pixel_rgb(&info, x, y, p, p + 1, p + 2);
  return true;
}

std::string host_ram_sha256(void) { return sha256_hex(memory_get_ram_ptr(), g_psx_ram_size); }

std::string host_vram_sha256(void) { return sha256_hex(gpu_get_vram(), 1024 * 512 * sizeof(uint16_t)); }
