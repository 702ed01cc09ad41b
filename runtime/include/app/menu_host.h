// The shell's side of the in-game menus: the host table handed to a menu
// provider (its slots only record requests), the service that carries the
// requests out on the emulation thread once per host frame and in every
// pause-loop pass, the attach step at start-up, the settings host of the
// fallback menu, and the pause loops with the slot menu's state and the
// pad-shortcut polls of the host frame.
#pragma once

#include <stdint.h>

#include "menus/menu_host.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Set-up (start-up, once the window, the renderer and the disc tray exist) ----
// Registers the fallback menu's settings host, builds the fallback menu,
// installs the menus' host services and the netplay refuse probe, and
// attaches a provider when the conditions allow (OpenGL active, not
// headless, PSX_OVERLAY not beginning with '0').
// The debug server's runtime_menu command: open, close, select (disc n),
// insert, input (a menu input code). 1 done.
int menu_host_debug_runtime_menu_op(const char* op, int n, int button);
// The program's own arguments, which a relaunch repeats.
void menu_host_set_arguments(int argc, char** argv);
// The debug server's menu_host report: JSON members without braces (the
// provider, its attach and open state, the pause, the video settings
// snapshot, the discs, the volume and player 1's Cross binds); the length
// the bounded print reports.
int psx_debug_menu_host_json(char* buf, int size);
void menu_host_session_start(const char* argv0, const char* disc_path, int lock_mode, int lock_device,
                             const int* locked_mode);
void kelvane_overlay_setup(const char* argv0, const char* disc_path, int lock_mode, int lock_device,
                           const int* locked_mode);
// Detaches an attached provider from the window (nothing without one).
void menu_host_overlay_detach(void);
// The provider that attached (null when none).
const PsxMenuProvider* menu_host_attached(void);
// 1 while an attached provider has its menu open (its draw call draws).
int menu_host_overlay_drawing(void);
const PsxMenuHost* menu_host_table(void);

// ---- The host table's slots ----
int mh_set_paused(int paused);
int mh_netplay_active(void);
void mh_video_get(PsxHostVideoSettings* out);
int mh_video_apply(const PsxHostVideoSettings* in);
void mh_reload_bindings(void);
void mh_request_exit(int kind);
int mh_disc_count(void);
int mh_disc_mounted(void);
const char* mh_disc_path(int disc);
int mh_disc_insert(int disc);
// The in-game settings pages' game record: start-up's PlayStation record
// with the menu's files, renderer labels and disc, and the player's
// settings pages spliced into the mod runtime's provider table.
void mh_launcher_game_info(struct KelvaneLauncherCGameInfo* out);
int mh_state_slot_count(void);
int mh_state_available(void);
int mh_state_info(int slot, int64_t* mtime_out);
int mh_state_thumb(int slot, uint32_t* argb_out, int width, int height);
int mh_state_save(int slot);
int mh_state_load(int slot);
int mh_session_get(int row, int* out);
int mh_session_set(int row, int value);
int mh_session_enabled(int row);
void mh_refresh_snapshot(void);

// ---- The service (emulation thread) ----
void host_pause_service(void);
int host_pause_refuse_netplay(const char* reason);
// Mods may block rewind and save states for the current game mode.
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);

// ---- The fallback menu's settings host: 0 fullscreen, 1 window scale, 2 volume ----
int runtime_menu_setting_get(void* user, int index, int* out);
int runtime_menu_setting_set(void* user, int index, int value);
int runtime_menu_setting_enabled(void* user, int index);

// ---- Pause loops and polls (emulation thread, inside the host frame) ----
// The frame's menu steps after its event pass: the service, the fallback
// chord, the slot-menu shortcut, the rewind and fast-forward polls, then
// each loop whose condition holds. Headless runs have no event pass and
// call menu_host_frame_headless instead.
void menu_host_frame_after_events(void);
void menu_host_frame_headless(void);
void runtime_menu_host_loop(void);
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);
void host_pause_loop(void);
void rewind_pause_present(void);
void rewind_poll_nav(uint32_t now_ms);
void rewind_poll_toggle_buttons(void);
void fast_forward_toggle_poll_buttons(void);
void savestate_menu_sync_overlay(void);
void savestate_menu_submit(int save);
// The host frame's keyboard pass (an SDL_KeyboardEvent of a key press):
// the rewind, slot-menu and game-menu hotkeys. 1 when it was one of them.
int menu_host_key_action(const void* sdl_key_event);
// The slot menu's state as the loops keep it.
int savestate_menu_is_open(void);
int savestate_menu_selected_slot(void);

// What each pass of a pause loop tells an observer (null: nobody): the
// loop (1 fallback menu, 2 slot menu, 3 rewind strip, 4 host pause) and the
// pass number since the loop began. Called on the emulation thread while
// guest time stands still, so scripted tools and tests can act and read
// the machine at that point.
typedef void (*PauseLoopObserver)(int loop, uint64_t pass);
void pause_loop_set_observer(PauseLoopObserver observer);

#ifdef __cplusplus
}
#endif
