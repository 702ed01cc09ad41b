// The runtime's side of the launcher: whether it runs, the records it is
// handed (the settings filled from the session, the game record), and what
// start-up does with each of its results. The launcher library sits outside
// the runtime's floors: the program installs its calls in a table, and
// without a table no launcher runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "launcher/launcher_ng_capi.h"

struct Startup;

struct AppLauncherOps {
  // kelvane_launcher_run_window: 0 play, 1 closed, 2 no window, 3 relaunch
  // after a rebuild, 4 regional hand-off.
  int (*run_window)(const char* title, KelvaneLauncherCSettings* settings, const KelvaneLauncherCGameInfo* game,
                    const char* exe_dir, const char* disc_path, char* out_path, int out_size);
  void (*set_preserve_sdl)(int preserve);
  void (*boot_timing_mark)(const char* label);
  // The project tools' slots of the game record (generate, rebuild, setup).
  void (*apply_project_tools)(KelvaneLauncherCGameInfo* game);
};

// Null removes the table.
void app_launcher_install(const AppLauncherOps* ops);
const AppLauncherOps* app_launcher();

// Whether the launcher runs: forced ("--launcher") wins over everything;
// PSX_NO_LAUNCHER (any value), a suppressing switch ("--no-launcher",
// "--headless", game mode, ...) or settings.toml's skip_launcher skip it.
bool launcher_should_run(bool forced, bool suppressed, bool skip_setting);

// The encodings between the session and the settings record.
int launcher_window_scale(int window_width);           // multiple of 320, 1..4
int launcher_aspect_code(int numerator, int denominator);  // 0 4:3, 1 16:9, 2 21:9
int launcher_deadzone_percent(int deadzone);           // 0..32767 -> 0..100
int launcher_deadzone_from_percent(int percent);       // 0..100 -> 0..32767
int launcher_vsync_mode(int vsync);                    // session vsync -> 1..4
// The session vsync of a mode; false for a mode outside 1..4.
bool launcher_vsync_from_mode(int mode, int* vsync);
// A pad hotkey code when valid, else the title's default for the action
// (0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward toggle).
int launcher_pad_or_default(int code, int action);

// The launcher's input-source numbers: 0 none, 1 keyboard, 2 gamepad, 3
// PlayStation mouse, 4 GunCon.
int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed);
std::string launcher_device_from_source(int source, const std::string& current, bool mouse_allowed,
                                        bool guncon_allowed);

// The game record for this program (zeroed by the caller): platform row,
// offers, texts, callbacks. The texts it points at live until the next
// call.
void ae_fill_psx_launcher_game_info(KelvaneLauncherCGameInfo* info, const char* title, const char* region,
                                    int max_players, bool offer_vulkan, bool lock_pad_mode, bool lock_device,
                                    int locked_pad_mode, const char* const* languages, int language_count);
void ae_kvu_set_sidecar_paths(const char* argv0);
bool ae_np_launch_is_ice_hub(const KelvaneLauncherCNetplayLaunch* launch);
// What the disc check expects: the game's boot serial and whole-image
// CRC-32 (start-up sets them before the launcher runs).
void launcher_set_disc_expectation(const std::string& serial, uint32_t crc, bool has_crc, const std::string& region);
// The game record's callbacks. The disc check hands a disc of another
// regional build over (regional_handoff 1) before the game has started.
int ae_disc_verify(const char* path, KelvaneLauncherCDiscVerify* record);
int ae_memcard_inspect(const char* path, KelvaneLauncherCMemcard* record);
// A new formatted card at path, never over an existing file: 1 made.
int ae_memcard_create(const char* path);
// The BIOS check: ok, a CRC warning, the message the launcher shows, and
// whether a preparation or a rebuild is needed. An empty path judges
// playing without a player's BIOS.
int ae_bios_verify(const char* path, KelvaneLauncherCBiosVerify* record);
// Whether a generate-and-rebuild can switch the build to another BIOS.
void launcher_set_can_regenerate(bool can);
// The program path the callbacks resolve folders from (set with the
// sidecar paths).
const char* ae_launcher_argv0();
// The preparation callbacks, run on the launcher's job thread. A raw dump
// is converted by tools/prepare_disc.py of the program's folder or the
// package root just above it (run as python3 from an argument vector):
// the prepared image's path in out. A BIOS image gets its backend built
// and registered.
int ae_prepare_disc(const char* source, char* out, int out_size, char* err, int err_size);
int ae_bios_prepare(const char* path, char* err, int err_size, KelvaneProgressFn progress, void* progress_user);
// The script ae_prepare_disc would run; empty when there is none.
std::string launcher_prepare_disc_script();
// The program folder the preparation callbacks use (null: the program's
// own); tests point it into a folder of their own.
void launcher_prepare_set_program_folder_for_tests(const char* folder);
// Held while a BIOS backend is built and registered; the BIOS check does
// not read the registry meanwhile.
std::mutex& launcher_bios_registry_lock();

// The round trip on an interactive start: runs the launcher when it is to
// run and acts on its result. -1 to go on with the session (play, or no
// window: the settings from before the launcher), else the exit code.
int launcher_round_trip(Startup& st);
