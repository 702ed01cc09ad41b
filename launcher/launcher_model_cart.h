// The launcher model's options of cartridge games (transfer paks, the
// battery save, MSU-1, the solar sensor, display extras, the zapper and
// the ROM patch). The PlayStation game offers none of them, so they are
// dormant here.
#pragma once

#include "launcher/launcher_model.h"

// Transfer paks.
int launcher_model_pak_ports(const LauncherModel* model);
void lm_inspect_tpak(LauncherModel* model, int port);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);

// Battery save.
long long launcher_native_save_size(const char* path);
const char* launcher_model_native_save_path(const LauncherModel* model);
void launcher_model_import_sram(LauncherModel* model, const char* source);
void launcher_model_clear_sram(LauncherModel* model);

// MSU-1.
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* folder);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);

// Solar sensor.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int v);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);

// Display extras and zapper (the binds-less zapper pair is the binds
// interface's and is not written here).
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* folder);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

// ROM patch.
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// 1 when the game may start with the effective game file.
int launcher_model_prepare_rom_patch(LauncherModel* model);
