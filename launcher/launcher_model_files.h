// The launcher model's file helpers: caseless names, whole-file reads and
// copies, the save import with its backup, the exchange of players 1 and 2,
// and the sidecar files (rom.cfg, disc.cfg, bios.cfg) that remember the
// chosen files for the next start and for the host. Every file the model
// writes is replaced atomically.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "launcher/launcher_model.h"

// Equal when the texts match with ASCII letters compared without case
// (other bytes exactly).
bool lps_streq_ci(const char* a, const char* b);
// The whole file in a new allocation (one byte for an empty file, size 0);
// 1 with data the caller frees (std::free), 0 with nothing allocated.
int lm_read_whole_file(const char* path, unsigned char** data, size_t* size);
// Copies src into dst in blocks of 8192 bytes and closes both; 1 only when
// every block was written whole, the read had no error and both closes
// succeeded.
int lm_copy_open_files(FILE* src, FILE* dst);
// Replaces destination by a copy of source, keeping the previous
// destination as destination.bak (when there was one). The destination is
// untouched unless the copy is whole; 1 done, 0 failed.
int lm_import_file_atomic(const char* source, const char* destination);
// Exchanges everything that belongs to players 1 and 2.
void swap_seats_0_1(LauncherModel* model);

// Where a sidecar named name lives relative to dir: 1 with out filled.
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t capacity);
// Whether two sidecar names are the same file name (folders ignored, ASCII
// case ignored).
int lm_same_cache_name(const char* a, const char* b);
// Writes value and a line feed into dir/name, or removes the file for an
// empty value; 1 when done.
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
// Writes the three sidecars in the current folder, the program's folder and
// the relaunched program's folder (unless the game record skips them), then
// hands the choice to the host's persist callback.
void lm_persist_setup_sidecars(LauncherModel* model);
// Remembers a single cartridge game's file (absolute) in its sidecar
// beside the current folder and the program; disc games and games with
// project tools keep theirs through lm_persist_setup_sidecars.
void lm_persist_cart_rom(const LauncherModel* model);
// The folder the program runs from, without its last separator (empty when
// unknown); tests point it elsewhere.
std::string lm_program_dir();
void lm_set_program_dir_for_tests(const char* dir);
