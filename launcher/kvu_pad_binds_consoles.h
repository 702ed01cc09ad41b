// The gamepad-mapping store bound to one console pad each, so that callers
// name the console instead of passing its pad description: the
// PlayStation (kPsxPadSpec), SNES (kSnesPadSpec) and N64 (kN64PadSpec).
// Each member takes the store operation's arguments without the pad
// description.
#pragma once

#include "launcher/kvu_pad_binds.h"

#define KVU_CONSOLE_PAD_BINDS_DECLARE(c, label)                                                                     \
  void kvu_##c##_pad_binds_init(const char* path);                                                                \
  void kvu_##c##_pad_binds_##label(const char* path, const char* guid, int index, char* out, int out_size);       \
  void kvu_##c##_pad_binds_set(const char* path, const char* guid, int index, int kind, int code, int direction); \
  void kvu_##c##_pad_binds_reset(const char* path, const char* guid);                                             \
  void kvu_##c##_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);          \
  void kvu_##c##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,     \
                                        int deadzone);                                                            \
  void kvu_##c##_pad_binds_rename(const char* path, const char* guid, const char* name);                          \
  void kvu_##c##_pad_binds_delete(const char* path, const char* guid);                                            \
  int kvu_##c##_pad_binds_known_count(const char* path);                                                          \
  int kvu_##c##_pad_binds_known_at(const char* path, int n, char* guid_out, int guid_size, char* name_out,        \
                                   int name_size);                                                                \
  void kvu_##c##_pad_binds_name(const char* path, const char* guid, char* out, int out_size);                     \
  int kvu_##c##_pad_binds_name_is_custom(const char* path, const char* guid);                                     \
  int kvu_##c##_pad_binds_deadzone(const char* path, const char* guid);

KVU_CONSOLE_PAD_BINDS_DECLARE(psx, label)
KVU_CONSOLE_PAD_BINDS_DECLARE(snes, label)
KVU_CONSOLE_PAD_BINDS_DECLARE(n64, source)

// The N64 mapping file lies beside the runner's own input.cfg: out = that
// folder and "input.ini".
void kvu_n64_pad_binds_path(const char* input_cfg_path, char* out, int out_size);
// The store's source name for an older SNES name ("DPadUp" -> "dpup",
// "LB" -> "leftshoulder"); null for a name it does not translate.
const char* kvu_snes_pad_binds_legacy_token(const char* name);
// The launcher lists SNES buttons up, down, left, right, a, b, x, y, l, r,
// start, select; the store's order is up, down, left, right, select,
// start, a, b, x, y, l, r. The store's index, or -1.
int kvu_snes_pad_binds_index_from_ui(int ui_index);
