// The launcher library's entry: it settles a netplay match hand-off
// without a window, or opens the launcher window on the caller's records
// and hands back a result, the edited settings and the disc to boot.
#pragma once

#include <string>

#include "launcher/launcher_ng_capi.h"

// Result codes of kelvane_launcher_run_window.
enum KelvaneLauncherResult {
  KELVANE_LAUNCHER_PLAY = 0,      // settings committed; out_path the disc to boot
  KELVANE_LAUNCHER_CLOSED = 1,    // settings committed; netplay_launch cleared
  KELVANE_LAUNCHER_NO_WINDOW = 2, // nothing touched
  KELVANE_LAUNCHER_RELAUNCH = 3,  // settings committed; kelvane_launcher_relaunch_exe names the program
  KELVANE_LAUNCHER_REGIONAL = 4,  // hand-off to another regional build; nothing committed
};

// Netplay callbacks the hand-off uses (the lobby pages use more).
struct KelvaneLauncherCNetplayCallbacks {
  void* user;
  int (*ingest)(void* user, const char* record, char* reason, int reason_size);  // 0 ok
  int (*settle)(void* user, KelvaneLauncherCNetplayLaunch* launch);              // 0 failed
  void (*release)(void* user);
  const char* (*last_error)(void* user);
};

extern "C" {
int kelvane_launcher_run_window(const char* title, KelvaneLauncherCSettings* settings,
                                const KelvaneLauncherCGameInfo* game_info, const char* exe_dir,
                                const char* disc_path, char* out_path, int out_size);
void kelvane_launcher_set_preserve_sdl(int preserve);
void kelvane_launcher_set_window_hidden(int hidden);
}

// A size-file dimension: a base-10 integer in 200..16384 followed only by
// blanks and line ends, else 0.
int launcher_window_dimension(const char* text);
// launcher-window.ini beside the game's settings file; empty when none
// applies (no config path, or a folder too long).
std::string launcher_window_size_path(const char* config_path);
// Reads the size file: both values or 1100 x 880.
void launcher_window_size_read(const std::string& path, int* width, int* height);
// Writes it anew (atomically) when both values lie in 200..16384.
bool launcher_window_size_write(const std::string& path, int width, int height);
// The hand-off's status text: {"ok":true} or {"ok":false,"why":"..."} with
// control bytes as spaces and quotes and backslashes escaped, and a line
// feed.
std::string launcher_handoff_status_json(const char* reason);
