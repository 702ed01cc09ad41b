// Pad sampling into the serial port.
#include "app/pad_sampling.h"
#include "config/env_switches.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/host_overlay.h"
#include "app/host_window.h"
#include "app/local_mouse_sdl.h"
#include "app/psx_keybinds.h"
#include "app/psx_stick.h"
#include "menus/host_osd.h"
#include "gpu/gpu.h"
#include "base/log.h"
#include "core/netplay_hooks.h"
#include "devices/sio.h"
#include "saves/selfcheck.h"

extern "C" {
// Samples host keyboard, gamepad, mouse and light gun state and writes it to the emulated serial
// port. sample_pad_into_sio is the entry: an override word bypasses the host devices, otherwise
// kHostOps drives pad_ext_resolve, which calls back into capture_pad_slot_view, and mouse or
// GunCon sampling follows. Button words are active low and sticks rest at 128. The input guard,
// port-swap flag and mouse-capture flag persist between samples; the guard keeps the pad idle
// until held inputs are let go or its time runs out.
int g_controller_ports_swapped = 0;
// Guard deadlines in psx_host_ticks_ms time. Before the minimum the guard holds unconditionally; a
// zero maximum means it is off.
uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;
// Follows the host's relative mouse mode and changes only when host_mouse_set_relative returns 0,
// so a failed switch is tried again on the next sample.
int g_mouse_captured = 0;
}

static_assert(sizeof(PsxControllerPolicyQuery) == 48, "mod record layout");

namespace {

// Active-low button bits: a cleared bit means pressed, hence the !(word & mask) tests below.
constexpr uint16_t kCross = 0x4000, kSquare = 0x8000, kL1 = 0x0400, kStart = 0x0008;
constexpr uint16_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080;
enum { kSioMouse = 1, kSioGunCon = 3 };

// Fractions of a count left over after scaling, carried so that slow movement is not lost.
double s_mouse_frac[2] = {0, 0};
bool s_crosshair_shown = false;
// Remembers that an override drove port 2, so the release is written once and not on each idle
// call.
bool s_port2_driven = false;

const uint8_t* keyboard_state() { return host_keyboard_state(); }

bool multitap_blocks_analog() { return sio_pad_on_multitap(0) && !sio_get_multitap_analog(); }

// Without focus the word is 0xFFFF, so typing in another window presses nothing.
uint16_t keyboard_word(int player) {
  return host_input_focused() ? psx_keybinds_pad_word(keyboard_state(), player) : 0xFFFF;
}

// Anything the guard waits for the player to let go of: confirm keys,
// player 1's keyboard binds, or any button of any gamepad.
bool guard_anything_held() {
  // The binds are read directly, without keyboard_word's focus check, so a held key counts here
  // even when the window is unfocused.
  return host_confirm_key_held() || psx_keybinds_pad_word(keyboard_state(), 1) != 0xFFFF ||
         host_any_gamepad_button_held();
}

// Call only with a policy callback installed. Returns 1 or 2 as answered, or 0 after logging an
// invalid answer, which callers must handle themselves.
uint32_t ask_policy(int slot, int player, int mode, uint32_t stick_active, uint32_t dpad_active, uint16_t buttons,
                    const uint8_t sticks[4]) {
  // The query knows two modes: digital goes out as 2 and anything else, NeGcon included, as 1.
  // Null sticks are reported as centred.
  PsxControllerPolicyQuery q{sizeof q,
                             static_cast<uint32_t>(player),
                             static_cast<uint32_t>(slot),
                             mode == PAD_MODE_DIGITAL ? 2u : 1u,
                             mode == PAD_MODE_DIGITAL ? 2u : 1u,
                             stick_active,
                             dpad_active,
                             buttons,
                             sticks ? sticks[0] : 128u,
                             sticks ? sticks[1] : 128u,
                             sticks ? sticks[2] : 128u,
                             sticks ? sticks[3] : 128u};
  const uint32_t answer = g_mod_controller_policy.callback(&q);
  if (answer == 1 || answer == 2) return answer;
  psx_log_problem("tavrun: mod controller policy returned invalid mode %u (player %u)\n", answer,
                  static_cast<unsigned>(player));
  return 0;
}

// ---- external-input operations ----

int op_guard(void* user) { return pad_ext_guard_active(user); }

int op_capture_local(void*, int slot, PsxNetPad* pad, int neutral) {
  return pad ? capture_pad_slot_view(slot, pad, neutral, 0) : 0;
}

int op_source_sample(void*, uint32_t player, RODAreControllerState* state, int* released) {
  return mod_controller_source_sample(player, state, released);
}

void op_source_release(void*, int slot, PsxNetPad* pad) {
  // The port profile is asserted before the null check because it must happen even when no pad is
  // wanted back.
  const int m = assert_sio_pad_profile(slot, slot == 0 && dev_any_input_enabled());
  if (!pad) return;
  *pad = psx_net_pad_neutral(m == 1 ? PAD_TYPE_ANALOG : PAD_TYPE_DIGITAL);
  pad->flags = 1;
}

void op_source_resolve(void*, int slot, const RODAreControllerState* state, int guarded, PsxNetPad* pad) {
  if (!state || !pad) return;
  const PlayerInput& seat = g_players[0];
  // An unplugged source passes its raw state through with flags 0, which also tells the mouse fold
  // that no pad is connected. Mode, policy and guard handling below are skipped.
  if (!mod_controller_source_connected(0)) {
    pad->buttons = static_cast<uint16_t>(state->buttons);
    pad->lx = static_cast<uint8_t>(state->lx);
    pad->ly = static_cast<uint8_t>(state->ly);
    pad->rx = static_cast<uint8_t>(state->rx);
    pad->ry = static_cast<uint8_t>(state->ry);
    pad->flags = 0;
    pad->type = state->analog ? PAD_TYPE_ANALOG : PAD_TYPE_DIGITAL;
    sio_set_pad_connected(slot, 0);
    return;
  }
  pad->lx = static_cast<uint8_t>(state->lx);
  pad->ly = static_cast<uint8_t>(state->ly);
  pad->rx = static_cast<uint8_t>(state->rx);
  pad->ry = static_cast<uint8_t>(state->ry);
  pad->flags = 1;
  // A multitap without analog support outranks both the seat's mode and the mod override.
  const bool tap = multitap_blocks_analog();
  int mode = tap ? PAD_MODE_DIGITAL : seat.pad_mode;
  if (g_mod_controller_mode_override > 0 && !tap) mode = g_mod_controller_mode_override;
  bool analog = state->analog && !tap;
  // The policy can take analog away but cannot grant it to a digital source. An invalid answer
  // arrives as 0 and counts as digital here.
  if (g_mod_controller_policy.callback) {
    const uint8_t sticks[4] = {pad->lx, pad->ly, pad->rx, pad->ry};
    const uint32_t answer = ask_policy(slot, slot + 1, state->analog ? mode : PAD_MODE_DIGITAL, 0, 0, pad->buttons, sticks);
    analog = analog && answer == 1;
  } else {
    analog = analog && mode != PAD_MODE_DIGITAL;
  }
  if (analog) {
    pad->type = PAD_TYPE_ANALOG;
  } else {
    pad->type = PAD_TYPE_DIGITAL;
    pad->lx = pad->ly = pad->rx = pad->ry = 128;
  }
  // Applied after the type is chosen, so the game sees the same kind of pad at rest and not a
  // change of controller.
  if (guarded) {
    pad->lx = pad->ly = pad->rx = pad->ry = 128;
    pad->buttons = 0xFFFF;
  }
  sio_set_pad_connected(slot, 1);
  // With a policy installed its flag decides this; otherwise it follows the mode, so a digital
  // seat mode means not capable even if the source is analog.
  sio_set_pad_config_capable(slot, g_mod_controller_policy.callback ? g_mod_controller_policy.flag != 0
                                                                    : mode != PAD_MODE_DIGITAL);
}

void op_mouse_reset(void*) { psx_local_mouse_reset(); }

void op_mouse_fold(void*, uint8_t flags, uint8_t type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  psx_local_mouse_pad(flags != 0, type != 0, buttons, rx, ry);
}

// Flag 1 means a gamepad is present, 2 that axis 4 exists and 4 that axis 5 exists. The flags let
// a transform tell a missing trigger from a released one, since both read 0. With both triggers
// the flags are 7, and pad_ext_resolve adds 8 for a mod source.
void op_host_extras(void*, int slot, uint32_t* flags, uint32_t* l2, uint32_t* r2) {
  *flags = *l2 = *r2 = 0;
  if (slot != 0) return;
  const PlayerInput& seat = g_players[0];
  if (seat.kind != SEAT_GAMEPAD || !seat.gamepad) return;
  *flags = 1;
  if (host_gamepad_has_axis(seat.gamepad, 4)) {
    *flags |= 2;
    *l2 = psx_trigger_byte(host_gamepad_axis(seat.gamepad, 4));
  }
  if (host_gamepad_has_axis(seat.gamepad, 5)) {
    *flags |= 4;
    *r2 = psx_trigger_byte(host_gamepad_axis(seat.gamepad, 5));
  }
}

int op_pad_transform(void*, uint32_t player, const RODArePadFrame* frame, const RODArePadOutput* base,
                     RODArePadOutput* out) {
  return mod_pad_transform_run(player, frame, base, out);
}

// Captures again with keep_sticks set, so a digital pad reports real stick positions instead of
// the centred ones the game gets.
int op_host_pad(void*, int slot, uint16_t* buttons, uint8_t sticks[4]) {
  if (slot != 0) return 0;
  PsxNetPad tmp;
  if (!capture_pad_slot_view(0, &tmp, 0, 1)) return 0;
  *buttons = tmp.buttons;
  sticks[0] = tmp.lx;
  sticks[1] = tmp.ly;
  sticks[2] = tmp.rx;
  sticks[3] = tmp.ry;
  return 1;
}

// Positional initialiser: the order must match the members of PadExtOps. The user pointer is null
// because none of these operations uses it.
const PadExtOps kHostOps = {nullptr,        op_guard,        op_capture_local, op_source_sample,
                            op_source_release, op_source_resolve, op_mouse_reset, op_mouse_fold,
                            op_host_extras, op_pad_transform, op_host_pad};

// ---- PlayStation mouse and GunCon ----

void sample_mouse() {
  const bool want = mouse_capture_requested() != 0;
  if (want != (g_mouse_captured != 0) && sdl_window) {
    if (host_mouse_set_relative(want) == 0) g_mouse_captured = want;
  }
  int dx = 0, dy = 0, left = 0, right = 0;
  host_mouse_relative(&dx, &dy, &left, &right);
  // Both are needed: if leaving relative mode failed, g_mouse_captured is still set while capture
  // is no longer wanted, and motion must not reach the game.
  if (g_mouse_captured && want) {
    // The whole part is sent and the rest carried. At sensitivity 0.5, dx 3 gives 1.5: send 1,
    // keep 0.5; the next dx 3 gives 2.0 and sends 2. Truncation toward zero treats both directions
    // alike.
    double ax = dx * g_mouse_sensitivity + s_mouse_frac[0];
    double ay = dy * g_mouse_sensitivity + s_mouse_frac[1];
    const double ix = std::trunc(ax), iy = std::trunc(ay);
    s_mouse_frac[0] = ax - ix;
    s_mouse_frac[1] = ay - iy;
    sio_mouse_add_motion(0, static_cast<int>(ix), static_cast<int>(iy));
    sio_set_mouse_buttons(0, left, right);
  } else {
    // Dropping the remainder keeps old movement out of the next capture.
    s_mouse_frac[0] = s_mouse_frac[1] = 0;
    sio_mouse_clear_motion(0);
    sio_set_mouse_buttons(0, 0, 0);
  }
}

void sample_guncon() {
  const bool active = host_input_focused() && !psx_netplay_active() && !psx_host_ui_capture_active() && !g_mouse_captured;
  // While inactive the gun reports no buttons and the position 1, 10, the same pair
  // guncon_aim_position uses for no aim. The flag limits the crosshair call to actual changes.
  if (!active) {
    if (s_crosshair_shown) {
      host_mouse_crosshair(0);
      s_crosshair_shown = false;
    }
    sio_set_guncon_state(0, 0xFFFF, 1, 10);
    return;
  }
  if (!s_crosshair_shown) {
    host_mouse_crosshair(1);
    s_crosshair_shown = true;
  }
  int mx = 0, my = 0, ww = 0, wh = 0;
  host_mouse_position(&mx, &my);
  host_window_size(&ww, &wh);
  uint16_t buttons = 0xFFFF;
  const uint8_t* keys = keyboard_state();
  const bool trigger = psx_keybinds_guncon_held(keys, 0), a = psx_keybinds_guncon_held(keys, 1),
             b = psx_keybinds_guncon_held(keys, 2), no_light = psx_keybinds_guncon_held(keys, 3),
             offscreen = psx_keybinds_guncon_held(keys, 4);
  // The offscreen key also pulls the trigger, while the aim stays at 1, 10. The no-light key
  // blanks the aim without firing.
  if (trigger || offscreen) buttons &= ~0x2000;
  if (a) buttons &= ~0x0008;
  if (b) buttons &= ~0x4000;
  // Both parts must be positive, otherwise 4:3 is used; this also keeps the divisions below from
  // dividing by zero.
  const int num = g_video_aspect_num > 0 && g_video_aspect_den > 0 ? g_video_aspect_num : 4;
  const int den = g_video_aspect_num > 0 && g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  // Fits the picture inside the window and centres it. A 1920x1080 window at 4:3 first gives ph
  // 1440, too tall, so ph becomes 1080, pw 1440 and left 240; a pointer at x 960 is then at fx
  // 0.5.
  int pw = ww, ph = ww * den / num, left = 0, top = 0;
  if (wh < ph) {
    ph = wh;
    pw = wh * num / den;
    left = (ww - pw) / 2;
  } else {
    top = (wh - ph) >> 1;
  }
  uint16_t x = 1, y = 10;
  // Measured against the picture, not the window: a pointer over the black bars falls outside 0 to
  // 1 and yields no aim.
  const double fx = pw > 0 ? static_cast<double>(mx - left) / pw : -1;
  const double fy = ph > 0 ? static_cast<double>(my - top) / ph : -1;
  if (pw > 0 && ph > 0 && !no_light && !offscreen) {
    uint32_t hx1 = 0, hx2 = 0;
    int vy1 = 0, vy2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, nullptr, nullptr);
    guncon_aim_position(fx, fy, psx_video_timing_is_pal(), hx1, hx2, vy1, vy2, &x, &y);
  }
  if (g_players[0].kind == SEAT_GUNCON) sio_set_guncon_state(0, buttons, x, y);
}

}  // namespace

extern "C" {

// Maps a picture position, 0 to 1 on both axes, to GunCon coordinates. Returns 0 and leaves 1, 10
// when the position is outside.
int guncon_aim_position(double fx, double fy, int pal, uint32_t h_start, uint32_t h_end, int v_start, int v_end,
                        uint16_t* x, uint16_t* y) {
  *x = 1;
  *y = 10;
  // Written as a negated test so that NaN is rejected too.
  if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1)) return 0;
  double xs = h_start, xe = h_end;
  // An empty or reversed horizontal range is replaced by fixed defaults for the video standard.
  if (!(h_start < h_end)) {
    xs = pal ? 624 : 600;
    xe = pal ? 3184 : 3160;
  }
  const double clock = pal ? 53.203425 : 53.693175;
  // With the NTSC defaults 600 to 3160, fx 0.5 is tick 1880; times 8 / 53.693175 gives about
  // 280.1, rounded to 280, and less 11 the result is 269.
  const double gx = (fx * (xe - xs) + xs) * 8.0 / clock;
  long rx = static_cast<long>(std::floor(gx + 0.5)) - 11;
  // The lower limit of 2 keeps a real aim distinct from the no-aim value x = 1.
  rx = rx < 2 ? 2 : (rx > 65535 ? 65535 : rx);
  const int win_lo = pal ? 20 : 16, win_hi = pal ? 308 : 256;
  int first = pal ? 20 : 16, count = pal ? 288 : 240;
  // A display range that misses the window for the video standard leaves the default lines in
  // place.
  if (v_start < v_end) {
    const int lower = v_start > win_lo ? v_start : win_lo;
    const int upper = v_end < win_hi ? v_end : win_hi;
    if (upper > lower) {
      count = upper - lower;
      first = v_start;
    }
  }
  // At fy 1 the product equals count, one line too far, so the result is held to count - 1: with
  // first 16 and count 240, the last line is 255.
  const int line = static_cast<int>(count * fy);
  *x = static_cast<uint16_t>(rx);
  *y = static_cast<uint16_t>(first + (line < count - 1 ? line : count - 1));
  return 1;
}

const PadExtOps* pad_ext_host_ops(void) { return &kHostOps; }

uint16_t pad_from_keyboard(int player) { return keyboard_word(player); }

// Nonzero when the emulated pad's own digital or analog state decides the type. Anything that
// fixes the type from outside, such as a lock, a wheel, a mod, a multitap or netplay, turns it
// off. The slot is ignored.
int live_pad_mode(int slot) {
  (void)slot;
  const PlayerInput& seat = g_players[0];
  return !(g_controller_mode_locked || seat.pad_mode == PAD_MODE_NEGCON || seat.wheel ||
           g_mod_controller_policy.callback || g_mod_controller_mode_override > 0 ||
           mod_controller_source_present(0) || mod_pad_transform_initial_type(0) >= 0 || sio_pad_on_multitap(0) ||
           psx_netplay_active());
}

// Arming at tick 10000 with 90 and 700 blocks input until 10090, then until everything is
// released, but no later than 10700. Arming again replaces both deadlines.
void pad_input_guard_arm(uint32_t min_ms, uint32_t max_ms) {
  const uint64_t now = psx_host_ticks_ms();
  g_savestate_input_guard_min_until = now + min_ms;
  g_savestate_input_guard_max_until = now + max_ms;
}

// Not a pure query: a call that finds the time over or everything released clears the deadlines
// and ends the guard for all callers.
int pad_ext_guard_active(void*) {
  if (!g_savestate_input_guard_max_until) return 0;
  const uint64_t now = psx_host_ticks_ms();
  // Tested first so that a stuck button cannot hold the guard past its maximum.
  if (now >= g_savestate_input_guard_max_until) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return 0;
  }
  if (now < g_savestate_input_guard_min_until) return 1;
  if (guard_anything_held()) return 1;
  // Everything was let go: the guard has done its work.
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return 0;
}

void toggle_live_pad_mode(int slot) {
  if (!live_pad_mode(slot) || !sio_get_pad_connected(slot) || pad_ext_guard_active(nullptr)) return;
  // Read before the toggle, since the message names the mode being switched to.
  const int was_analog = sio_get_pad_analog(slot) == PAD_TYPE_ANALOG;
  if (sio_toggle_pad_mode(slot))
    host_osd_push(was_analog ? "Digital mode requested" : "Analog mode requested", 1500);
  else
    host_osd_push("Controller mode is locked by the game", 1500);
}

void controller_port_swap_toggle(void) {
  if (psx_netplay_active()) {
    host_osd_push("Port swap is unavailable during netplay", 1800);
    return;
  }
  if (sio_get_multitap() || mod_controller_source_present(0) || mod_controller_source_present(1)) {
    host_osd_push("Port swap is unavailable with this input setup", 1800);
    return;
  }
  g_controller_ports_swapped = !g_controller_ports_swapped;
  // sample_pad_into_sio writes this again on each sample, so the flag is the player's wish and the
  // port state may differ while swapping is not allowed.
  sio_set_pads_swapped(g_controller_ports_swapped);
  psx_local_mouse_reset();
  // A button held during the swap must be let go first, so it does not register as a press on the
  // other port.
  pad_input_guard_arm(90, 700);
  host_osd_push(g_controller_ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1",
                1800);
}

int mouse_capture_requested(void) {
  return !g_headless && !psx_netplay_active() && g_players[0].kind == SEAT_MOUSE && g_mouse_capture_wanted &&
         host_input_focused() && !psx_host_ui_capture_active();
}

// Tells whether local input may act now. A non-negative override word makes it not live, and
// callers without one pass -1. It queries the guard and can therefore end it.
int local_mouse_live(int override_word) {
  const uint32_t c[11] = {override_word >= 0,
                          static_cast<uint32_t>(g_headless != 0),
                          static_cast<uint32_t>(psx_netplay_active() != 0),
                          static_cast<uint32_t>(psx_netplay_is_resimulating() != 0),
                          0,  // the self-check's input lock
                          0,  // the self-check's resimulation
                          0,  // a render pass
                          0,  // the save-state menu
                          0,  // rewind
                          static_cast<uint32_t>(pad_ext_guard_active(nullptr) != 0),
                          static_cast<uint32_t>(psx_host_ui_capture_active() != 0)};
  return pad_ext_live(c);
}

// Returns mode unchanged without a policy or after an invalid answer. A policy also learns whether
// stick or d-pad is in use, gathered from the seat's gamepad, other controllers and the keyboard.
int controller_policy_resolve_mode(int slot, int player, int mode, const PadSources* sources, const PlayerInput* seat,
                                   uint16_t buttons, const uint8_t sticks[4]) {
  if (!g_mod_controller_policy.callback) return mode;
  uint32_t stick = 0, dpad = 0;
  if (seat && seat->gamepad) {
    // The distance is radial: with a threshold of 8000, x and y at 6000 give about 8485 and count
    // as active although neither axis does alone.
    const double x = host_gamepad_axis(seat->gamepad, 0), y = host_gamepad_axis(seat->gamepad, 1);
    if (std::sqrt(x * x + y * y) > seat_threshold(seat)) stick = 1;
    if (controller_mapped_dpad_active(seat, seat->gamepad, seat_threshold(seat))) dpad = 1;
  }
  if (sources && sources->dev_any) {
    if (dev_any_left_stick_active()) stick = 1;
    if (dev_any_dpad_active()) dpad = 1;
  }
  if (sources && sources->keyboard_ok && host_input_focused() && psx_keybinds_dpad_active(keyboard_state(), player))
    dpad = 1;
  const uint32_t answer = ask_policy(slot, player, mode, stick, dpad, buttons, sticks);
  return answer ? static_cast<int>(answer) : mode;
}

// Returns 0 when the slot has no ordinary pad to offer, leaving *pad neutral if it is not null. On
// success flags is 1, even for a pad forced to rest.
int capture_pad_slot_view(int slot, PsxNetPad* pad, int neutral, int keep_sticks) {
  if (!pad) return 0;
  const bool ui = psx_host_ui_capture_active() != 0;
  *pad = psx_net_pad_neutral(PAD_TYPE_DIGITAL);
  const PlayerInput* seat = &g_players[0];
  const int player = slot + 1;
  // Mouse and GunCon seats have their own sampling path and never produce a pad here.
  if (seat->kind == SEAT_MOUSE || seat->kind == SEAT_GUNCON) return 0;
  PadSources src{0, 0, 0};
  if (slot == 0 && dev_any_input_enabled()) {
    src.has_seat = seat->kind != SEAT_NONE;
    src.dev_any = 1;
  } else {
    if (seat->kind == SEAT_NONE) return 0;
    src.has_seat = 1;
  }
  src.keyboard_ok = !(slot == 0 && steam_desktop_echo_guard());

  int stick_mode;
  // In live mode the sticks follow the emulated pad's present type, and they stay analog while the
  // game has it in configuration mode. Otherwise the seat's setting applies, unless a multitap
  // forces digital.
  if (live_pad_mode(slot))
    stick_mode = (sio_get_pad_analog(slot) == PAD_TYPE_ANALOG || sio_get_pad_config_mode(slot)) ? PAD_MODE_ANALOG
                                                                                             : PAD_MODE_DIGITAL;
  else
    stick_mode = multitap_blocks_analog() ? PAD_MODE_DIGITAL : seat->pad_mode;
  // Read before the final type is known because the policy query below needs them; they are
  // centred again if the pad ends up digital.
  uint8_t sticks[4] = {128, 128, 128, 128};
  if (stick_mode == PAD_MODE_ANALOG || stick_mode == PAD_MODE_NEGCON || seat->wheel ||
      g_mod_controller_policy.callback || keep_sticks)
    pad_sticks_for(seat, player, sticks);

  // This word serves the policy query only. The buttons are read again once the type has settled
  // analog_read.
  uint16_t seat_word = 0xFFFF;
  if (src.has_seat) {
    if (seat->kind == SEAT_KEYBOARD)
      seat_word = keyboard_word(player);
    else
      seat_word = pad_buttons_for(seat, player, 1);
  }
  const int mode = controller_policy_resolve_mode(slot, player, stick_mode, &src, seat, seat_word, sticks);

  uint8_t type;
  bool analog_read;
  // A wheel overrides whatever mode was resolved.
  if (seat->wheel) {
    type = PAD_TYPE_JOGCON;
    analog_read = true;
  } else if (mode == PAD_MODE_ANALOG) {
    type = PAD_TYPE_ANALOG;
    analog_read = true;
  } else if (mode == PAD_MODE_NEGCON) {
    type = PAD_TYPE_NEGCON;
    analog_read = true;
  } else {
    type = PAD_TYPE_DIGITAL;
    analog_read = keep_sticks != 0;
  }
  // The pad stays connected with its resolved type and merely goes idle; reporting no pad would
  // look like unplugging it.
  if (ui || neutral) {
    *pad = psx_net_pad_neutral(type);
    pad->flags = 1;
    return 1;
  }

  // Sources are merged with AND, so a button is pressed if any of them presses it: 0xFFFF & 0xBFFF
  // & 0xFFF7 is 0xBFF7.
  uint16_t buttons = 0xFFFF;
  if (src.has_seat)
    buttons &= seat->kind == SEAT_KEYBOARD ? keyboard_word(player) : pad_buttons_for(seat, player, analog_read);
  if (src.keyboard_ok) buttons &= pad_from_keyboard(player);
  if (src.dev_any) buttons &= dev_any_controller_buttons(analog_read);

  const bool overlay = type == PAD_TYPE_ANALOG || type == PAD_TYPE_NEGCON || keep_sticks;
  // Same order as in psx_mod_read_local_pad_sticks: keyboard first, then controllers. A digital
  // pad drops its sticks, but a wheel keeps the seat's.
  if (overlay) {
    if (src.keyboard_ok && host_input_focused()) psx_keybinds_sticks(keyboard_state(), player, sticks);
    if (src.dev_any) dev_any_controller_sticks(sticks);
  } else if (!seat->wheel) {
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
  }
  pad->buttons = buttons;
  pad->type = type;
  pad->lx = sticks[0];
  pad->ly = sticks[1];
  pad->rx = sticks[2];
  pad->ry = sticks[3];
  // Replaces three stick bytes with button pressures and leaves lx. A pressed Cross or Square
  // gives full 255; otherwise a gamepad's triggers on axes 5 and 4 supply an analog value. L is
  // just 0 or 255.
  if (type == PAD_TYPE_NEGCON) {
    const bool cross = !(buttons & kCross), square = !(buttons & kSquare);
    uint8_t i, ii;
    if (seat->kind == SEAT_GAMEPAD && seat->gamepad) {
      i = cross ? 255 : psx_trigger_byte(host_gamepad_axis(seat->gamepad, 5));
      ii = square ? 255 : psx_trigger_byte(host_gamepad_axis(seat->gamepad, 4));
    } else {
      i = cross ? 255 : 0;
      ii = square ? 255 : 0;
    }
    pad->ly = !(buttons & kL1) ? 255 : 0;
    pad->rx = i;
    pad->ry = ii;
  }
  // Asked again because the interface may have taken the input since the check at the top.
  if (psx_host_ui_capture_active()) {
    *pad = psx_net_pad_neutral(type);
  }
  pad->flags = 1;
  return 1;
}

void sample_pad_into_sio(int override_word) {
  // While the self-check records or replays, every pad stays on its port.
  const bool swap_ok = !psx_netplay_active() && !sio_get_multitap() && !mod_controller_source_present(0) &&
                       !mod_controller_source_present(1) && !psx_selfcheck_input_locked();
  // Recomputed on each sample: the swap lapses while it is not allowed and returns afterwards, as
  // the player's flag is left alone.
  sio_set_pads_swapped(g_controller_ports_swapped && swap_ok);
  // An override replaces pad, mouse and GunCon sampling alike; pending mouse motion is dropped so
  // it cannot surface later.
  if (override_word >= 0) {
    psx_local_mouse_reset();
    apply_input_override_to_sio(override_word);
    return;
  }
  PsxNetPad pad;
  // On 0 nothing is written and the port keeps its last pad state; mouse and GunCon seats take
  // this way unless a mod source supplies a pad.
  if (pad_ext_resolve(&kHostOps, 0, &pad)) {
    // The override comes first so that the note records the values that are really applied.
    psx_selfcheck_mash_override(&pad);
    psx_selfcheck_note_pad(0, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type);
    if (live_pad_mode(0))
      psx_pad_update_input(0, &pad);
    else
      psx_pad_apply_to_sio(0, &pad);
  }
  if (g_headless) return;
  if (g_players[0].kind == SEAT_MOUSE) sample_mouse();
  if (g_headless) return;
  if (g_players[0].kind == SEAT_GUNCON && sdl_window) sample_guncon();
}

// Writes an active-low button word straight to port 1, with the pad type taken from the seat and
// the policy. An empty seat counts as analog when any-device input is enabled.
void apply_input_override_to_sio(int word) {
  const uint16_t w = static_cast<uint16_t>(word);
  sio_set_pad_state_slot(0, w);
  const PlayerInput& seat = g_players[0];
  int mode = (seat.kind == SEAT_NONE && dev_any_input_enabled()) ? PAD_MODE_ANALOG : seat.pad_mode;
  if (g_mod_controller_policy.callback) {
    const uint8_t sticks[4] = {128, 128, 128, 128};
    // Inverting first turns cleared direction bits into set ones, so one pressed direction is
    // enough.
    const uint32_t dpad = ((~w) & (kUp | kDown | kLeft | kRight)) ? 1 : 0;
    const uint32_t answer = ask_policy(0, 1, mode, 0, dpad, w, sticks);
    if (answer) mode = answer == 1 ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
  }
  int type;
  // Right wins over left and down over up when both are pressed. The word 0xFFDF, right alone,
  // gives x 255 and y 128.
  if (mode == PAD_MODE_ANALOG) {
    // The d-pad drives the left stick.
    const uint8_t x = !(w & kRight) ? 255 : !(w & kLeft) ? 0 : 128;
    const uint8_t y = !(w & kDown) ? 255 : !(w & kUp) ? 0 : 128;
    sio_set_pad_sticks(0, x, y, 128, 128);
    type = PAD_TYPE_ANALOG;
  } else {
    sio_set_pad_sticks(0, 128, 128, 128, 128);
    type = PAD_TYPE_DIGITAL;
  }
  if (seat.wheel) type = PAD_TYPE_JOGCON;
  sio_request_pad_type(0, type);
}

void apply_input_override_port2(int word) {
  // The serial port serves console port 1 only: these writes do not reach
  // the emulated console.
  if (word >= 0) {
    // Connected on first use and left connected; a later negative word releases the buttons but
    // does not unplug the pad.
    if (!sio_get_pad_connected(1)) sio_connect_pad(1);
    sio_set_pad_state_slot(1, static_cast<uint16_t>(word));
    s_port2_driven = true;
  } else if (s_port2_driven) {
    sio_set_pad_state_slot(1, 0xFFFF);
    s_port2_driven = false;
  }
}

void env_pad_hold_apply(void) {
  // -1 means the variable has not been read yet. After the first call this is the number of ports
  // to hold, so later changes to the environment have no effect.
  static int words = -1;
  static unsigned held[2] = {0xFFFF, 0xFFFF};
  if (words < 0) {
    words = 0;
    const char* v = psx_env_value(PSX_ENV_HOLD_PADS);
    if (v && *v) {
      // "BFFF" gives 1 and holds Cross on port 1; "BFFF,FFF7" gives 2 and adds Start on port 2.
      // Unparsable text gives 0 or a negative count, and nothing is held.
      const int n = std::sscanf(v, "%x,%x", &held[0], &held[1]);
      words = n > 0 ? n : 0;
      if (words > 0) psx_log_progress("tavrun: PSX_HOLD_PADS %d port(s)\n", words);
    }
  }
  if (words <= 0) return;
  // Written again on each call, so the hold overrides what was put on the port before it.
  sio_set_pad_state_slot(0, static_cast<uint16_t>(held[0]));
  if (words >= 2) {
    sio_connect_pad(1);
    sio_set_pad_state_slot(1, static_cast<uint16_t>(held[1]));
  }
}

}  // extern "C"
