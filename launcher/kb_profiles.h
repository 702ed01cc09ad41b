// Keyboard profiles: one player's keyboard keys saved under a name, as a
// small INI file in a folder of the runner's own, so that the keys of one
// seat can be loaded into any seat later and the launcher can show which
// saved profile a seat's current keys equal. The library knows no runner:
// an adapter record says how many inputs and key slots the runner has,
// what each input is called in the file, and how to read, set and reset a
// player's keys in the runner's bind store. Seats count from 0.
//
// Keys are SDL scancodes (0 = unbound). Profile names never hold a path
// separator (see kvu_kbp_check_name), and a profile file is always one of
// the regular files of its folder, so no name reaches outside it. Every
// write goes through a temporary file, fsync and rename.
//
// Launcher UI thread only.
#pragma once

#include <stdint.h>

enum {
  KVU_KBP_NAME_MAX = 32,     // characters of a profile name
  KVU_KBP_LIST_MAX = 128,    // profile files listed at most
  KVU_KBP_PATH_MAX = 1023,   // characters of a folder or file path
  KVU_KBP_SEATS_MAX = 8,
  KVU_KBP_BUTTONS_MAX = 32,
};

// Result codes of the profile operations.
enum {
  KVU_KBP_OK = 0,
  KVU_KBP_BAD_NAME = 1,
  KVU_KBP_RESERVED = 2,
  KVU_KBP_EXISTS = 3,
  KVU_KBP_NOT_FOUND = 4,  // or its path is too long
  KVU_KBP_UNREADABLE = 5, // the file could not be read or held no key for the player
  KVU_KBP_FAILED = 6,     // bad adapter, seat or folder, or the file system refused
};

typedef struct KvuKbProfileAdapter KvuKbProfileAdapter;
struct KvuKbProfileAdapter {
  const char* id;           // runner id; names the folder and stands in the file header
  const char* dir_env;      // variable of the launcher's table naming the folder whole, or null
  const char* app_subdir;   // folder below the user's configuration folder, or null
  const int32_t* index_map; // for the adapter's own functions; never read here
  int32_t players;          // seats served: 0 up to the smaller of this and 8
  int32_t buttons;          // inputs per player, 1 to 32
  int32_t slots;            // keys per input: 1, or 2 (primary, alternate)
  const char* const* ids;   // buttons keys of the file, one per input
  int32_t (*get)(const KvuKbProfileAdapter* a, const char* context, int player, int button, int slot);
  int32_t (*def)(const KvuKbProfileAdapter* a, int player, int button, int slot);
  // keys: buttons x slots scancodes, input by input, primary first.
  void (*apply)(const KvuKbProfileAdapter* a, const char* context, int player, const int32_t* keys);
  // The rest are optional (null: the library's own way).
  void (*reset)(const KvuKbProfileAdapter* a, const char* context, int player);
  int (*save_file)(const KvuKbProfileAdapter* a, const char* context, int player, const char* path);
  int (*load_file)(const KvuKbProfileAdapter* a, const char* context, int player, const char* path);
  int (*matches_file)(const KvuKbProfileAdapter* a, const char* context, int player, const char* path);
  int (*is_default)(const KvuKbProfileAdapter* a, const char* context, int player);
};

// A listed profile name (at most 32 characters and the ending zero).
typedef struct KvuKbProfileName {
  char name[KVU_KBP_NAME_MAX + 1];
} KvuKbProfileName;

// The folder of the adapter's profiles, first that applies: the adapter's
// dir_env variable; KELVANE_UI_KEYBOARD_PROFILES_DIR/<id>; the user's
// configuration folder (APPDATA, else XDG_CONFIG_HOME, else ~/.config)
// with app_subdir or "kelvane-ui/keyboard-profiles/<id>". 1 and the
// folder, or 0 and an empty text.
int kvu_kbp_dir(const KvuKbProfileAdapter* a, char* out, int out_size);
// 0 valid, 1 invalid, 2 "Default" (reserved for the adapter's defaults).
int kvu_kbp_check_name(const char* name);
// "Default", then the folder's profiles sorted without regard to case (the
// upper-case spelling first among equals); at most capacity; the count.
int kvu_kbp_list(const char* folder, KvuKbProfileName* out, int capacity);
int kvu_kbp_save_as(const KvuKbProfileAdapter* a, const char* folder, const char* name, const char* context,
                    int player, int overwrite);
int kvu_kbp_load(const KvuKbProfileAdapter* a, const char* folder, const char* name, const char* context,
                 int player);
// Loads a profile file at any path the player chose: non-zero when done.
int kvu_kbp_load_file(const KvuKbProfileAdapter* a, const char* context, int player, const char* path);
int kvu_kbp_rename(const char* folder, const char* old_name, const char* new_name);
int kvu_kbp_delete(const char* folder, const char* name);
// Tells the "in use" answers that the folder may have changed.
void kvu_kbp_invalidate(void);
// 1 and the name of the profile whose keys equal the player's ("Default"
// or a file's), else 0 and an empty text. Cached per seat until the keys
// change or any profile operation runs.
int kvu_kbp_in_use(const KvuKbProfileAdapter* a, const char* folder, const char* context, int player, char* out,
                   int out_size);
