// The meeting point of an in-game menu provider and the shell: the host
// table the shell hands a provider at attach (everything a provider does
// goes through it), the provider's own table, and the registry through
// which a provider can be registered before start-up picks one.
//
// Provider calls come from whichever thread runs the menu, so the shell's
// side of almost every slot only records a request (a word exchanged
// atomically, or a small record copied under one lock) that the emulation
// thread carries out once per host frame.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The session's video settings as the menus and the host frame trade them.
typedef struct PsxHostVideoSettings {
  int32_t fullscreen;           // 0 windowed, else the fullscreen mode
  int32_t frame_generation;     // 0/1
  int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
  int32_t internal_resolution;  // the session's code, -2 while dynamic resolution is on
  int32_t render_scale;         // the renderer's multiplier as applied at boot
  int32_t render_thread;        // 0/1
  int32_t present_thread;       // 0/1
  int32_t supersample_milli;    // supersampling factor x 1000
  int32_t vsync;                // 1, 0, -1 or 2
} PsxHostVideoSettings;

struct KelvaneLauncherCGameInfo;
struct KelvaneLauncherCSettings;

#define PSX_MENU_HOST_VERSION 2u
#define PSX_MENU_PROVIDER_VERSION 2u

// Version 2: a 64-bit version word, then 25 pointer-sized slots. An empty
// slot is not offered.
typedef struct PsxMenuHost {
  uint64_t version;
  int (*set_paused)(int paused);
  int (*netplay_active)(void);
  void (*video_get)(PsxHostVideoSettings* out);
  int (*video_apply)(const PsxHostVideoSettings* in);  // restart bits, negative: after the match
  int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
  void (*reload_bindings)(void);
  void (*request_exit)(int kind);  // 0 quit, 1 back to the launcher, 2 relaunch the game
  int (*disc_count)(void);
  int (*disc_mounted)(void);
  const char* (*disc_path)(int disc);
  int (*disc_insert)(int disc);  // 0 posted, -1 out of range, 3 netplay
  void (*launcher_game_info)(struct KelvaneLauncherCGameInfo* out);
  void (*launcher_settings_get)(struct KelvaneLauncherCSettings* out);
  int (*launcher_settings_apply)(const struct KelvaneLauncherCSettings* in);
  const char* assets_dir;
  uintptr_t builtin_provider;  // 1: the built-in provider, chosen because none was registered
  int (*state_slot_count)(void);
  int (*state_available)(void);
  int (*state_info)(int slot, int64_t* mtime_out);
  int (*state_thumb)(int slot, uint32_t* argb_out, int width, int height);
  int (*state_save)(int slot);
  int (*state_load)(int slot);
  int (*session_get)(int row, int* out);
  int (*session_set)(int row, int value);  // 0 refused, 1 applied, 2 after a quick restart
  int (*session_enabled)(int row);
} PsxMenuHost;

// The provider's table.
typedef struct PsxMenuProvider {
  uint32_t version;  // 2
  const char* name;
  void* user;
  int (*attach)(void* user, void* sdl_window, void* gl_context, const PsxMenuHost* host);
  int (*event)(void* user, const void* sdl_event);  // non-zero: consumed
  int (*is_open)(void* user);
  void (*set_open)(void* user, int open);
  void (*draw)(void* user, int width, int height);
  void (*detach)(void* user);
  void* reserved[3];
} PsxMenuProvider;

// Null clears the registration (1); a table of another version is refused
// (0) and the previous registration kept.
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider(void);
// An opaque disc-operations pointer kept for providers.
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops(void);

// The built-in provider: the Dear ImGui menu drawn through OpenGL.
const PsxMenuProvider* kelvane_ui_psx_menu_provider(void);
// Code 0 toggles the menu, the others are the menu model's input codes.
void kelvane_ui_psx_menu_input(int code);

#ifdef __cplusplus
}
#endif
