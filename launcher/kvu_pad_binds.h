// The gamepad-mapping store: for one console pad description, which SDL
// gamepad source drives each console button, as defaults shared by every
// pad ([mapping]) and an override per gamepad ever connected
// ([mapping.<guid>], with its dead zone), with display names in
// [gamepads]. It owns the layout of input.ini, which the runtime reads at
// start (load_input_config); sections of other readers such as
// [controller] and the comments are carried through every rewrite, and so
// are the lines of the pads past the 16 it shows (the runtime binds them
// all), after its own sections.
//
// A source is an SDL gamepad button name ("a", "dpup", "leftshoulder") or
// an axis name and a direction ("lefty-", "lefttrigger+"), lower case; the
// empty source is unbound and is written "none".
//
// Every edit writes the file at once, through a temporary file, fsync and
// rename; a file that exists but cannot be read is never replaced (the
// edit then stays in memory only). Launcher UI thread only.
#pragma once

#include <stdint.h>

enum {
  KVU_PAD_MAX_STORES = 4,
  KVU_PAD_MAX_BUTTONS = 24,
  KVU_PAD_MAX_MAPS = 16,
  KVU_PAD_GUID_MAX = 39,
  KVU_PAD_NAME_MAX = 63,
  KVU_PAD_SOURCE_MAX = 47,
  KVU_PAD_PATH_MAX = 1023,
};

// Binding kinds of kvu_pad_binds_set.
enum { KVU_PAD_KIND_BUTTON = 1, KVU_PAD_KIND_AXIS = 2 };

typedef struct KvuPadSpec {
  const char* const* key_names;  // count keys, lower case
  const char* const* defaults;   // count default sources; an entry may be null
  int32_t count;                 // buttons; only the first 24 are used
  int32_t cardinal_count;        // direction buttons the cardinal repair looks at
  int32_t default_deadzone;      // percent, for a newly known pad
  int32_t key_width;             // key padding when written; 0 or less: automatic
  const char* seed;              // text a new file begins with; null: none
  const char* const* legacy_probe;  // key prefixes that mark a current file, null-ended; null: none
  int32_t cardinal_start;           // index of the first direction button
} KvuPadSpec;

extern const KvuPadSpec kPsxPadSpec;
extern const KvuPadSpec kSnesPadSpec;
extern const KvuPadSpec kN64PadSpec;
extern const KvuPadSpec kKvuGbaPadSpec;

// Operations take the pad description and the file first (null: "input.ini" in the
// working folder). GUIDs are SDL's text form; one outside letters, digits
// and ".-_", empty, or longer than 39 bytes names no pad and the operation
// does nothing. Output texts are cut to their size minus one and always
// ended; a size of 0 or less leaves the buffer alone.
void kvu_pad_binds_init(const KvuPadSpec* spec, const char* path);
void kvu_pad_binds_remember(const KvuPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void kvu_pad_binds_save_profile(const KvuPadSpec* spec, const char* path, const char* guid, const char* name,
                                int name_custom, int deadzone);
void kvu_pad_binds_rename(const KvuPadSpec* spec, const char* path, const char* guid, const char* name);
void kvu_pad_binds_delete(const KvuPadSpec* spec, const char* path, const char* guid);
// kind KVU_PAD_KIND_BUTTON: SDL button code; KVU_PAD_KIND_AXIS: SDL axis
// code and direction (below 0: "-", else "+"); any other kind unbinds.
void kvu_pad_binds_set(const KvuPadSpec* spec, const char* path, const char* guid, int index, int kind, int code,
                       int direction);
void kvu_pad_binds_reset(const KvuPadSpec* spec, const char* path, const char* guid);
// The text shown for a button: the pad's source, else the base source,
// else the default, else "(unbound)".
void kvu_pad_binds_label(const KvuPadSpec* spec, const char* path, const char* guid, int index, char* out,
                         int out_size);
int kvu_pad_binds_known_count(const KvuPadSpec* spec, const char* path);
// The n-th known pad in slot order: 1 with its GUID and display name
// ("Controller …" and the GUID's last 8 characters for an unnamed pad), or 0.
int kvu_pad_binds_known_at(const KvuPadSpec* spec, const char* path, int n, char* guid_out, int guid_size,
                           char* name_out, int name_size);
void kvu_pad_binds_name(const KvuPadSpec* spec, const char* path, const char* guid, char* out, int out_size);
int kvu_pad_binds_name_is_custom(const KvuPadSpec* spec, const char* path, const char* guid);
int kvu_pad_binds_deadzone(const KvuPadSpec* spec, const char* path, const char* guid);
// out = base path's folder (up to its last "/" or "\\") and file name.
void kvu_pad_binds_sibling_path(const char* base_path, const char* file_name, char* out, int out_size);
