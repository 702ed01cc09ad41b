// The launcher's copy of the PlayStation keyboard binds: for each of five
// player seats, a primary and an alternate key for each of the 24 pad
// inputs, kept in keybinds.ini, which the runtime reads at start to drive
// pads from the keyboard (runtime/app/psx_keybinds.cpp owns the layout).
//
// Keys are SDL scancodes 1 to 511, 513 to 517 for mouse buttons 1 to 5
// ("Mouse1" to "Mouse5"), 0 unbound. One input never holds the same key in
// both slots: setting one slot clears the other when it holds that key.
//
// The file is read on first use; from then on the tables are the truth and
// every change is written at once, through a temporary file, fsync and
// rename. A rewrite keeps the sections it does not own (the runtime's
// [guncon] light-gun binds); a file that exists but cannot be read is never
// replaced, and the change then stays in memory. Launcher UI thread only.
#pragma once

#include <stdint.h>

enum { KVU_PSX_SEATS = 5, KVU_PSX_INPUTS = 24 };

// The input names in index order: "up" ... "rs_right".
extern const char* const kPsxKbKeyName[KVU_PSX_INPUTS];

// Seats are 0 to 4, inputs 0 to 23, slot 1 the alternate and any other slot
// the primary. Out-of-range arguments or an absent or empty profile path do
// nothing and give 0. A null path means "keybinds.ini" in the working folder.

// count 1 to 5 with a table: that many seats take their defaults from it (a
// key outside 1 to 511 becomes 0), and writes then only update those
// seats' keys in place; anything else removes them. The next use reads the
// file again.
void kvu_psx_binds_host_defaults(const int32_t (*table)[KVU_PSX_INPUTS], int count);
void kvu_psx_binds_init(const char* path);
int32_t kvu_psx_binds_get(const char* path, int seat, int input);
void kvu_psx_binds_set(const char* path, int seat, int input, int32_t key);
int32_t kvu_psx_binds_get_slot(const char* path, int seat, int input, int slot);
void kvu_psx_binds_set_slot(const char* path, int seat, int input, int slot, int32_t key);
void kvu_psx_binds_save(const char* path);
void kvu_psx_binds_reset(const char* path, int seat);
int32_t kvu_psx_binds_default_key(int seat, int input, int slot);
int kvu_psx_binds_is_default(const char* path, int seat);
// Keyboard profiles: one seat's keys in a file of their own ("[player1]",
// or the seat's own section). Load and match read the profile over the
// defaults and fail when it has no line for a core input.
int kvu_psx_binds_load_profile(const char* path, int seat, const char* profile_path);
int kvu_psx_binds_save_profile(const char* path, int seat, const char* profile_path);
int kvu_psx_binds_matches_profile(const char* path, int seat, const char* profile_path);
// 1 when the file reads with a core line and every seat's primaries (the
// host seats, or all five) equal the file's.
int kvu_psx_binds_check_saved(const char* path);

// A key's name as written: "None", "Mouse1".."Mouse5", or SDL's name.
const char* kvu_psx_key_name(int32_t key);
// A written name back to a key: SDL's scancode names, then the short forms
// ("enter", "esc", "lshift", "lmb", "mouse3", ...); anything else 0.
int32_t kvu_psx_key_from_name(const char* name);

// The keyboard-profile adapter of this store (kb_profiles.h) for the
// runner "psx" or "ps2", else null. Its context is the keybinds path.
// "psx" profiles live in $TAVRUN_KEYBOARD_PROFILES_DIR, else the user's
// configuration folder's tavrun/keyboard-profiles; "ps2" ones in the
// library's default folder. Applying a profile clears each input's
// alternate before setting the primary and then the alternate, so no key
// is lost to the rule that the two slots never hold the same key.
typedef struct KvuKbProfileAdapter KvuKbProfileAdapter;
const KvuKbProfileAdapter* kvu_psx_kb_adapter(const char* runner);
