// The launcher model's start and end, and the operations behind the
// display, rendering, audio, timing and view rows. Every operation takes the
// model first and does nothing (or returns its stated default) without one;
// a label stays valid until the next call of the same operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

// Name tables of the model.
extern const char* const kViewNames[8];
extern const char* const kHotkeyNames[20];
extern const char* const kButtonNames[12];
extern const char* const kP1Defaults[12];
extern const char* const kSrcNames[5];
extern const char* const kScreenKindNames[4];
extern const int kInterpFpsTable[6];
extern const LauncherPadButton kPsxPadButtons[24];
extern const int kPsxGamepadBindOrder[24];
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;

// Fills the model from the caller's settings, game record and proposed game
// file (each may be absent); the previous contents are discarded.
void launcher_model_init(LauncherModel* model, const KelvaneLauncherCSettings* settings,
                         const KelvaneLauncherCGameInfo* game, const char* game_file);
// Copies the working settings out (when given).
void launcher_model_commit(const LauncherModel* model, KelvaneLauncherCSettings* settings_out);
const char* launcher_model_user_dir(const LauncherModel* model);
// The profile row of a platform name (ASCII letters compared without case);
// null for an unknown, empty or absent name.
const LauncherSystemProfile* launcher_system_profile_for(const char* platform_name);
// Whether the chosen row is the PlayStation's.
bool launcher_model_is_psx(const LauncherModel* model);

// Window and scaling.
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int scale);
const char* launcher_model_scale_label(const LauncherModel* model);
int launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);

// Filters.
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
int launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);

// View, aspect and layout.
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
bool launcher_model_aspect_offered(const LauncherModel* model, int choice);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// Renderer.
void launcher_model_apply_renderer_settings(LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
bool launcher_model_renderer_offered(const LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
// Whether the renderer chosen is OpenGL (its id "opengl", else a label
// naming OpenGL, else index 1 of the two plain choices).
bool launcher_model_renderer_is_opengl(const LauncherModel* model);
bool launcher_model_render_pipeline_offered(const LauncherModel* model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);

// Resolution and quality.
int launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_automatic_quality(LauncherModel* model);
bool launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);

// Screen, scanlines and frame timing.
int launcher_model_cycle_screen_kind(LauncherModel* model);
int launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int index);
void launcher_model_set_screen_kind(LauncherModel* model, int kind);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int mode);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
// The mod feature that forces vsync off (shown beside the vsync row), or null.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);

// The labels a cycling row goes through, from the current value, on a
// scratch copy of the model (the real settings stay as they are): each is
// emitted once, at most 64; returns how many were emitted.
typedef void (*LauncherLabelEmitFn)(const char* text, void* user, size_t length);
int launcher_model_each_cycle_label(const LauncherModel* model, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*), LauncherLabelEmitFn emit,
                                    void* user);

// Views and modals.
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
const char* launcher_view_name(int index);
bool launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

// Start From and replays.
bool launcher_model_start_from_available(const LauncherModel* model);
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int count,
                                      const uint8_t* extra);
int launcher_model_start_count(const LauncherModel* model);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int index);
int launcher_model_start_selected(const LauncherModel* model);
void launcher_model_start_sync(LauncherModel* model);
// 1 with a save-state slot, 2 with a replay path, 0 for power-on.
int launcher_model_start_handover(const LauncherModel* model, int* slot_out, const char** path_out);
bool launcher_model_record_replay_available(const LauncherModel* model);
const char* launcher_model_record_replay_tooltip(const LauncherModel* model);
void launcher_model_toggle_record_replay(LauncherModel* model);

// Audio, timing and rewind.
int launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
int launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int frames);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
// The rewind values a start or a restore keeps: a depth of 50, 100, 150 or
// 200 (else 50) and an interval of 1, 4, 8, 12 or 15 (else 15; the cycle
// also offers 30, which the next start turns into 15).
void launcher_model_normalize_rewind(KelvaneLauncherCSettings* settings);
int launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);

// The text shown when a netplay match cannot start, or null.
const char* launcher_model_relay_error_text(const char* code, int no_endpoint);
