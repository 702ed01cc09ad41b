// The controller behind SIO0's first connector: digital pad, analog pad
// (DualShock configuration mode and rumble), JogCon, NeGcon, mouse or
// GunCon, answering the controller protocol one byte at a time.
//   byte 0  0x01 address        -> 0xFF, ack
//   byte 1  command (0x42 poll) -> identification byte, ack
//   byte 2+ command data        -> response[i], ack except on the last byte
// Identification: 0x41 digital, 0x73 analog, 0xE3 JogCon, 0x23 NeGcon,
// 0xF3 in configuration mode, 0x12 mouse, 0x63 GunCon.
// The host feeds the controller through the sio_set_* setters once per
// frame; only port 0 exists.
#include <cstring>
#include <initializer_list>

#include "devices/sio.h"
#include "sio_internal.h"

namespace {

// The public setters take these numbers as their type argument, and sio_toggle_pad_mode relies on
// their order: a type above kAnalog is a JogCon or a NeGcon.
constexpr uint8_t kDigital = 0, kAnalog = 1, kJogCon = 2, kNeGcon = 3;  // controller types
// The kind is looked at before the type, so the controller type matters only while the kind is
// kController.
constexpr uint8_t kController = 0, kMouse = 1, kGunCon = 3;             // device kinds
// The two request markers share type_req with the real types 0 to 3, so they have to stay outside
// that range.
constexpr uint8_t kNoRequest = 0xFF;
constexpr uint8_t kToggleRequest = 0xFE;
// In the rumble map 0 selects the small motor and 1 the large one; this and other values select
// none.
constexpr uint8_t kNoMotor = 0xFF;
constexpr int kMouseLimit = 1024;
constexpr uint16_t kGunConHostBits = 0x9FF7u;  // only bits 3, 13, 14 come from the host

enum ExchangeState : uint32_t { kIdle = 0, kAddressed = 1, kAnswering = 2 };

// The buttons are active low: a 0 bit is a held button and 0xFFFF means nothing is pressed.
struct PadState {
  uint8_t connected;
  uint8_t swapped;
  uint8_t device_kind;
  uint8_t type;
  uint8_t flavour;  // the analog flavour the mode command returns to
  uint8_t supports_config;
  uint8_t in_config;
  uint8_t mode_locked;
  // A type to switch to, or one of the two markers; it waits here until a byte arrives while no
  // exchange is running.
  uint8_t type_req;
  uint16_t buttons;
  uint8_t stick[4];  // lx, ly, rx, ry
  uint8_t negcon[3];
  // Entry n names the motor driven by poll byte n + 2.
  uint8_t rumble_map[6];
  uint8_t rumble_small, rumble_large;
  uint8_t jog_motor_command, jog_motor_strength;
  int8_t jog_last_steering;
  // When set, the configuration queries get fixed replies without entering configuration mode, and
  // command 0x43 cannot enter it.
  uint8_t legacy_cfg;
  int16_t mouse_motion[2];
  uint8_t mouse_buttons;
  uint16_t guncon[3];  // buttons, x, y
  uint8_t multitap_analog;
  SioPadInputHistory history;
  // Exchange.
  uint32_t state;
  uint8_t cmd;
  // Index of the response byte sent next; it also tells interpret which command data byte has just
  // arrived.
  uint32_t idx;
  uint32_t len;
  uint8_t response[34];
};
PadState s_pad;

bool port0(int port) { return port == 0; }

// Starts a new count of button presses. The generation tells a reader that the counts restarted;
// it wraps from 0xFFFFFFFF to 1, skipping 0. The mask is seeded with the buttons held now, so a
// button held across the reset is not counted as a new press.
void reset_history() {
  s_pad.history.generation = s_pad.history.generation == 0xFFFFFFFFu ? 1u : s_pad.history.generation + 1;
  std::memset(s_pad.history.presses, 0, sizeof s_pad.history.presses);
  s_pad.history.pressed_mask = static_cast<uint16_t>(~s_pad.buttons);
}

// With the map cleared, poll bytes no longer reach a motor until command 0x4D maps them again.
void clear_rumble() {
  std::memset(s_pad.rumble_map, kNoMotor, sizeof s_pad.rumble_map);
  s_pad.rumble_small = s_pad.rumble_large = 0;
}

// Compares against the old type throughout, so s_pad.type is assigned last. Digital, analog and
// JogCon share the configuration state, lock and rumble map; only a move to or from NeGcon drops
// them. The flavour remembers just analog and JogCon, so after JogCon to digital, command 0x44 can
// bring JogCon back.
void pad_commit_type(uint8_t t) {
  if (t != s_pad.type) {
    s_pad.jog_last_steering = 0;
    s_pad.jog_motor_command = s_pad.jog_motor_strength = 0;
    reset_history();
  }
  if ((t == kNeGcon) != (s_pad.type == kNeGcon)) {
    s_pad.in_config = 0;
    s_pad.mode_locked = 0;
    clear_rumble();
  }
  if (t == kAnalog || t == kJogCon) s_pad.flavour = t;
  s_pad.type = t;
}

// Runs between exchanges, so a requested switch cannot change the layout of a response half sent.
// A toggle is used up at once, even if the lock makes it do nothing, whereas a request for a given
// type stays pending until it can be carried out.
void apply_pending_request() {
  uint8_t r = s_pad.type_req;
  if (r == kNoRequest) return;
  if (r == kToggleRequest) {
    if (!s_pad.mode_locked) pad_commit_type(s_pad.type == kDigital ? kAnalog : kDigital);
    s_pad.type_req = kNoRequest;
    return;
  }
  // The lock set by the game holds back changes among digital, analog and JogCon, but not a move
  // to or from NeGcon, which clears the lock anyway.
  bool negcon_move = (r == kNeGcon) != (s_pad.type == kNeGcon);
  if ((!s_pad.in_config && !s_pad.mode_locked) || (s_pad.mode_locked && negcon_move)) {
    pad_commit_type(r);
    s_pad.type_req = kNoRequest;
  }
}

// The low digit counts the 16-bit words after the 0x5A byte, so it must agree with the length
// given to set_response: 0x41 goes with 2 + 1 * 2 = 4 bytes, 0x73 with 2 + 3 * 2 = 8.
uint8_t id_byte() {
  if (s_pad.in_config && s_pad.type != kNeGcon) return 0xF3;
  switch (s_pad.type) {
    case kAnalog: return 0x73;
    case kJogCon: return 0xE3;
    case kNeGcon: return 0x23;
    default: return 0x41;
  }
}

// Clears the whole buffer first so nothing of an earlier answer remains. The list must fit the 34
// bytes, and idx is left for begin_answer to set.
void set_response(std::initializer_list<uint8_t> bytes) {
  std::memset(s_pad.response, 0, sizeof s_pad.response);
  uint32_t i = 0;
  for (uint8_t b : bytes) s_pad.response[i++] = b;
  s_pad.len = i;
}

// These are the replies for selector 0. The selector arrives only with data byte 2, when the first
// bytes are already sent, so interpret patches the rest of the buffer then.
void config_reply(uint8_t cmd) {
  switch (cmd) {
    case 0x46: set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); break;
    case 0x47: set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
    case 0x4C: set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); break;
    default: set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); break;
  }
}

// Builds the answer from the inputs as they are at the command byte; later host updates show up in
// the next poll.
void poll_response() {
  const uint8_t lo = static_cast<uint8_t>(s_pad.buttons), hi = static_cast<uint8_t>(s_pad.buttons >> 8);
  const uint8_t id = id_byte();
  if (s_pad.type == kJogCon && !s_pad.in_config) {
    int8_t steer = static_cast<int8_t>(s_pad.stick[0] - 0x80);
    // The direction compares this poll with the previous one, so polling changes state. With the
    // last steering at 0, a stick value of 0x70 gives -16: the bytes are 0xF0 and 0xFF for the
    // sign, and the direction is 2. A motor command of 3 then makes the status byte 0x32.
    uint8_t dir = steer > s_pad.jog_last_steering ? 1 : (steer < s_pad.jog_last_steering ? 2 : 0);
    s_pad.jog_last_steering = steer;
    set_response({id, 0x5A, lo, hi, static_cast<uint8_t>(steer), static_cast<uint8_t>(steer < 0 ? 0xFF : 0x00),
                  static_cast<uint8_t>((s_pad.jog_motor_command << 4) | dir), 0x00});
  } else if (s_pad.type == kDigital && !s_pad.in_config) {
    set_response({id, 0x5A, lo, hi});
  } else {
    // The right stick goes out before the left one. A digital pad or JogCon in configuration mode
    // also uses this layout, to match the length its 0xF3 identification announces.
    set_response({id, 0x5A, lo, hi, s_pad.stick[2], s_pad.stick[3], s_pad.stick[0], s_pad.stick[1]});
  }
}

// Ends the exchange at the command byte.
SioAnswer end_exchange(uint8_t answer) {
  s_pad.state = kIdle;
  s_pad.len = s_pad.idx = 0;
  return {answer, false};
}

// The first response byte answers the command byte itself, so the following exchange continues at
// index 1.
SioAnswer begin_answer() {
  s_pad.state = kAnswering;
  s_pad.idx = 1;
  return {s_pad.response[0], true};
}

// The checks run from the most restrictive case down: NeGcon knows only the poll, a pad without
// configuration support stops after the poll, and the legacy replies come before the real
// configuration mode.
SioAnswer controller_command(uint8_t cmd) {
  const uint8_t id = id_byte();
  if (s_pad.type == kNeGcon) {
    if (cmd != 0x42) return end_exchange(0x23);
    set_response({0x23, 0x5A, static_cast<uint8_t>(s_pad.buttons), static_cast<uint8_t>(s_pad.buttons >> 8),
                  s_pad.stick[0], s_pad.negcon[0], s_pad.negcon[1], s_pad.negcon[2]});
    return begin_answer();
  }
  if (cmd == 0x42) {
    poll_response();
    return begin_answer();
  }
  if (!s_pad.supports_config) return end_exchange(s_pad.type == kDigital ? id : 0xFF);
  // Outside configuration mode this looks like a poll. The mode changes only when interpret sees
  // data byte 2, so the new identification appears with the next command.
  if (cmd == 0x43) {
    if (s_pad.legacy_cfg || s_pad.in_config) set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
    else poll_response();
    return begin_answer();
  }
  const uint8_t a = s_pad.type != kDigital ? 1 : 0;
  if (s_pad.legacy_cfg) {
    switch (cmd) {
      case 0x45: set_response({0xF3, 0x5A, 0x03, a, 0x01, 0x02, 0x01, 0x00}); break;
      case 0x46:
      case 0x47:
      case 0x4C: config_reply(cmd); break;
      case 0x4D: set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); break;
      default: return end_exchange(0xFF);
    }
    return begin_answer();
  }
  if (s_pad.in_config) {
    const bool jog = s_pad.type == kJogCon;
    switch (cmd) {
      case 0x44: set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return begin_answer();
      case 0x45:
        if (jog) set_response({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else set_response({0xF3, 0x5A, 0x01, 0x02, a, 0x02, 0x01, 0x00});
        return begin_answer();
      case 0x46:
      case 0x4C:
        if (jog) set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        else config_reply(cmd);
        return begin_answer();
      case 0x47: config_reply(cmd); return begin_answer();
      // The answer is copied from the map before interpret stores the new entries, so the game
      // reads back the previous mapping while sending the new one.
      case 0x4D:
        set_response({0xF3, 0x5A, s_pad.rumble_map[0], s_pad.rumble_map[1], s_pad.rumble_map[2],
                      s_pad.rumble_map[3], s_pad.rumble_map[4], s_pad.rumble_map[5]});
        return begin_answer();
      case 0x4F: set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return begin_answer();
      default: break;
    }
  }
  // Reached by commands not answered above. Outside configuration mode a digital or analog pad
  // refuses the known configuration commands with its own identification; other commands, and
  // those sent to a JogCon, get 0xFF.
  const bool listed = (cmd >= 0x44 && cmd <= 0x47) || cmd == 0x4C || cmd == 0x4D;
  return end_exchange((s_pad.type == kJogCon || !listed) ? 0xFF : id);
}

// The command is stored before anything else because interpret needs it for the data bytes that
// follow.
SioAnswer device_command(uint8_t cmd) {
  s_pad.cmd = cmd;
  if (s_pad.device_kind == kGunCon) {
    if (cmd != 0x42) return end_exchange(0xFF);
    const uint16_t* g = s_pad.guncon;
    set_response({0x63, 0x5A, static_cast<uint8_t>(g[0]), static_cast<uint8_t>(g[0] >> 8), static_cast<uint8_t>(g[1]),
                  static_cast<uint8_t>(g[1] >> 8), static_cast<uint8_t>(g[2]), static_cast<uint8_t>(g[2] >> 8)});
    return begin_answer();
  }
  if (s_pad.device_kind == kMouse) {
    if (cmd != 0x42) return end_exchange(0xFF);
    int8_t d[2];
    for (int i = 0; i < 2; ++i) {
      int v = s_pad.mouse_motion[i];
      // One poll can carry only a signed byte per axis. A motion of 300 goes out as 127, then 127,
      // then 46 over three polls.
      int c = v < -128 ? -128 : (v > 127 ? 127 : v);
      s_pad.mouse_motion[i] = static_cast<int16_t>(v - c);  // the rest carries to the next poll
      d[i] = static_cast<int8_t>(c);
    }
    // Pressed buttons read as 0: none gives 0xFC, left alone gives 0xF4.
    uint8_t buttons = 0xF0 | ((s_pad.mouse_buttons & 1u) ? 0 : 0x08) | ((s_pad.mouse_buttons & 2u) ? 0 : 0x04);
    set_response({0x12, 0x5A, 0xFF, buttons, static_cast<uint8_t>(d[0]), static_cast<uint8_t>(d[1])});
    return begin_answer();
  }
  return controller_command(cmd);
}

// Acts on command data byte b at index i. It runs before response[i] is read, so a change made at
// index 2 already shows in the byte answering it. Index 1 carries no data that is acted on.
void interpret(uint8_t b, uint32_t i) {
  const bool legacy = s_pad.legacy_cfg;
  const bool jog = s_pad.type == kJogCon;
  switch (s_pad.cmd) {
    case 0x42:
      // Mouse and GunCon are polled with 0x42 as well, and their data must not reach the motors. A
      // digital response has four bytes, so there only indices 2 and 3 occur outside configuration
      // mode.
      if (i >= 2 && i <= 7 && s_pad.type != kNeGcon && s_pad.device_kind == kController) {
        uint8_t motor = s_pad.rumble_map[i - 2];
        if (motor == 0) {
          // A JogCon takes both motor values from one byte: 0x35 is command 3 with strength 5.
          if (jog) {
            s_pad.jog_motor_command = b >> 4;
            s_pad.jog_motor_strength = b & 0xFu;
          } else {
            s_pad.rumble_small = b;
          }
        } else if (motor == 1) {
          s_pad.rumble_large = b;
        }
      }
      break;
    case 0x43:
      // Only the value 1 enters configuration mode; any other leaves it.
      if (i == 2 && !legacy) s_pad.in_config = b == 1 ? 1 : 0;
      break;
    case 0x44:
      if (legacy) break;
      if (i == 2) {
        // The game's choice of mode overrides a host request still waiting, which would otherwise
        // undo it at the next exchange.
        pad_commit_type(b == 1 ? s_pad.flavour : kDigital);
        s_pad.type_req = kNoRequest;
      } else if (i == 3) {
        // Values other than 2 and 3 leave the lock as it was.
        if (b == 3) s_pad.mode_locked = 1;
        else if (b == 2) s_pad.mode_locked = 0;
      }
      break;
    // Selector 0 keeps the prepared reply, 1 swaps in the second set of values, and a higher one
    // zeroes the tail. For JogCon the prepared reply is all zero, so selector 0 has to be filled
    // in too.
    case 0x46:
      if (i != 2 || legacy) break;
      if (jog) {
        static const uint8_t k0[4] = {0x01, 0x02, 0x00, 0x0A}, k1[4] = {0x01, 0x01, 0x01, 0x14};
        if (b == 0) std::memcpy(s_pad.response + 4, k0, 4);
        else if (b == 1) std::memcpy(s_pad.response + 4, k1, 4);
      } else if (b == 1) {
        static const uint8_t k[6] = {0x00, 0x00, 0x01, 0x01, 0x01, 0x14};
        std::memcpy(s_pad.response + 2, k, 6);
      } else if (b != 0) {
        std::memset(s_pad.response + 3, 0, 5);
      }
      break;
    case 0x47:
      // The JogCon form keeps byte 3 and zeroes bytes 4 to 7; the others zero bytes 3 to 7.
      if (i == 2 && !legacy && b != 0) std::memset(s_pad.response + (jog ? 4 : 3), 0, jog ? 4 : 5);
      break;
    case 0x4C:
      if (i != 2 || legacy) break;
      if (jog) {
        if (b == 0) s_pad.response[5] = 4;
        else if (b == 1) s_pad.response[4] = 3;
      } else if (b == 1) {
        static const uint8_t k[6] = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00};
        std::memcpy(s_pad.response + 2, k, 6);
      } else if (b != 0) {
        std::memset(s_pad.response + 3, 0, 5);
      }
      break;
    case 0x4D:
      if (i >= 2 && i <= 7) s_pad.rumble_map[i - 2] = b;
      break;
    default: break;
  }
}

}  // namespace

// Takes one byte from the console and returns the answer with its acknowledge flag. A digital poll
// runs 0x01 to 0xFF, 0x42 to 0x41, then 0x5A and the two button bytes, the last one without
// acknowledge.
SioAnswer pad_process_byte(uint8_t b, uint32_t slot) {
  switch (s_pad.state) {
    case kIdle: {
      apply_pending_request();
      // Swapping moves the one pad to the second connector; the first then gets 0xFF and no
      // acknowledge.
      const uint32_t connector = s_pad.swapped ? 1u : 0u;
      if (b == 0x01 && slot == connector && (s_pad.connected & 1u)) {
        s_pad.state = kAddressed;
        return {0xFF, true};
      }
      return {0xFF, false};
    }
    case kAddressed: return device_command(b);
    default: {
      const uint32_t i = s_pad.idx;
      interpret(b, i);
      // Keeps the read within the prepared response if the index is already at or past its end.
      if (i >= s_pad.len) return end_exchange(0xFF);
      uint8_t a = s_pad.response[i];
      s_pad.idx = i + 1;
      if (s_pad.idx == s_pad.len) {
        // The last byte is never acknowledged.
        s_pad.state = kIdle;
        return {a, false};
      }
      return {a, true};
    }
  }
}

int pad_exchange_active(void) { return s_pad.state != kIdle ? 1 : 0; }

// Drops the exchange but keeps the controller's mode, motors and response bytes.
void pad_exchange_reset(void) {
  s_pad.state = kIdle;
  s_pad.idx = s_pad.len = 0;
  s_pad.cmd = 0;
}

// Power-on state. The host's settings (swap, legacy replies, device kind, multitap flag) and the
// history generation are carried over. The pad comes up digital and disconnected, so it answers
// nothing until the host connects it.
void pad_init(void) {
  PadState fresh{};
  fresh.swapped = s_pad.swapped;
  fresh.legacy_cfg = s_pad.legacy_cfg;
  fresh.device_kind = s_pad.device_kind;
  fresh.multitap_analog = s_pad.multitap_analog;
  fresh.history.generation = s_pad.history.generation;
  fresh.flavour = kAnalog;
  fresh.supports_config = 1;
  fresh.type_req = kNoRequest;
  fresh.buttons = 0xFFFF;
  std::memset(fresh.stick, 0x80, sizeof fresh.stick);
  std::memset(fresh.rumble_map, kNoMotor, sizeof fresh.rumble_map);
  fresh.guncon[0] = 0xFFFF;
  fresh.guncon[1] = 1;
  fresh.guncon[2] = 10;
  s_pad = fresh;
  // Has to follow the assignment, since it derives the pressed mask from the new buttons.
  reset_history();
}

// Copies the controller and exchange state, so a restore can resume in the middle of an exchange.
// Buttons, sticks and NeGcon values are live host input and are not included.
void pad_image_get(PadImage* out) {
  PadImage& m = *out;
  m.type = s_pad.type;
  m.connected = s_pad.connected;
  m.state = s_pad.state;
  std::memcpy(m.response, s_pad.response, sizeof m.response);
  m.len = static_cast<uint8_t>(s_pad.len);
  m.idx = static_cast<uint8_t>(s_pad.idx);
  m.cmd = s_pad.cmd;
  m.in_config = s_pad.in_config;
  m.type_req = s_pad.type_req;
  std::memcpy(m.rumble_map, s_pad.rumble_map, sizeof m.rumble_map);
  m.rumble_small = s_pad.rumble_small;
  m.rumble_large = s_pad.rumble_large;
  m.jog_last_steering = s_pad.jog_last_steering;
  m.jog_motor_command = s_pad.jog_motor_command;
  m.mode_locked = s_pad.mode_locked;
  m.flavour = s_pad.flavour;
  m.device_kind = s_pad.device_kind;
  m.mouse_buttons = s_pad.mouse_buttons;
  std::memcpy(m.guncon, s_pad.guncon, sizeof m.guncon);
  std::memcpy(m.mouse_motion, s_pad.mouse_motion, sizeof m.mouse_motion);
}

// Assigns the fields directly rather than through pad_commit_type, whose side effects would clear
// values just restored. With reset set, press counting restarts from the live buttons.
void pad_image_put(const PadImage& m, bool reset) {
  s_pad.type = m.type;
  s_pad.connected = m.connected;
  s_pad.state = m.state;
  std::memcpy(s_pad.response, m.response, sizeof m.response);
  s_pad.len = m.len;
  s_pad.idx = m.idx;
  s_pad.cmd = m.cmd;
  s_pad.in_config = m.in_config;
  s_pad.type_req = m.type_req;
  std::memcpy(s_pad.rumble_map, m.rumble_map, sizeof m.rumble_map);
  s_pad.rumble_small = m.rumble_small;
  s_pad.rumble_large = m.rumble_large;
  s_pad.jog_last_steering = m.jog_last_steering;
  s_pad.jog_motor_command = m.jog_motor_command;
  s_pad.mode_locked = m.mode_locked;
  s_pad.flavour = m.flavour;
  s_pad.device_kind = m.device_kind;
  s_pad.mouse_buttons = m.mouse_buttons;
  std::memcpy(s_pad.guncon, m.guncon, sizeof s_pad.guncon);
  std::memcpy(s_pad.mouse_motion, m.mouse_motion, sizeof s_pad.mouse_motion);
  if (reset) reset_history();
}

extern "C" {

void sio_connect_pad(int port) {
  if (port0(port)) s_pad.connected |= 1u;
}

// Repeating the current state does nothing, so calling this each frame keeps the press counts.
// Unplugging stops the motors but keeps the type and the rumble map.
void sio_set_pad_connected(int port, int connected) {
  if (!port0(port)) return;
  uint8_t now = connected ? 1 : 0;
  if ((s_pad.connected & 1u) == now) return;
  s_pad.connected = now;
  reset_history();
  if (!now) {
    s_pad.rumble_small = s_pad.rumble_large = 0;
    s_pad.jog_last_steering = 0;
    s_pad.jog_motor_command = s_pad.jog_motor_strength = 0;
  }
}

void sio_set_pad_config_capable(int port, int capable) {
  if (!port0(port)) return;
  s_pad.supports_config = capable ? 1 : 0;
  if (!capable) {
    s_pad.in_config = 0;
    s_pad.rumble_small = s_pad.rumble_large = 0;
  }
}

// Takes effect at once, ignoring the lock and dropping any waiting request; sio_request_pad_type
// is the deferred way. Types outside 0 to 3 become digital, and a JogCon always supports
// configuration.
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port0(port)) return;
  uint8_t t = (type < 0 || type > 3) ? kDigital : static_cast<uint8_t>(type);
  if (t == kJogCon) s_pad.supports_config = 1;
  pad_commit_type(t);
  s_pad.type_req = kNoRequest;
  s_pad.stick[0] = lx;
  s_pad.stick[1] = ly;
  s_pad.stick[2] = rx;
  s_pad.stick[3] = ry;
}

void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port0(port)) return;
  sio_set_pad_type(port, analog ? kAnalog : kDigital, lx, ly, rx, ry);
  if (analog) s_pad.flavour = kAnalog;
}

void sio_request_pad_type(int port, int type) {
  if (!port0(port)) return;
  uint8_t t = (type < 0 || type > 3) ? kDigital : static_cast<uint8_t>(type);
  if (t == kJogCon) s_pad.supports_config = 1;
  // Asking for the type already in use cancels a waiting request.
  s_pad.type_req = t == s_pad.type ? kNoRequest : t;
}

// Queues a switch between digital and analog. A second call before it is applied cancels it and
// still returns 1; 0 means the pad cannot be toggled now.
int sio_toggle_pad_mode(int port) {
  if (!port0(port) || !(s_pad.connected & 1u) || !s_pad.supports_config || s_pad.mode_locked ||
      s_pad.flavour != kAnalog || s_pad.type > kAnalog)
    return 0;
  s_pad.type_req = s_pad.type_req == kToggleRequest ? kNoRequest : kToggleRequest;
  return 1;
}

void sio_reset_dualshock(int port) {
  if (!port0(port)) return;
  s_pad.flavour = kAnalog;
  s_pad.in_config = s_pad.mode_locked = 0;
  clear_rumble();
  std::memset(s_pad.negcon, 0, sizeof s_pad.negcon);
  s_pad.jog_last_steering = 0;
  s_pad.jog_motor_command = s_pad.jog_motor_strength = 0;
  // Released before pad_commit_type, because a type change there seeds the pressed mask from these
  // bits.
  s_pad.buttons = 0xFFFF;
  s_pad.supports_config = 1;
  pad_commit_type(kDigital);
  s_pad.type_req = kNoRequest;
  std::memset(s_pad.stick, 0x80, sizeof s_pad.stick);
}

// Counts and returns only buttons that went down since the last call. From 0xFFFF, a value of
// 0xFFFE returns 0x0001 and adds one to presses[0]; the same value again returns 0.
uint16_t sio_set_pad_state(uint16_t buttons) {
  uint32_t pressed = static_cast<uint16_t>(~buttons);
  uint32_t fresh = pressed & ~s_pad.history.pressed_mask;
  for (int i = 0; i < 16; ++i)
    if (fresh & (1u << i)) s_pad.history.presses[i]++;
  s_pad.history.pressed_mask = pressed;
  s_pad.buttons = buttons;
  return static_cast<uint16_t>(fresh);
}

void sio_set_pad_state_slot(int port, uint16_t buttons) {
  if (port0(port)) sio_set_pad_state(buttons);
}

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port0(port)) return;
  s_pad.stick[0] = lx;
  s_pad.stick[1] = ly;
  s_pad.stick[2] = rx;
  s_pad.stick[3] = ry;
}

void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c) {
  if (!port0(port)) return;
  s_pad.negcon[0] = a;
  s_pad.negcon[1] = b;
  s_pad.negcon[2] = c;
}

// Unknown kinds count as a controller. Setting the current kind again returns early, so gathered
// motion and configuration state survive; a real change clears them but keeps the controller type.
void sio_set_port_device(int port, int kind) {
  if (!port0(port)) return;
  uint8_t k = kind == kMouse ? kMouse : (kind == kGunCon ? kGunCon : kController);
  if (k == s_pad.device_kind) return;
  s_pad.device_kind = k;
  s_pad.mouse_motion[0] = s_pad.mouse_motion[1] = 0;
  s_pad.mouse_buttons = 0;
  s_pad.guncon[0] = 0xFFFF;
  s_pad.guncon[1] = 1;
  s_pad.guncon[2] = 10;
  s_pad.in_config = s_pad.mode_locked = 0;
  s_pad.type_req = kNoRequest;
  clear_rumble();
}

// Motion gathers until a poll takes it, and the limit bounds the backlog when a game polls rarely:
// 1000 plus 100 is held at 1024, which takes nine polls to drain.
void sio_mouse_add_motion(int port, int dx, int dy) {
  if (!port0(port) || s_pad.device_kind != kMouse) return;
  auto add = [](int16_t& acc, int d) {
    long v = static_cast<long>(acc) + d;
    acc = static_cast<int16_t>(v < -kMouseLimit ? -kMouseLimit : (v > kMouseLimit ? kMouseLimit : v));
  };
  add(s_pad.mouse_motion[0], dx);
  add(s_pad.mouse_motion[1], dy);
}

void sio_set_mouse_buttons(int port, int left, int right) {
  if (!port0(port) || s_pad.device_kind != kMouse) return;
  s_pad.mouse_buttons = static_cast<uint8_t>((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_clear_motion(int port) {
  if (port0(port)) s_pad.mouse_motion[0] = s_pad.mouse_motion[1] = 0;
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
  if (!port0(port) || s_pad.device_kind != kGunCon) return;
  // Bits the host does not supply are forced to 1, so host buttons of 0x0000 are stored as 0x9FF7.
  s_pad.guncon[0] = buttons | kGunConHostBits;
  s_pad.guncon[1] = x;
  s_pad.guncon[2] = y;
}

void sio_set_pads_swapped(int swapped) { s_pad.swapped = swapped ? 1 : 0; }

void sio_set_legacy_cfg(int on) {
  s_pad.legacy_cfg = on ? 1 : 0;
  // Leaves configuration mode even when the setting does not change.
  s_pad.in_config = 0;
}

// Puts the pad into one fixed starting state whatever was set before. The fields are assigned
// explicitly because sio_set_port_device and pad_commit_type clear things only when the kind or
// type really changes.
void sio_netplay_canonicalize_session_pads(void) {
  s_pad.swapped = 0;
  pad_exchange_reset();
  std::memset(s_pad.response, 0, sizeof s_pad.response);
  sio_set_port_device(0, kController);
  s_pad.connected = 1;
  pad_commit_type(kDigital);
  s_pad.type_req = kNoRequest;
  std::memset(s_pad.stick, 0x80, sizeof s_pad.stick);
  // Comes after pad_commit_type, which may have seeded the mask from buttons still held.
  s_pad.history.pressed_mask = 0;
  s_pad.buttons = 0xFFFF;
  s_pad.supports_config = 1;
  s_pad.in_config = s_pad.mode_locked = 0;
  s_pad.flavour = kAnalog;
  clear_rumble();
}

uint16_t sio_get_pad_buttons(void) { return s_pad.buttons; }
// Ports other than 0 read as an idle pad: no buttons held here, centred sticks in
// sio_get_pad_sticks.
uint16_t sio_get_pad_buttons_slot(int port) { return port0(port) ? s_pad.buttons : 0xFFFF; }
int sio_get_pad_connected(int port) { return port0(port) ? (s_pad.connected & 1) : 0; }
// Returns the type number 0 to 3, not a plain yes or no.
int sio_get_pad_analog(int port) { return port0(port) ? s_pad.type : 0; }

void sio_get_pad_sticks(int port, uint8_t out[4]) {
  if (!out) return;
  if (port0(port)) std::memcpy(out, s_pad.stick, 4);
  else std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int port, uint8_t out[3]) {
  if (!out) return;
  if (port0(port)) std::memcpy(out, s_pad.negcon, 3);
  else std::memset(out, 0, 3);
}

int sio_get_pad_mode_locked(int port) { return port0(port) ? s_pad.mode_locked : 0; }
int sio_get_pad_config_mode(int port) { return port0(port) ? s_pad.in_config : 0; }

// A disconnected pad reports both motors off. Either pointer may be null; the small motor's value
// is also the return value.
uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
  bool on = port0(port) && (s_pad.connected & 1u);
  uint8_t s = on ? s_pad.rumble_small : 0, l = on ? s_pad.rumble_large : 0;
  if (small_motor) *small_motor = s;
  if (large_motor) *large_motor = l;
  return s;
}

uint8_t sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength) {
  bool on = port0(port) && (s_pad.connected & 1u) && s_pad.type == kJogCon;
  uint8_t c = on ? s_pad.jog_motor_command : 0, st = on ? s_pad.jog_motor_strength : 0;
  if (command) *command = c;
  if (strength) *strength = st;
  return c;
}

// The history is copied out whatever the result; 1 says that port 0 holds a connected digital
// controller.
int sio_get_resolved_digital_pad(int port, SioPadInputHistory* out) {
  if (out) *out = s_pad.history;
  return (port0(port) && (s_pad.connected & 1u) && s_pad.type == kDigital && s_pad.device_kind == kController) ? 1 : 0;
}

int sio_get_port_device(int port) { return port0(port) ? s_pad.device_kind : 0; }
int sio_get_pads_swapped(void) { return s_pad.swapped; }
int sio_get_legacy_cfg(void) { return s_pad.legacy_cfg; }

// No multitap is emulated: these setters do nothing and the queries answer 0. Only the analog flag
// is stored, to be read back.
void sio_set_multitap(int) {}
void sio_set_multitap_port(int, int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(int) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { s_pad.multitap_analog = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return s_pad.multitap_analog; }

}  // extern "C"
