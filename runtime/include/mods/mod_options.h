// Mod options as plugins and the in-game menu read them, the live change of
// an option while the game runs (for features whose plugin registered an
// option-changed callback), and the launcher's "disabled by" question.
//
// The getters take the runtime's lock: the in-game menu asks from the UI
// thread while the launcher's commit job may install a plan.
#pragma once

#include <stdint.h>

#include <set>
#include <string>

#include "mods/mod_package.h"

namespace TavrunV4 {

// Live values override the plan's for the rest of the session; emptied at
// start-up, plan installation and netplay commit or clear.
void reset_live_option_overrides();
// "<package id>/<feature id>" of the features a mod forced vsync off for.
std::set<std::string> vsync_forced_features();
// True when the option's disabled_by boolean option is "true" in the
// player's selection.
bool option_is_disabled(const ModPackage& package, const ModOption& option);
// The option's value in the player's selection for its feature, else its
// default.
std::string selected_value(const ModPackage& package, const ModOption& option);

}  // namespace TavrunV4

extern "C" {
// 1 when a non-empty value fitting the buffer with its NUL was copied;
// the buffer holds "" after every 0.
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer, uint32_t size);
int psx_mod_current_option_value(const char* option, char* buffer, uint32_t size);
int psx_mod_feature_selected(const char* package, const char* feature);
int psx_mod_feature_active(const char* package, const char* feature);
int psx_mod_register_option_changed_plugin(const char* plugin, int (*callback)(const char* option, const char* value));
int psx_mod_option_live_capable(const char* package, const char* feature);
int psx_mod_option_live_host_only(const char* package, const char* feature);
// 1 applied, 0 refused or no callback accepted it, -1 during netplay for a
// feature that is not host-only.
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
// Called when a mod sets a native vblank rate other than 60 or uncapped.
void mod_runtime_note_vsync_forced_off(void);
}
