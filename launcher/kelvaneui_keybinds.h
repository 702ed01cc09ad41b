// The runner-neutral keyboard map: 16 pad buttons for up to eight players
// in a keybinds.ini of their own, for the consoles that have no bind store
// of their own (and for no console at all). Keys are SDL scancodes, 0
// unbound. Players are 1 to 8; any other number means player 1.
//
// Players 1 and 2 are always written; players 3 to 8 only when the file
// named them or they hold a bound key. Writes go through a temporary file,
// fsync and rename; a file that exists but cannot be read is never
// replaced. Launcher UI thread only.
#pragma once

#include <stdint.h>

enum { KELVANEUI_KEYBINDS_BUTTONS = 16, KELVANEUI_KEYBINDS_PLAYERS = 8 };

// The file is "keybinds.ini" in the folder of path_hint (up to its last
// "/" or "\\"), else in the working folder. Reads it, or writes the
// defaults when it is missing.
void kelvaneui_keybinds_init(const char* path_hint);
// 8 players x 16 keys, player 1 first.
const int32_t* kelvaneui_keybinds_get(void);
int kelvaneui_keybinds_button_count(void);
// "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left",
// "right", "l2", "r2", "l3", "r3"; "?" past them.
const char* kelvaneui_keybinds_button_name(int index);
int32_t kelvaneui_keybinds_get_button(int player, int index);
// In memory; kelvaneui_keybinds_save writes.
void kelvaneui_keybinds_set_button(int player, int index, int32_t key);
int32_t kelvaneui_keybinds_default_button(int player, int index);
void kelvaneui_keybinds_reset_player(int player);
void kelvaneui_keybinds_save(void);
// The player's held buttons (keys: one byte per scancode, non-zero held,
// 512 entries) in the SNES report order shifted down by four: bit 0 r,
// 1 l, 2 x, 3 a, 4 right, 5 left, 6 down, 7 up, 8 start, 9 select, 10 y,
// 11 b.
uint32_t kelvaneui_keybinds_read_player(const uint8_t* keys, int player);
// A key name as these files write it: SDL's scancode names, then the
// short forms "enter", "return", "tab", "space", "lshift", "rshift",
// "lctrl", "rctrl", "backslash", "escape", "esc", "backspace" (any case);
// anything else, and the empty name, 0.
int32_t kelvaneui_key_from_name(const char* name);
// SDL's name of a scancode, or "None" for 0 or a key SDL has no name for.
const char* kelvaneui_key_name(int32_t key);
