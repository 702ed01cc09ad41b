// The binding files of a launcher run, the capture of bindings from raw
// events, the gamepad codes' labels and the input source list (see the
// header).
#include "launcher/ui/launcher_ui_controls.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds_other.h"
#include "launcher/launcher_binds_psx.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/ui/launcher_ui_controls_kb.h"

// The connected gamepads. The functions here read just the first g_pad_count entries, so the two
// must be updated together.
LauncherPadInfo g_pads[8];
int g_pad_count = 0;
// While set, a pad capture ignores its input until the pad is at rest. Without it a button still
// held from the previous row, or from starting the capture, would be bound at once.
bool g_capture_wait_release = false;

namespace {

bool s_mouse_bound = false;  // a bound mouse button is still held

// The working copy of the bindings. The button slot functions are called with players counted from
// 1 (seat + 1), while launcher_binds_set_source and the players array count from 0.
LauncherBindsModel s_binds;
std::string s_keybinds_path, s_config_path, s_binds_dir;

// About 61 percent of an SDL axis's range of 32767, so drift or a light touch of a stick does not
// bind anything.
constexpr int kStickThreshold = 20000;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
const char* tr(const char* s) { return launcher_i18n_text(s); }
bool psx(const LauncherModel* m) { return launcher_model_is_psx(m); }
// The clamp lets the result index the per-seat arrays whatever the model holds.
int seat_of(const LauncherModel* m) { return clamp(m->config_player, 0, 7); }

// Truncates to the buffer and terminates it, and turns a null text into an empty string. A null or
// zero-sized buffer is left alone.
void copy(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

bool gamepad_with_guid(const LauncherModel* m, int seat) {
  return m->settings.player_source[seat] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
}

// After a binding or an unbind: Map All goes on to its next row (waiting
// for a gamepad seat's pad to rest first), any other capture ends.
void capture_done(LauncherModel* m) {
  if (m->map_all_active) {
    launcher_model_map_all_advance(m);
    // Evaluated after the advance, because the advance may have ended Map All. Keyboard rows need
    // no wait: key_down ignores key repeats during Map All instead.
    g_capture_wait_release = m->map_all_active && m->capture_pad;
  } else {
    launcher_model_cancel_capture(m);
    g_capture_wait_release = false;
  }
}

void cancel_all(LauncherModel* m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
  g_capture_wait_release = false;
}

// SDL numbers the left and right Ctrl, Shift, Alt and GUI keys consecutively, so one range test
// covers all eight.
bool is_modifier(SDL_Scancode sc) { return sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI; }

// A pad binding of the configuration seat's row: into the binding files.
void bind_pad(LauncherModel* m, int kind, int code, int value) {
  const int seat = seat_of(m);
  // The push comes first so that the binding is written with the seat's current source and pad,
  // not with those of an earlier frame. The seat is passed on counted from 1.
  controls_binds_push(m);
  launcher_binds_set_pad_button_slot(&s_binds, seat + 1, m->capture_index, m->capture_slot, kind, code, value);
  capture_done(m);
}

void store_assist_key(LauncherModel* m, int32_t scancode) {
  launcher_model_set_captured_key(m, scancode);
  // The model is told in every case, but the binding copy only for an index inside its table, as
  // capture_index can lie outside it.
  if (m->capture_index >= 0 && m->capture_index < LAUNCHER_BINDS_ASSISTS)
    launcher_binds_set_assist_key(&s_binds, m->capture_index, scancode);
}

// Handles a key press during any capture and returns true on every path, so the interface never
// sees the key. Escape cancels and Backspace unbinds, which is why neither of them can be bound
// here; what other keys do depends on the active capture, with the camera first.
bool key_down(LauncherModel* m, const SDL_KeyboardEvent& k) {
  const SDL_Scancode sc = k.keysym.scancode;
  const int seat = seat_of(m);
  if (sc == SDL_SCANCODE_ESCAPE) {
    cancel_all(m);
    return true;
  }
  if (sc == SDL_SCANCODE_BACKSPACE) {
    // A held Backspace would otherwise clear one row after another while Map All moves on.
    if (k.repeat) return true;
    if (m->camera_capture_active) {
      launcher_binds_set_camera(&s_binds, m->camera_index, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (m->hotkey_capture_active && !m->capture_active) {
      launcher_binds_set_hotkey(&s_binds, m->hotkey_index, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active) {
      if (m->capture_assist) {
        if (m->capture_pad)
          launcher_model_set_captured_pad(m, 0);
        else
          store_assist_key(m, 0);
      } else if (m->capture_pad) {
        controls_binds_push(m);
        // Kind, code and value all zero write an empty slot.
        launcher_binds_set_pad_button_slot(&s_binds, seat + 1, m->capture_index, m->capture_slot, 0, 0, 0);
      } else {
        launcher_binds_set_button_slot(&s_binds, seat + 1, m->capture_index, m->capture_slot, 0);
      }
      // Unbinding counts as an answer: Map All goes on to the next row and a single capture ends.
      capture_done(m);
    }
    return true;
  }
  if (m->camera_capture_active) {
    launcher_binds_set_camera(&s_binds, m->camera_index, sc);
    launcher_model_cancel_camera_capture(m);
    return true;
  }
  if (m->hotkey_capture_active && !m->capture_active) {
    // Modifiers alone keep the capture listening, so that a combination
    // can be pressed.
    if (is_modifier(sc)) return true;
    // Hotkeys are stored as a key code with its modifiers, which follows the keyboard layout.
    // Camera keys and button slots store scancodes, which follow the key's position.
    launcher_binds_set_hotkey(&s_binds, m->hotkey_index, k.keysym.sym, k.keysym.mod);
    launcher_model_cancel_hk_capture(m);
    return true;
  }
  // A pad capture swallows ordinary keys without binding them and goes on listening.
  if (!m->capture_active || m->capture_pad) return true;
  // Map All moves to the next row right after a binding, so the repeats of a key still held down
  // would fill the following rows as well.
  if (m->map_all_active && k.repeat) return true;
  if (m->capture_assist)
    store_assist_key(m, sc);
  else
    launcher_binds_set_button_slot(&s_binds, seat + 1, m->capture_index, m->capture_slot, sc);
  capture_done(m);
  return true;
}

// The buttons the event's pad holds, with b added.
int chord_of(uint32_t instance, int b) {
  // Keeps bits 0 to 25 of the held buttons.
  unsigned mask = launcher_input_gamepad_button_mask(instance) & ((1u << 26) - 1);
  // The button of the event is added by hand, so the result does not depend on whether the polled
  // state already includes it.
  if (b >= 0 && b < 32) mask |= 1u << b;
  return static_cast<int>(mask);
}

int bit_count(unsigned v) {
  int n = 0;
  // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 1100 becomes 1000
  // and then 0, a count of 2.
  for (; v; v &= v - 1) ++n;
  return n;
}

// Turns pad input into one number for a shortcut. Chords are 1000 plus the button mask and axes
// are 100 + 2 * axis + direction; the model picks the code of a single button. settings_pad_label
// reads these ranges back, so both must change together.
bool assist_pad(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    const int b = e.cbutton.button;
    const int mask = chord_of(static_cast<uint32_t>(e.cbutton.which), b);
    // Chords are tested first. Holding back (button 4) and pressing start (button 6) gives the
    // mask 16 + 64 = 80, stored as 1080.
    if (bit_count(static_cast<unsigned>(mask)) >= 2) {
      launcher_model_set_captured_pad(m, 1000 + mask);
      capture_done(m);
    } else if (std::strcmp(settings_pad_button_label(b), "select") != 0) {
      // Select is the modifier of single-button shortcuts: alone it binds
      // nothing.
      launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_index, b));
      capture_done(m);
    }
  } else if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int v = e.caxis.value;
    if (v >= kStickThreshold || v <= -kStickThreshold) {
      // The right trigger is axis 5 and moves in the positive direction, so it is stored as 100 +
      // 10 + 1 = 111.
      launcher_model_set_captured_pad(m, 100 + 2 * e.caxis.axis + (v > 0 ? 1 : 0));
      capture_done(m);
    }
  }
  return true;
}

// In these events SDL's which field is the pad's instance id, not its device index, so it can be
// compared with what seat_pad finds.
uint32_t event_pad(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      return static_cast<uint32_t>(e.cbutton.which);
    case SDL_CONTROLLERAXISMOTION:
      return static_cast<uint32_t>(e.caxis.which);
    default:
      return 0;
  }
}

// The seat's pad: its stored instance id, else the connected pad of its
// GUID (SDL's ids start at 0, so a stored 0 says nothing).
bool seat_pad(const LauncherModel* m, int seat, uint32_t* pad) {
  if (m->pad_instance[seat] != 0) {
    *pad = static_cast<uint32_t>(m->pad_instance[seat]);
    return true;
  }
  if (!gamepad_with_guid(m, seat)) return false;
  // SDL gives pads of the same model the same GUID, so with two of them connected the first in the
  // list is taken.
  for (int i = 0; i < g_pad_count; ++i)
    if (std::strcmp(g_pads[i].guid, m->settings.pad_guid[seat]) == 0) {
      *pad = g_pads[i].instance_id;
      return true;
    }
  return false;
}

// Binds a button or axis of the configured seat's own pad and swallows every pad event, whether or
// not it binds. The tests are ordered: the right pad first, then the wait for release, then the
// rules for the row.
bool binding_pad(LauncherModel* m, const SDL_Event& e) {
  uint32_t pad = 0;
  if (!seat_pad(m, seat_of(m), &pad)) return true;  // no pad known: every pad event is swallowed
  if (event_pad(e) != pad) return true;            // another player's gamepad
  // The event that finds the pad at rest is used up as well; binding starts with the one after it.
  if (g_capture_wait_release) {
    if (launcher_input_gamepad_at_rest(pad)) g_capture_wait_release = false;
    return true;
  }
  const int row = m->capture_index;
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    const int b = e.cbutton.button;
    const bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    if (psx(m)) {
      // On PlayStation rows 0 to 3 are the D-pad and accept only their own direction: row 2 takes
      // button 11 + 2 = 13, D-pad left. The other rows refuse all four D-pad buttons.
      if (row >= 0 && row <= 3 ? b != row + SDL_CONTROLLER_BUTTON_DPAD_UP : dpad) return true;
    }
    bind_pad(m, LAUNCHER_PAD_BUTTON, b, 0);
  } else if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int v = e.caxis.value;
    if (v < kStickThreshold && v > -kStickThreshold) return true;
    const int axis = e.caxis.axis;
    const bool stick = axis <= SDL_CONTROLLER_AXIS_RIGHTY;
    // SDL's axes 0 to 3 are the sticks, which on PlayStation can be bound to rows 16 to 23 alone.
    // The triggers, axes 4 and 5, are not held back by this test.
    if (psx(m) && stick && (row < 16 || row > 23)) return true;
    bind_pad(m, LAUNCHER_PAD_AXIS, axis, v > 0 ? 1 : -1);
  }
  return true;
}

}  // namespace

// The pointer stays the same for the whole run; controls_binds_open and controls_binds_close
// replace what it points to.
LauncherBindsModel* controls_binds(void) { return &s_binds; }

// Copies the launcher's seats into the binding copy. With controls_binds_pull it forms the frame
// around the operations that may change a seat: push, let the binding code work, pull. Without the
// push, the pull would overwrite newer choices with old ones.
void controls_binds_push(const LauncherModel* m) {
  if (!m) return;
  s_binds.visible_players = launcher_model_visible_player_count(m);
  s_binds.max_players = clamp(m->max_players, 1, 8);
  for (int i = 0; i < LAUNCHER_BINDS_PLAYERS; ++i) {
    launcher_binds_set_source(&s_binds, i, m->settings.player_source[i], static_cast<uint32_t>(m->pad_instance[i]),
                              m->pad_name[i], m->settings.pad_guid[i]);
    s_binds.players[i].deadzone = m->settings.player_deadzone[i];
  }
}

// The way back from controls_binds_push. It also brings pad_slot, which the push does not send,
// and clamps the dead zone to 0 to 100.
void controls_binds_pull(LauncherModel* m) {
  if (!m) return;
  for (int i = 0; i < LAUNCHER_BINDS_PLAYERS; ++i) {
    const LauncherBindsPlayer& p = s_binds.players[i];
    m->settings.player_source[i] = p.source;
    copy(m->settings.pad_guid[i], sizeof m->settings.pad_guid[i], p.pad_guid);
    copy(m->pad_name[i], sizeof m->pad_name[i], p.pad_name);
    m->pad_instance[i] = static_cast<int32_t>(p.pad_instance);
    m->settings.pad_slot[i] = p.pad_slot;
    m->settings.player_deadzone[i] = clamp(p.deadzone, 0, 100);
  }
}

// Starts a fresh set of bindings for a game. The old state is dropped before the null test, so a
// null model leaves everything empty. The profile data and the seats are filled in before the
// files are loaded.
void controls_binds_open(LauncherModel* m, const char* dir) {
  s_binds = LauncherBindsModel{};
  kb_profiles_forget();
  g_pad_count = 0;
  g_capture_wait_release = false;
  if (!m) return;
  // With "cfg" the files are cfg/keybinds.ini and cfg/config.ini. A null or empty folder gives
  // bare names, which resolve against the working directory.
  const std::string folder = dir && *dir ? std::string(dir) + "/" : std::string();
  s_keybinds_path = folder + "keybinds.ini";
  s_config_path = folder + "config.ini";
  s_binds.runner = m->profile ? m->profile->runner : nullptr;
  // Clamped to the size of the table, because the loop at the end indexes the assist keys by this
  // count.
  s_binds.assist_count = clamp(m->assist_count, 0, LAUNCHER_BINDS_ASSISTS);
  // The PlayStation keys live in keybinds.ini, not in the game's record.
  s_binds.binds_editable = psx(m) ? 0 : m->binds_editable;
  s_binds.pad_buttons = m->profile ? m->profile->pad_buttons : nullptr;
  s_binds.pad_button_count = m->profile ? m->profile->pad_button_count : 0;
  s_binds.zapper_mouse_override = s_binds.zapper_crosshair_override = -1;
  controls_binds_push(m);
  // Only the PlayStation stores serve this program; the other consoles'
  // stores stay closed (the generic one would write a file of its own).
  if (!psx(m)) return;
  launcher_binds_load(&s_binds, s_config_path.c_str(), s_keybinds_path.c_str());
  // The loaded assist keys replace those in the settings. Nothing else is copied back to the model
  // here.
  for (int i = 0; i < s_binds.assist_count; ++i) m->settings.assist_keys[i] = s_binds.assist_keys[i];
}

// Forgets the bindings and the pad list and clears the two global path pointers. The folder from
// launcher_ui_set_binds_dir is kept and applies to later calls.
void controls_binds_close(void) {
  g_launcher_config_path = g_launcher_keybinds_path = nullptr;
  s_mouse_bound = false;
  s_binds = LauncherBindsModel{};
  g_pad_count = 0;
  g_capture_wait_release = false;
}

void launcher_ui_set_binds_dir(const char* dir) { s_binds_dir = dir ? dir : ""; }

// Prefers the folder that was set and falls back to the program's own, which is asked for once and
// then cached. If SDL cannot tell it, the result is an empty string and the next call tries again.
const char* launcher_ui_binds_dir(void) {
  static std::string base;
  if (!s_binds_dir.empty()) return s_binds_dir.c_str();
  if (base.empty())
    if (char* b = SDL_GetBasePath()) {
      base = b;
      // SDL allocates the path, so it must be released with SDL_free once it has been copied.
      SDL_free(b);
    }
  return base.c_str();
}

// Lets the binding code settle the pads just before a launch, between a push and a pull, so that
// its changes to the seats reach the model.
void controls_prepare_launch(LauncherModel* m) {
  if (!m || !psx(m)) return;
  controls_binds_push(m);
  launcher_binds_prepare_psx_launch(&s_binds, g_pads, g_pad_count);
  controls_binds_pull(m);
}

// Returns 0 when no pad is found for the seat.
uint32_t controls_seat_pad(const LauncherModel* m, int seat) {
  uint32_t pad = 0;
  return m && seat_pad(m, clamp(seat, 0, 7), &pad) ? pad : 0;
}

// Per-frame upkeep for PlayStation games: matches the seats with the connected pads, then finishes
// a D-pad capture by polling.
void controls_frame(LauncherModel* m) {
  if (!m || !psx(m)) return;
  controls_binds_push(m);
  launcher_binds_sync_psx_pad_sources(&s_binds, g_pads, g_pad_count);
  controls_binds_pull(m);
  // D-pads that SDL reports through the controller state only: a D-pad row
  // of a pad capture completes from the held buttons.
  if (m->capture_active && m->capture_pad && !m->capture_assist && m->capture_index >= 0 && m->capture_index <= 3) {
    uint32_t pad = 0;
    if (!seat_pad(m, seat_of(m), &pad)) return;
    // The same wait as in binding_pad, repeated here because a pad whose D-pad sends no events
    // would never clear it there.
    if (g_capture_wait_release) {
      if (launcher_input_gamepad_at_rest(pad)) g_capture_wait_release = false;
    } else if (launcher_input_gamepad_button_mask(pad) & (1u << (m->capture_index + SDL_CONTROLLER_BUTTON_DPAD_UP))) {
      bind_pad(m, LAUNCHER_PAD_BUTTON, m->capture_index + SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
    }
  }
}

void controls_begin_pad_capture(LauncherModel* m, int row) {
  if (!m) return;
  // Cleared so that capture_done ends the capture after this one row instead of moving on.
  m->map_all_active = 0;
  launcher_model_begin_pad_capture(m, row);
  // Set after the capture has begun. A D-pad direction held at that moment would otherwise be
  // picked up by the polling in controls_frame.
  g_capture_wait_release = !launcher_input_gamepad_at_rest(controls_seat_pad(m, seat_of(m)));
}

void controls_begin_map_all(LauncherModel* m) {
  if (!m) return;
  launcher_model_begin_map_all(m);
  g_capture_wait_release =
      m->capture_pad && !launcher_input_gamepad_at_rest(controls_seat_pad(m, seat_of(m)));
}

// Gives an active capture the first look at an event. True means the event is used up and should
// not reach the interface; false, with no capture or for a window event, lets it through.
bool try_capture(LauncherModel* m, const SDL_Event& e) {
  if (!m || (!m->capture_active && !m->hotkey_capture_active && !m->camera_capture_active)) return false;
  switch (e.type) {
    case SDL_KEYDOWN:
      return key_down(m, e.key);
    case SDL_MOUSEBUTTONDOWN:
      // The mouse can be bound in keyboard rows of a PlayStation seat that allows it, not to
      // shortcuts. Other clicks during a capture are swallowed without effect.
      if (m->capture_active && !m->capture_pad && !m->capture_assist && m->capture_mouse_ok && psx(m) &&
          e.button.button >= 1 && e.button.button <= 5) {
        // Mouse buttons share the number space of scancodes: SDL scancodes stay below 512, so the
        // left button becomes 513 and the right one 515.
        launcher_binds_set_button_slot(&s_binds, seat_of(m) + 1, m->capture_index, m->capture_slot,
                                       512 + e.button.button);
        s_mouse_bound = true;
        capture_done(m);
      }
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
      if (!m->capture_active || !m->capture_pad) return true;
      if (m->capture_assist) return assist_pad(m, e);
      return binding_pad(m, e);
    case SDL_WINDOWEVENT:
      // Resizing, focus changes and the like have to keep working during a capture.
      return false;
    default:
      return true;
  }
}

// Hides a mouse button that has just been bound from the interface, so that the same press does
// not also click whatever lies under the pointer. The filter ends at the first call with all
// buttons up.
void controls_mouse_filter(bool* down, int count, uint32_t buttons) {
  if (!s_mouse_bound) return;
  if (buttons == 0) {
    s_mouse_bound = false;
    return;
  }
  for (int i = 0; down && i < count; ++i) down[i] = false;
}

// Takes SDL's name for the button and replaces five of them with the PlayStation names. The result
// is static text or belongs to SDL, so callers must not free it.
const char* settings_pad_button_label(int button) {
  const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  if (!n || !*n) return "button";
  static const struct {
    const char* sdl;
    const char* shown;
  } kRenamed[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"},
                  {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  for (const auto& r : kRenamed)
    if (std::strcmp(n, r.sdl) == 0) return r.shown;
  return n;
}

// Decodes a shortcut by range: 0 or less is unbound, 1 to 99 a button plus one, 100 to 999 an axis
// and its direction, 1000 and up a chord. Code 7, for example, is button 6, "start".
void settings_pad_label(int32_t code, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  if (code <= 0) return copy(out, static_cast<size_t>(out_size), "(unbound)");
  if (code < 100) return copy(out, static_cast<size_t>(out_size), settings_pad_button_label(code - 1));
  if (code < 1000) {
    // Code 103 gives 103 / 2 - 50 = 1, the axis "lefty", and being odd it gets a plus; 102 is the
    // same axis with a minus.
    const int axis = code / 2 - 50;
    const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
    std::snprintf(out, static_cast<size_t>(out_size), "%s%c", n && *n ? n : "axis", code % 2 ? '+' : '-');
    return;
  }
  char text[96] = "";
  const unsigned mask = static_cast<unsigned>(code - 1000);
  size_t used = 0;
  for (int b = 0; b < 32; ++b) {
    // Code 1080 leaves the mask 80, bits 4 and 6, and becomes "select + start".
    if (!(mask & (1u << b))) continue;
    const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "",
                                settings_pad_button_label(b));
    // snprintf has already written what fits and terminated it. Setting used to a nonzero value
    // keeps this shortened text instead of "(unbound)", and the loop stops before writing past the
    // buffer.
    if (n < 0 || used + static_cast<size_t>(n) >= sizeof text) {
      used = sizeof text - 1;
      break;
    }
    used += static_cast<size_t>(n);
  }
  copy(out, static_cast<size_t>(out_size), used ? text : "(unbound)");
}

// ---- Input sources -----------------------------------------------------------

bool pointer_taken_elsewhere(const LauncherModel* m, int seat) {
  // Counts the visible seats alone, so a choice left over in a hidden seat does not block this
  // one.
  const int n = launcher_model_visible_player_count(m);
  for (int i = 0; i < n && i < 8; ++i)
    if (i != seat && launcher_model_source_is_pointer(m->settings.player_source[i])) return true;
  return false;
}

bool gamepad_taken_elsewhere(const LauncherModel* m, int seat, const char* guid) {
  const int n = launcher_model_visible_player_count(m);
  for (int i = 0; i < n && i < 8; ++i)
    if (i != seat && m->settings.player_source[i] == LAUNCHER_SOURCE_GAMEPAD &&
        std::strcmp(m->settings.pad_guid[i], guid) == 0)
      return true;
  return false;
}

namespace {

const LauncherPadInfo* connected_with(const LauncherPadInfo* pads, int count, const char* guid) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
  return nullptr;
}

// Adds a pad unless its GUID is missing or already listed, or the list is full. The first entry
// for a GUID wins, so the order of the calls in source_offers decides which name and id are shown.
bool add_offer(SourceOffer* out, int* n, int capacity, const char* guid, const char* label, int32_t id,
               bool connected) {
  if (!guid || !*guid || *n >= capacity) return false;
  for (int i = 0; i < *n; ++i)
    if (std::strcmp(out[i].guid, guid) == 0) return false;
  SourceOffer& o = out[(*n)++];
  copy(o.guid, sizeof o.guid, guid);
  copy(o.label, sizeof o.label, label && *label && std::strcmp(label, "Gamepad") != 0 ? label : "Controller");
  o.pad_id = id;
  o.connected = connected;
  return true;
}

}  // namespace

// Builds the list of pads a seat can choose, in order of precedence: known pads, the seat's own
// pad, then everything connected. Returns the number written, at most capacity.
int source_offers(const LauncherModel* m, int seat, const LauncherPadInfo* pads, int pad_count, SourceOffer* out,
                  int capacity) {
  if (!m || !out || capacity <= 0) return 0;
  if (capacity > CONTROLS_MAX_OFFERS) capacity = CONTROLS_MAX_OFFERS;
  // With a count of 0 the loops below never touch the null pointer.
  if (!pads) pad_count = 0;
  seat = clamp(seat, 0, 7);
  int n = 0;
  const int known = launcher_binds_psx_known_count();
  for (int j = 0; j < known && n < capacity; ++j) {
    char guid[40] = "", name[64] = "";
    if (!launcher_binds_psx_known_at(j, guid, sizeof guid, name, sizeof name)) continue;
    const LauncherPadInfo* c = connected_with(pads, pad_count, guid);
    // The name reported by a connected pad replaces the stored one, unless the stored name is
    // custom or the reported one is empty or the generic "Gamepad".
    if (c && !launcher_binds_psx_name_is_custom(guid) && c->name[0] && std::strcmp(c->name, "Gamepad") != 0)
      copy(name, sizeof name, c->name);
    add_offer(out, &n, capacity, guid, name, c ? static_cast<int32_t>(c->instance_id) : 0, c != nullptr);
  }
  // Keeps the seat's current pad in the list even when it is unplugged and not among the known
  // ones; it then carries the last instance id.
  if (m->settings.player_source[seat] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0]) {
    const char* guid = m->settings.pad_guid[seat];
    const LauncherPadInfo* c = connected_with(pads, pad_count, guid);
    add_offer(out, &n, capacity, guid, m->pad_name[seat], c ? static_cast<int32_t>(c->instance_id) : m->pad_instance[seat],
              c != nullptr);
  }
  // Pads listed above are dropped here by GUID, so this adds just those that are new.
  for (int i = 0; i < pad_count; ++i)
    add_offer(out, &n, capacity, pads[i].guid, pads[i].name, static_cast<int32_t>(pads[i].instance_id), true);
  return n;
}

// Applies a choice of source. On PlayStation the seats are then pushed; a gamepad also gets its
// profile applied, whose changes are pulled back before the refresh.
void controls_choose_source(LauncherModel* m, int seat, int kind, int pad_id, const char* label, const char* guid) {
  if (!m) return;
  if (seat == 0 && launcher_model_mouse_pair_available(m))
    launcher_model_set_primary_source(m, kind, pad_id, label, guid);
  else
    launcher_model_set_source(m, seat, kind, pad_id, label, guid);
  if (!psx(m)) return;
  controls_binds_push(m);
  if (kind == LAUNCHER_SOURCE_GAMEPAD) {
    launcher_binds_apply_psx_pad_profile(&s_binds, seat);
    controls_binds_pull(m);
  }
  launcher_binds_refresh(&s_binds);
}

void draw_source_selectables(LauncherModel* m, int seat) {
  if (!m) return;
  seat = clamp(seat, 0, 7);
  const int kind = m->settings.player_source[seat];
  if (ImGui::Selectable(tr("None"), kind == LAUNCHER_SOURCE_NONE))
    controls_choose_source(m, seat, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
  if (seat == 0 && m->mouse_offered) {
    // For the first seat "Keyboard + Mouse" and "Keyboard" are the same source kind and differ in
    // mouse_source alone, so both parts decide which line is marked.
    const bool with_mouse = kind == LAUNCHER_SOURCE_KEYBOARD && m->settings.mouse_source;
    if (ImGui::Selectable(tr("Keyboard + Mouse"), with_mouse)) launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(tr("Keyboard"), kind == LAUNCHER_SOURCE_KEYBOARD && !with_mouse))
      launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(tr("Keyboard"), kind == LAUNCHER_SOURCE_KEYBOARD)) {
    controls_choose_source(m, seat, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  }
  const bool mouse = launcher_model_mouse_source_available(m);
  const bool guncon = launcher_model_guncon_source_available(m);
  if (mouse || guncon) {
    // A pointer device can belong to one visible seat at a time; if another has it, the entries
    // stay visible but cannot be chosen.
    const bool taken = pointer_taken_elsewhere(m, seat);
    const ImGuiSelectableFlags flags = taken ? ImGuiSelectableFlags_Disabled : 0;
    if (mouse && ImGui::Selectable(tr("PS1 Mouse"), kind == LAUNCHER_SOURCE_MOUSE, flags) && !taken)
      controls_choose_source(m, seat, LAUNCHER_SOURCE_MOUSE, 0, nullptr, nullptr);
    if (guncon && ImGui::Selectable(tr("GunCon"), kind == LAUNCHER_SOURCE_GUNCON, flags) && !taken)
      controls_choose_source(m, seat, LAUNCHER_SOURCE_GUNCON, 0, nullptr, nullptr);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an "
                                 "off-screen shot."));
  }
  SourceOffer offers[CONTROLS_MAX_OFFERS];
  const int n = source_offers(m, seat, g_pads, g_pad_count, offers, CONTROLS_MAX_OFFERS);
  if (n == 0) ImGui::Selectable(tr("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
  for (int i = 0; i < n; ++i) {
    const SourceOffer& o = offers[i];
    char text[160];
    if (o.connected)
      std::snprintf(text, sizeof text, "%s##src%d", o.label, i);
    else
      std::snprintf(text, sizeof text, "%s %s##src%d", o.label, tr("(disconnected)"), i);
    const bool selected = kind == LAUNCHER_SOURCE_GAMEPAD && std::strcmp(m->settings.pad_guid[seat], o.guid) == 0;
    const bool taken = gamepad_taken_elsewhere(m, seat, o.guid);
    if (ImGui::Selectable(text, selected, taken ? ImGuiSelectableFlags_Disabled : 0) && !taken)
      controls_choose_source(m, seat, LAUNCHER_SOURCE_GAMEPAD, o.pad_id, o.label, o.guid);
  }
}

namespace {

// What fitted_child_end needs to know about its matching begin: where to store the height, and
// whether the child has padding.
struct FittedChild {
  unsigned key;
  bool padded;
};
FittedChild s_fitted[8];
// Counts every open child, even beyond the eight that can be stored, so that begin and end stay
// paired at any depth.
int s_fitted_depth = 0;

}  // namespace

// Opens a child window as high as its content was on the previous frame; on the first frame it is
// 1 pixel high. The key is made before BeginChild, so it belongs to the parent window, where
// fitted_child_end stores the new height.
void fitted_child_begin(const char* id, float width, const ImVec4& background, bool border) {
  const ImGuiID key = ImGui::GetID(id);
  const float h = ImGui::GetStateStorage()->GetFloat(key, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
  ImGui::BeginChild(id, ImVec2(width, h), border,
                    ImGuiWindowFlags_NoScrollbar | (border ? ImGuiWindowFlags_AlwaysUseWindowPadding : 0));
  ImGui::PopStyleColor();
  if (s_fitted_depth < 8) s_fitted[s_fitted_depth] = {key, border};
  // Raised even when the table is full. The matching end then gets key 0 and stores no height.
  ++s_fitted_depth;
}

// Measures the content, closes the child and keeps the height for the next frame. Each call must
// match one fitted_child_begin; an extra call returns without doing anything.
void fitted_child_end(void) {
  if (s_fitted_depth <= 0) return;
  --s_fitted_depth;
  const FittedChild f = s_fitted_depth < 8 ? s_fitted[s_fitted_depth] : FittedChild{0, false};
  const ImGuiStyle& st = ImGui::GetStyle();
  // The cursor stands one item spacing below the last item, so that is taken off and the bottom
  // padding added: a cursor at 108 with spacing 4 and padding 8 gives 112. It must be read before
  // EndChild, while the child is still the current window.
  const float h = ImGui::GetCursorPosY() - st.ItemSpacing.y + (f.padded ? st.WindowPadding.y : 0.0f);
  ImGui::EndChild();
  // Stored after EndChild, so it goes to the parent's storage, where the begin reads it. The
  // minimum of 1 matters because ImGui takes a height of 0 to mean all the remaining space.
  if (f.key) ImGui::GetStateStorage()->SetFloat(f.key, h > 1.0f ? h : 1.0f);
}
