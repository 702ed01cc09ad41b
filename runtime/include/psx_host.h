// Small host services: the monotonic clock and precise sleeps, the
// floating-point environment contract, the session nonce, the running
// executable's identity, game-mode detection, the program-set lock, the
// atomic whole-file write and a text utility. None prints anything or
// throws; each reports through its result.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds since an arbitrary origin; never decreasing.
int64_t psx_host_mono_ms(void);
// Precise sleeps on the monotonic clock; 0 returns at once. When the
// precise sleep fails a plain sleep of at least the time (at least 1 ms) is
// taken instead. Milliseconds are clamped to 1,000,000.
void psx_host_sleep_micros(uint32_t us);
void psx_host_sleep_ms(uint32_t ms);

// The default floating-point environment: round to nearest, and in MXCSR
// all six exception masks set, flush-to-zero and denormals-are-zero clear
// (bits 6-15 equal 0x1F80; the sticky flags are ignored).
int psx_host_fp_environment_is_default(void);
// Restores it; 1 when it holds afterwards.
int psx_host_fp_environment_set_default(void);
// 2 when the default environment holds, else 0.
int psx_host_fp_environment_contract(void);

// 16 random bytes from the kernel; an all-zero draw counts as failure.
// 1 written, 0 failed (out untouched).
int psx_host_session_nonce(uint8_t out[16]);

// SHA-256 of the running executable's file, computed once per process.
// 1 written, 0 failed (out untouched).
int psx_running_executable_sha256(uint8_t out[32]);

// The input of game-mode detection (environment values may be null).
typedef struct PsxGameModeEnv {
  const char* psx_game_mode;              // PSX_GAME_MODE
  const char* xdg_current_desktop;        // XDG_CURRENT_DESKTOP
  const char* gamescope_wayland_display;  // GAMESCOPE_WAYLAND_DISPLAY
  const char* steam_gamepad_ui;           // SteamGamepadUI
  int32_t cli_choice;  // -1 none, 1 "--game-mode", 0 "--no-game-mode"
} PsxGameModeEnv;

// Non-zero means game mode. reason (may be null) receives a static text
// naming the rule that decided.
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);

// Takes the exclusive lock ".program-set.lock" in folder, which keeps two
// programs of one game set from using the same memory cards at once. Once
// held it stays held until the process ends. 1 held, 0 held by another
// process, -1 error (no folder, a folder path too long, or the lock file
// cannot be opened).
int psx_program_set_lock_acquire(const char* folder);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes the whole file as one step: a temporary file beside the target is
// written and synced, then renamed over it. The target is untouched until
// the rename, and no temporary file is left behind on failure. error (may
// be null) receives "destination has no filename", "temporary write
// failed" or "atomic replace failed". A read-only existing target is not
// replaced.
bool atomic_write_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error);

}  // namespace psx

// text without leading and trailing white space (isspace).
std::string trim_copy(std::string_view text);
// Whether bytes read from a settings file look like text: no NUL and no
// control character other than tab, line breaks, form feed and vertical tab.
bool text_looks_plain(std::string_view bytes);

#endif
