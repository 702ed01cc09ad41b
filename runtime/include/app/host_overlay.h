// The flat interface through which in-game menus, mods, renderers and the
// debug server meet the host frame without knowing each other: a stack of
// pause reasons with a veto, overlay and HUD draw callbacks that presenters
// call from any thread, an input sink, the interface's input capture flag,
// the classification of video-setting changes, and relaunching the program.
#pragma once

#include <stdint.h>

#include "menus/menu_host.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Pause stack (emulation thread) ----
// 0 when the refuse probe says no or 8 reasons are stacked; a null reason is
// stored as "host". Reasons are not copied: they must live for the process.
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
const char* psx_host_pause_reason(void);  // null when not paused
typedef int (*PsxHostPauseRefuseProbe)(const char* reason);
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);

// ---- Overlay and HUD draws (any presenting thread) ----
typedef void (*PsxHostDrawFn)(int width, int height, void* ctx);
void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx);
int psx_host_overlay_has_draw(void);
void psx_host_overlay_draw(int width, int height);
void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* ctx);
void psx_host_hud_draw(int width, int height);

// ---- Input sink and capture (emulation thread) ----
// The event is the host's event record (an SDL_Event); non-zero consumed it.
typedef int (*PsxHostInputSinkFn)(const void* event, void* ctx);
void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* ctx);
int psx_host_input_sink_dispatch(const void* event);
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);

// ---- Video setting changes ----
// PsxHostVideoSettings is the menus' record (menus/menu_host.h).

// 0x001 fullscreen, 0x040 frame generation, 0x080 internal resolution or
// supersampling, 0x100 vsync.
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
// 0x1 renderer, 0x2 render scale, 0x4 render or present thread.
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
// The same against the settings the running backend started with, plus 0x2
// when the resolution cannot change live and it (or supersampling) differs.
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* started,
                                             const PsxHostVideoSettings* requested, int resolution_live);

// ---- Relaunch ----
// What must reach the disk before the process image is replaced (the exit
// handlers do not run across an exec). Empty slots are skipped.
typedef struct PsxRelaunchHooks {
  void (*flush_memory_cards)(void);
  void (*flush_game_options)(void);
} PsxRelaunchHooks;
void psx_relaunch_set_hooks(const PsxRelaunchHooks* hooks);
// Replaces this process with a new run of the same program: the original
// arguments (from /proc/self/cmdline; argv when that cannot be read)
// followed by the extra ones. Memory cards and options are flushed first.
// Returns 0 only when that fails.
int psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count);
int psx_relaunch_self(int argc, char** argv);

#ifdef __cplusplus
}

#include <string>
#include <vector>

// The argument vector a relaunch uses; empty when neither /proc/self/cmdline
// nor argv gives one.
std::vector<std::string> psx_relaunch_arguments(int argc, char** argv, const char* const* extra, int extra_count);
#endif
