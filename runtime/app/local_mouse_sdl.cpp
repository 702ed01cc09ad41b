// SDL binding of the local mouse policy.
//
// SDL 2 stamps events in 32-bit milliseconds of SDL_GetTicks; the policy
// works in nanoseconds, so both the stamps and "now" are taken from SDL's
// tick clock (the stamp widened against the current 64-bit tick count) and
// multiplied out.
#include "app/local_mouse_sdl.h"

#include <SDL.h>

#include "app/local_mouse_policy.h"
#include "app/psx_keybinds.h"
#include "menus/host_osd.h"

namespace {

// Feeds SDL input and pad polls to the one shared policy object and hands its verdicts back to the
// caller. psx_local_mouse_begin supplies the window and the live flag, psx_local_mouse_event
// passes on buttons, wheel, motion and two keys, and psx_local_mouse_pad lets the policy work on
// the two stick bytes. Once the policy is installed, all three go through binding_update, which
// refreshes s_host and gives it to the policy first. Focus cannot read true until begin has
// supplied a window.
constexpr uint64_t kNsPerMs = 1000000ull;
constexpr int kScancodeEscape = 41;
constexpr int kScancodeLeftAlt = 226;

SDL_Window* s_window = nullptr;
psx::LocalMouseHost s_host;

uint64_t now_ns() { return SDL_GetTicks64() * kNsPerMs; }

// The unsigned difference of the low 32 bits is the event's age, and it stays right across a wrap:
// at tick 0x100000005 a stamp of 0xFFFFFFFB gives 10 ms, so the result is 0xFFFFFFFB ms. An age
// larger than the clock itself, as from a stamp just ahead of an early now, becomes 0.
uint64_t stamp_ns(Uint32 stamp) {
  const uint64_t now = SDL_GetTicks64();
  const uint32_t back = static_cast<uint32_t>(now) - stamp;
  return (back <= now ? now - back : 0) * kNsPerMs;
}

// Button values follow SDL's numbering, since the event handler casts the SDL button straight to
// this enum; 0 means the control has no bind code.
int bind_code(psx::MouseControl c) {
  if (c >= psx::kMouseLeft && c <= psx::kMouseX2) return PSX_KEYBIND_MOUSE_BASE + static_cast<int>(c);
  if (c == psx::kMouseEscape) return kScancodeEscape;
  if (c == psx::kMouseLeftAlt) return kScancodeLeftAlt;
  return 0;
}

// Without a window a release counts as done and a capture as failed, and SDL is not called.
bool host_capture(void*, bool on) {
  if (!s_window) return !on;
  return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

void host_suppress(void*, psx::MouseControl c) { psx_keybinds_suppress_control(1, bind_code(c)); }

void host_notice(void*, const char* text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy& policy() {
  static bool wired = false;
  psx::LocalMousePolicy& p = psx::local_mouse_policy();
  if (!wired) {
    p.set_host(nullptr, host_capture, host_suppress, host_notice);
    wired = true;
  }
  return p;
}

void binding_update() {
  psx::LocalMousePolicy& p = policy();
  const Uint32 flags = s_window ? SDL_GetWindowFlags(s_window) : 0;
  s_host.focused = s_window && SDL_GetKeyboardFocus() == s_window &&
                   !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
  s_host.hold_bound = 0;
  // A code of 0 skips the scan, so a hold control without a bind code leaves hold_bound at 0.
  if (const int code = bind_code(p.hold_control())) {
    for (int row = 0; row < PSX_KEYBINDS_ROWS; ++row)
      if (psx_keybinds_get_button(1, row) == code || psx_keybinds_get_button_alt(1, row) == code) s_host.hold_bound = 1;
  }
  p.update(now_ns(), s_host);
}

bool real_mouse(Uint32 which) { return which != SDL_TOUCH_MOUSEID; }

}  // namespace

extern "C" {

int psx_local_mouse_installed(void) { return policy().installed() ? 1 : 0; }

void psx_local_mouse_begin(SDL_Window* window, int live) {
  psx::LocalMousePolicy& p = policy();
  if (!p.installed()) return;
  // The policy is reset while s_window still names the old window.
  if (window != s_window) p.reset();
  s_window = window;
  s_host.live = live ? 1 : 0;
  binding_update();
  const uint64_t now = now_ns();
  // The global state is read because it also covers a left button pressed or let go outside the
  // window.
  p.sync_left(now, (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
  const psx::MouseControl hold = p.hold_control();
  // Repair a hold whose release happened outside the window.
  if (hold == psx::kMouseRight && !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK))
    p.control(0, now, hold, false, false);
  if (hold == psx::kMouseLeftAlt && !SDL_GetKeyboardState(nullptr)[kScancodeLeftAlt]) p.control(0, now, hold, false, false);
}

int psx_local_mouse_event(const SDL_Event* e) {
  if (!e) return 0;
  psx::LocalMousePolicy& p = policy();
  int code = 0;
  bool down = false, up = false;
  if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
    if (e->button.button >= 1 && e->button.button <= 5) code = PSX_KEYBIND_MOUSE_BASE + e->button.button;
    down = e->type == SDL_MOUSEBUTTONDOWN;
    up = !down;
  } else if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) {
    code = e->key.keysym.scancode;
    down = e->type == SDL_KEYDOWN;
    up = !down;
  }
  if (!p.installed()) {
    // Read before the release call, so the answer is the state in force when the event arrived.
    const int suppressed = code ? psx_keybinds_control_suppressed(1, code) : 0;
    if (up || code == 0) psx_keybinds_release_control(1, code);
    return suppressed;
  }
  binding_update();
  const uint64_t now = now_ns();
  if (e->type == SDL_WINDOWEVENT && s_window && e->window.windowID == SDL_GetWindowID(s_window)) {
    const Uint8 w = e->window.event;
    if (w == SDL_WINDOWEVENT_HIDDEN || w == SDL_WINDOWEVENT_MINIMIZED || w == SDL_WINDOWEVENT_FOCUS_LOST) {
      psx_local_mouse_reset();
    }
    return 0;
  }
  if (e->type == SDL_MOUSEMOTION) {
    if (real_mouse(e->motion.which)) p.motion(stamp_ns(e->motion.timestamp), now, e->motion.xrel, e->motion.yrel);
    return 0;
  }
  if (e->type == SDL_MOUSEWHEEL) {
    if (!real_mouse(e->wheel.which)) return 0;
    // SDL negates the deltas when the direction is flipped; -1.0 turns them back, so a y of -1
    // reaches the policy as 1.0.
    const double s = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
    return p.wheel(stamp_ns(e->wheel.timestamp), now, e->wheel.x * s, e->wheel.y * s) ? 1 : 0;
  }
  if ((e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) && code && real_mouse(e->button.which)) {
    const bool hidden = psx_keybinds_control_suppressed(1, code) != 0;
    if (up) psx_keybinds_release_control(1, code);
    const bool used = p.control(stamp_ns(e->button.timestamp), now, static_cast<psx::MouseControl>(e->button.button),
                                down, false);
    return (hidden || used) ? 1 : 0;
  }
  if ((e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) && (code == kScancodeEscape || code == kScancodeLeftAlt)) {
    const bool hidden = psx_keybinds_control_suppressed(1, code) != 0;
    if (up) psx_keybinds_release_control(1, code);
    const psx::MouseControl c = code == kScancodeEscape ? psx::kMouseEscape : psx::kMouseLeftAlt;
    const bool used = p.control(stamp_ns(e->key.timestamp), now, c, down, e->key.repeat != 0);
    return (hidden || used) ? 1 : 0;
  }
  return 0;
}

void psx_local_mouse_pad(int device, int analog, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  psx::LocalMousePolicy& p = policy();
  if (!p.installed()) return;
  s_host.pad_buttons = buttons;
  s_host.device = device ? 1 : 0;
  s_host.analog = analog ? 1 : 0;
  // Taken before sample gets the same pointers and may write through them; 128 is the resting
  // value.
  s_host.stick_moved = (rx && *rx != 128) || (ry && *ry != 128);
  // Pad bits are active low: 0xFFF7 has bit 0x0008 clear and so means Start is held.
  s_host.start_held = (buttons & 0x0008) == 0;
  binding_update();
  p.sample(now_ns(), rx, ry);
}

void psx_local_mouse_reset(void) {
  psx::LocalMousePolicy& p = policy();
  p.reset();
  s_host.device = 0;
  s_host.analog = 0;
}

void psx_local_mouse_clear(void) {
  policy().clear();
  s_host = psx::LocalMouseHost{};
  s_window = nullptr;
}

}  // extern "C"
