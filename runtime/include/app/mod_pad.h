// Mod pad sources and transforms: a controller source replaces the host
// devices with a state a mod supplies every frame; a pad transform rewrites
// the finished frame; two reads let a mod see the host pad. Every record
// begins with its size, which is checked; invalid records never reach the
// game. Only player index 0 (player 1) is served.
#pragma once

#include <stdint.h>

#include "app/psx_net_pad.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RODAreControllerState {
  uint32_t struct_size;  // 28
  uint32_t buttons;      // active low, at most 0xFFFF
  uint32_t lx, ly, rx, ry;  // at most 255
  uint32_t analog;          // 0 or 1; 0 centres the sticks
} RODAreControllerState;

typedef struct RODArePadFrame {
  uint32_t struct_size;  // 44
  uint32_t player;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
  uint32_t type;
  // bit 0 a host gamepad, 1 it has a left trigger axis, 2 a right one,
  // 3 the frame came from a mod controller source
  uint32_t host_flags;
  uint32_t l2, r2;
} RODArePadFrame;

typedef struct RODArePadOutput {
  uint32_t struct_size;  // 40
  uint32_t buttons;
  uint32_t type;
  uint32_t lx, ly, rx, ry;
  uint32_t negcon_i, negcon_ii, negcon_l;
} RODArePadOutput;

typedef int (*RODAreControllerSourceFn)(RODAreControllerState* state, uint32_t player);
typedef int (*RODArePadTransformFn)(const RODArePadFrame* frame, RODArePadOutput* working,
                                    const RODArePadOutput* base, RODArePadOutput* out);

typedef struct RODArePadTransform {
  uint32_t struct_size;    // 24
  uint32_t allowed_types;  // bit mask 1..15 (bit 0 digital ... bit 3 NeGcon)
  int32_t initial_type;    // 0..3, allowed
  uint32_t reserved;
  RODArePadTransformFn callback;
} RODArePadTransform;

typedef struct RODAreDigitalPadState {
  uint32_t struct_size;  // 152
  uint32_t generation;
  uint32_t word;  // active high
  uint32_t valid;
  uint64_t frame;
  uint32_t press_counts[16];
  uint32_t pending_presses[16];
} RODAreDigitalPadState;

int psx_mod_set_controller_source(uint32_t player, RODAreControllerSourceFn source);
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected);
int mod_controller_source_present(uint32_t player);
int mod_controller_source_connected(uint32_t player);
void mod_controller_source_reset(void);
void mod_controller_source_begin_frame(void);
int mod_controller_source_sample(uint32_t player, RODAreControllerState* state, int* released);

int psx_mod_set_pad_transform(uint32_t player, const RODArePadTransform* transform);
void mod_pad_transform_reset(void);
int mod_pad_transform_initial_type(uint32_t player);
int mod_pad_transform_run(uint32_t player, const RODArePadFrame* frame, const RODArePadOutput* base,
                          RODArePadOutput* out);

// The sampling callbacks the pipeline runs (filled by pad sampling). Empty
// slots are skipped where the pipeline allows it.
typedef struct PadExtOps {
  void* user;
  int (*guard_active)(void* user);
  int (*capture_local)(void* user, int slot, PsxNetPad* pad, int neutral);
  int (*source_sample)(void* user, uint32_t player, RODAreControllerState* state, int* released);
  void (*source_release)(void* user, int slot, PsxNetPad* pad);
  void (*source_resolve)(void* user, int slot, const RODAreControllerState* state, int guarded, PsxNetPad* pad);
  void (*mouse_reset)(void* user);
  void (*mouse_fold)(void* user, uint8_t flags, uint8_t type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
  void (*host_extras)(void* user, int slot, uint32_t* flags, uint32_t* l2, uint32_t* r2);
  int (*pad_transform)(void* user, uint32_t player, const RODArePadFrame* frame, const RODArePadOutput* base,
                       RODArePadOutput* out);
  int (*host_pad)(void* user, int slot, uint16_t* buttons, uint8_t sticks[4]);
} PadExtOps;

// Builds slot's frame: a mod source or the local devices, then a transform,
// then the local mouse. 1 when pad holds a frame.
int pad_ext_resolve(const PadExtOps* ops, int slot, PsxNetPad* pad);
// True when all eleven conditions are 0.
int pad_ext_live(const uint32_t conditions[11]);

// Edge-preserving digital read for a mod that polls now and then. 1 when
// an answer was written (active high).
int psx_mod_read_digital_pad(uint32_t player, RODAreDigitalPadState* state, uint32_t current, uint32_t* out);
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]);

#ifdef __cplusplus
}
#endif
