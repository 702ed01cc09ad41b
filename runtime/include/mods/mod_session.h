// The mod runtime's session side, as start-up drives it. Start-up reads the
// player's packages and selections; no plan is resolved from them yet, so
// the runtime answers as with no mods selected (an empty plan commits, no
// plugin activates, no disc is derived, the save-state scope is the empty
// one).
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_registry.h"

namespace TavrunV4 {

// Starts the mod runtime over the "bundled" and "installed" roots of
// mods_dir: scans them, reads state.toml (one that cannot be read is set
// aside and the defaults apply), carries legacy settings of the
// settings.toml beside mods_dir over once and logs the manifests left out.
// False with the reason when the store cannot be scanned.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& expected_serial,
                            uint32_t entry_pc, const std::filesystem::path& game_exe, std::string* error);
void mod_runtime_set_hide_hidden_features(bool hide);
void mod_runtime_set_netplay_content_negotiation(bool on);
// Resolves the player's selection for the disc and installs the plan.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool interactive);
// The committed plan's fingerprint (64 hex digits, empty before a commit).
std::string mod_runtime_session_plan_fp();
// The save-state content scope of the committed plan (empty without mods).
bool mod_runtime_savestate_scope(std::string* scope, std::string* error);
// The disc image the plan derives, mounted instead of the player's; empty
// when it derives none.
std::filesystem::path mod_runtime_effective_disc_path();
bool mod_runtime_netplay_view_active();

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
}
