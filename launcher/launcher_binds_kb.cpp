// Keyboard-profile adapters and the Controls pages' profile operations.
#include "launcher/launcher_binds_kb.h"

#include <cstdio>
#include <cstring>

#include "launcher/kelvaneui_keybinds.h"
#include "launcher/kvu_gb_binds.h"
#include "launcher/kvu_genesis_binds.h"
#include "launcher/kvu_n64_binds.h"
#include "launcher/kvu_nes_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/psx_binds.h"

// Gives the profile library an adapter through which it reads and writes the active runner's keys,
// and runs the Controls pages' profile operations on it. kb_adapter returns a fixed adapter, the
// PlayStation one, or a static one it fills from the model, together with the context text for the
// adapter's functions. Operations ask for the adapter afresh on each call, check a given player
// with served, and pass the library a player counted from 0. The filled adapters and the folder
// text are shared statics that later calls overwrite. Both load operations end by refreshing the
// model's labels.
const int32_t kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Generic button 3 has no 3DO control, so from control 7 on the entries run one ahead of the SNES
// map: control 7 is button 4 here and button 3 there.
const int32_t k3doKbIndex[11] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};
// Generic buttons 2 and 3 are left out: control 6 goes to button 4, control 9 to button 7.
const int32_t kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

namespace {

// An adapter's button count must not pass this, as its ids come from a table of this size.
constexpr int kIds = 32;
constexpr size_t kIdMax = 23;

// A profile's ids, built for one pad-button table and kept until asked
// for another.
struct IdCache {
  // The cache is keyed on the table's address and length; the label text itself is not compared.
  const LauncherPadButton* built_for = nullptr;
  int32_t count = -1;
  char text[kIds][kIdMax + 1] = {};
  // Point into this object's own text, so a copied IdCache would still refer to the original's
  // buffers.
  const char* ids[kIds] = {};
};

// Kept apart from the N64 ids, so building one set does not overwrite the strings the other
// adapter points to.
IdCache s_gen_ids;
KvuKbProfileAdapter s_generic;
char s_dir[1024];

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Button i's label, letters and digits lowered and every other byte "_",
// cut to 23 bytes; "button%d" past the table or for an empty label.
const char* const* kb_label_ids(IdCache* cache, const LauncherBindsModel* m) {
  // ids[0] is null until the first build, which keeps a model with no table from matching the
  // initial state and getting null ids.
  if (cache->built_for == m->pad_buttons && cache->count == m->pad_button_count && cache->ids[0])
    return cache->ids;
  cache->built_for = m->pad_buttons;
  cache->count = m->pad_button_count;
  // Fills all 32 entries, also past the end of the table, so no id is left null.
  for (int i = 0; i < kIds; ++i) {
    const char* name = m->pad_buttons && i < m->pad_button_count ? m->pad_buttons[i].name : nullptr;
    char* out = cache->text[i];
    if (name && *name) {
      size_t n = 0;
      // Stops at 23 bytes, which leaves text[i][23] for the terminator.
      for (; name[n] && n < kIdMax; ++n) {
        const char c = name[n];
        // Works byte by byte: "L Shoulder" becomes "l_shoulder", and a character of two UTF-8
        // bytes becomes two underscores.
        out[n] = alnum(c) ? (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) : '_';
      }
      out[n] = '\0';
    } else {
      std::snprintf(out, kIdMax + 1, "button%d", i);
    }
    cache->ids[i] = out;
  }
  return cache->ids;
}

// The adapter counts players from 0 and the generic map from 1. The file and slot are ignored,
// since the generic map is reached without a path and has one key per button.
int32_t kbk_get(const KvuKbProfileAdapter* a, const char*, int player, int control, int) {
  return kelvaneui_keybinds_get_button(player + 1, a->index_map[control]);
}
int32_t kbk_def(const KvuKbProfileAdapter* a, int player, int control, int) {
  return kelvaneui_keybinds_default_button(player + 1, a->index_map[control]);
}
// Sets the whole row first and saves once at the end, not after every key.
void kbk_apply(const KvuKbProfileAdapter* a, const char*, int player, const int32_t* keys) {
  for (int i = 0; i < a->buttons; ++i) kelvaneui_keybinds_set_button(player + 1, a->index_map[i], keys[i]);
  kelvaneui_keybinds_save();
}

// The Game Boy: one player, whatever seat asked.
const char* const kb_gb_ids[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
int32_t kbb_get(const KvuKbProfileAdapter*, const char* file, int, int control, int slot) {
  return kvu_gb_binds_get_slot(file, control, slot);
}
int32_t kbb_def(const KvuKbProfileAdapter*, int, int control, int slot) { return kvu_gb_binds_default(control, slot); }
// Clears every slot first, so a profile's unbound alternates stay unbound
// and no key it binds is moved off a slot set after it.
void kbb_apply(const KvuKbProfileAdapter* a, const char* file, int, const int32_t* keys) {
  for (int c = 0; c < a->buttons; ++c)
    for (int s = 0; s < a->slots; ++s) kvu_gb_binds_set_slot(file, c, s, 0);
  // Keys lie control by control with the slots side by side: with 2 slots, control 3 ("right") has
  // its alternate at keys[3 * 2 + 1], or keys[7]. Entries of 0 or less are skipped and stay as
  // cleared above.
  for (int c = 0; c < a->buttons; ++c)
    for (int s = 0; s < a->slots; ++s)
      if (keys[c * a->slots + s] > 0) kvu_gb_binds_set_slot(file, c, s, keys[c * a->slots + s]);
}
// The numbers are players, buttons and slots; the button count must equal the length of kb_gb_ids.
const KvuKbProfileAdapter kKbGb = {"gb",    nullptr, nullptr, nullptr, 1,       8,       2,      kb_gb_ids,
                                   kbb_get, kbb_def, kbb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
// Shares ids and functions with "gb"; the id differs, and the file comes from the context chosen
// for "gbc".
const KvuKbProfileAdapter kKbGbc = {"gbc",   nullptr, nullptr, nullptr, 1,       8,       2,      kb_gb_ids,
                                    kbb_get, kbb_def, kbb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};

// The position in this list is the control number handed to the NES store, so reordering names
// would attach saved keys to other buttons.
const char* const kb_nes_ids[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kb_gen_ids[12] = {"up", "down", "left", "right", "a", "b", "c", "start", "x", "y", "z", "mode"};

int32_t kbn_get(const KvuKbProfileAdapter*, const char* file, int player, int control, int) {
  return kvu_nes_binds_get(file, player, control);
}
int32_t kbn_def(const KvuKbProfileAdapter*, int player, int control, int) { return kvu_nes_binds_default(player, control); }
// Writes every control, zeros included, so a key missing from the profile replaces the old one
// instead of leaving it.
void kbn_apply(const KvuKbProfileAdapter* a, const char* file, int player, const int32_t* keys) {
  for (int i = 0; i < a->buttons; ++i) kvu_nes_binds_set(file, player, i, keys[i]);
}
int32_t kbg_get(const KvuKbProfileAdapter*, const char* file, int player, int control, int) {
  return kvu_genesis_binds_get_key(file, player, control);
}
int32_t kbg_def(const KvuKbProfileAdapter*, int player, int control, int) {
  return kvu_genesis_binds_default_key(player, control);
}
void kbg_apply(const KvuKbProfileAdapter* a, const char* file, int player, const int32_t* keys) {
  for (int i = 0; i < a->buttons; ++i) kvu_genesis_binds_set_key(file, player, i, keys[i]);
}
// N64 keys all go to the keyboard device, whatever player asked.
int32_t kb6_key(int32_t kind, int32_t value) { return kind == KVU_N64_KEY && value >= 0 ? value : 0; }
int32_t kb6_get(const KvuKbProfileAdapter*, const char* file, int, int control, int slot) {
  // The start value of -1 makes kb6_key answer 0 if the call below fills in nothing.
  int32_t kind = 0, value = -1;
  // A slot holding something other than a key also reads as 0, so a profile sees it as unbound.
  kvu_n64_binds_get(file, 0, control, slot, &kind, &value);
  return kb6_key(kind, value);
}
int32_t kb6_def(const KvuKbProfileAdapter*, int, int control, int slot) {
  int32_t kind = 0, value = -1;
  kvu_n64_binds_default(0, control, slot, &kind, &value);
  return kb6_key(kind, value);
}
void kb6_apply(const KvuKbProfileAdapter* a, const char* file, int, const int32_t* keys) {
  for (int c = 0; c < a->buttons; ++c)
    for (int s = 0; s < a->slots; ++s) {
      // A key of 0 or less writes KVU_N64_NONE, so loading a profile also clears a source of
      // another kind from that slot.
      const int32_t k = keys[c * a->slots + s];
      if (k > 0)
        kvu_n64_binds_set(file, 0, c, s, KVU_N64_KEY, k);
      else
        kvu_n64_binds_set(file, 0, c, s, KVU_N64_NONE, -1);
    }
}

const KvuKbProfileAdapter kKbNes = {"nes",   nullptr, nullptr,  nullptr, 4,       8,       1,       kb_nes_ids,
                                    kbn_get, kbn_def, kbn_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
const KvuKbProfileAdapter kKbGenesis = {"genesis", nullptr, nullptr,  nullptr, 2,       12,      1,       kb_gen_ids,
                                        kbg_get,   kbg_def, kbg_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
IdCache s_n64_ids;
KvuKbProfileAdapter s_n64;

// The second bound matters for adapters with more seats than the model has players.
bool served(const KvuKbProfileAdapter* a, int player) {
  return a && player >= 1 && player <= a->players && player <= LAUNCHER_BINDS_PLAYERS;
}

// Returns the one static buffer, emptied when there is no adapter or no folder can be formed. The
// text lasts until the next call.
const char* folder_of(const KvuKbProfileAdapter* a) {
  if (!a || !kvu_kbp_dir(a, s_dir, sizeof s_dir)) s_dir[0] = '\0';
  return s_dir;
}

}  // namespace

// For "n64" and the generic runners the result is a static object refilled by the next call, so
// use it at once and do not keep it. On an early null the context is left unwritten, which is why
// callers start it at null.
const KvuKbProfileAdapter* kb_adapter(const LauncherBindsModel* m, const char** context) {
  if (!m) return nullptr;
  if (!m->runner || m->binds_editable) return nullptr;
  if (context) *context = launcher_binds_file();
  const char* r = m->runner;
  if (launcher_binds_is_psx(m)) return kvu_psx_kb_adapter(r);
  if (std::strcmp(r, "gb") == 0 || std::strcmp(r, "gbc") == 0) {
    if (context) *context = launcher_binds_runner_file(r);
    return std::strcmp(r, "gbc") == 0 ? &kKbGbc : &kKbGb;
  }
  if (std::strcmp(r, "nes") == 0) return &kKbNes;
  if (std::strcmp(r, "genesis") == 0) {
    if (context) *context = launcher_binds_runner_file(r);
    return &kKbGenesis;
  }
  if (std::strcmp(r, "n64") == 0) {
    // Starts from an empty adapter, so the fields not set below stay null or zero.
    s_n64 = KvuKbProfileAdapter{};
    s_n64.id = "n64";
    s_n64.players = 4;
    // Fixed by the store and not by the pad table; controls beyond the table get "button%d" ids.
    s_n64.buttons = KVU_N64_INPUTS;
    s_n64.slots = 2;
    s_n64.ids = kb_label_ids(&s_n64_ids, m);
    s_n64.get = kb6_get;
    s_n64.def = kb6_def;
    s_n64.apply = kb6_apply;
    if (context) *context = launcher_binds_runner_file(r);
    return &s_n64;
  }
  // Any runner not named above or below uses the SNES order. The limit has to equal the chosen
  // map's length, or index_map would be read past its end.
  const int32_t* map = kKbIndexSnes;
  int limit = 12;
  if (std::strcmp(r, "3do") == 0) {
    map = k3doKbIndex;
    limit = 11;
  } else if (std::strcmp(r, "gba") == 0) {
    map = kGbaKbIndex;
    limit = 10;
  }
  // The smaller of the two counts: a "3do" table of 14 buttons gives 11, one of 8 gives 8. With
  // none there is nothing to store, hence no adapter.
  const int buttons = m->pad_button_count < limit ? m->pad_button_count : limit;
  if (buttons <= 0) return nullptr;
  s_generic = KvuKbProfileAdapter{};
  s_generic.id = r;
  s_generic.index_map = map;
  s_generic.players = 8;
  s_generic.buttons = buttons;
  s_generic.slots = 1;
  s_generic.ids = kb_label_ids(&s_gen_ids, m);
  s_generic.get = kbk_get;
  s_generic.def = kbk_def;
  s_generic.apply = kbk_apply;
  return &s_generic;
}

int launcher_binds_kb_profiles_supported(const LauncherBindsModel* m, int player) {
  return served(kb_adapter(m, nullptr), player) ? 1 : 0;
}

const char* launcher_binds_kb_profiles_dir(const LauncherBindsModel* m) { return folder_of(kb_adapter(m, nullptr)); }

int launcher_binds_kb_profile_list(const LauncherBindsModel* m, KvuKbProfileName* out, int capacity) {
  const KvuKbProfileAdapter* a = kb_adapter(m, nullptr);
  // No player is involved, so served is not used; the folder belongs to the adapter and all seats
  // share its profiles.
  if (!a || a->players <= 0) return 0;
  return kvu_kbp_list(folder_of(a), out, capacity);
}

int launcher_binds_kb_profile_in_use(const LauncherBindsModel* m, int player, char* out, int out_size) {
  // Emptied before any return, so the caller can show the text even when the player is not served.
  if (out && out_size > 0) out[0] = '\0';
  const char* context = nullptr;
  const KvuKbProfileAdapter* a = kb_adapter(m, &context);
  if (!served(a, player)) return 0;
  return kvu_kbp_in_use(a, folder_of(a), context, player - 1, out, out_size);
}

uint32_t launcher_binds_kb_keys_stamp(const LauncherBindsModel* m, int player) {
  const char* context = nullptr;
  const KvuKbProfileAdapter* a = kb_adapter(m, &context);
  if (!served(a, player)) return 0;
  uint32_t hash = 2166136261u;
  for (int c = 0; c < a->buttons; ++c)
    for (int s = 0; s < a->slots; ++s) {
      // Made unsigned so that the shifts below are plain bit moves for a negative key too.
      const uint32_t k = static_cast<uint32_t>(a->get(a, context, player - 1, c, s));
      // Key 0x0102 is mixed in as the bytes 02, 01, 00, 00, which gives the same stamp whatever
      // the machine's byte order.
      for (int b = 0; b < 4; ++b) hash = (hash ^ ((k >> (8 * b)) & 0xFFu)) * 16777619u;
    }
  return hash;
}

int launcher_binds_kb_profile_save_as(const LauncherBindsModel* m, int player, const char* name, int overwrite) {
  const char* context = nullptr;
  const KvuKbProfileAdapter* a = kb_adapter(m, &context);
  if (!served(a, player)) return KVU_KBP_FAILED;
  return kvu_kbp_save_as(a, folder_of(a), name, context, player - 1, overwrite);
}

int launcher_binds_kb_profile_load(LauncherBindsModel* m, int player, const char* name) {
  const char* context = nullptr;
  const KvuKbProfileAdapter* a = kb_adapter(m, &context);
  if (!served(a, player)) return KVU_KBP_FAILED;
  // The result is held while the labels are rebuilt, then returned unchanged.
  const int r = kvu_kbp_load(a, folder_of(a), name, context, player - 1);
  launcher_binds_refresh(m);
  return r;
}

// Changes only the profile's name in the folder; no player's keys move, so no refresh is needed.
int launcher_binds_kb_profile_rename(const LauncherBindsModel* m, const char* old_name, const char* new_name) {
  const KvuKbProfileAdapter* a = kb_adapter(m, nullptr);
  if (!a || a->players <= 0) return KVU_KBP_FAILED;
  return kvu_kbp_rename(folder_of(a), old_name, new_name);
}

int launcher_binds_kb_profile_delete(const LauncherBindsModel* m, const char* name) {
  const KvuKbProfileAdapter* a = kb_adapter(m, nullptr);
  if (!a || a->players <= 0) return KVU_KBP_FAILED;
  return kvu_kbp_delete(folder_of(a), name);
}

int launcher_binds_load_keyboard_file(LauncherBindsModel* m, int player, const char* path) {
  const char* context = nullptr;
  const KvuKbProfileAdapter* a = kb_adapter(m, &context);
  if (!served(a, player)) return 0;
  // Takes the path as given, without the profile folder.
  const int r = kvu_kbp_load_file(a, context, player - 1, path);
  launcher_binds_refresh(m);
  return r;
}
