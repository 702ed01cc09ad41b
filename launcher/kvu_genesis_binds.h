// The Genesis keyboard keys and gamepad controls in the [input.p1] ..
// [input.p4] sections of the Genesis runner's settings.ini, whose other
// lines stay as they are. Players count from 0 (six are held; the file's
// reader takes the first four). Keys are SDL scancodes, 0 none. Every
// change rewrites the player's section through a temporary file, fsync
// and rename; a file that exists but cannot be read is never replaced.
// Launcher UI thread only.
#pragma once

#include <stdint.h>

enum { KVU_GENESIS_PLAYERS = 6, KVU_GENESIS_BUTTONS = 12 };
// Pad control kinds.
enum { KVU_GENESIS_PAD_NONE = 0, KVU_GENESIS_PAD_BUTTON = 1, KVU_GENESIS_PAD_AXIS = 2 };

// "Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode".
extern const char* const kGenKeyName[KVU_GENESIS_BUTTONS];

// Defaults, then the file: 0 when it cannot be opened. The other
// operations initialise on first use.
int kvu_genesis_binds_init(const char* path);
int32_t kvu_genesis_binds_get_key(const char* path, int player, int button);
// Any output may be null; all 0 out of range.
void kvu_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                               int32_t* sign);
void kvu_genesis_binds_set_key(const char* path, int player, int button, int32_t key);
// An axis's sign is -1 for a negative sign, else +1; 0 for other kinds.
void kvu_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index, int32_t sign);
int32_t kvu_genesis_binds_default_key(int player, int button);
void kvu_genesis_binds_reset(const char* path, int player);
