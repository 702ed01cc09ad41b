// The N64 controls in the N64 runner's input.cfg: for the keyboard
// (device 0, "kb") and the gamepad shared by all pads (device 1, "pad"),
// eighteen inputs with two bind slots each. Every change rewrites the
// whole file through a temporary file, fsync and rename; a file that
// exists but cannot be read is never replaced. Launcher UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { KVU_N64_DEVICES = 2, KVU_N64_INPUTS = 18, KVU_N64_SLOTS = 2 };

// Bind kinds: none (code -1), an SDL scancode, an SDL gamepad button, an
// SDL gamepad axis positive and negative, a joystick button, a joystick
// axis positive and negative.
enum {
  KVU_N64_NONE = 0,
  KVU_N64_KEY = 1,
  KVU_N64_BUTTON = 2,
  KVU_N64_AXIS_POS = 3,
  KVU_N64_AXIS_NEG = 4,
  KVU_N64_JOY_BUTTON = 5,
  KVU_N64_JOY_AXIS_POS = 6,
  KVU_N64_JOY_AXIS_NEG = 7,
};

// "A", "B", "Z", "START", "DPAD_UP", ... "STICK_RIGHT".
extern const char* const kN64InputKey[KVU_N64_INPUTS];

// Defaults, then the file ("input.cfg" for an absent or empty path). A
// line for slot 0 also unbinds slot 1, so an alternate bind lives only
// when its own line follows.
void kvu_n64_binds_init(const char* path);
// Outputs (either may be null) are 0 and -1 out of range.
void kvu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code);
void kvu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code);
void kvu_n64_binds_default(int device, int input, int slot, int32_t* kind, int32_t* code);
void kvu_n64_binds_reset_device(const char* path, int device);
// "X", "D-Pad Up", "LT", "Btn 7", "Axis 2+", "—" for none.
void kvu_n64_binds_label(int32_t kind, int32_t code, char* out, size_t size);
