// The launcher library's boundary: the records that cross it and the flat
// functions around its entry.
//
// The game record holds what the game offers the launcher: texts, flags and
// callback slots through which the launcher asks the host to verify,
// generate, rebuild and so on. Every text is a zero-terminated UTF-8 text
// the filler keeps alive; every flag is nonzero for yes; an empty slot means
// "not offered". The record carries the members of the setup, job and
// project-tools flows; the launcher window adds its own when it is built.
#pragma once

#include <cstdint>

extern "C" {

// Progress of a long operation: a fraction 0..1 (-1 when none is known) and
// a text (may be null or empty).
typedef void (*KelvaneProgressFn)(void* user, float fraction, const char* text);

struct KelvaneLauncherCDiscEntry {
  int number;         // 1-based; 0 or less: the slot index plus one
  const char* label;  // "Disc %d" when null or empty
  const char* path;   // default image of the slot
};

// Filled by the host's disc check (zeroed by the caller first).
struct KelvaneLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int iso_header_ok;
  int verdict;  // 0 not recognised, 1 verified, 2 verified with warnings, 3 failed
  int track_count;
  int netplay_ok;
  char fingerprint[65];
  char note[160];
  int regional_handoff;
  int roster_match;  // 0 not checked, 1 in the game's disc set, 2 not
  char roster_serials[96];
};

// Slot call forms. Output buffers are 512 bytes and error buffers 640 bytes
// as the launcher passes them; every function returns nonzero on success.
typedef int (*KelvaneDiscVerifyFn)(const char* path, KelvaneLauncherCDiscVerify* record);
typedef int (*KelvanePrepareDiscFn)(const char* input, char* output, int output_size, char* error, int error_size);
typedef int (*KelvaneJobFn)(const char* disc, char* output, int output_size, char* error, int error_size,
                            KelvaneProgressFn progress, void* progress_user);
typedef int (*KelvaneToolchainEnsureFn)(int mode, const char* archive, char* error, int error_size,
                                        KelvaneProgressFn progress, void* progress_user);
typedef int (*KelvaneToolchainReadyFn)(void);
typedef int (*KelvaneToolchainUpdateFn)(char* local, int local_size, char* remote, int remote_size);
typedef const char* (*KelvaneToolchainNoteFn)(void);
typedef int (*KelvanePersistSetupFn)(void* user, const char* disc, const char* bios);
typedef int (*KelvanePersistDiscsFn)(void* user, const char* const* discs, int count, const char* bios);
typedef int (*KelvaneBiosPrepareFn)(const char* bios, char* error, int error_size, KelvaneProgressFn progress,
                                    void* progress_user);

struct KelvaneLauncherCGameInfo {
  const char* title;
  const char* region;
  const char* platform_name;
  const char* config_path;
  KelvaneDiscVerifyFn disc_verify;
  int setup_required;
  KelvanePrepareDiscFn prepare_disc;
  const char* prepare_label;
  const char* prepare_help;
  KelvanePersistSetupFn persist_setup;
  void* persist_user;
  int generate_offered;
  const char* generate_label;
  const char* generate_busy;
  const char* generate_done;
  KelvaneJobFn generate;
  KelvaneJobFn rebuild;
  int auto_rebuild;
  int restart_after_build;
  const char* rebuild_busy;
  const char* rebuild_exit;
  KelvaneJobFn pgo;
  const char* pgo_busy;
  const char* pgo_exit;
  KelvaneJobFn fmv_timing;
  const char* fmv_timing_busy;
  const char* fmv_timing_done;
  int setup_confirm_media;
  int toolchain_present;
  KelvaneToolchainReadyFn toolchain_ready_check;
  KelvaneToolchainEnsureFn toolchain_ensure;
  int setup_tools_present;
  KelvaneToolchainUpdateFn toolchain_update_check;
  KelvaneToolchainNoteFn toolchain_repair_note;
  const KelvaneLauncherCDiscEntry* disc_roster;
  int disc_count;
  KelvanePersistDiscsFn persist_discs;
  KelvaneBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_busy;
  const char* bios_prepare_done;
};

// Copies the program path recorded by the last relaunch result into the
// buffer: 1, or 0 when the buffer is absent, its size 0 or nothing is
// recorded.
int kelvane_launcher_relaunch_exe(char* buffer, int size);

}  // extern "C"

// The relaunch record (512 bytes, process-wide): the launcher entry clears
// it when it starts and records the model's relaunch program when it ends
// for a relaunch (at most 511 bytes are kept; null clears).
void kelvane_launcher_record_relaunch_exe(const char* path);

// Copies at most size - 1 bytes of the text (null counts as empty) and
// terminates the buffer; nothing for a null buffer or a size below 1. Never
// cuts a UTF-8 sequence in two.
void kelvane_copy_text(char* buffer, int size, const char* text);
