// Host hotkeys: sixteen actions reached from the keyboard, each with up to
// four chords (SDL keycode, scancode and the Shift/Ctrl/Alt classes), read
// from the [KeyMap] section of config.ini (the launcher writes it).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum HostKeymapAction {
  HK_FULLSCREEN = 0,
  HK_TURBO = 1,
  HK_VOLUME_UP = 2,
  HK_VOLUME_DOWN = 3,
  HK_DISPLAY_PERF = 4,
  HK_REWIND = 5,
  HK_SAVE_STATE_MENU = 6,
  HK_SCANLINES = 7,
  HK_TURBO_TOGGLE = 8,
  HK_CAPTURE_MARK = 9,
  HK_OPEN_LAUNCHER = 10,
  HK_QUICK_SAVE = 11,
  HK_QUICK_LOAD = 12,
  HK_ANALOG_MODE = 13,
  HK_MOUSE_CAPTURE = 14,
  HK_SWAP_CONTROLLER_PORTS = 15,
  HK_ACTION_COUNT = 16,
};

// Clears the table, reads the file when path is non-empty and it opens,
// then gives every action without chords that is not explicitly unbound
// its default.
void host_keymap_load(const char* path);
// Loads "config.ini" from the executable's folder when it is a regular
// file, else the defaults (never a config.ini of the working folder).
void load_host_keymap(const char* argv0);
int host_keymap_match_event(int action, int32_t keycode, int scancode, uint16_t mods);
int host_keymap_match(int action, int32_t keycode, uint16_t mods);
// A chord's scancode is held in the 512-entry key state with the modifiers.
int host_keymap_down(int action, const uint8_t* keys, uint16_t mods);
const char* host_keymap_label(int action, char* buf, int size);
const char* host_keymap_action_name(int action);

// Pad shortcuts of player 1's gamepad. Codes (shared with settings.toml):
// 0 or below none; 1..99 Back held plus button code - 1; 100..999 Back held
// plus an axis direction (axis (code >> 1) - 50, past +16000 for odd codes,
// past -16000 for even ones); 1000 none; above 1000 a chord of the buttons
// whose bits are set in code - 1000. Slots: 0 rewind, 1 save-state menu,
// 2 fast forward (hold), 3 fast-forward toggle.
int hotkey_shortcut_down(int slot, int code);
// 1000 + (1 << g_title_direct_button): the title's one-button shortcut.
int title_pad_default(void);

#ifdef __cplusplus
}
#endif
