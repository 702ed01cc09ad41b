// NES camera and light gun, Genesis pad texts, N64 gamepad records.
#include "launcher/launcher_binds_other.h"

#include <SDL.h>

#include <cstdio>

#include "launcher/kvu_nes_binds.h"
#include "launcher/kvu_pad_binds.h"
#include "launcher/launcher_binds_internal.h"

namespace {

// Changes the NES light-gun and camera settings, words a Genesis gamepad source, and passes N64
// gamepad records to the routines shared with the PlayStation pages. Camera calls go through
// camera_ok, then write the store and update the model's labels; the N64 calls check the runner
// and supply the N64 spec and file.
bool camera_ok(const LauncherBindsModel* m) { return launcher_binds_runner_is(m, "nes") && !m->binds_editable; }

const char* nes_file(const LauncherBindsModel* m) { return launcher_binds_runner_file(m ? m->runner : "nes"); }

}  // namespace

void launcher_binds_set_zapper(int mouse, int crosshair) {
  kvu_nes_zapper_set(launcher_binds_runner_file("nes"), mouse, crosshair);
}

void launcher_binds_set_camera(LauncherBindsModel* m, int index, int32_t key) {
  if (!camera_ok(m) || index < 0 || index >= KVU_NES_CAMERA) return;
  kvu_nes_camera_bind_set(nes_file(m), index, key);
  // Only this key's label is redone, from the key just passed in, so the other labels need no
  // reading.
  launcher_binds_key_label(key, m->camera_labels[index], LAUNCHER_BINDS_LABEL);
}

void launcher_binds_reset_camera(LauncherBindsModel* m) {
  if (!camera_ok(m)) return;
  kvu_nes_camera_bind_reset(nes_file(m));
  // Reads the keys back, since the reset decides their values.
  launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherBindsModel* m) {
  if (!camera_ok(m)) return;
  for (int i = 0; i < KVU_NES_CAMERA; ++i)
    launcher_binds_key_label(kvu_nes_camera_bind_get(nes_file(m), i), m->camera_labels[i], LAUNCHER_BINDS_LABEL);
}

void genesis_pad_label(int kind, int code, int value, char* label) {
  if (!label) return;
  if (kind == 1) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
    // SDL gives null for a code it does not know, which then reads as unbound.
    launcher_binds_copy(label, LAUNCHER_BINDS_LABEL, n && *n ? n : "(unbound)");
  } else if (kind == 2) {
    const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code));
    // Only a negative value gives "-", so 0 counts as "+"; an axis unknown to SDL shows as "axis+"
    // or "axis-".
    std::snprintf(label, LAUNCHER_BINDS_LABEL, "%s%c", n && *n ? n : "axis", value < 0 ? '-' : '+');
  } else {
    launcher_binds_copy(label, LAUNCHER_BINDS_LABEL, "(unbound)");
  }
}

void launcher_binds_save_n64_gamepad(LauncherBindsModel* m, int player) {
  // Refreshes only after a record was written; without a GUID nothing changed.
  if (launcher_binds_runner_is(m, "n64") &&
      launcher_binds_save_pad_record(m, player, &kN64PadSpec, launcher_binds_n64_pad_file(m)))
    launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherBindsModel* m, int player, const char* name) {
  // No refresh here: the shared rename already sets the player's shown name.
  if (launcher_binds_runner_is(m, "n64"))
    launcher_binds_rename_pad_record(m, player, name, &kN64PadSpec, launcher_binds_n64_pad_file(m));
}

void launcher_binds_delete_n64_gamepad(LauncherBindsModel* m, int player) {
  // The shared delete refreshes the model itself.
  if (launcher_binds_runner_is(m, "n64"))
    launcher_binds_delete_pad_record(m, player, &kN64PadSpec, launcher_binds_n64_pad_file(m));
}
