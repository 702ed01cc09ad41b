// What start-up offers the debug server through the tables it installs:
// injected host keys, gamepad buttons and mouse events, the developer
// hotkeys, the session's services and the execution core's checks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A key by SDL's scan-code name: down 1 press, 0 release, negative tap.
// 1 queued; 0 for an unknown name or a queue that refuses it.
int psx_debug_push_host_key(const char* name, int down, int modifiers);
// A gamepad button by SDL's name, for player 1's gamepad; as above.
int psx_debug_push_host_button(const char* name, int down);
// A move to (x, y) in window coordinates, then a wheel step when wheel is
// not 0, else a left click. 1 when every event was queued.
int psx_debug_push_host_mouse(float x, float y, int wheel);
// The developer hotkeys are not part of this build: always 0, with the
// text "unavailable (debug tools not built)" in buf.
int psx_debug_toggle_key(int key, char* buf, int size);

// A display aspect for the debug server: adaptive hands it to the mod
// setter's adaptive view; otherwise the mod's fixed-aspect rule, applied to
// the presentation at once. 1 accepted.
int psx_debug_display_aspect(unsigned width, unsigned height, int adaptive);
// Resizes the game window (each side 64..16384). 1 done, 0 refused.
int psx_debug_window_size(unsigned width, unsigned height);
// The internal-resolution request (-2 reported as -1), reference lines,
// requested scale, HiDPI flag, window size in points and in pixels. Every
// output may be null.
void psx_video_resolution_info(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* pixels_w, int* pixels_h);
// The display timing as JSON members without braces; the length written.
int psx_display_timing_json(char* buf, int size);

// The picture pipeline's present ring as the debug server reads it (a host
// table slot).
struct DebugPresentRecord;
int psx_debug_present_ring_get(uint64_t seq, struct DebugPresentRecord* out);
// The video and render-option table of the debug server.
const struct DebugVideoHooks* psx_debug_video_hooks(void);
// The debug server's host table: the session's services (host input, the
// pause stack, save states and rewind, menus, the disc tray, the host
// frame's rings), the execution core's lockstep, boundary probe, data
// shards and vsync-query acceleration, and the OpenGL renderer's
// precise-geometry counters.
const struct DebugHostHooks* psx_debug_host_hooks(void);

#ifdef __cplusplus
}

#include <filesystem>

// The shader folders beside the program ("shaders", then "assets/shaders"):
// the only place a debug client's "post_shader" path is read from.
// relative must stay below them (no absolute path, no ".."), and the file
// it names, links followed, must be a regular file inside the folder it was
// found in. The full path, or empty when refused or not found.
std::filesystem::path psx_debug_shader_chain_path(const char* relative, const std::filesystem::path& exe_dir);
#endif
