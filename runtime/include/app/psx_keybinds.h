// Keyboard binds: keys and mouse buttons that press the emulated pads'
// controls and the GunCon's, kept in keybinds.ini beside the executable
// (the launcher's controls page writes the same format).
//
// A bind is a control code: 0 unbound, 1..511 an SDL scancode, 513..517
// mouse buttons 1..5 (left, middle, right, X1, X2). Players are 1..5; the
// 24 rows are the pad's controls in the order of psx_keybinds_button_name.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_KEYBINDS_PLAYERS 5
#define PSX_KEYBINDS_ROWS 24
#define PSX_KEYBINDS_GUNCON 5
#define PSX_KEYBIND_MOUSE_BASE 512
#define PSX_KEYBIND_CODE_MAX 517

// Derives the file from a file or folder path (argv[0] at start-up) and
// loads it over the defaults (what it does not name keeps its default), or
// takes and writes the defaults when it does not exist; either way the
// binds read are the file's alone, whatever was read earlier in the run.
// A file that exists but cannot be read leaves the current binds.
void psx_keybinds_init(const char* path);
// Writes the tables (atomically); 1 written.
int psx_keybinds_save(void);
// The file path derived by the last init ("" before the first).
const char* psx_keybinds_path(void);
const int (*psx_keybinds_get(void))[PSX_KEYBINDS_ROWS];

// keys: SDL's keyboard state (512 entries). Active-low button word of rows
// 0..15; 0xFFFF for a player outside 1..5 or no state.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
// Stick bytes for held directions only (a later direction wins).
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t out[4]);
int psx_keybinds_dpad_active(const uint8_t* keys, int player);
int psx_keybinds_guncon_held(const uint8_t* keys, int index);
// Copies a 512-entry key state with player 1's suppressed scancodes
// released; a null source clears the destination.
void psx_keybinds_host_keys(const uint8_t* src, uint8_t* dst);

void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);

int psx_keybinds_set_session_player(int player, const int binds[PSX_KEYBINDS_ROWS]);
void psx_keybinds_clear_session_players(void);

int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);
int psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int code);
int psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int code);
void psx_keybinds_reset_player(int player);
int psx_keybinds_guncon_get(int index, int alternate);
const char* psx_keybinds_guncon_name(int index);

// A key name (SDL's scancode names, letter case ignored, and the aliases of
// the file format) to a control code; 0 for none or unknown.
int psx_keybinds_code_from_name(const char* name);
// The name written for a code ("None", "Mouse1".."Mouse5", SDL's name).
const char* psx_keybinds_code_name(int code);
// Whether a mouse button (1..5) is down, as the binds read it.
typedef int (*PsxKeybindsMouseFn)(int button);
// Replaces the mouse reader (null: SDL's mouse state).
void psx_keybinds_set_mouse_reader(PsxKeybindsMouseFn fn);

#ifdef __cplusplus
}
#endif
