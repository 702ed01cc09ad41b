// The binds interface: the one set of operations through which the
// launcher loads, shows and edits the controls of up to eight players,
// dispatched to the store of the console it serves (the runner id), with
// ready-made display texts (labels) of every control for the Controls
// pages, and the host hotkeys and assist keys of config.ini [KeyMap],
// which the runtime reads at start (runtime/app/host_keymap.cpp).
//
// This program's runner is "psx": keyboard keys in keybinds.ini
// (psx_binds.h), gamepad sources in input.ini beside it
// (kvu_pad_binds_consoles.h). "ps2" shares those stores. Runners without
// a store of their own ("snes", "gba", "3do", any other, no profile) keep
// their keys in the generic keyboard map (kelvaneui_keybinds.h); "gb" and
// "gbc" in runtime_prefs.ini (kvu_gb_binds.h), player 1 only. The stores
// of "nes" (kvu_nes_binds.h), "genesis" (kvu_genesis_binds.h) and "n64"
// (kvu_n64_binds.h, with its gamepad records in input.ini beside it)
// serve those runners.
//
// Key codes: 0 unbound, 513 to 517 mouse buttons 1 to 5, anything else an
// SDL scancode. Players are numbered 1 to 8; out-of-range arguments do
// nothing. Every setter writes its store at once. Launcher UI thread only.
#pragma once

#include <stdint.h>

#include "launcher/launcher_pad_button.h"

enum {
  LAUNCHER_BINDS_PLAYERS = 8,
  LAUNCHER_BINDS_CONTROLS = 24,
  LAUNCHER_BINDS_LABEL = 32,  // label buffers: 31 bytes and the end
  LAUNCHER_BINDS_HOTKEYS = 20,
  LAUNCHER_BINDS_ASSISTS = 4,
};

// Input source kinds of a player.
enum {
  LAUNCHER_SOURCE_NONE = 0,
  LAUNCHER_SOURCE_KEYBOARD = 1,
  LAUNCHER_SOURCE_GAMEPAD = 2,
  LAUNCHER_SOURCE_MOUSE = 3,
  LAUNCHER_SOURCE_GUNCON = 4,
};

// Gamepad source kinds of the pad setters: none (unbinds), an SDL gamepad
// button (code), an SDL gamepad axis (code; the sign of value is the
// direction).
enum { LAUNCHER_PAD_NONE = 0, LAUNCHER_PAD_BUTTON = 1, LAUNCHER_PAD_AXIS = 2 };

struct LauncherBindsPlayer {
  int32_t source;         // LAUNCHER_SOURCE_*
  char pad_guid[40];      // SDL's GUID text of the player's gamepad; empty: none
  char pad_name[64];      // its display name
  int32_t deadzone;       // percent
  uint32_t pad_instance;  // SDL instance id of the connected device; 0: not connected
  int32_t pad_slot;       // pad_instance + 1 when tied to a device, 0 none (SDL ids start at 0)
};


// What the binds operations read and fill. The launcher model holds one.
struct LauncherBindsModel {
  const char* runner;       // the system profile's runner id; null: no profile
  int32_t visible_players;  // players the Controls page shows (1 to 8)
  int32_t max_players;      // players the console takes (1 to 8)
  LauncherBindsPlayer players[LAUNCHER_BINDS_PLAYERS];
  char key_labels[LAUNCHER_BINDS_PLAYERS][LAUNCHER_BINDS_CONTROLS][LAUNCHER_BINDS_LABEL];      // key slot 0
  char alt_key_labels[LAUNCHER_BINDS_PLAYERS][LAUNCHER_BINDS_CONTROLS][LAUNCHER_BINDS_LABEL];  // key slot 1
  char pad_labels[LAUNCHER_BINDS_PLAYERS][LAUNCHER_BINDS_CONTROLS][LAUNCHER_BINDS_LABEL];
  char pad2_labels[LAUNCHER_BINDS_PLAYERS][LAUNCHER_BINDS_CONTROLS][LAUNCHER_BINDS_LABEL];  // GBA: second sources
  char hotkey_labels[LAUNCHER_BINDS_HOTKEYS][LAUNCHER_BINDS_LABEL];
  int32_t assist_keys[LAUNCHER_BINDS_ASSISTS];  // scancodes; 0 unbound
  int32_t assist_defaults[LAUNCHER_BINDS_ASSISTS];
  int32_t assist_count;  // assist keys the game uses (this program: 4)
  // Set when the game holds the bindings itself (this program): the
  // keyboard-profile operations are then not offered.
  int32_t binds_editable;
  // The console's pad buttons in display order (the system profile's);
  // their labels name the controls in keyboard profiles.
  const LauncherPadButton* pad_buttons;
  int32_t pad_button_count;
  // NES: the light-gun switches (from the file, or from the overrides
  // when the game holds the binds; an override below 0 leaves them) and
  // the twelve camera keys' labels.
  int32_t zapper_mouse, zapper_crosshair;
  int32_t zapper_mouse_override, zapper_crosshair_override;
  char camera_labels[12][LAUNCHER_BINDS_LABEL];
};

// The [KeyMap] names of the hotkeys and their default labels, index order
// ("Fullscreen" "Alt+Return", ... "QuickLoad" "Shift+F5").
extern const char* const kHotkeyKey[LAUNCHER_BINDS_HOTKEYS];
extern const char* const kHotkeyDef[LAUNCHER_BINDS_HOTKEYS];
// The PlayStation assist keys' [KeyMap] names: "Rewind", "SaveStateMenu",
// "Turbo", "TurboToggle" (defaults F8, F7, Tab, F9).
extern const char* const psx_keys[LAUNCHER_BINDS_ASSISTS];

// The paths the operations use, as launcher_binds_load stored them (the
// texts are the caller's and must outlive the launcher run): the keyboard
// binds file ("keybinds.ini" when absent or empty), config.ini ("config.ini"
// likewise) and input.ini beside the binds file.
extern const char* g_launcher_keybinds_path;
extern const char* g_launcher_config_path;
const char* launcher_binds_file(void);
// The same for a runner's own default: "runtime_prefs.ini" for "gb" and
// "gbc", "settings.ini" for "genesis", "input.cfg" for "n64", else
// "keybinds.ini".
const char* launcher_binds_runner_file(const char* runner);
const char* launcher_binds_config_file(void);
const char* launcher_binds_input_ini(void);

// A key's label: "(unbound)" for 0 or a code SDL has no name for,
// "Mouse1".."Mouse5", or SDL's scancode name; cut to 31 bytes.
void launcher_binds_key_label(int32_t code, char* out, int out_size);

void launcher_binds_load(LauncherBindsModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherBindsModel* model);
void reload_player_display(LauncherBindsModel* model, int player);
void launcher_binds_set_button(LauncherBindsModel* model, int player, int control, int32_t key);
void launcher_binds_set_button_slot(LauncherBindsModel* model, int player, int control, int slot, int32_t key);
void launcher_binds_set_pad_button(LauncherBindsModel* model, int player, int control, int kind, int code,
                                   int value);
void launcher_binds_set_pad_button_slot(LauncherBindsModel* model, int player, int control, int slot, int kind,
                                        int code, int value);
void launcher_binds_reset_player(LauncherBindsModel* model, int player);
// N64 only: one raw input.cfg bind (kvu_n64_binds.h kinds); a key goes to
// the keyboard, anything else to the gamepad of a gamepad player.
void launcher_binds_set_field(LauncherBindsModel* model, int player, int input, int index, int kind, int value);
// keycode is an SDL keycode, modifiers SDL's key modifier bits; keycode 0
// unbinds ("None").
void launcher_binds_set_hotkey(LauncherBindsModel* model, int index, int32_t keycode, uint16_t modifiers);
void launcher_binds_set_assist_key(LauncherBindsModel* model, int index, int32_t scancode);

// A player's source (index 0 to 7): kind, and for a gamepad the device's
// instance id (pad_slot = id + 1, for a gamepad with a GUID only),
// display name and GUID (null: empty).
void launcher_binds_set_source(LauncherBindsModel* model, int index, int kind, uint32_t instance, const char* name,
                               const char* guid);
