// Pad sampling into the serial port: once per host frame one pad frame for
// console port 1 is built from the keyboard, the seat's gamepad, developer
// input, a mod's source and transform, a mod's presentation policy, host
// overrides, the PlayStation mouse and the GunCon, and written to the port.
#pragma once

#include <stdint.h>

#include "app/input_seat.h"
#include "app/mod_pad.h"
#include "app/psx_net_pad.h"

#ifdef __cplusplus
extern "C" {
#endif

// One frame's local sources of a slot.
typedef struct PadSources {
  uint8_t has_seat;     // the seat's keyboard or gamepad counts
  uint8_t keyboard_ok;  // the keyboard binds may be merged
  uint8_t dev_any;      // developer input (slot 0 only)
} PadSources;

// What a presentation policy is asked (twelve 32-bit fields).
typedef struct PsxControllerPolicyQuery {
  uint32_t struct_size;  // 48
  uint32_t player;       // slot + 1
  uint32_t slot;
  uint32_t current_mode;  // 1 analog, 2 digital
  uint32_t current_mode_again;
  uint32_t stick_active;
  uint32_t dpad_active;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
} PsxControllerPolicyQuery;

extern int g_controller_ports_swapped;
extern uint64_t g_savestate_input_guard_min_until;
extern uint64_t g_savestate_input_guard_max_until;
extern int g_mouse_captured;

// The per-frame entry: override >= 0 is a forced button word.
void sample_pad_into_sio(int override_word);
int capture_pad_slot_view(int slot, PsxNetPad* pad, int neutral, int keep_sticks);
int controller_policy_resolve_mode(int slot, int player, int mode, const PadSources* sources,
                                   const PlayerInput* seat, uint16_t buttons, const uint8_t sticks[4]);
int live_pad_mode(int slot);
void toggle_live_pad_mode(int slot);
void controller_port_swap_toggle(void);
int mouse_capture_requested(void);
uint16_t pad_from_keyboard(int player);
int local_mouse_live(int override_word);
// Arms the short guard after menus and port swaps: neutral frames until
// min_ms have passed, then until nothing is held, for at most max_ms.
void pad_input_guard_arm(uint32_t min_ms, uint32_t max_ms);
int pad_ext_guard_active(void* user);

void apply_input_override_to_sio(int word);
void apply_input_override_port2(int word);
void env_pad_hold_apply(void);

void psx_pad_apply_to_sio(int slot, const PsxNetPad* pad);
void psx_pad_update_input(int slot, const PsxNetPad* pad);

// The GunCon's answer for a pointer at (fx, fy) of the picture (0..1 each)
// and the GPU's display ranges (GPU clocks, lines; a start not below its end
// takes the standard's defaults). 0 and (1, 10), "no light", outside it.
int guncon_aim_position(double fx, double fy, int pal, uint32_t h_start, uint32_t h_end, int v_start, int v_end,
                        uint16_t* x, uint16_t* y);

// The external-input operations the host frame hands to pad_ext_resolve.
const PadExtOps* pad_ext_host_ops(void);

#ifdef __cplusplus
}
#endif
