// The mod runtime's session side, as start-up drives it. Start-up reads the
// player's packages and selections; the commit at launch resolves them for
// the disc into the mod plan, prepares media, builds the derived disc once
// per plan and installs the plan with its per-sector indexes. The plan's
// guarded writes to the boot executable land at the first dispatch of its
// entry point and after each state load, and its disc content reaches the
// drive as it reads (mods/mod_disc.h). Each session start activates the
// plan's plugins (mods/mod_plugins.h).
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_netplay_state.h"
#include "mods/mod_registry.h"
#include "mods/mod_snapshot.h"

namespace TavrunV4 {

// Starts the mod runtime over the "bundled" and "installed" roots of
// mods_dir: scans them, reads state.toml (one that cannot be read is set
// aside and the defaults apply), carries legacy settings of the
// settings.toml beside mods_dir over once and logs the manifests left out.
// False with the reason when the store cannot be scanned.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& expected_serial,
                            uint32_t entry_pc, const std::filesystem::path& game_exe, std::string* error);
void mod_runtime_set_hide_hidden_features(bool hide);
// The disc services of start-up the runtime uses; while none is installed
// a disc's digest is that of its data file.
struct ModRuntimeHost {
  // 64 lower-case hex digits of the disc's content; an empty path gives an
  // empty digest.
  bool (*disc_content_sha256)(const std::filesystem::path& disc, std::string& digest, std::string* error);
  // Whether the disc is the release the game needs (null: any disc).
  bool (*disc_is_the_games)(const std::filesystem::path& disc, std::string* error);
  // Shows the player a short notice (the on-screen display); null: the
  // console line alone.
  void (*show_notice)(const char* text);
};
void mod_runtime_set_host(const ModRuntimeHost* host);

// Resolves the player's selection for the disc and installs the plan.
// local_session is false for a netplay session's commit (the disc is always
// measured and every resource must be verified media). A plan with errors,
// a failed preparation, overlay stock range or disc write guard, or a
// derived disc that cannot be built installs nothing: the committed plan
// stays and the launcher's preview shows the failure.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool local_session);
// The same with a progress callback for this thread (false cancels).
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const std::function<bool(float, const std::string&)>& progress);
// The committed plan's fingerprint (64 hex digits, empty before a commit).
std::string mod_runtime_fingerprint();
// How long the derived-disc decoder may run before it is stopped.
void mod_runtime_set_decoder_time_limit_ms(int64_t limit_ms);

// A copy of the runtime's state, taken under its lock.
struct ModRuntimeView {
  bool initialized = false;
  bool plan_installed = false;
  std::string error;
  std::string disc_sha256;
  std::string plan_fingerprint;
  size_t plan_writes = 0;
  std::string preview_fingerprint;
  std::vector<std::string> preview_errors;
  std::map<uint32_t, std::vector<uint64_t>> raw_write_index, user_write_index, raw_overlay_index,
      user_overlay_index;
  std::filesystem::path effective_disc_path;
};
ModRuntimeView mod_runtime_view();
// The disc image the plan derives, mounted instead of the player's; empty
// when it derives none.
std::filesystem::path mod_runtime_effective_disc_path();

}  // namespace TavrunV4

extern "C" {
void mod_runtime_activate_plugins(void);
// The activation error text, or null.
const char* mod_runtime_activation_error(void);
void mod_runtime_enable_disc_patches(void);
void mod_runtime_set_mounted_disc_resolver(const char* (*path_of_mounted)(void), int (*index_of_mounted)(void));
// Called for every dispatched guest target (the first dispatch of the
// game's entry applies the plan's guarded writes to the boot executable).
void mod_runtime_on_dispatch(uint32_t target);
// Nonzero while the committed plan has guarded writes that wait for the
// game's entry: only then does the session report dispatches to
// mod_runtime_on_dispatch, since a reported dispatch keeps compiled
// functions from calling each other directly.
int mod_runtime_observes_dispatch(void);
// Called after a save state has been restored into the machine: the plan's
// executable writes are checked against RAM and applied again, and the
// plan's plugins hear of the load.
void mod_runtime_on_savestate_loaded(void);
}
