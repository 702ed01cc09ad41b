// Player 1's input seat, controller maps and input.ini.
#include "app/input_seat.h"
#include "config/env_switches.h"
#include "config/read_limits.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/host_window.h"
#include "app/mod_pad.h"
#include "app/pad_sampling.h"
#include "app/psx_jogcon_ffb.h"
#include "app/psx_keybinds.h"
#include "app/psx_stick.h"
#include "app/local_mouse_sdl.h"
#include "base/text.h"
#include "base/files.h"
#include "base/log.h"
#include "core/netplay_hooks.h"
#include "base/runtime_files.h"
#include "devices/sio.h"

extern "C" {
// The single seat that everything here shares: set_player_device says what it should be,
// refresh_player_devices opens or closes the pad to match, present_player_seat tells the serial
// port, and the read functions then poll it. SeatInit at the bottom fills in its starting values.
PlayerInput g_players[1];
// Fallback threshold for a seat whose own deadzone is 0 or less, and the one the dev_any_
// functions use. The deadzone key of input.ini sets it, clamped to 0..32767.
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;
// Bit n stands for SDL button n. A set bit hides that button from player 1's mapped word in
// pad_buttons_for; the raw p1_host_ readers still see it.
uint32_t g_p1_claimed_buttons = 0;
}

namespace {

constexpr int kDefaultDeadzone = 3277;
constexpr uint16_t kValveVendor = 0x28DE;
constexpr uint16_t kValveVirtualPad = 0x11FF;
// Kinds of PsxButtonSource. Its index is an SDL button number for kSrcButton and an SDL axis
// number (0 to 3 sticks, 4 and 5 triggers) for the two axis kinds.
enum { kSrcButton = 1, kSrcAxisPos = 2, kSrcAxisNeg = 3 };
// Values handed to sio_set_port_device.
enum { kSioController = 0, kSioMouse = 1, kSioGunCon = 3 };

// One row per control: mask is its bit in the pad word, dpad_mask is the direction bit it also
// drives while the pad is read as digital, and source is the default text for parse_source_list.
struct ControlDef {
  const char* name;
  uint16_t mask;
  uint16_t dpad_mask;
  const char* source;
};
// The order is part of the contract: stick_from_map finds the left stick at index 16 and the right
// at 20, each as up, down, left, right. The rs_ rows have no mask at all, so the right stick
// reaches the game only through the stick bytes.
const ControlDef kControls[24] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// Entry i mirrors kControls[i] with an empty source list. kControls is constant data, so it is
// ready when this runs for controller_map during static initialization.
PsxControllerMap make_empty_map() {
  PsxControllerMap m;
  for (int i = 0; i < 24; ++i) m[i] = PsxButtonMap{kControls[i].mask, kControls[i].name, {}, kControls[i].dpad_mask};
  return m;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, so a byte above 127 has to pass through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string guid_text(SDL_JoystickGUID g) {
  // An SDL GUID prints as 32 hex digits plus the terminator, so 40 bytes hold it whole.
  char buf[40];
  SDL_JoystickGetGUIDString(g, buf, sizeof buf);
  return buf;
}

// A null pad gives an empty string, which map_for_guid turns into the default map.
std::string pad_guid(SDL_GameController* pad) {
  SDL_Joystick* j = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
  return j ? guid_text(SDL_JoystickGetGUID(j)) : std::string();
}

// Returns -1 when there is no pad; SDL's real instance ids start at 0.
int pad_instance(SDL_GameController* pad) {
  SDL_Joystick* j = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
  return j ? SDL_JoystickInstanceID(j) : -1;
}

// The virtual pad carries the same vendor id but counts as an ordinary controller, both when
// open_player ranks devices and in steam_desktop_echo_guard.
bool valve_hardware(uint16_t vendor, uint16_t product) { return vendor == kValveVendor && product != kValveVirtualPad; }

// Tests one source. Axis comparisons are strict: with threshold 3277, a leftx of -4000 presses the
// negative source, while -3277 does not. Claimed bits affect buttons only, and triggers stay
// readable as buttons in analog mode.
bool source_pressed(const PsxButtonSource& s, SDL_GameController* pad, int threshold, bool analog,
                    uint32_t claimed) {
  if (s.kind == kSrcButton) {
    // The index check also keeps the shift below 32, past which it would be undefined.
    if (s.index < 32 && (claimed >> s.index) & 1u) return false;
    return host_gamepad_button(pad, s.index) != 0;
  }
  // With analog reading the stick axes feed the stick bytes, not buttons.
  if (analog && s.index >= 0 && s.index <= 3) return false;
  const int v = host_gamepad_axis(pad, s.index);
  return s.kind == kSrcAxisPos ? v > threshold : (s.kind == kSrcAxisNeg ? v < -threshold : false);
}

// Builds the active-low pad word, where a 1 bit means released. Any one source is enough to press
// a control. With the default map, a and dpup held clear 0x4000 and 0x0010, giving 0xBFEF.
uint16_t map_buttons(const PsxControllerMap& map, SDL_GameController* pad, int threshold, bool analog,
                     uint32_t claimed) {
  if (!pad) return 0xFFFF;
  uint16_t word = 0xFFFF;
  for (const PsxButtonMap& c : map) {
    bool pressed = false;
    for (const PsxButtonSource& s : c.sources)
      if (source_pressed(s, pad, threshold, analog, claimed)) {
        pressed = true;
        break;
      }
    if (!pressed) continue;
    word = static_cast<uint16_t>(word & ~c.mask);
    // In digital mode the left stick doubles as the D-pad: ls_up clears 0x0010, the same bit as
    // up. In analog mode this would report a direction twice, once here and once in the stick
    // bytes.
    if (!analog) word = static_cast<uint16_t>(word & ~c.dpad_mask);
  }
  return word;
}

// Whether the four direction lists of a stick are exactly one source each
// on its own axes (up = y negative, down = y positive, left = x negative,
// right = x positive): then the stick converts as an analog stick.
bool natural_layout(const PsxControllerMap& m, int first, int x_axis, int y_axis) {
  // Must list the directions in the order of kControls, since want[i] is compared with m[first +
  // i].
  const PsxButtonSource want[4] = {{kSrcAxisNeg, y_axis}, {kSrcAxisPos, y_axis}, {kSrcAxisNeg, x_axis},
                                   {kSrcAxisPos, x_axis}};
  for (int i = 0; i < 4; ++i)
    if (m[first + i].sources.size() != 1 || !(m[first + i].sources[0] == want[i])) return false;
  return true;
}

// Passes analog as false so that stick axes are not skipped: a stick direction remapped to another
// stick's axis must still register here. Claimed buttons are not masked out.
bool any_pressed(const PsxButtonMap& c, SDL_GameController* pad, int threshold) {
  for (const PsxButtonSource& s : c.sources)
    if (source_pressed(s, pad, threshold, false, 0)) return true;
  return false;
}

// Fills one stick's two bytes. The natural layout keeps the full analog range; any other mapping
// gives all-or-nothing deflection, so ls_up = dpup yields y = 0 while held. In that second case
// the bytes are written only for pressed directions, so the caller must centre them first.
void stick_from_map(const PsxControllerMap& m, int first, int x_axis, int y_axis, SDL_GameController* pad,
                    int threshold, uint8_t* ox, uint8_t* oy) {
  if (natural_layout(m, first, x_axis, y_axis)) {
    psx_stick_to_dualshock(host_gamepad_axis(pad, x_axis), host_gamepad_axis(pad, y_axis), threshold,
                           controller_anti_deadzone, ox, oy);
    return;
  }
  // Later tests win: with left and right both held x ends at 255, and with up and down both held y
  // ends at 255.
  if (any_pressed(m[first + 2], pad, threshold)) *ox = 0;
  if (any_pressed(m[first + 3], pad, threshold)) *ox = 255;
  if (any_pressed(m[first + 0], pad, threshold)) *oy = 0;
  if (any_pressed(m[first + 1], pad, threshold)) *oy = 255;
}

// Every connected gamepad, opened on demand (developer input).
template <typename Fn>
void for_each_gamepad(Fn fn) {
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Looks for an already open handle first, because opening again would raise SDL's reference
    // count on each call. A pad opened here stays open and is found this way next time.
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!pad) pad = SDL_GameControllerOpen(i);
    if (pad) fn(pad);
  }
}

// The reference points into the global maps and is good until load_input_config rebuilds them.
// Rehashing an unordered_map does not move its elements.
const PsxControllerMap& map_for_guid(const std::string& guid) {
  if (!guid.empty()) {
    auto it = controller_maps_by_guid.find(guid);
    if (it != controller_maps_by_guid.end()) return it->second;
  }
  return controller_map;
}

// What was last presented to the serial port in live-switchable mode.
struct Presented {
  // The defaults match no real seat: -2 differs even from the -1 of a seat without a pad. Clearing
  // valid forces the next live presentation through.
  bool valid = false;
  int kind = -1;
  int wheel = -1;
  int instance = -2;
};
Presented s_presented;

}  // namespace

// Default layout for pads without an override. It has controls but no sources until
// load_input_config fills them in.
PsxControllerMap controller_map = make_empty_map();
// Keys are lowercase because section names are lowercased while reading, which matches the
// lowercase hex that SDL prints.
std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;

// Turns a comma-separated list into sources, ignoring case and surrounding spaces. Empty items,
// none and disabled add nothing and are not reported; any other item that yields no source goes to
// ignored when it is given. For example, "a, LeftX-, lefty" gives button 0 and the negative side
// of axis 0, and reports lefty for lacking a sign.
std::vector<PsxButtonSource> parse_source_list(const std::string& text, std::vector<std::string>* ignored) {
  // These numbers are SDL_GameControllerButton values, spelled out so that several names can share
  // one button.
  static const struct {
    const char* name;
    int button;
  } kButtons[] = {
      {"a", 0},  {"b", 1},          {"x", 2},       {"y", 3},      {"back", 4},           {"view", 4},
      {"select", 4}, {"start", 6},  {"menu", 6},    {"guide", 5},  {"leftstick", 7},      {"rightstick", 8},
      {"leftshoulder", 9}, {"lb", 9}, {"l1", 9},    {"rightshoulder", 10}, {"rb", 10},    {"r1", 10},
      {"dpup", 11}, {"dpadup", 11}, {"dpdown", 12}, {"dpaddown", 12}, {"dpleft", 13},     {"dpadleft", 13},
      {"dpright", 14}, {"dpadright", 14},
      // SDL 3's extra buttons, which SDL 2's names do not know.
      {"misc2", 21}, {"misc3", 22}, {"misc4", 23}, {"misc5", 24}, {"misc6", 25},
  };
  // Words that already contain the direction, so a trailing sign on them has no effect.
  static const struct {
    const char* name;
    int kind, axis;
  } kWords[] = {
      {"lsright", kSrcAxisPos, 0}, {"lsleft", kSrcAxisNeg, 0}, {"lsdown", kSrcAxisPos, 1}, {"lsup", kSrcAxisNeg, 1},
      {"rsright", kSrcAxisPos, 2}, {"rsleft", kSrcAxisNeg, 2}, {"rsdown", kSrcAxisPos, 3}, {"rsup", kSrcAxisNeg, 3},
  };
  std::vector<PsxButtonSource> out;
  size_t from = 0;
  for (;;) {
    size_t comma = text.find(',', from);
    std::string item = lower(trim_copy(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    // On the last item comma is npos and this wraps to 0, which does no harm because the loop ends
    // before from is used again.
    from = comma + 1;
    if (!item.empty() && item != "none" && item != "disabled") {
      char sign = 0;
      if (item.size() > 1 && (item.back() == '+' || item.back() == '-')) {
        unsigned char before = static_cast<unsigned char>(item[item.size() - 2]);
        // A trailing + or - counts as a direction only after a letter, digit or underscore;
        // otherwise it stays part of the name.
        if (std::isalnum(before) || before == '_') {
          sign = item.back();
          item.pop_back();
        }
      }
      bool done = false;
      const size_t before_item = out.size();
      for (const auto& b : kButtons)
        if (item == b.name) {
          out.push_back({kSrcButton, b.button});
          done = true;
          break;
        }
      if (!done && (item == "lefttrigger" || item == "lt" || item == "l2" || item == "righttrigger" ||
                    item == "rt" || item == "r2")) {
        const int axis = (item == "lefttrigger" || item == "lt" || item == "l2") ? 4 : 5;
        // A trigger rests at 0 and moves one way, so a bare name means the positive side. Stick
        // axes get no such default.
        out.push_back({sign == '-' ? kSrcAxisNeg : kSrcAxisPos, axis});
        done = true;
      }
      if (!done) {
        static const char* kAxes[] = {"leftx", "lefty", "rightx", "righty"};
        for (int a = 0; a < 4; ++a)
          if (item == kAxes[a]) {
            // An unsigned stick axis could mean either direction, so nothing is added. Setting
            // done still stops the later lookups, one of which would take it as positive.
            if (sign) out.push_back({sign == '+' ? kSrcAxisPos : kSrcAxisNeg, a});
            done = true;  // without a sign the item is dropped
          }
      }
      if (!done)
        for (const auto& w : kWords)
          if (item == w.name) {
            out.push_back({w.kind, w.axis});
            done = true;
          }
      if (!done) {
        // Names missing from the tables above go to SDL's own lookup, first as a button and then
        // as an axis.
        SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(item.c_str());
        if (b != SDL_CONTROLLER_BUTTON_INVALID) {
          out.push_back({kSrcButton, static_cast<int>(b)});
        } else {
          SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(item.c_str());
          if (a != SDL_CONTROLLER_AXIS_INVALID) out.push_back({sign == '-' ? kSrcAxisNeg : kSrcAxisPos, static_cast<int>(a)});
        }
      }
      // Comparing sizes catches unknown names and unsigned stick axes alike. The sign is put back
      // so that the message shows what was typed.
      if (ignored && out.size() == before_item) ignored->push_back(sign ? item + sign : item);
    }
    if (comma == std::string::npos) break;
  }
  return out;
}

// Replaces the control's whole list instead of adding to it, so "none" unbinds the control. An
// unknown control name leaves the map unchanged.
void apply_sources_to_map(PsxControllerMap& map, const std::string& control, const std::string& text,
                          std::vector<std::string>* ignored) {
  for (PsxButtonMap& c : map)
    if (control == c.name) {
      c.sources = parse_source_list(text, ignored);
      return;
    }
}

// open_player stores the real pad's GUID in the seat, so a seat opened as auto also finds its
// [mapping.<guid>] override here.
const PsxControllerMap& controller_map_for(const PlayerInput* seat) {
  return seat ? map_for_guid(seat->guid) : controller_map;
}

std::string input_ini_default_text() {
  std::string t =
      "; Tavrun input mapping. PSX buttons are active when any listed source is pressed.\n"
      "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
      "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
      "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
      "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
      "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n"
      "[mapping]\n";
  // Generated from kControls, so the written file and the built-in defaults cannot drift apart. A
  // line reads "cross = a".
  for (const ControlDef& c : kControls) t += std::string(c.name) + " = " + c.source + "\n";
  return t;
}

extern "C" {

int host_gamepad_button(SDL_GameController* pad, int button) {
  // Button numbers come from parsed text and may lie beyond SDL's enum; those read as released.
  if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return 0;
  return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(button));
}

// Uses the bit layout of g_p1_claimed_buttons. GAMEPAD_BUTTONS must not exceed 32 or the shift
// breaks.
uint32_t host_gamepad_buttons_down(SDL_GameController* pad) {
  if (!pad) return 0;
  uint32_t down = 0;
  for (int b = 0; b < GAMEPAD_BUTTONS; ++b)
    if (host_gamepad_button(pad, b)) down |= 1u << b;
  return down;
}

// A missing pad or unknown axis reads as 0, which is a centred stick or a released trigger.
int host_gamepad_axis(SDL_GameController* pad, int axis) {
  if (!pad || axis < 0 || axis >= GAMEPAD_AXES) return 0;
  return SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(axis));
}

int host_gamepad_has_axis(SDL_GameController* pad, int axis) {
  if (!pad || axis < 0 || axis >= GAMEPAD_AXES) return 0;
  return SDL_GameControllerHasAxis(pad, static_cast<SDL_GameControllerAxis>(axis)) ? 1 : 0;
}

// Returns -1 without a pad, the same value SDL uses for failure.
int host_gamepad_rumble(SDL_GameController* pad, uint16_t low, uint16_t high, uint32_t ms) {
  return pad ? SDL_GameControllerRumble(pad, low, high, ms) : -1;
}

SDL_Joystick* host_gamepad_joystick(SDL_GameController* pad) {
  return pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
}

const char* host_input_error(void) { return SDL_GetError(); }

const uint8_t* host_keyboard_state(void) { return SDL_GetKeyboardState(nullptr); }

uint16_t host_key_mods(void) { return static_cast<uint16_t>(SDL_GetModState()); }

int host_confirm_key_held(void) {
  // SDL owns this array and refreshes it when events are pumped, so the answer is only as recent
  // as the last pump.
  const uint8_t* k = SDL_GetKeyboardState(nullptr);
  return (k[SDL_SCANCODE_RETURN] || k[SDL_SCANCODE_KP_ENTER] || k[SDL_SCANCODE_SPACE] || k[SDL_SCANCODE_ESCAPE]) ? 1 : 0;
}

int host_any_gamepad_button_held(void) {
  int held = 0;
  for_each_gamepad([&](SDL_GameController* pad) {
    // Testing held in the loop condition keeps a later pad from overwriting a press already found.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; ++b) held = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b));
  });
  return held;
}

int host_mouse_set_relative(int on) { return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }

void host_mouse_relative(int* dx, int* dy, int* left, int* right) {
  // SDL returns the motion since the previous call and resets it, so two callers would each get
  // only part of the movement.
  const Uint32 b = SDL_GetRelativeMouseState(dx, dy);
  if (left) *left = (b & SDL_BUTTON_LMASK) != 0;
  if (right) *right = (b & SDL_BUTTON_RMASK) != 0;
}

void host_mouse_position(int* x, int* y) { SDL_GetMouseState(x, y); }

void host_mouse_crosshair(int on) {
  // Created on first use and kept. If creation fails, the default cursor is shown and the next
  // request tries again.
  static SDL_Cursor* crosshair = nullptr;
  if (on && !crosshair) crosshair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
  SDL_SetCursor(on && crosshair ? crosshair : SDL_GetDefaultCursor());
}

int host_gamepad_attached(SDL_GameController* pad) { return pad && SDL_GameControllerGetAttached(pad) ? 1 : 0; }

int host_input_focused(void) {
  // With no window there is nothing to hold focus, so input is let through.
  if (!sdl_window) return 1;
  return SDL_GetKeyboardFocus() == sdl_window ? 1 : 0;
}

// The seat's own positive deadzone wins; 0, a negative value or a null seat falls back to
// controller_deadzone.
int seat_threshold(const PlayerInput* seat) {
  return (seat && seat->deadzone > 0) ? seat->deadzone : controller_deadzone;
}

// Records only the wish; refresh_player_devices does the opening and closing. The GUID is cleared
// first so that auto accepts any pad, but preferred_instance is kept, so the last opened pad is
// still tried first.
void set_player_device(PlayerInput* seat, const char* name, int pad_mode) {
  if (!seat) return;
  seat->guid[0] = '\0';
  seat->adopted = 0;
  seat->pad_mode = pad_mode;
  const std::string trimmed = trim_copy(name ? name : "");
  const std::string n = lower(trimmed);
  if (n.empty() || n == "none") {
    seat->kind = SEAT_NONE;
  } else if (n == "keyboard") {
    seat->kind = SEAT_KEYBOARD;
  } else if (n == "mouse") {
    seat->kind = SEAT_MOUSE;
  } else if (n == "guncon") {
    seat->kind = SEAT_GUNCON;
  } else if (n == "auto" || n == "gamepad" || n == "controller") {
    seat->kind = SEAT_GAMEPAD;
  } else {
    seat->kind = SEAT_GAMEPAD;
    // Any name that is not one of the keywords is taken as a device GUID, in its original case and
    // cut to the size of the field.
    std::snprintf(seat->guid, sizeof seat->guid, "%s", trimmed.c_str());
  }
}

// A substring test on the lowercased name, so "Racing Wheel" matches wheel. Keep new words
// specific, since a short one also matches inside longer names.
int psx_controller_name_is_wheel(const char* name) {
  if (!name || !*name) return 0;
  static const char* kWords[] = {"wheel", "g29",  "g920", "g923", "g27",  "g25",        "driving force", "t150",
                                 "t300",  "t500", "t248", "tx racing", "thrustmaster", "fanatec",      "moza"};
  const std::string n = lower(name);
  for (const char* w : kWords)
    if (n.find(w) != std::string::npos) return 1;
  return 0;
}

// Picks a device in this order: the preferred instance, the first GUID match, and, only when no
// GUID is set, the first ordinary pad and then the first Valve one. A seat whose GUID is not
// connected stays closed rather than taking another pad. Call it with seat->gamepad null, since
// the old handle is overwritten, not closed; slot is used only in the log.
void open_player(PlayerInput* seat, int slot) {
  if (!seat) return;
  const int n = SDL_NumJoysticks();
  int chosen = -1, first_guid = -1, first_plain = -1, first_valve = -1;
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const std::string g = guid_text(SDL_JoystickGetDeviceGUID(i));
    const int inst = SDL_JoystickGetDeviceInstanceID(i);
    // This tells two identical pads apart, which a GUID cannot. A set GUID must still agree, so a
    // newly chosen device overrides the old preference.
    if (seat->preferred_instance >= 0 && inst == seat->preferred_instance && (!seat->guid[0] || g == seat->guid)) {
      chosen = i;
      break;
    }
    if (seat->guid[0] && g == seat->guid && first_guid < 0) first_guid = i;
    const bool valve = valve_hardware(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i));
    if (!valve && first_plain < 0) first_plain = i;
    if (valve && first_valve < 0) first_valve = i;
  }
  if (chosen < 0) chosen = seat->guid[0] ? first_guid : -1;
  if (chosen < 0 && !seat->guid[0]) chosen = first_plain >= 0 ? first_plain : first_valve;
  if (chosen < 0) return;
  SDL_GameController* pad = SDL_GameControllerOpen(chosen);
  if (!pad) return;
  seat->gamepad = pad;
  seat->instance = pad_instance(pad);
  seat->preferred_instance = seat->instance;
  // From here on the seat is tied to this GUID: after an unplug, only a pad with the same GUID
  // reopens it, unless something clears the field first.
  std::snprintf(seat->guid, sizeof seat->guid, "%s", pad_guid(pad).c_str());
  seat->rumble_running = 0;
  const char* name = SDL_GameControllerName(pad);
  seat->wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
  psx_log_progress("tavrun runtime: opened controller for slot %d (instance %d): %s\n", slot, seat->instance,
                   name ? name : "(unnamed)");
  if (seat->wheel)
    psx_log_progress("tavrun runtime: steering wheel detected for slot %d; using JogCon SIO input\n", slot);
}

// Releases the device but keeps kind, guid and preferred_instance, so the seat can be reopened
// later. It also works without a pad, when it just resets the haptic and rumble state. The
// force-feedback effect is stopped and haptics are closed while the controller is still open.
void close_player(PlayerInput* seat) {
  if (!seat) return;
  if (seat->haptics.playing) psx_jogcon_ffb_stop(&seat->haptics);
  seat->haptics.last_request = 0;
  seat->haptics.playing = 0;
  psx_jogcon_haptic_close(&seat->haptics);
  seat->haptics.open_tried = 0;
  if (seat->gamepad) {
    // A pad can keep vibrating from its last command, so a running motor is stopped before the
    // handle goes.
    if (seat->rumble_small || seat->rumble_large) SDL_GameControllerRumble(seat->gamepad, 0, 0, 0);
    SDL_GameControllerClose(seat->gamepad);
    seat->gamepad = nullptr;
    seat->instance = -1;
  }
  seat->rumble_small = seat->rumble_large = seat->rumble_running = seat->rumble_sent_once = 0;
  seat->rumble_rejection_reported = 0;
  seat->wheel = 0;
}

// Brings the seat in line with the connected devices. It first drops a pad that is unwanted,
// detached or of another GUID, then reopens or falls back, and finally lets a keyboard seat adopt
// a pad. An adopted keyboard seat becomes SEAT_GAMEPAD and returns to SEAT_KEYBOARD once the pad
// is lost.
void refresh_player_devices(void) {
  PlayerInput& seat = g_players[0];
  psx_local_mouse_reset();
  if (seat.gamepad) {
    if (seat.kind != SEAT_GAMEPAD) {
      close_player(&seat);
    } else if (!SDL_GameControllerGetAttached(seat.gamepad) || (seat.guid[0] && pad_guid(seat.gamepad) != seat.guid)) {
      close_player(&seat);
    }
  } else if (seat.kind != SEAT_GAMEPAD) {
    close_player(&seat);
  }
  // Must come before the reopen branch, or a lost adopted pad would leave the seat waiting for
  // that GUID. Outside netplay, the adoption step below can pick another pad in this same call.
  if (seat.adopted && !seat.gamepad) {
    seat.kind = SEAT_KEYBOARD;
    seat.adopted = 0;
    seat.guid[0] = '\0';
  } else if (seat.kind == SEAT_GAMEPAD && !seat.gamepad) {
    open_player(&seat, 1);
  }
  // A netplay session keeps its seats as they were agreed.
  if (psx_netplay_active()) return;
  if (seat.kind == SEAT_KEYBOARD) {
    // GUID and preference are cleared so that any pad qualifies. If none opens, the kind goes back
    // to keyboard below.
    seat.kind = SEAT_GAMEPAD;
    seat.guid[0] = '\0';
    seat.preferred_instance = -1;
    if (!seat.gamepad) open_player(&seat, 1);
    if (seat.gamepad) {
      seat.adopted = 1;
      psx_log_progress("tavrun runtime: keyboard seat %d adopted controller (instance %d); keyboard binds stay live\n",
                       1, seat.instance);
    } else {
      seat.kind = SEAT_KEYBOARD;
    }
  }
  present_player_seat();
}

// Tells the serial port what the seat now is. In live mode it acts only when kind, wheel or
// instance has changed, so repeated refreshes do not reset the emulated pad; otherwise it sets a
// fixed pad type each time.
void present_player_seat(void) {
  const PlayerInput& seat = g_players[0];
  if (live_pad_mode(0)) {
    if (s_presented.valid && s_presented.kind == seat.kind && s_presented.wheel == seat.wheel &&
        s_presented.instance == seat.instance)
      return;
    s_presented = Presented{true, seat.kind, seat.wheel, seat.instance};
    assert_sio_pad_profile(0, 0);
    sio_reset_dualshock(0);
    return;
  }
  // Forgetting the last presentation makes the next switch to live mode present the seat again.
  s_presented = Presented{};
  const int m = assert_sio_pad_profile(0, 0);
  int type = mod_pad_transform_initial_type(0);
  // A mod's type of 0 or more wins, then a wheel (2), then the pad mode: 3 for neGcon, 1 for
  // analog, 0 for digital. pad_type_boot_for_slot follows the same order.
  if (type < 0) type = seat.wheel ? 2 : m == PAD_MODE_NEGCON ? 3 : m == PAD_MODE_ANALOG ? 1 : 0;
  if (type == 3)
    sio_set_pad_type(0, type, 128, 0, 0, 0);
  else
    sio_set_pad_type(0, type, 128, 128, 128, 128);
  // Has to follow assert_sio_pad_profile, which may just have set this to 0, for example when a
  // mod picks type 1 for a digital seat.
  if (type == 1 || type == 2) sio_set_pad_config_capable(0, 1);
}

namespace {

// A value the reader cannot use, named with its line and what stands instead.
std::string ini_value_line(const std::string& path, int line_no, const std::string& section, const std::string& key,
                           const std::string& value, const std::string& why) {
  return "tavrun: " + path + ":" + std::to_string(line_no) + ": [" + TavrunV4::quoted_excerpt(section) + "] " +
         TavrunV4::quoted_excerpt(key) + " = " + TavrunV4::quoted_excerpt(value) + ": " + why;
}

// The sections the launcher's store writes beside the runtime's own.
bool input_ini_section_known(const std::string& section) {
  // "mapping." is 8 characters long, so the size test rejects a section with no GUID after the
  // dot.
  return section == "controller" || section == "mapping" || section == "gamepads" ||
         (section.size() > 8 && section.rfind("mapping.", 0) == 0);
}

// Applies the file over the defaults already in the maps, line by line. A bad line is reported and
// skipped and the rest still counts. Keys in unknown sections, in [gamepads] or before the first
// header are passed over without a message.
void read_input_ini_text(const std::string& text, const std::string& path) {
  TavrunV4::ProblemLines problems(path);
  TavrunV4::ConfigLineBounds bounds{path, problems};
  // Remembers reported names, so a repeated unknown section is named once.
  std::unordered_set<std::string> unknown_sections;
  bool enabled = true;
  bool devices_full = false;
  std::string section;
  // Points into controller_maps_by_guid and survives later insertions, because unordered_map
  // elements do not move.
  PsxControllerMap* guid_map = nullptr;
  bool section_dropped = false;
  TavrunV4::for_each_config_line(text, bounds, [&](int line_no, std::string_view raw) {
    std::string line(raw);
    // Cuts at the first ; or # anywhere in the line, so no value can contain either character.
    size_t cut = line.find_first_of(";#");
    if (cut != std::string::npos) line.resize(cut);
    line = trim_copy(line);
    if (line.empty()) return;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(trim_copy(line.substr(1, line.size() - 2)));
      guid_map = nullptr;
      section_dropped = false;
      if (section.size() > 8 && section.rfind("mapping.", 0) == 0) {
        const std::string guid = section.substr(8);
        auto it = controller_maps_by_guid.find(guid);
        if (it == controller_maps_by_guid.end()) {
          // The limit applies only to new GUIDs; a section for a GUID already present is still
          // merged.
          if (controller_maps_by_guid.size() >= TavrunV4::kConfigMaxDeviceSections) {
            if (!devices_full)
              problems.stop("tavrun: " + path + ":" + std::to_string(line_no) + ": more than " +
                            std::to_string(TavrunV4::kConfigMaxDeviceSections) +
                            " [mapping.<guid>] sections; this one and the later new ones are ignored");
            devices_full = section_dropped = true;
            return;
          }
          // A new device map starts as a copy of the default map as read so far. [mapping] lines
          // further down the file do not reach it, so [mapping] belongs before the device
          // sections.
          it = controller_maps_by_guid.emplace(guid, controller_map).first;
        }
        guid_map = &it->second;
      } else if (!input_ini_section_known(section) && unknown_sections.insert(section).second) {
        problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": unknown section [" +
                     TavrunV4::quoted_excerpt(section) + "] ignored");
      }
      return;
    }
    if (section_dropped) return;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": a line without '=' ignored");
      return;
    }
    const std::string key = lower(trim_copy(line.substr(0, eq)));
    const std::string value = trim_copy(line.substr(eq + 1));
    bool known = true;
    if (section == "controller") {
      if (key == "enabled") {
        const std::string v = lower(value);
        if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
        else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
        else
          problems.add(ini_value_line(path, line_no, section, key, value,
                                      std::string("not true or false; keeping ") + (enabled ? "true" : "false")));
      } else if (key == "deadzone") {
        // The value's leading integer, clamped; a value that has none
        // leaves the dead zone as it was.
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // cause a false complaint.
        errno = 0;
        const long d = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str()) {
          problems.add(ini_value_line(path, line_no, section, key, value,
                                      "not a number; keeping " + std::to_string(controller_deadzone)));
        } else {
          // "40000" becomes 32767 and "-5" becomes 0, both with a message; "12abc" is taken as 12,
          // also with a message.
          controller_deadzone = static_cast<int>(d < 0 ? 0 : (d > 32767 ? 32767 : d));
          if (errno == ERANGE || d < 0 || d > 32767 || *end != '\0')
            problems.add(ini_value_line(path, line_no, section, key, value,
                                        "not an integer from 0 to 32767; taken as " +
                                            std::to_string(controller_deadzone)));
        }
      } else if (key != "device") {
        known = false;
      }
    } else if (section == "mapping" || guid_map) {
      PsxControllerMap& m = guid_map ? *guid_map : controller_map;
      known = false;
      for (const ControlDef& c : kControls)
        if (key == c.name) {
          std::vector<std::string> ignored;
          // Valid items take effect even when others in the list are bad. If all are bad, the
          // control ends up with no source, not with its old one.
          apply_sources_to_map(m, key, value, &ignored);
          for (const std::string& item : ignored) {
            std::string why = TavrunV4::quoted_excerpt(item);
            why.insert(0, 1, '"');
            why += "\" is not a gamepad source (a stick axis needs + or -); ignored";
            problems.add(ini_value_line(path, line_no, section, key, value, why));
          }
          known = true;
        }
      // The launcher keeps a per-device deadzone and name beside a
      // device's controls; only the default map's section is strict.
      if (guid_map) known = true;
    }
    if (!known)
      problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": unknown key '" + TavrunV4::quoted_excerpt(key) +
                   "' ignored");
  });
  // Runs after the whole text, so the position of the enabled line does not matter. Without
  // sources the buttons read 0xFFFF and the sticks stay at 128, while the pad itself can still be
  // opened.
  if (!enabled) {
    for (PsxButtonMap& c : controller_map) c.sources.clear();
    for (auto& [guid, m] : controller_maps_by_guid)
      for (PsxButtonMap& c : m) c.sources.clear();
  }
}

}  // namespace

// Builds the complete default maps before touching the file, so each failure below can simply log
// and carry on. psx_keybinds_init is called on every path.
void load_input_config(const char* argv0) {
  controller_map = make_empty_map();
  for (const ControlDef& c : kControls) apply_sources_to_map(controller_map, c.name, c.source);
  controller_maps_by_guid.clear();
  const std::string path = (exe_dir_from_argv(argv0) / "input.ini").string();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const std::string text = input_ini_default_text();
    // A failed write is only logged, since the same defaults are already in memory.
    if (!psx::atomic_write_file(path, text.data(), text.size(), nullptr))
      psx_log_problem("tavrun: cannot write %s\n", path.c_str());
    psx_keybinds_init(argv0);
    return;
  }
  std::string text;
  const int err = TavrunV4::read_config_text(path, &text);
  if (err == EFBIG) {
    psx_log_problem("tavrun: %s; using the default controller map",
                    TavrunV4::config_too_large_text(path, path).c_str());
  } else if (err) {
    psx_log_problem("tavrun: cannot read %s (%s); using the default controller map\n", path.c_str(),
                    std::strerror(err));
  } else if (!text_looks_plain(text)) {
    psx_log_problem("tavrun: %s is not a text file; using the default controller map\n", path.c_str());
  } else {
    read_input_ini_text(text, path);
  }
  psx_keybinds_init(argv0);
}

// Returns 0xFFFF, nothing pressed, without an open pad. Claimed buttons are hidden only for player
// 1.
uint16_t pad_buttons_for(const PlayerInput* seat, int player, int analog) {
  if (!seat || !seat->gamepad) return 0xFFFF;
  return map_buttons(controller_map_for(seat), seat->gamepad, seat_threshold(seat), analog != 0,
                     player == 1 ? g_p1_claimed_buttons : 0);
}

// Writes left x, left y, right x, right y, with 128 as centre.
void pad_sticks_for(const PlayerInput* seat, int player, uint8_t out[4]) {
  if (!out) return;
  // Centring first matters: the early returns and the digital case of stick_from_map leave
  // untouched bytes as they are.
  out[0] = out[1] = out[2] = out[3] = 128;
  if (!seat) return;
  if (seat->kind == SEAT_KEYBOARD) {
    if (host_input_focused()) psx_keybinds_sticks(host_keyboard_state(), player, out);
    return;
  }
  if (seat->kind != SEAT_GAMEPAD || !seat->gamepad) return;
  const PsxControllerMap& m = controller_map_for(seat);
  const int t = seat_threshold(seat);
  // 16 and 20 are the indexes of ls_up and rs_up in kControls; the next two numbers are that
  // stick's SDL x and y axes.
  stick_from_map(m, 16, 0, 1, seat->gamepad, t, &out[0], &out[1]);
  stick_from_map(m, 20, 2, 3, seat->gamepad, t, &out[2], &out[3]);
}

// Reads in analog mode so that a pushed stick does not count as a direction. 0x00F0 covers the
// four direction bits: with up held the word is 0xFFEF, and inverting and masking it leaves 0x10.
int controller_mapped_dpad_active(const PlayerInput* seat, SDL_GameController* pad, int threshold) {
  if (!pad) return 0;
  const uint16_t w = map_buttons(controller_map_for(seat), pad, threshold > 0 ? threshold : controller_deadzone,
                                 true, 0);
  return (~w & 0x00F0) != 0;
}

int dev_any_input_enabled(void) {
  // Read once on the first call; later changes to the environment have no effect.
  static const int enabled = psx_env_flag(PSX_ENV_DEV_INPUT, 0);
  return enabled;
}

// Overwrites a stick's two bytes only when some pad has moved it off centre, so the caller's
// values otherwise stay. If several pads move the same stick, the last in device order wins.
void dev_any_controller_sticks(uint8_t out[4]) {
  if (!out) return;
  for_each_gamepad([&](SDL_GameController* pad) {
    for (int s = 0; s < 2; ++s) {
      uint8_t x, y;
      psx_stick_to_dualshock(host_gamepad_axis(pad, 2 * s), host_gamepad_axis(pad, 2 * s + 1), controller_deadzone,
                             controller_anti_deadzone, &x, &y);
      if (x != 128 || y != 128) {
        out[2 * s] = x;
        out[2 * s + 1] = y;
      }
    }
  });
}

uint16_t dev_any_controller_buttons(int analog) {
  uint16_t word = 0xFFFF;
  for_each_gamepad([&](SDL_GameController* pad) {
    // The words are active low, so ANDing them merges presses: 0xBFFF (cross) and 0xFFF7 (start)
    // give 0xBFF7.
    word &= map_buttons(map_for_guid(pad_guid(pad)), pad, controller_deadzone, analog != 0, 0);
  });
  return word;
}

int dev_any_left_stick_active(void) {
  int active = 0;
  for_each_gamepad([&](SDL_GameController* pad) {
    const double x = host_gamepad_axis(pad, 0), y = host_gamepad_axis(pad, 1);
    // Measures distance from centre, not each axis: 2500 on both axes is about 3535 and passes
    // 3277, though neither does alone. Doubles avoid int overflow when two full-scale squares are
    // added.
    if (std::sqrt(x * x + y * y) > controller_deadzone) active = 1;
  });
  return active;
}

int dev_any_dpad_active(void) {
  int active = 0;
  for_each_gamepad([&](SDL_GameController* pad) {
    const uint16_t w = map_buttons(map_for_guid(pad_guid(pad)), pad, controller_deadzone, true, 0);
    if (~w & 0x00F0) active = 1;
  });
  return active;
}

// Sets the port's device, connection and config capability from the seat, and returns the pad mode
// to use. Behind a multitap without analog support the seat's mode counts as digital.
int assert_sio_pad_profile(int slot, int force_connected) {
  const PlayerInput& seat = g_players[0];
  const int m = (sio_pad_on_multitap(slot) && !sio_get_multitap_analog()) ? PAD_MODE_DIGITAL : seat.pad_mode;
  const bool live = live_pad_mode(slot) != 0;
  const bool policy = g_mod_controller_policy.callback != nullptr;
  int result = m;
  // The precedence differs on purpose of use: live mode beats a mod policy for the returned mode,
  // while the policy beats live mode for the config capability below.
  if (live)
    result = PAD_MODE_DIGITAL;
  else if (policy)
    result = static_cast<int>(g_mod_controller_policy.initial_mode);
  sio_set_port_device(slot, seat.kind == SEAT_MOUSE ? kSioMouse : seat.kind == SEAT_GUNCON ? kSioGunCon : kSioController);
  // force_connected keeps a pad present on the port even for a seat of kind none.
  sio_set_pad_connected(slot, (seat.kind != SEAT_NONE || force_connected) ? 1 : 0);
  int capable;
  if (policy)
    capable = g_mod_controller_policy.flag != 0;
  else if (live)
    capable = 1;
  else
    capable = (m != PAD_MODE_DIGITAL || seat.wheel) ? 1 : 0;
  sio_set_pad_config_capable(slot, capable);
  return result;
}

int pad_type_boot_for_slot(int, const PlayerInput* seat, int pad_mode) {
  const int t = mod_pad_transform_initial_type(0);
  if (t >= 0) return t;
  if (seat && seat->wheel) return 2;
  if (pad_mode == PAD_MODE_NEGCON) return 3;
  if (pad_mode == PAD_MODE_ANALOG) return 1;
  return 0;
}

// Returns 1 while a Valve pad other than the virtual one is in use, and for 150 ms after. With the
// last active check at 1000 ms it still returns 1 at 1150 and 0 at 1151.
int steam_desktop_echo_guard(void) {
  const PlayerInput& seat = g_players[0];
  if (seat.kind != SEAT_GAMEPAD || !seat.gamepad) return 0;
  if (!valve_hardware(SDL_GameControllerGetVendor(seat.gamepad), SDL_GameControllerGetProduct(seat.gamepad))) return 0;
  bool active = host_gamepad_buttons_down(seat.gamepad) != 0;
  const int t = seat_threshold(&seat);
  for (int a = 0; a < 4 && !active; ++a) {
    const int v = host_gamepad_axis(seat.gamepad, a);
    active = v > t || v < -t;
  }
  // Triggers are tested on the positive side only and against a fixed 4096, independent of the
  // seat's deadzone.
  for (int a = 4; a < 6 && !active; ++a) active = host_gamepad_axis(seat.gamepad, a) > 4096;
  const uint64_t now = psx_host_ticks_ms();
  if (active) {
    // 0 is reserved for "never held", so a clock reading of 0 is stored as 1.
    g_valve_echo_last_held_ms = now ? now : 1;
    return 1;
  }
  return (g_valve_echo_last_held_ms && now - g_valve_echo_last_held_ms <= 150) ? 1 : 0;
}

// Reads the raw button, bypassing both the map and g_p1_claimed_buttons, so a claimed button is
// still visible here.
int p1_host_button_down(void*, int button) {
  if (button < 0 || button >= GAMEPAD_BUTTONS) return 0;
  return host_gamepad_button(g_players[0].gamepad, button) ? 1 : 0;
}

uint32_t p1_host_buttons_down(void) { return host_gamepad_buttons_down(g_players[0].gamepad); }

int p1_host_axis_value(void*, int axis) {
  if (axis < 0 || axis >= GAMEPAD_AXES) return 0;
  return host_gamepad_axis(g_players[0].gamepad, axis);
}

}  // extern "C"

namespace {
// Sets the seat up during static initialization, after g_players, which is defined earlier in the
// same file. The ids start at -1 because 0 is a valid id in SDL.
struct SeatInit {
  SeatInit() {
    PlayerInput& s = g_players[0];
    s = PlayerInput{};
    s.pad_mode = PAD_MODE_ANALOG;
    s.deadzone = kDefaultDeadzone;
    s.instance = -1;
    s.preferred_instance = -1;
    s.haptics.constant_id = s.haptics.spring_id = -1;
  }
} s_seat_init;
}  // namespace
