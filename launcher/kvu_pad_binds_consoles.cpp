// The per-console members of the gamepad-mapping store.
#include "launcher/kvu_pad_binds_consoles.h"

#include <cstring>

// Each use defines the whole member set for one console. c is pasted into every function name and
// label only into that of the text query, which forwards to kvu_pad_binds_label whatever its
// suffix. The address of spec is taken, so it must name an object, not a temporary. Signatures
// have to match KVU_CONSOLE_PAD_BINDS_DECLARE: with a different parameter list the definition
// becomes a separate overload and the declared function stays undefined until linking fails. A //
// comment inside the body would swallow the lines joined to it by the backslashes.
#define KVU_CONSOLE_PAD_BINDS_DEFINE(c, label, spec)                                                               \
  void kvu_##c##_pad_binds_init(const char* path) { kvu_pad_binds_init(&spec, path); }                            \
  void kvu_##c##_pad_binds_##label(const char* path, const char* guid, int index, char* out, int out_size) {      \
    kvu_pad_binds_label(&spec, path, guid, index, out, out_size);                                                 \
  }                                                                                                               \
  void kvu_##c##_pad_binds_set(const char* path, const char* guid, int index, int kind, int code, int direction) { \
    kvu_pad_binds_set(&spec, path, guid, index, kind, code, direction);                                           \
  }                                                                                                               \
  void kvu_##c##_pad_binds_reset(const char* path, const char* guid) { kvu_pad_binds_reset(&spec, path, guid); }  \
  void kvu_##c##_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {         \
    kvu_pad_binds_remember(&spec, path, guid, name, deadzone);                                                    \
  }                                                                                                               \
  void kvu_##c##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,     \
                                        int deadzone) {                                                           \
    kvu_pad_binds_save_profile(&spec, path, guid, name, name_custom, deadzone);                                   \
  }                                                                                                               \
  void kvu_##c##_pad_binds_rename(const char* path, const char* guid, const char* name) {                         \
    kvu_pad_binds_rename(&spec, path, guid, name);                                                                \
  }                                                                                                               \
  void kvu_##c##_pad_binds_delete(const char* path, const char* guid) { kvu_pad_binds_delete(&spec, path, guid); } \
  int kvu_##c##_pad_binds_known_count(const char* path) { return kvu_pad_binds_known_count(&spec, path); }        \
  int kvu_##c##_pad_binds_known_at(const char* path, int n, char* guid_out, int guid_size, char* name_out,        \
                                   int name_size) {                                                               \
    return kvu_pad_binds_known_at(&spec, path, n, guid_out, guid_size, name_out, name_size);                      \
  }                                                                                                               \
  void kvu_##c##_pad_binds_name(const char* path, const char* guid, char* out, int out_size) {                    \
    kvu_pad_binds_name(&spec, path, guid, out, out_size);                                                         \
  }                                                                                                               \
  int kvu_##c##_pad_binds_name_is_custom(const char* path, const char* guid) {                                    \
    return kvu_pad_binds_name_is_custom(&spec, path, guid);                                                       \
  }                                                                                                               \
  int kvu_##c##_pad_binds_deadzone(const char* path, const char* guid) {                                          \
    return kvu_pad_binds_deadzone(&spec, path, guid);                                                             \
  }

// The expansion ends with a function body, so no semicolon follows. The second argument must equal
// the one in the header: n64 passes source and so gets kvu_n64_pad_binds_source, where the other
// two end in _label.
KVU_CONSOLE_PAD_BINDS_DEFINE(psx, label, kPsxPadSpec)
KVU_CONSOLE_PAD_BINDS_DEFINE(snes, label, kSnesPadSpec)
KVU_CONSOLE_PAD_BINDS_DEFINE(n64, source, kN64PadSpec)

void kvu_n64_pad_binds_path(const char* input_cfg_path, char* out, int out_size) {
  // Only the file name is replaced: "cfg/input.cfg" gives "cfg/input.ini". A buffer that is too
  // small yields a shortened path, which names another file.
  kvu_pad_binds_sibling_path(input_cfg_path, "input.ini", out, out_size);
}

// Matches a lower-cased copy against the table, so case does not matter. The result points to a
// string literal: it stays valid and must not be freed.
const char* kvu_snes_pad_binds_legacy_token(const char* name) {
  // Names spelled alike on both sides need their rows too, since a miss gives null and not the
  // input. Keys must be lower case and at most 23 characters long to be found; they are unique, so
  // row order is free.
  static const struct {
    const char* older;
    const char* store;
  } kLegacyToken[] = {
      {"dpadup", "dpup"},   {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
      {"a", "a"},           {"b", "b"},             {"x", "x"},             {"y", "y"},
      {"back", "back"},     {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
      {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
      {"r2", "righttrigger"}, {"l3", "leftstick"},  {"r3", "rightstick"},
  };
  if (!name || !*name) return nullptr;
  const size_t n = std::strlen(name);
  // 23 characters and the terminator fill low exactly; the longest key, "dpadright", has 9.
  if (n > 23) return nullptr;
  char low[24];
  // Running to i == n copies the terminator that strcmp needs. Only ASCII capitals change,
  // whatever the locale: 'L' (76) becomes 'l' (108).
  for (size_t i = 0; i <= n; ++i) low[i] = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] + 32) : name[i];
  for (const auto& t : kLegacyToken)
    if (std::strcmp(low, t.older) == 0) return t.store;
  // Store names such as "dpup" or "leftshoulder" are not keys and end here as well, so a
  // translated name cannot in general be passed through again.
  return nullptr;
}

int kvu_snes_pad_binds_index_from_ui(int ui_index) {
  // Position is the launcher's index, value the store's: launcher 4 (a) gives 6, 10 (start) gives
  // 5 and 11 (select) gives 4.
  static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  // A negative index turns into a huge unsigned value, so the single comparison with 12, the
  // table's size, rejects both ends.
  const unsigned i = static_cast<unsigned>(ui_index);
  return i < 12 ? kUiToStore[i] : -1;
}
