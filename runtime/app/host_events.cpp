// Host events and hotkeys.
#include "app/host_events.h"
#include "app/savestate_frontend.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/frame_pacing.h"
#include "app/frame_telemetry.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/host_overlay.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/local_mouse_sdl.h"
#include "app/menu_host.h"
#include "app/pad_sampling.h"
#include "menus/host_osd.h"
#include "app/disc_tray.h"
#include "base/log.h"
#include "core/netplay_hooks.h"

namespace {

// Volume change for one key event. Repeats count too, so a key-down followed by three repeats
// moves it by 20.
constexpr int kVolumeStep = 5;
// Equals SDL's SDL_CONTROLLER_BUTTON_MISC1 and is compared with the button number of controller
// events.
constexpr int kMisc1 = 15;

PsxHostShutdownFn s_shutdown = nullptr;

// A registered hook takes over completely and may return, so callers must cope with control coming
// back. Without one, all open output streams are flushed and the process ends here.
void quit(int code) {
  if (s_shutdown) {
    s_shutdown(code);
    return;
  }
  std::fflush(nullptr);
  std::exit(code);
}

bool focused() { return host_input_focused() != 0; }

void toggle_fullscreen() {
  const int current = s_window_fullscreen.mode;
  // Mode 0 is windowed. With g_fullscreen at 2 the key alternates between 0 and 2; with
  // g_fullscreen at 0 or below, leaving the window falls back to mode 1.
  const int target = current != 0 ? 0 : (g_fullscreen > 0 ? g_fullscreen : 1);
  if (psx_window_fullscreen_set(sdl_window, target) == 0) {
    apply_present_cadence();
    log_present_cadence();
    host_osd_push(target ? "Fullscreen" : "Windowed", 1500);
  } else {
    host_osd_push("Fullscreen change failed", 1500);
  }
}

// The keys of one key-down that is not a repeat; false when none matched.
bool key_action(const SDL_KeyboardEvent& k) {
  // The tests below run in order and the first match returns, so a key bound to two actions
  // performs the earlier one. Quick save and quick load are the exception, being matched together.
  const int32_t key = k.keysym.sym;
  const int sc = k.keysym.scancode;
  const uint16_t mods = k.keysym.mod;
  auto match = [&](int action) { return host_keymap_match_event(action, key, sc, mods) != 0; };
  char label[64];
  if (match(HK_ANALOG_MODE) && focused()) {
    toggle_live_pad_mode(0);
    return true;
  }
  // Rewind, the save-state slot menu and the fallback game menu.
  if (menu_host_key_action(&k)) return true;
  // If player 1 is not on the mouse, or netplay is active, the key is not consumed and goes on to
  // the later tests.
  if (match(HK_MOUSE_CAPTURE) && g_players[0].kind == SEAT_MOUSE && !psx_netplay_active()) {
    g_mouse_capture_wanted = !g_mouse_capture_wanted;
    host_keymap_label(HK_MOUSE_CAPTURE, label, sizeof label);
    char text[128];
    std::snprintf(text, sizeof text, g_mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)",
                  label);
    host_osd_push(text, 1500);
    return true;
  }
  if (match(HK_SWAP_CONTROLLER_PORTS)) {
    controller_port_swap_toggle();
    return true;
  }
  if (sc == SDL_SCANCODE_C && (mods & KMOD_CTRL)) {
    const int r = psx_disc_tray_cycle(0, CDROM_TRAY_HOTKEY_REINSERT);
    host_osd_push(r == CDROM_TRAY_OK ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
    return true;
  }
  // Both bindings are evaluated before either acts, so a key bound to both is reported and neither
  // saves nor loads.
  const bool save = match(HK_QUICK_SAVE), load = match(HK_QUICK_LOAD);
  if (save || load) {
    if (save && load) host_osd_push("Quick save/load bindings conflict", 2000);
    else savestate_submit_slot(12, save ? 1 : 0);
    return true;
  }
  if (match(HK_TURBO_TOGGLE)) {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (g_manual_turbo_latched) {
      // A negative multiplier stands for unlimited speed; 2.0 would be shown as "2.0x".
      const double m = manual_fast_forward_multiplier();
      char text[64];
      if (m < 0)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
      else
        std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
      host_osd_push(text, 900);
    } else {
      host_osd_push("Fast forward: off", 900);
    }
    return true;
  }
  if (match(HK_CAPTURE_MARK)) {
    host_osd_push("Capture mark needs a debug-tools build", 2000);
    return true;
  }
  if (match(HK_DISPLAY_PERF)) {
    const int on = !fps_readout_enabled();
    fps_readout_set(on);
    host_osd_push(on ? "FPS readout on" : "FPS readout off", 1500);
    return true;
  }
  if (match(HK_SCANLINES)) {
    psx_video_set_scanlines(!g_video_scanlines, g_video_scanline_strength);
    char text[32];
    // Read after the setter, so the message gives the resulting state and not the requested one.
    std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
    host_osd_push(text, 1200);
    return true;
  }
  return false;
}

// The volume tests accept repeats so that holding the key keeps stepping, while fullscreen needs a
// fresh press or it would flip back and forth.
void key_or_repeat(const SDL_KeyboardEvent& k) {
  const int32_t key = k.keysym.sym;
  const int sc = k.keysym.scancode;
  const uint16_t mods = k.keysym.mod;
  if (host_keymap_match_event(HK_VOLUME_UP, key, sc, mods)) host_volume_adjust(kVolumeStep);
  if (host_keymap_match_event(HK_VOLUME_DOWN, key, sc, mods)) host_volume_adjust(-kVolumeStep);
  if (!k.repeat && host_keymap_match_event(HK_FULLSCREEN, key, sc, mods)) toggle_fullscreen();
}

}  // namespace

extern "C" {

void psx_host_set_shutdown(PsxHostShutdownFn fn) { s_shutdown = fn; }

// Empties SDL's queue on each call. The echo guard, local mouse and input sink are asked in that
// order, and an event one of them takes never reaches the switch.
int drain_host_events(void) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if ((e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN) && steam_desktop_echo_guard()) continue;
    if (psx_local_mouse_event(&e)) continue;
    if (psx_host_input_sink_dispatch(&e)) continue;
    switch (e.type) {
      case SDL_QUIT:
        quit(0);
        return 1;
      case SDL_CONTROLLERDEVICEADDED:
        refresh_player_devices();
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        // For a removal SDL puts the instance id in which, not a device index, so it can be
        // compared with the seat. The seat is closed before the devices are refreshed.
        if (e.cdevice.which == g_players[0].instance) close_player(&g_players[0]);
        refresh_player_devices();
        break;
      case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button == kMisc1 && e.cbutton.which == g_players[0].instance && focused())
          toggle_live_pad_mode(0);
        break;
      case SDL_KEYDOWN:
        if (!e.key.repeat) {
          // Volume and fullscreen get a fresh press only when no action above claimed it.
          if (!key_action(e.key)) key_or_repeat(e.key);
        } else if (e.key.keysym.scancode == SDL_SCANCODE_C && (e.key.keysym.mod & KMOD_CTRL)) {
          key_action(e.key);
        } else {
          key_or_repeat(e.key);
        }
        break;
      default:
        break;
    }
  }
  return 1;
}

}  // extern "C"
