// The external-input pipeline of player 1's pad frame, and the two mod reads
// of the host pad.
#include <cstring>

#include "app/host_frame_settings.h"
#include "app/input_seat.h"
#include "app/local_mouse_sdl.h"
#include "app/mod_pad.h"
#include "app/pad_sampling.h"
#include "app/psx_keybinds.h"
#include "psx_debug.h"
#include "core/netplay_hooks.h"
#include "devices/sio.h"

// Builds player 1's pad for a frame by chaining callbacks from a PadExtOps table, and gives mods
// two ways to read the host pad. pad_ext_resolve takes a mod source or the local capture, passes
// the result through an optional transform, then folds in or resets the mouse. One guard reading
// is shared by all those steps. The digital read turns press counters into one word per frame
// using state the caller keeps between calls, while the stick read keeps nothing. Button words in
// PsxNetPad are active low, so 0xFFFF means nothing is pressed; the mod's digital word is active
// high.
static_assert(sizeof(RODAreDigitalPadState) == 152, "mod record layout");

namespace {

// Per-button limit on both the new presses and the backlog; going past it discards the backlog and
// starts from a fresh baseline.
constexpr uint32_t kMaxPressesBetweenReads = 4;

}  // namespace

extern "C" {

// Live means that all eleven conditions are zero. A null array counts as not live.
int pad_ext_live(const uint32_t conditions[11]) {
  if (!conditions) return 0;
  for (int i = 0; i < 11; ++i)
    if (conditions[i]) return 0;
  return 1;
}

// Returns 1 when *pad holds a frame to apply and 0 when there is none, in which case the caller
// must not use *pad.
int pad_ext_resolve(const PadExtOps* ops, int slot, PsxNetPad* pad) {
  if (!ops || !pad || !ops->capture_local) return 0;
  void* u = ops->user;
  // Read once because the host's guard callback can end the guard as a side effect; a second call
  // could give another answer within the same frame.
  const int guard = ops->guard_active ? ops->guard_active(u) : 0;
  bool sourced = false;
  RODAreControllerState state;
  int released = 0;
  if (ops->source_sample && ops->source_sample(u, static_cast<uint32_t>(slot), &state, &released)) {
    // A released source hands the pad back for this frame: neither local capture nor transform
    // runs, and pending mouse motion is dropped.
    if (released) {
      if (ops->source_release) ops->source_release(u, slot, pad);
      if (slot == 0 && ops->mouse_reset) ops->mouse_reset(u);
      return 1;
    }
    // Captured into a temporary so that a failed capture leaves a neutral pad and the source still
    // works alone.
    PsxNetPad local = psx_net_pad_neutral(PAD_TYPE_DIGITAL);
    const bool captured = ops->capture_local(u, slot, &local, guard) != 0;
    *pad = captured ? local : psx_net_pad_neutral(PAD_TYPE_DIGITAL);
    // Active-low words merge with AND: Cross held locally (0xBFFF) and Start from the source
    // (0xFFF7) give 0xBFF7, both pressed.
    pad->buttons = static_cast<uint16_t>(captured ? (local.buttons & state.buttons) : state.buttons);
    if (ops->source_resolve) ops->source_resolve(u, slot, &state, guard, pad);
    sourced = true;
  } else if (!ops->capture_local(u, slot, pad, guard)) {
    if (slot == 0 && ops->mouse_reset) ops->mouse_reset(u);
    return 0;
  }
  if (ops->pad_transform) {
    RODArePadFrame frame{sizeof(RODArePadFrame), static_cast<uint32_t>(slot), pad->buttons, pad->lx, pad->ly,
                         pad->rx, pad->ry, pad->type, 0, 0, 0};
    RODArePadOutput base{sizeof(RODArePadOutput), pad->buttons, pad->type, pad->lx, pad->ly, pad->rx, pad->ry, 0, 0, 0};
    // Just the frame is replaced here. The base keeps the captured pad with its centred sticks.
    if (pad->type == PAD_TYPE_DIGITAL && !guard && !sourced && ops->host_pad) {
      // The transform sees the real stick positions of a digital pad.
      uint16_t b = 0;
      uint8_t sticks[4];
      if (ops->host_pad(u, slot, &b, sticks)) {
        frame.buttons = b;
        frame.lx = sticks[0];
        frame.ly = sticks[1];
        frame.rx = sticks[2];
        frame.ry = sticks[3];
      }
    }
    if (ops->host_extras) ops->host_extras(u, slot, &frame.host_flags, &frame.l2, &frame.r2);
    // Must follow host_extras, which overwrites host_flags.
    if (sourced) frame.host_flags |= 8u;
    if (guard) frame.l2 = frame.r2 = 0;
    RODArePadOutput out;
    // out is uninitialised until the transform fills it, so it is read only after a nonzero
    // return.
    if (ops->pad_transform(u, static_cast<uint32_t>(slot), &frame, &base, &out)) {
      // The transform still picks the pad type under the guard, but its buttons, sticks and NeGcon
      // values are forced to rest.
      if (guard) {
        out.buttons = 0xFFFF;
        out.lx = out.ly = out.rx = out.ry = 128;
        out.negcon_i = out.negcon_ii = out.negcon_l = 0;
      }
      pad->buttons = static_cast<uint16_t>(out.buttons);
      pad->type = static_cast<uint8_t>(out.type);
      if (out.type == PAD_TYPE_NEGCON) {
        pad->lx = static_cast<uint8_t>(out.lx);
        pad->ly = static_cast<uint8_t>(out.negcon_l);
        pad->rx = static_cast<uint8_t>(out.negcon_i);
        pad->ry = static_cast<uint8_t>(out.negcon_ii);
      } else if (out.type == PAD_TYPE_DIGITAL) {
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
      } else {
        pad->lx = static_cast<uint8_t>(out.lx);
        pad->ly = static_cast<uint8_t>(out.ly);
        pad->rx = static_cast<uint8_t>(out.rx);
        pad->ry = static_cast<uint8_t>(out.ry);
      }
    }
  }
  // Runs after the transform so that mouse motion lands on the final right stick. On a NeGcon
  // those bytes are button pressures, so the mouse is reset instead.
  if (slot == 0) {
    if (!guard && pad->type != PAD_TYPE_NEGCON) {
      if (ops->mouse_fold) ops->mouse_fold(u, pad->flags, pad->type, pad->buttons, &pad->rx, &pad->ry);
    } else if (ops->mouse_reset) {
      ops->mouse_reset(u);
    }
  }
  return 1;
}

// Returns 1 with *out set, or 0 with *out untouched. Presses that came and went between two reads
// are replayed over later frames.
int psx_mod_read_digital_pad(uint32_t player, RODAreDigitalPadState* state, uint32_t current, uint32_t* out) {
  if (!state || state->struct_size != sizeof(RODAreDigitalPadState) || !out) return 0;
  SioPadInputHistory hist;
  const bool served = player == 0 && g_offline_pad_count == 1 && local_mouse_live(-1) && !psx_local_mouse_installed() &&
                      !sio_get_multitap() && !mod_controller_source_present(0) && !g_mod_controller_policy.callback &&
                      g_mod_controller_mode_override < 0 && mod_pad_transform_initial_type(0) < 0 &&
                      sio_get_resolved_digital_pad(0, &hist);
  if (!served) {
    // Wiping the state clears valid, so the next served call takes a new baseline instead of
    // replaying old counts.
    std::memset(state, 0, sizeof *state);
    state->struct_size = sizeof(RODAreDigitalPadState);
    return 0;
  }
  const uint64_t f = s_frame_count;
  // Repeated reads in one frame return the stored word and consume no pending press.
  if (state->valid && state->generation == hist.generation && f == state->frame) {
    *out = state->word;
    return 1;
  }
  if (state->valid && state->generation == hist.generation && f == state->frame + 1) {
    bool in_range = true;
    // All sixteen buttons are checked before any state changes. The difference is unsigned, so a
    // counter that went backwards becomes huge and fails the limit.
    for (int k = 0; k < 16; ++k) {
      const uint32_t diff = hist.presses[k] - state->press_counts[k];
      if (diff > kMaxPressesBetweenReads || state->pending_presses[k] + diff > kMaxPressesBetweenReads)
        in_range = false;
    }
    if (in_range) {
      uint32_t word = 0;
      for (int k = 0; k < 16; ++k) {
        uint32_t p = state->pending_presses[k] + (hist.presses[k] - state->press_counts[k]);
        state->press_counts[k] = hist.presses[k];
        const bool held = (hist.pressed_mask >> k) & 1u;
        bool pressed;
        // A button that was on goes off for one frame if more presses wait, so each press has its
        // own edge. Two taps between reads, p = 2 and no longer held, give on, off, on, off over
        // four frames.
        if ((state->word >> k) & 1u) {
          pressed = p == 0 && held;
        } else if (p > 0) {
          pressed = true;
          --p;
        } else {
          pressed = held;
        }
        state->pending_presses[k] = p;
        if (pressed) word |= 1u << k;
      }
      state->word = word;
      state->frame = f;
      *out = word;
      return 1;
    }
  }
  // First read, skipped frame, new generation or too many presses: adopt the present counters and
  // the caller's word as the baseline.
  for (uint32_t& p : state->pending_presses) p = 0;
  std::memcpy(state->press_counts, hist.presses, sizeof state->press_counts);
  state->generation = hist.generation;
  state->frame = f;
  state->word = current & 0xFFFF;
  state->valid = 1;
  return 0;
}

int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]) {
  if (!out) return 0;
  // Centred before the checks, so a refused read still leaves usable stick values.
  out[0] = out[1] = out[2] = out[3] = 128;
  if (player != 0 || psx_netplay_active() || psx_netplay_is_resimulating()) return 0;
  const PlayerInput& seat = g_players[0];
  if (seat.kind == SEAT_KEYBOARD || (seat.kind == SEAT_GAMEPAD && seat.gamepad)) {
    pad_sticks_for(&seat, 1, out);
    return 1;
  }
  if (!dev_any_input_enabled()) return 0;
  // Keyboard sticks go in first and the controllers then work on the same four bytes; the order
  // decides how the two combine.
  if (host_input_focused()) psx_keybinds_sticks(host_keyboard_state(), 1, out);
  dev_any_controller_sticks(out);
  return 1;
}

}  // extern "C"
