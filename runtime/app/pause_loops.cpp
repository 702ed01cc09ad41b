// The pause loops and the hotkey polls of the host frame.
//
// The host frame runs once per guest vblank; to stop the game while a menu
// is open, the emulation thread stays inside the frame in a loop of its own
// until the menu closes. Each pass handles the window and gamepad events,
// feeds the menu its inputs, shows the last frame again with the overlays
// on top and sleeps (8 ms, 1 ms headless) on the host clock; guest time
// does not advance, and the freeze watchdog is told the game is paused. Four loops: the fallback menu, the save-state slot
// menu, the rewind strip and the host pause (while the pause stack is not
// empty). A stop of the run (the window closed, a stop signal, the menu's
// quit) ends every loop, so that the run can end at the next safe point.
#include <SDL.h>

#include <cstdio>

#include "app/audio.h"
#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_frame_settings.h"
#include "app/host_frame_steps.h"
#include "app/host_keymap.h"
#include "app/host_overlay.h"
#include "app/host_present.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/local_mouse_sdl.h"
#include "app/menu_host.h"
#include "app/pad_sampling.h"
#include "app/psx_jogcon_ffb.h"
#include "app/psx_keybinds.h"
#include "app/savestate_frontend.h"
#include "app/session_state.h"
#include "core/netplay_hooks.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "psx_debug.h"
#include "debug/run_report.h"
#include "menus/host_osd.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"
#include "saves/rewind.h"
#include "saves/savestate.h"

namespace {

constexpr uint32_t kSleepMs = 8, kSleepHeadlessMs = 1;
constexpr uint64_t kRepeatMs = 160;
// About half of full travel in SDL's signed 16-bit stick range. Every horizontal stick test in
// these polls uses it or its byte equivalent in rewind_poll_nav().
constexpr int kStick = 16000;
// Each of the four loops passes this pair to pad_input_guard_arm() as its last step.
constexpr uint32_t kGuardMinMs = 90, kGuardMaxMs = 700;
enum { kLoopFallback = 1, kLoopSlotMenu = 2, kLoopRewind = 3, kLoopHostPause = 4 };
// Bit positions in the active-low pad word, to be tested with held(). Only the buttons the menus
// read are listed.
enum PadBit { kSelect = 0, kR3 = 2, kUp = 4, kRight = 5, kDown = 6, kLeft = 7, kCircle = 13, kCross = 14, kSquare = 15 };
// Passed as the action argument of hotkey_shortcut_down(), so the values have to agree with that
// function's numbering.
enum Shortcut { kShortcutRewind = 0, kShortcutSlotMenu = 1, kShortcutFastForward = 2, kShortcutToggle = 3 };

// State shared by the key handler slot_key(), the pad poll savestate_menu_poll_nav() and the two
// frame entry points. The slot outlives a close, so the menu opens again on the slot used last.
struct SlotMenu {
  int open = 0;
  int slot = 0;
  // Key code that opened the menu, or 0 when the pad opened it or the key has been released since.
  // While it is set, the loop drops key-down events of that key.
  int open_key = 0;
  // Set on opening. The pad shortcut that opened the menu is still held at the first poll and
  // would close it at once, so the poll ignores it until it has been seen up.
  int ignore_toggle_release = 0;
  // Step left by slot_key() for the next poll: -1, 0 or 1. The poll uses it once and clears it.
  int key_direction = 0;
  // Button levels seen by the previous poll. A press counts only when the level was false there
  // and is true now.
  bool prev_toggle = false, prev_load = false, prev_save = false, prev_cancel = false;
  // Direction of the last step, 0 once the poll sees no direction. A direction that differs from
  // it steps without waiting for the repeat time.
  int held_dir = 0;
  uint64_t last_step_ms = 0;
};
SlotMenu s_sm;

// Level of the menu chord at the last look. The fallback menu's loop refreshes it on leaving, so a
// chord that closed the menu and is still held does not open it again in the same or the next
// frame.
bool s_chord_was = false;
// Previous levels of the other polled shortcuts, kept from frame to frame so that each press acts
// once however long it is held.
bool s_rewind_was = false, s_slot_shortcut_was = false, s_toggle_was = false, s_primary_was_down = false;
PauseLoopObserver s_observer = nullptr;

bool stopping() { return host_stop_reason() != HOST_STOP_NONE; }

void observe(int loop, uint64_t pass) {
  if (s_observer) s_observer(loop, pass);
}

void pass_sleep(bool headless_speed) { psx_host_clock_sleep_ms(headless_speed ? kSleepHeadlessMs : kSleepMs); }

bool focused() { return host_input_focused() != 0; }

// Both outputs may be null. They are written even when the result is false, starting from a
// neutral pad: 0xFFFF has no button held and 128 is a centred axis. Outside headless mode the
// debug server is not asked at all.
bool debug_pad(uint16_t* buttons, uint8_t axes[4]) {
  uint16_t b = 0xFFFF;
  uint8_t a[4] = {128, 128, 128, 128};
  const bool on = g_headless && debug_server_get_host_pad(&b, a, nullptr, nullptr);
  if (buttons) *buttons = b;
  if (axes)
    for (int i = 0; i < 4; ++i) axes[i] = a[i];
  return on;
}

// Player 1's PlayStation pad word (a bit 0 while held).
uint16_t pad_word() {
  uint16_t debug = 0xFFFF;
  // An active debug pad replaces the player's real device completely; the two are not merged.
  if (debug_pad(&debug, nullptr)) return debug;
  const PlayerInput& seat = g_players[0];
  // A keyboard seat counts only while it has no gamepad, and reads as nothing held when the window
  // has lost the focus.
  if (seat.kind == SEAT_KEYBOARD && !seat.gamepad)
    return focused() ? static_cast<uint16_t>(psx_keybinds_pad_word(host_keyboard_state(), 1)) : 0xFFFF;
  if (seat.gamepad) return pad_buttons_for(&seat, 1, 1);
  return 0xFFFF;
}

// A clear bit means held. With word 0xBFFF only bit 14 is clear, so held(word, kCross) is true and
// every other bit reads as up.
bool held(uint16_t word, int bit) { return !(word >> bit & 1u); }

// Player 1's gamepad left stick X (headless: the debug pad's).
int stick_x() {
  uint8_t axes[4];
  // Scales the byte axis to SDL's range so that kStick fits both sources: 0 becomes -32768, 128
  // becomes 0 and 255 becomes 32512.
  if (debug_pad(nullptr, axes)) return (static_cast<int>(axes[0]) - 128) << 8;
  return g_players[0].gamepad ? p1_host_axis_value(nullptr, SDL_CONTROLLER_AXIS_LEFTX) : 0;
}

bool shortcuts_polled() { return g_players[0].gamepad != nullptr || debug_pad(nullptr, nullptr); }

// The test for a polled device comes first, so without a gamepad or debug pad every shortcut reads
// as up, whatever its code.
bool shortcut_down(int action, int code) { return shortcuts_polled() && hotkey_shortcut_down(action, code) != 0; }

// Back and the left stick click held together. Only a real gamepad can give this chord; the debug
// pad is not consulted.
bool chord_down() {
  return g_players[0].gamepad && p1_host_button_down(nullptr, SDL_CONTROLLER_BUTTON_BACK) &&
         p1_host_button_down(nullptr, SDL_CONTROLLER_BUTTON_LEFTSTICK);
}

// The handling every loop gives an event: the window closed ends the run at
// the next safe point, gamepads come and go.
void common_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      psx_crash_trace_set_exit_origin("sdl_window_close");
      host_request_stop(HOST_STOP_WINDOW);
      break;
    case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
    case SDL_CONTROLLERDEVICEREMOVED:
      // The removed device's id is not compared: any removal closes player 1's seat. The refresh
      // comes second so that it starts from the closed seat.
      close_player(&g_players[0]);
      refresh_player_devices();
      break;
    default: break;
  }
}

void suspend_mouse() {
  psx_local_mouse_begin(sdl_window, 0);
  psx_local_mouse_reset();
}

// Does nothing unless an effect is playing. The ops table starts zeroed, so a stop callback the
// backend leaves out is skipped, while the seat's playing state is cleared either way.
void stop_force_feedback() {
  PlayerInput& seat = g_players[0];
  if (!seat.haptics.playing) return;
  PsxJogconFfbOps ops{};
  psx_jogcon_haptic_backend(&ops, &seat.haptics);
  if (ops.stop) ops.stop(ops.user);
  seat.haptics.playing = 0;
  seat.haptics.last_request = 0;
}

// After the host pause and the fallback menu: the presentation restarts
// like a new session instead of catching up the time spent paused.
void frame_loop_reset() {
  present_session_reset();
  psx_local_mouse_reset();
}

// Drops a pending key step too, so that it cannot move the slot when the menu is opened next. The
// notice is left out after an accepted save or load, which closes the menu through
// savestate_menu_submit().
void close_slot_menu(bool notice) {
  s_sm.open = 0;
  s_sm.key_direction = 0;
  savestate_menu_sync_overlay();
  if (notice) host_osd_push("Save states closed", 800);
}

// Only marks the menu open; the loop itself is entered at the end of
// menu_host_frame_after_events(). key is the code of the opening key, or 0 for the pad.
void open_slot_menu(int key) {
  s_sm.open = 1;
  s_sm.open_key = key;
  s_sm.ignore_toggle_release = 1;
  savestate_menu_sync_overlay();
}

void flip_turbo_latch() {
  g_manual_turbo_latched = !g_manual_turbo_latched;
  if (!g_manual_turbo_latched) {
    host_osd_push("Fast forward: off", 900);
    return;
  }
  // A negative multiplier means no fixed factor and is shown as "max"; 2.0 is shown as "2.0x".
  const double m = manual_fast_forward_multiplier();
  char text[40];
  if (m < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
  else std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
  host_osd_push(text, 900);
}

void slot_key(const SDL_KeyboardEvent& k) {
  const int32_t key = k.keysym.sym;
  if (key >= SDLK_1 && key <= SDLK_9) {
    // SDL's digit key codes are consecutive, so key 1 selects slot 0 and key 9 selects slot 8.
    // Digits are tested before the menu hotkey and therefore win over a hotkey bound to the same
    // key.
    s_sm.slot = key - SDLK_1;
    savestate_menu_sync_overlay();
    return;
  }
  if (key == SDLK_0 || key == SDLK_MINUS || key == SDLK_EQUALS) {
    // The rest of the number row carries on the count: 0 is slot 9, minus is slot 10 and equals is
    // slot 11, the last of the twelve.
    s_sm.slot = key == SDLK_0 ? 9 : (key == SDLK_MINUS ? 10 : 11);
    savestate_menu_sync_overlay();
    return;
  }
  if (host_keymap_match_event(HK_SAVE_STATE_MENU, key, k.keysym.scancode, k.keysym.mod) || key == SDLK_ESCAPE ||
      key == SDLK_BACKSPACE) {
    close_slot_menu(true);
    return;
  }
  // Arrows only note the direction. The poll makes the step, so keys, pad and stick share one
  // repeat timer, and a tap already released by the time of the poll is still noticed.
  if (key == SDLK_LEFT || key == SDLK_UP) s_sm.key_direction = -1;
  else if (key == SDLK_RIGHT || key == SDLK_DOWN) s_sm.key_direction = 1;
  else if (key == SDLK_RETURN || key == SDLK_SPACE) savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
  else if (key == SDLK_l) savestate_menu_submit(0);
  else if (key == SDLK_s) savestate_menu_submit(1);
}

// The slot menu's pad poll: steps with a repeat every 160 ms, Cross loads,
// Square saves, Circle closes.
void savestate_menu_poll_nav(uint64_t now) {
  const uint16_t word = pad_word();
  const int stick = stick_x();
  const uint8_t* keys = host_keyboard_state();
  // Without a window there is no focus to lose, so the keyboard then counts as well.
  const bool kb = keys && (focused() || !sdl_window);
  const bool plus = s_sm.key_direction > 0 || (kb && (keys[SDL_SCANCODE_RIGHT] || keys[SDL_SCANCODE_DOWN])) ||
                    held(word, kRight) || held(word, kDown) || stick > kStick;
  const bool minus = s_sm.key_direction < 0 || (kb && (keys[SDL_SCANCODE_LEFT] || keys[SDL_SCANCODE_UP])) ||
                     held(word, kLeft) || held(word, kUp) || stick < -kStick;
  // With both directions held, forward wins.
  const int dir = plus ? 1 : (minus ? -1 : 0);
  s_sm.key_direction = 0;
  const bool load = held(word, kCross), save = held(word, kSquare), cancel = held(word, kCircle);
  const bool polled = shortcuts_polled();
  const bool toggle = polled && hotkey_shortcut_down(kShortcutSlotMenu, g_hotkey_pad_save_state_menu);
  // With no pad to poll there is no release to wait for. This branch also skips the button actions
  // below, so a keyboard seat loads, saves and closes through slot_key() alone, while its
  // directions still work.
  if (!polled) {
    s_sm.ignore_toggle_release = 0;
  } else if (s_sm.ignore_toggle_release) {
    // Until the release is seen, Cross, Square and Circle are ignored too, because this branch
    // ends the chain.
    if (!toggle) s_sm.ignore_toggle_release = 0;
  } else if (toggle && !s_sm.prev_toggle) {
    // When the shortcut goes down in the same poll as a fresh Cross or Square, the load or save
    // goes first.
    if (load && !s_sm.prev_load) savestate_menu_submit(0);
    else if (save && !s_sm.prev_save) savestate_menu_submit(1);
    // An accepted submit has already closed the menu, hence the second look at open.
    if (s_sm.open && !s_sm.prev_cancel) close_slot_menu(true);
  } else if (load && !s_sm.prev_load) {
    savestate_menu_submit(0);
  } else if (save && !s_sm.prev_save) {
    savestate_menu_submit(1);
  } else if (cancel && !s_sm.prev_cancel) {
    close_slot_menu(true);
  }
  // The levels are stored before the early return below, so a button that closed the menu is still
  // remembered as held.
  s_sm.prev_toggle = toggle;
  s_sm.prev_load = load;
  s_sm.prev_save = save;
  s_sm.prev_cancel = cancel;
  if (!s_sm.open) return;
  if (dir == 0) {
    s_sm.held_dir = 0;
    return;
  }
  // A held direction repeats only after the interval. After a step at 1000 ms the same direction
  // is ignored up to 1159 and steps again at 1160.
  if (dir == s_sm.held_dir && now - s_sm.last_step_ms < kRepeatMs) return;
  // Adding 12 keeps the dividend from going negative, so the slots wrap both ways: from 0, one
  // step back gives 11 % 12 = 11; from 11, one step on gives 24 % 12 = 0.
  s_sm.slot = (s_sm.slot + dir + 12) % 12;
  savestate_menu_sync_overlay();
  s_sm.held_dir = dir;
  s_sm.last_step_ms = now;
}

}  // namespace

extern "C" {

// The observer is called at the start of every pass of all four loops with the loop's number and
// the pass count from 0. Null switches it off.
void pause_loop_set_observer(PauseLoopObserver observer) { s_observer = observer; }

int savestate_menu_is_open(void) { return s_sm.open; }
int savestate_menu_selected_slot(void) { return s_sm.slot; }

// Hands the menu state to the overlay, which has its own copy. Code that changes open or slot has
// to call this afterwards, or the picture keeps showing the old state.
void savestate_menu_sync_overlay(void) {
  const char* text = nullptr;
  // The game mode's block outranks the netplay notice; the text stays null when neither applies.
  if (savestate_title_blocked()) text = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
  // This build's netplay never hosts: a session makes this peer a guest.
  else if (psx_netplay_active()) text = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
  psx_savestate_menu_set_unavailable(text);
  psx_savestate_menu_set_state(s_sm.open, s_sm.slot);
}

// A nonzero save writes the selected slot, zero loads it. It also works with the menu closed, on
// the slot selected last.
void savestate_menu_submit(int save) {
  if (savestate_title_blocked()) {
    host_osd_push("Save states are unavailable in this game mode", 1800);
    return;
  }
  // The quick slot alone is refused here during netplay; requests for other slots go on to
  // savestate_submit_slot().
  if (s_sm.slot == SAVESTATE_SLOT_QUICK && psx_netplay_active()) {
    host_osd_push("Use the Save states menu during netplay", 1800);
    return;
  }
  // A request that is turned down leaves the menu open, so the player can pick another slot.
  if (savestate_submit_slot(s_sm.slot, save) && s_sm.open) close_slot_menu(false);
}

// event must point to an SDL_KeyboardEvent. The result is 1 when the key belongs to one of the
// three hotkeys, even if an open menu kept it from doing anything, and 0 for other keys and for
// key repeats.
int menu_host_key_action(const void* event) {
  const SDL_KeyboardEvent& k = *static_cast<const SDL_KeyboardEvent*>(event);
  if (k.repeat) return 0;
  const int32_t key = k.keysym.sym;
  const int sc = k.keysym.scancode;
  const uint16_t mods = k.keysym.mod;
  if (host_keymap_match_event(HK_REWIND, key, sc, mods)) {
    psx_local_mouse_reset();
    psx_rewind_toggle();
    return 1;
  }
  if (host_keymap_match_event(HK_SAVE_STATE_MENU, key, sc, mods)) {
    psx_local_mouse_reset();
    // The slot menu does not open over the rewind strip, but the key still counts as used.
    if (psx_rewind_is_open()) return 1;
    if (s_sm.open) close_slot_menu(true);
    else open_slot_menu(key);
    return 1;
  }
  if (host_keymap_match_event(HK_OPEN_LAUNCHER, key, sc, mods)) {
    if (!s_sm.open && !psx_rewind_is_open()) psx_runtime_menu_open();
    return 1;
  }
  return 0;
}

// The paused picture for all four loops, not only for rewind. The rewind overlay gets its tick
// before the frame is shown.
void rewind_pause_present(void) {
  psx_rewind_present_tick(static_cast<uint32_t>(psx_host_ticks_ms()));
  host_present_paused();
}

// Merges keyboard, pad and stick into four held levels and passes them on as levels, not presses,
// together with the time.
void rewind_poll_nav(uint32_t now_ms) {
  bool left = false, right = false, accept = false, cancel = false;
  const uint8_t* keys = host_keyboard_state();
  if (keys && (focused() || !sdl_window)) {
    left = keys[SDL_SCANCODE_LEFT];
    right = keys[SDL_SCANCODE_RIGHT];
    accept = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE];
    cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE];
  }
  const uint16_t word = pad_word();
  left = left || held(word, kLeft);
  right = right || held(word, kRight);
  accept = accept || held(word, kCross);
  cancel = cancel || held(word, kSelect) || held(word, kR3) || held(word, kCircle);
  uint8_t axes[4];
  if (debug_pad(nullptr, axes)) {
    // Byte form of the kStick test. 65 scales to -16128 and 191 to 16128, both past 16000, while
    // 66 and 190 scale to 15872 either way and stay inside.
    left = left || axes[0] < 66;
    right = right || axes[0] > 190;
  } else if (g_players[0].gamepad) {
    const int x = p1_host_axis_value(nullptr, SDL_CONTROLLER_AXIS_LEFTX);
    left = left || x < -kStick;
    right = right || x > kStick;
  }
  psx_rewind_nav_held(left, right, accept, cancel, now_ms);
}

void rewind_poll_toggle_buttons(void) {
  const bool down = shortcut_down(kShortcutRewind, g_hotkey_pad_rewind);
  // The pad shortcut can only open the strip; while it is open the buttons go through
  // rewind_poll_nav(). The level is stored in both cases, so a press made while it was open does
  // not open it again later.
  if (down && !s_rewind_was && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    psx_rewind_toggle();
  }
  s_rewind_was = down;
}

void fast_forward_toggle_poll_buttons(void) {
  const bool toggle = shortcut_down(kShortcutToggle, g_hotkey_pad_fast_forward_toggle);
  const uint8_t* keys = host_keyboard_state();
  const bool hold = (keys && (focused() || !sdl_window) && host_keymap_down(HK_TURBO, keys, host_key_mods())) ||
                    shortcut_down(kShortcutFastForward, g_hotkey_pad_fast_forward);
  // In toggle mode the fast-forward key or button flips the lock on each press instead of working
  // as a hold.
  if (hold && g_fast_forward_toggle_mode) {
    // When the separate toggle shortcut is down as well, its own press below does the flip.
    // Flipping in both places would cancel out.
    if (!toggle && !s_primary_was_down) flip_turbo_latch();
    s_primary_was_down = true;
  } else {
    // The level is followed outside toggle mode too, so switching the mode on with the button
    // already held does not count as a press.
    s_primary_was_down = hold;
  }
  if (toggle && !s_toggle_was) flip_turbo_latch();
  s_toggle_was = toggle;
}

void runtime_menu_host_loop(void) {
  if (!psx_runtime_menu_is_open()) return;
  suspend_mouse();
  freeze_heartbeat_set_paused(1);
  if (sdl_audio_device) psx_sdl_audio_set_paused(sdl_audio_device, 1);
  // Buttons already down when the menu opened do not count as presses.
  static const int kButtons[6] = {SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_DPAD_UP,
                                  SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                  SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_A};
  bool was[6];
  for (int i = 0; i < 6; ++i) was[i] = p1_host_button_down(nullptr, kButtons[i]) != 0;
  // Starts from the current level, since the chord that opened the menu may still be held and must
  // not close it in the first pass.
  bool chord_was = chord_down();
  // A headless run presents only when it has an OpenGL window to draw in.
  const bool present = !g_headless || g_host_window_opengl;
  for (uint64_t pass = 0; psx_runtime_menu_is_open() && !stopping(); ++pass) {
    observe(kLoopFallback, pass);
    // Headless, the debug server is the menu's only input (it opened it):
    // without its requests the loop could never end.
    if (g_headless) debug_server_poll();
    // The observer or a debug request may have closed the menu or stopped the run, so both are
    // tested again before input is read and a frame is shown.
    if (!psx_runtime_menu_is_open() || stopping()) break;
    SDL_Event e;
    while (!g_headless && SDL_PollEvent(&e)) {
      // Closes the menu besides the stop that common_event() requests.
      if (e.type == SDL_QUIT) psx_runtime_menu_close();
      common_event(e);
      if (e.type != SDL_KEYDOWN) continue;
      const SDL_KeyboardEvent& k = e.key;
      if (!k.repeat && host_keymap_match_event(HK_OPEN_LAUNCHER, k.keysym.sym, k.keysym.scancode, k.keysym.mod)) {
        psx_runtime_menu_close();
        continue;
      }
      // Menu input codes run from 1 to 6: back, up, down, left, right, accept. kButtons lists the
      // pad buttons in the same order, so its index plus one is the same code: B at index 0 gives
      // 1, as Escape does.
      int code = -1;
      switch (k.keysym.sym) {
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE: code = 1; break;
        case SDLK_UP: code = 2; break;
        case SDLK_DOWN: code = 3; break;
        case SDLK_LEFT: code = 4; break;
        case SDLK_RIGHT: code = 5; break;
        case SDLK_RETURN:
        case SDLK_SPACE: code = 6; break;
        default: break;
      }
      // Key repeats are passed on, marked by the second argument; pad presses below are sent once
      // and never marked.
      if (code >= 0) psx_runtime_menu_input(code, k.repeat ? 1 : 0);
    }
    for (int i = 0; i < 6; ++i) {
      const bool down = p1_host_button_down(nullptr, kButtons[i]) != 0;
      if (down && !was[i]) psx_runtime_menu_input(i + 1, 0);
      was[i] = down;
    }
    const bool chord = chord_down();
    if (chord && !chord_was) psx_runtime_menu_close();
    chord_was = chord;
    if (present) rewind_pause_present();
    pass_sleep(g_headless);
  }
  // The frame's chord poll continues from this level; with a stale one, a chord still held here
  // would look like a new press.
  s_chord_was = chord_down();
  if (sdl_audio_device) psx_sdl_audio_set_paused(sdl_audio_device, 0);
  freeze_heartbeat_set_paused(0);
  frame_loop_reset();
  pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
}

void savestate_menu_host_pause_loop(void) {
  if (!s_sm.open) return;
  stop_force_feedback();
  suspend_mouse();
  freeze_heartbeat_set_paused(1);
  for (uint64_t pass = 0; s_sm.open && !stopping(); ++pass) {
    observe(kLoopSlotMenu, pass);
    if (!s_sm.open || stopping()) break;
    SDL_Event e;
    while (!g_headless && SDL_PollEvent(&e)) {
      psx_local_mouse_event(&e);
      common_event(e);
      // The opening key has been let go, so its next press counts and can close the menu.
      if (e.type == SDL_KEYUP && s_sm.open_key && e.key.keysym.sym == s_sm.open_key) s_sm.open_key = 0;
      if (e.type != SDL_KEYDOWN || e.key.repeat) continue;
      if (s_sm.open_key && e.key.keysym.sym == s_sm.open_key) continue;
      slot_key(e.key);
      // Events still in the queue are left for the next reader once the menu is closed.
      if (!s_sm.open) break;
    }
    // Runs after the events so that a direction noted by slot_key() takes effect in the same pass.
    savestate_menu_poll_nav(psx_host_ticks_ms());
    rewind_pause_present();
    pass_sleep(false);
  }
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
}

void rewind_host_pause_loop(void) {
  if (!psx_rewind_is_open()) return;
  stop_force_feedback();
  suspend_mouse();
  freeze_heartbeat_set_paused(1);
  for (uint64_t pass = 0; psx_rewind_is_open() && !stopping(); ++pass) {
    observe(kLoopRewind, pass);
    if (!psx_rewind_is_open() || stopping()) break;
    // Headless, the strip is driven by the debug server alone: no window events are read and no
    // frame is shown.
    if (g_headless) {
      debug_server_poll();
      rewind_poll_nav(static_cast<uint32_t>(psx_host_ticks_ms()));
      pass_sleep(true);
      continue;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      psx_local_mouse_event(&e);
      common_event(e);
      if (e.type == SDL_KEYDOWN && !e.key.repeat &&
          host_keymap_match_event(HK_REWIND, e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod))
        psx_rewind_toggle();
    }
    rewind_poll_nav(static_cast<uint32_t>(psx_host_ticks_ms()));
    rewind_pause_present();
    pass_sleep(false);
  }
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
}

void host_pause_loop(void) {
  if (psx_host_pause_depth() <= 0) return;
  suspend_mouse();
  freeze_heartbeat_set_paused(1);
  if (sdl_audio_device) psx_sdl_audio_set_paused(sdl_audio_device, 1);
  for (uint64_t pass = 0; psx_host_pause_depth() > 0 && !stopping(); ++pass) {
    observe(kLoopHostPause, pass);
    // The debug server answers while the game is paused (and can end the
    // pause it asked for).
    debug_server_poll();
    SDL_Event e;
    while (!g_headless && SDL_PollEvent(&e)) {
      // Each event goes to the first taker: the mouse, the echo guard, the input sink, then the
      // common handling. What an earlier one consumes does not reach common_event().
      if (psx_local_mouse_event(&e)) continue;
      if ((e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN) && steam_desktop_echo_guard()) continue;
      if (psx_host_input_sink_dispatch(&e)) continue;
      common_event(e);
    }
    host_pause_service();
    // host_pause_service() may have emptied the stack; leaving here avoids showing one more paused
    // frame.
    if (psx_host_pause_depth() <= 0 || stopping()) break;
    if (!g_headless) rewind_pause_present();
    pass_sleep(g_headless);
  }
  freeze_heartbeat_set_paused(0);
  if (sdl_audio_device) psx_sdl_audio_set_paused(sdl_audio_device, 0);
  frame_loop_reset();
  pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
}

// First polls every shortcut and stores its level, then enters the loops. The polls only open or
// toggle things; the blocking happens in the last lines, after all levels are up to date.
void menu_host_frame_after_events(void) {
  host_pause_service();
  const bool chord = chord_down();
  if (chord && !s_chord_was && (focused() || !sdl_window) && !s_sm.open && !psx_rewind_is_open())
    psx_runtime_menu_open();
  s_chord_was = chord;
  const bool slot_shortcut = shortcut_down(kShortcutSlotMenu, g_hotkey_pad_save_state_menu);
  if (slot_shortcut && !s_slot_shortcut_was && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    if (s_sm.open) {
      close_slot_menu(true);
    } else {
      open_slot_menu(0);
    }
  }
  s_slot_shortcut_was = slot_shortcut;
  rewind_poll_toggle_buttons();
  fast_forward_toggle_poll_buttons();
  psx_rewind_present_tick(static_cast<uint32_t>(psx_host_ticks_ms()));
  // After a stop request no loop is entered, and the frame returns at once.
  if (stopping()) return;
  // Each condition is tested only when its turn comes, so something opened during one loop is
  // picked up by a later one in the same frame.
  if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
  if (s_sm.open) savestate_menu_host_pause_loop();
  if (psx_rewind_is_open()) rewind_host_pause_loop();
  if (psx_host_pause_depth() > 0) host_pause_loop();
}

void menu_host_frame_headless(void) {
  if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
  // Headless, the shortcuts and the rewind loop depend on an active debug pad, as there is no
  // other input for them. The save-state slot menu has no loop on this path.
  if (debug_pad(nullptr, nullptr)) {
    rewind_poll_toggle_buttons();
    fast_forward_toggle_poll_buttons();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
  }
  if (psx_host_pause_depth() > 0) host_pause_loop();
}

}  // extern "C"
