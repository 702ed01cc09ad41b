// The compiled-in plugins of the built-in enhancement packages (disc speed,
// fast loading, the debug server, precision geometry, bezel artwork, 8 MB
// of RAM, HD textures, the CRT look, image filtering, enhanced audio,
// rewind, internal resolution, post-processing) and the game's cheats.
// Each turns its package's options into requests to the host.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers every built-in plugin under its fixed id. The program calls it
// first thing, before any package is resolved; later calls change nothing
// (the registry keeps the first registration of an id).
void mod_register_builtin_packages(void);

#ifdef __cplusplus
}
#endif

// The two halves of the list, one per source file.
void mod_register_builtin_host_packages();
void mod_register_builtin_picture_packages();
