// The Game Boy and Game Boy Color keyboard binds: eight inputs with a
// primary (slot 0) and an alternate (slot 1) key each, kept as
// "keyboard.<input>.<slot>" lines of that runner's flat preferences file
// (runtime_prefs.ini), whose other lines stay as they are. A key is bound
// in one place only. Keys are SDL scancodes 1 to 511, 0 unbound.
//
// Every change rewrites the file at once through a temporary file, fsync
// and rename; a file that exists but cannot be read is never replaced.
// Launcher UI thread only.
#pragma once

#include <stdint.h>

enum { KVU_GB_INPUTS = 8, KVU_GB_SLOTS = 2 };

// "up", "down", "left", "right", "a", "b", "start", "select".
extern const char* const kGbActionName[KVU_GB_INPUTS];

// Defaults, then the file when a path is given (it is never created
// here), then each key bound twice kept in one place only: a binding the
// player made before a default, a primary before an alternate, a lower
// input before a higher one.
void kvu_gb_binds_init(const char* path);
// The operations below read the file on first use.
int32_t kvu_gb_binds_get_slot(const char* path, int input, int slot);
int32_t kvu_gb_binds_get(const char* path, int input);
// A key moves here from wherever else it was bound; the file is rewritten
// when a path is given. Keys outside 0 to 511 are ignored.
void kvu_gb_binds_set_slot(const char* path, int input, int slot, int32_t key);
void kvu_gb_binds_set(const char* path, int input, int32_t key);
int32_t kvu_gb_binds_default(int input, int slot);
void kvu_gb_binds_reset(const char* path);
