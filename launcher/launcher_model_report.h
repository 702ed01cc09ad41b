// The launcher model's read-only answers about disc slots and the chosen
// game file: slot labels, paths and readiness, the one-line headline, the
// details report and the note about a disc of another build.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// The archive a file's first bytes announce ("ZIP", "7-Zip", "RAR",
// "gzip"), or null.
const char* lm_archive_kind(const unsigned char* data, size_t size);

int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int slot);
const char* launcher_model_disc_label(LauncherModel* model, int slot);
const char* launcher_model_disc_path(const LauncherModel* model, int slot);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int slot);
int launcher_model_disc_ready(const LauncherModel* model, int slot);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
bool launcher_model_rom_verified(const LauncherModel* model);
int launcher_model_rom_headline(const LauncherModel* model, char* buf, size_t size);
size_t launcher_model_rom_report(const LauncherModel* model, char* out, size_t size);
bool launcher_model_disc_serial_ok(const LauncherModel* model);
bool launcher_model_disc_serial_refused(const LauncherModel* model);
const char* launcher_model_disc_note(const LauncherModel* model, char* buf, size_t size, int* is_mismatch);
int launcher_model_disc_note_reveal(LauncherModel* model);
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin);
