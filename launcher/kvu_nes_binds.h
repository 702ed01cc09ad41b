// The NES keyboard binds with the Zapper light-gun switches and the 3D
// camera keys, in the NES runner's keybinds.ini. Single keys are written
// back through the one INI key writer; the whole file is written only
// when it does not exist yet (a file that exists but cannot be read is
// never replaced). Keys are SDL scancodes, 0 unbound. Players count from
// 0. Launcher UI thread only.
#pragma once

#include <stdint.h>

enum { KVU_NES_PLAYERS = 4, KVU_NES_BUTTONS = 8, KVU_NES_CAMERA = 12 };

// "up", "down", "left", "right", "a", "b", "start", "select".
extern const char* const kNesKbKeyName[KVU_NES_BUTTONS];
// "look_up" ... "toggle".
extern const char* const kNesCameraKeyName[KVU_NES_CAMERA];

// Defaults; the file when it exists (then camera actions it lacks are
// added with their defaults), else it is created. The other operations
// initialise on first use.
void kvu_nes_binds_init(const char* path);
int32_t kvu_nes_binds_get(const char* path, int player, int button);
void kvu_nes_binds_set(const char* path, int player, int button, int32_t key);
int32_t kvu_nes_binds_default(int player, int button);
void kvu_nes_binds_reset(const char* path, int player);
// Either output may be null.
void kvu_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void kvu_nes_zapper_set(const char* path, int mouse, int crosshair);
int32_t kvu_nes_camera_bind_get(const char* path, int action);
void kvu_nes_camera_bind_set(const char* path, int action, int32_t key);
void kvu_nes_camera_bind_reset(const char* path);
