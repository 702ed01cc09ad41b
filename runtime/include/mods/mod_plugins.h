// Plugin activation: at every session start the committed plan's plugins
// are activated once (mod_runtime_activate_plugins, declared with the
// session in mods/mod_session.h). Everything plugins of an earlier session
// may have changed is put back, package-scoped function overrides are
// armed, activation callbacks run in plan order and the hook tables of
// mods/mod_hooks.h are built.
//
// Host services of higher floors that activation and the hooks use come
// through ModPluginHost, which start-up installs; a null slot (or no table)
// means the service is absent.
#pragma once

#include <stdint.h>

namespace TavrunV4 {

struct ModPluginHost {
  // Removes any HUD draw callback a plugin installed.
  void (*clear_hud_draw)(void);
  // Shuts the HD texture pack down (plugins that want one open it again).
  void (*hd_textures_shutdown)(void);
  // 1 while a render pass for this player's local view runs.
  int (*local_view_scope)(void);
};
void mod_runtime_set_plugin_host(const ModPluginHost* host);

// Empties every hook table and the PCM list, removes the SPU overlay and
// republishes the counts (the game's own netplay hooks stay).
void clear_function_entry_hooks();
// Republishes the function-entry count: plugin rows plus game netplay rows.
void update_function_entry_count();

}  // namespace TavrunV4
