// The launcher model's BIOS choice. The path is the working settings'
// bios_path; an empty path is the built-in OpenBIOS.
#pragma once

#include "launcher/launcher_model.h"

// Re-evaluates the verdict of the current choice.
void launcher_model_refresh_bios_status(LauncherModel* model);
// The player picked a BIOS file (empty: the built-in BIOS): taken, rejected,
// or held for confirmation when it must be prepared first.
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
// The end of a switch: back to the previous path (a failed job) or kept.
void launcher_model_bios_revert_switch(LauncherModel* model);
void launcher_model_bios_commit_switch(LauncherModel* model);

const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);

bool launcher_model_bios_applies(const LauncherModel* model);
bool launcher_model_bundled_bios_offered(const LauncherModel* model);
bool launcher_model_bios_missing(const LauncherModel* model);
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* model);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* model);
bool launcher_model_bios_prepare_available(const LauncherModel* model);
bool launcher_model_setup_media_confirm_only(const LauncherModel* model);
bool launcher_model_can_start_bios_regen(const LauncherModel* model);
bool launcher_model_bios_blocks_play(const LauncherModel* model);
// What stands in the way of regenerating for the chosen BIOS, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
