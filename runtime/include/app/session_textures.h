// Texture replacement in the running program: the GPU seam's hooks, the
// renderer services the session uses, the save states' residency chunks,
// the debug server's texture commands and the session's explicit end.
#pragma once

#include <cstddef>

struct GpuHostHooks;
struct SavesHostServices;
struct DebugVideoHooks;

// Fills the texture-replacement slots of the GPU's host hooks and installs
// the renderer services (OpenGL) the session calls.
void session_textures_fill_gpu_hooks(GpuHostHooks* hooks);
// Once the hooks are installed: names the machine's VRAM to the session
// (the machine powered on before, so the GPU's own reset came too early to
// tell it) and opens the pack TAVRUN_HD_TEXTURE_ROOT names, replacements on.
void session_textures_start(void);
void session_textures_fill_saves_host(SavesHostServices* saves);
void session_textures_fill_debug_hooks(DebugVideoHooks* video);
// After VRAM was replaced wholesale (a state or rewind load).
void session_textures_after_vram_replaced(void);
// Ends the session (its decode thread included) before the program exits.
void session_textures_shutdown(void);
