// Player 1's input seat and the controller maps of input.ini.
//
// The seat says which host device drives the pad of console port 1 (none,
// keyboard, an SDL gamepad, the mouse as a PlayStation mouse, or the mouse
// as a GunCon) and holds the open gamepad. A controller map lists, for each
// of the 24 PlayStation controls, the gamepad buttons and axis halves that
// press it; one default map and one per controller GUID come from input.ini
// beside the executable.
//
// Gamepad buttons and axes use SDL 3's numbering, which settings and hotkey
// codes store: buttons 0 south, 1 east, 2 west, 3 north, 4 back, 5 guide,
// 6 start, 7 left stick, 8 right stick, 9 left shoulder, 10 right shoulder,
// 11-14 d-pad up, down, left, right, 15 misc1, 16-19 the paddles, 20 the
// touchpad, 21-25 misc2-misc6; axes 0-3 the sticks, 4 and 5 the triggers.
// SDL 2 numbers 0-20 the same way and has no 21-25 (they never read held).
#pragma once

#include <stdint.h>

typedef struct _SDL_GameController SDL_GameController;
typedef struct _SDL_Haptic SDL_Haptic;

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SEAT_NONE = 0,
  SEAT_KEYBOARD = 1,
  SEAT_GAMEPAD = 2,
  SEAT_MOUSE = 3,
  SEAT_GUNCON = 4,
};
enum { PAD_MODE_ANALOG = 1, PAD_MODE_DIGITAL = 2, PAD_MODE_NEGCON = 3 };
enum { GAMEPAD_BUTTONS = 26, GAMEPAD_AXES = 6 };

// JogCon force feedback on the wheel's haptic device.
typedef struct PsxJogconHaptics {
  SDL_Haptic* haptic;
  int constant_id;  // -1 when the effect does not exist
  int spring_id;
  uint32_t last_request;  // constant in the low half, spring in the high half
  uint8_t playing;
  uint8_t open_tried;
} PsxJogconHaptics;

typedef struct PlayerInput {
  int kind;
  char guid[40];  // wanted controller GUID (SDL's text form); empty: any
  int pad_mode;   // 1 analog, 2 digital, 3 NeGcon
  int deadzone;   // 0 or less: controller_deadzone
  SDL_GameController* gamepad;
  int instance;            // joystick instance id, -1 none
  int preferred_instance;  // reopened first, -1 none
  uint8_t rumble_small, rumble_large, rumble_running, rumble_sent_once;
  uint8_t rumble_rejection_reported;
  uint8_t wheel;    // the controller's name says steering wheel: a JogCon
  uint8_t adopted;  // a keyboard seat that adopted a gamepad
  PsxJogconHaptics haptics;
} PlayerInput;

extern PlayerInput g_players[1];
extern int controller_deadzone;       // 0..32767, default 3277
extern int controller_anti_deadzone;  // 0..32767, default 0
// SDL gamepad buttons the host shortcuts take from player 1 this frame.
extern uint32_t g_p1_claimed_buttons;

void set_player_device(PlayerInput* seat, const char* name, int pad_mode);
void open_player(PlayerInput* seat, int slot);
void close_player(PlayerInput* seat);
void refresh_player_devices(void);
// Presents player 1's seat to the serial port: the device on port 1 and the
// pad's type from the seat's kind and mode (refresh_player_devices ends
// with it; a headless run, which opens no devices, calls it at start-up).
void present_player_seat(void);
// Reads (or writes the defaults of) input.ini beside argv0, then keybinds.ini.
void load_input_config(const char* argv0);

uint16_t pad_buttons_for(const PlayerInput* seat, int player, int analog);
void pad_sticks_for(const PlayerInput* seat, int player, uint8_t out[4]);
int controller_mapped_dpad_active(const PlayerInput* seat, SDL_GameController* gamepad, int threshold);
void dev_any_controller_sticks(uint8_t out[4]);
int dev_any_input_enabled(void);
// Every connected gamepad through its own map, ANDed (developer input).
uint16_t dev_any_controller_buttons(int analog);
// Whether any connected gamepad's left stick is beyond controller_deadzone
// or presses a mapped d-pad control (the presentation policy's query).
int dev_any_left_stick_active(void);
int dev_any_dpad_active(void);
int assert_sio_pad_profile(int slot, int force_connected);
int pad_type_boot_for_slot(int slot, const PlayerInput* seat, int pad_mode);
int p1_host_button_down(void* user, int button);
// Player 1's pad buttons held, bit b for button b (0 without a pad).
uint32_t p1_host_buttons_down(void);
int p1_host_axis_value(void* user, int axis);
int psx_controller_name_is_wheel(const char* name);
// The seat's threshold: its deadzone when above 0, else controller_deadzone.
int seat_threshold(const PlayerInput* seat);
// Whether the window has input focus, or there is no window.
int host_input_focused(void);

// Gamepad reads in SDL 3's numbering (0 for a null pad or an unknown number).
int host_gamepad_button(SDL_GameController* pad, int button);
// The pad's buttons held, bit b for button b (0 for a null pad).
uint32_t host_gamepad_buttons_down(SDL_GameController* pad);
int host_gamepad_axis(SDL_GameController* pad, int axis);
int host_gamepad_has_axis(SDL_GameController* pad, int axis);
// 0 when the pad took the rumble (low and high frequency motors, 0..65535).
int host_gamepad_rumble(SDL_GameController* pad, uint16_t low, uint16_t high, uint32_t ms);
struct _SDL_Joystick* host_gamepad_joystick(SDL_GameController* pad);
int host_gamepad_attached(SDL_GameController* pad);
// SDL's last error text.
const char* host_input_error(void);

// The host keyboard: SDL's 512-entry key state and the modifier bits.
const uint8_t* host_keyboard_state(void);
uint16_t host_key_mods(void);
// Whether a confirm key (Return, keypad Enter, Space, Escape) is held.
int host_confirm_key_held(void);
// Whether any button of any connected gamepad is held.
int host_any_gamepad_button_held(void);

// The host mouse for the PlayStation mouse and the GunCon seats.
// 0 when relative mode was switched as asked.
int host_mouse_set_relative(int on);
// Relative motion since the last call and the left and right buttons.
void host_mouse_relative(int* dx, int* dy, int* left, int* right);
// The pointer in window coordinates.
void host_mouse_position(int* x, int* y);
// The crosshair cursor while aiming, the default one otherwise.
void host_mouse_crosshair(int on);

#ifdef __cplusplus
}

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

struct PsxButtonSource {
  int kind;   // 1 button, 2 positive half of an axis, 3 negative half
  int index;  // SDL 3 button or axis number
  bool operator==(const PsxButtonSource&) const = default;
};

struct PsxButtonMap {
  uint16_t mask;  // the control's bit (0 for the stick directions)
  const char* name;
  std::vector<PsxButtonSource> sources;
  uint16_t dpad_mask;  // left-stick directions: the d-pad bit they also press digitally
};

using PsxControllerMap = std::array<PsxButtonMap, 24>;

extern PsxControllerMap controller_map;
extern std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;

// ignored (may be null) receives the items that give no source: names that
// are no gamepad source, and stick axes without a sign.
std::vector<PsxButtonSource> parse_source_list(const std::string& text, std::vector<std::string>* ignored = nullptr);
void apply_sources_to_map(PsxControllerMap& map, const std::string& control, const std::string& text,
                          std::vector<std::string>* ignored = nullptr);
const PsxControllerMap& controller_map_for(const PlayerInput* seat);
// The default input.ini text.
std::string input_ini_default_text();
#endif
