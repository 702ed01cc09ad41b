// The launcher model's side of the long jobs (generate from the disc,
// rebuild, build tools, FMV optimisation): the model's fields they use, the
// one job record and its worker thread, the per-frame poll and the actions
// that start them. The window draws from these fields; every function runs
// on the interface thread except the worker and the progress callback.
#pragma once

#include <cstdint>

#include "launcher/launcher_netplay.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_pad_button.h"
#include "saves/start_list.h"

// A selectable pad mode: its id, label and the buttons it has.
struct LauncherPadMode {
  int32_t mode;
  const char* label;
  int32_t buttons;
};

// What the launcher knows about one console: one read-only row per console
// in a static table, chosen once from the game record's platform name.
struct LauncherSystemProfile {
  const char* runner;  // "psx": the key of every PlayStation gate
  const char* platform_name;
  const char* media_word;  // "Disc" or "ROM"
  const LauncherPadButton* pad_buttons;  // display order
  int32_t pad_button_count;
  const char* pad_image;
  const char* pad_image_analog;
  const char* pad_image_digital;
  int32_t max_players;
  const LauncherPadMode* pad_modes;
  int32_t pad_mode_count;
  int32_t tpak_ports;        // pak ports follow the player count
  int32_t dashboard_tabbed;  // per-player tabs on the dashboard
  int32_t save_panel_kind;   // 2: memory-card tabs
  int32_t card_tab_count;    // 1 or 2 (anything else counts as 2)
  int (*card_usage_hook)(const char* path, uint16_t* mask);
  int32_t ws_cells_offered;
  int32_t host_disc_verify;  // the host's disc check verifies the medium
  int (*profile_verify)(const char* path);
  int32_t disc_selection_rows;
  uint32_t hotkey_mask;  // bit i: hotkey i of kHotkeyNames is offered
  const char* const* dashboard_panels;  // ended by a null entry
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kind_names;  // null: kScreenKindNames
  int32_t screen_kind_count;
  const char* const* file_patterns;
  int32_t file_pattern_count;
  const char* picker_label;
  const char* const* renderer_names;  // labels of renderers 0 and 1
  int32_t volume_offered;
  const char* brand_image;
  const char* wordmark_image;
};

enum { LAUNCHER_LABEL_BYTES = 32, LAUNCHER_MAX_PADS = 8, LAUNCHER_MAX_BUTTONS = 24, LAUNCHER_MAX_DISCS = 8 };

// The mod provider's resource import: the provider context, the package,
// feature and resource ids, the file to import, the player's game image,
// progress, and a message buffer; nonzero on success.
typedef int (*LauncherModImportFn)(void* ctx, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* source_path, const char* game_image,
                                   KelvaneProgressFn progress, void* progress_user, char* message, int message_size);

struct LauncherModel {
  // Copied from the game record.
  int setup_confirm_media;
  int auto_rebuild;
  int restart_after_build;
  KelvaneJobFn prepare_progress;  // the game record's generate slot
  KelvanePrepareDiscFn prepare_disc;
  KelvaneJobFn rebuild;
  KelvaneJobFn pgo;
  KelvaneJobFn fmv_timing;
  const char* generate_done;
  const char* rebuild_busy;
  const char* rebuild_exit;
  const char* pgo_busy;
  const char* pgo_exit;
  const char* fmv_timing_busy;
  const char* fmv_timing_done;
  uint8_t toolchain_present;
  KelvaneToolchainReadyFn toolchain_ready_check;
  KelvaneToolchainEnsureFn toolchain_ensure;

  // The game file and the setup.
  char rom_path[512];
  int setup_open;
  int setup_step;  // 0 build tools, 1 BIOS and disc
  int setup_done;
  int setup_return;
  int exit_action;  // 3: relaunch after a rebuild
  char relaunch_path[512];

  // Build tools.
  uint8_t toolchain_download;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_installed_version[64];
  char toolchain_latest_version[64];
  char toolchain_zip_path[512];
  uint8_t pgo_confirm_open;
  uint8_t fmv_confirm_open;

  // The job's visible state.
  uint8_t job_busy;
  float job_spinner;
  float job_progress;
  char job_title[128];
  char job_status[256];
  char setup_error[640];
  char setup_error_shown[640];
  int setup_error_hold;

  // Game and capabilities, copied from the game record at init and fixed
  // afterwards; every "offered" flag is 0 or 1.
  const char* title;
  const char* region;
  const char* platform;
  const char* rom_sidecar;
  const char* media_word;
  const LauncherSystemProfile* profile;
  uint8_t widescreen_offered, msu1_offered, solar_offered, replay_blocked, open_launcher_offered;
  uint8_t integer_scale_offered, hdpack_offered, zapper_offered, adaptive_offered;
  uint8_t render_pipeline_offered, frame_generation_hidden, linear_filter_hidden, binds_section_hidden;
  uint8_t mouse_offered, mouse_source_offered, guncon_offered, negcon_offered, gyro_offered;
  uint8_t scaling_filter_offered, affine_filter_offered, frame_blend_offered, run_ahead_offered;
  uint8_t start_from_offered, record_replay_offered, shader_offered, assist_offered;
  uint8_t pad_types_offered, per_player_pad_mode, player_tabs_hidden, window_size_offered;
  uint8_t renderer_offered, ir_offered, auto_quality_offered, antialiasing_offered;
  uint8_t texture_filter_offered, fmv_filter_offered, screen_kind_offered, scanlines_offered;
  uint8_t interp_offered, spu_hq_offered, rewind_offered, vsync_offered, vrr_offered;
  uint8_t skip_fmv_offered, turbo_loads_offered, bios_selectable, deadzone_offered, rom_patch_offered;
  uint8_t netplay_present, setup_tools_present, rom_locked, quick_mods_offered, has_defaults;
  const char* record_replay_tooltip;
  int32_t aspect_choices;
  int32_t default_pad_mode;
  int32_t max_players;
  int32_t memcard_slots;
  int32_t pak_port_limit;
  int32_t assist_count;
  int32_t assist_chord_button;  // -1 none
  int32_t ff_speed_min, ff_speed_max, ff_speed_scale;
  int32_t assist_defaults[32];  // 16 keys, then 16 pad inputs
  const char* const* audio_devices;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  const char* const* renderer_ids;
  int32_t renderer_count;
  const char* renderer_note;
  const char* const* ir_labels;
  const int* ir_values;
  int32_t ir_count;
  const char* ir_note;
  const char* const* texture_filter_labels;
  const int* texture_filter_values;
  int32_t texture_filter_count;
  const char* const* aspect_labels;
  int32_t aspect_count;
  const char* const* layout_labels;
  int32_t layout_count;
  const char* const* language_labels;
  int32_t language_count;
  const char* const* netplay_choices;
  int32_t netplay_choice_count;
  int32_t netplay_room_max;
  const KelvaneLauncherCDiscEntry* disc_roster;
  int32_t disc_count;
  int32_t disc_selected;  // -1 without discs
  KelvaneLobbyViewFn lobby_view;
  const KelvaneLauncherCNetplayCallbacks* netplay;
  uint8_t in_game;  // the launcher is shown over a running game
  const KelvaneLauncherCModProvider* mods;
  char user_dir[512];

  // The working settings (the only part that leaves the launcher) and the
  // defaults that restore-defaults copies back.
  KelvaneLauncherCSettings settings;
  KelvaneLauncherCSettings defaults;

  // View, modal and Start From state.
  int32_t view;  // 0..9
  int32_t config_player;
  int32_t player_tab;
  int32_t card_tab;
  uint8_t skip_confirm_open, restore_confirm_open, lobby_view_shown, lobby_autostart, lobby_kind_flag;
  LauncherStartEntry start_entries[PSX_START_MAX_ENTRIES];
  int32_t start_count;
  int32_t start_selected;  // -1 none
  uint8_t start_extra[16];

  // Netplay page texts.
  char net_player_name[64];
  char net_lobby_title[96];
  char net_listen_port[8];
  char net_public_address[64];
  char net_direct_host[64];
  char net_direct_port[8];
  int32_t net_lobby_params[2];
  LauncherNetplayState np;  // the netplay pages' view state

  // The game file as the setup and the gates see it.
  uint8_t rom_loaded;
  char rom_file_name[128];  // "(none)" when nothing is chosen
  char rom_size_text[48];   // "--" while the size is not known
  char disc_paths[LAUNCHER_MAX_DISCS][512];  // empty: the roster's default
  char disc_labels[LAUNCHER_MAX_DISCS][32];
  int32_t rom_state;  // 0 undecided, 1 verified, 2 not verified, 3 wrong, 4 unknown, 5 archive, 6 unreadable
  char rom_sha256_hex[65];
  char rom_sha1_hex[41];
  char rom_crc32_hex[9];
  char rom_identified_as[128];
  char rom_note[1024];
  char patched_rom_path[512];
  // What the game record says the game file must be (cartridge consoles).
  uint8_t has_rom_crc;
  uint32_t rom_crc;
  const uint8_t (*rom_sha256)[32];
  uint64_t rom_sha256_count;
  const char* const* rom_sha1;
  uint64_t rom_sha1_count;
  const char* fingerprint_note;
  KelvaneRomDescribeFn rom_describe;
  void* rom_describe_user;
  KelvaneRomReadFn rom_read;
  KelvaneRomFreeFn rom_free;
  void* rom_io_user;
  uint8_t rom_crc_match, rom_sha256_match, rom_sha1_match;

  // The host's disc check of the chosen file.
  KelvaneDiscVerifyFn disc_verify;
  const char* generate_busy;
  char disc_serial[16];
  char disc_region[8];
  uint8_t disc_has_header;
  int32_t disc_verdict;  // 0 not checked or not recognised, 1 verified, 2 with warnings, 3 refused
  int32_t disc_track_count;
  int32_t disc_netplay_ok;
  char disc_fingerprint[65];
  char disc_check_note[512];
  int32_t disc_roster_match;  // 2: not a disc of this game's set
  char disc_roster_serials[96];
  uint8_t disc_refused_by_setup;
  uint8_t regional_handoff;
  char reveal_text[256];
  int32_t reveal_count;
  int32_t launch_state;  // 0 idle, 1 requested, 2 announced, 3 launching

  // Sidecar files and the host's persist callbacks.
  uint8_t skip_sidecar_files;
  KelvanePersistSetupFn persist_setup;
  KelvanePersistDiscsFn persist_discs;
  void* persist_user;

  // BIOS choice: the path itself is settings.bios_path (empty: built in).
  KelvaneBiosVerifyFn bios_verify;
  KelvaneBiosVerifyExFn bios_verify_ex;
  void* bios_verify_user;
  KelvaneBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_busy;
  const char* bios_prepare_done;
  const char* bundled_bios;
  uint8_t bios_ok, bios_warning, bios_needs_prepare, builtin_bios_offered, bios_not_applicable, bios_error;
  uint8_t bios_confirm_open, bios_switch_pending, bios_play_prompt;
  char bios_status[256];
  char bios_pending_path[512];
  char bios_previous_path[512];

  // Memory cards: the host's inspector and what it found per slot.
  KelvaneMemcardInspectFn memcard_inspect;
  uint16_t card_used_mask[2];  // bit n: block n + 1 in use
  uint8_t card_created[2], card_valid[2], card_inspected[2];
  uint8_t virtual_stylus_offered, binds_editable;

  // Binding capture.
  uint8_t capture_active, capture_pad, capture_mouse_ok, capture_assist;
  uint8_t map_all_active, map_all_pad, hotkey_capture_active, camera_capture_active;
  int32_t capture_index, capture_slot, map_all_pos, hotkey_index, camera_index;

  // Mod content import: the provider's import slot (empty: imports are not
  // offered) and the Mods page's status line.
  LauncherModImportFn mod_import;
  void* mod_import_ctx;
  char mod_status[256];

  // The game password (games of other consoles; dormant here).
  const char* password_text_path;
  const char* password_text_label;
  const char* password_save_path;
  const char* password_save_label;
  int32_t password_save_size;
  int32_t password_save_offset;
  char password_text[128];

  // Cartridge media (other consoles; dormant for this game).
  KelvaneTpakInspectFn tpak_inspect;
  uint8_t tpak_info[4][256];  // filled by the game record's pak function
  uint8_t tpak_inspected[4];
  const char* native_save_default;
  KelvaneNativeSavePathFn native_save_hook;
  void* native_save_user;
  const char* msu1_patch;
  uint8_t msu1_patch_pending, msu1_patch_done;
  uint8_t zapper_mouse, zapper_crosshair;
  const char* patch_cache_dir;
  const char* patch_release_sha1;
  char rom_patch_status[256];
  char patched_sha1[41];

  // Per-player gamepads.
  int32_t pad_instance[LAUNCHER_MAX_PADS];
  char pad_name[LAUNCHER_MAX_PADS][64];

  // Binding labels (the binds interface fills them).
  char key_labels[LAUNCHER_MAX_PADS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_BYTES];
  char pad_labels[LAUNCHER_MAX_PADS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_BYTES];
  char hotkey_labels[20][LAUNCHER_LABEL_BYTES];
};

// The model's copy of the game record's job slots and texts (the part of
// the model's start that concerns these jobs); clears the rest.
void launcher_model_init_jobs(LauncherModel* model, const KelvaneLauncherCGameInfo* game);

// Job kinds of the one job record.
enum LauncherJobKind {
  LAUNCHER_JOB_PREPARE = 0,
  LAUNCHER_JOB_REBUILD = 1,
  LAUNCHER_JOB_TOOLCHAIN = 2,
  LAUNCHER_JOB_PGO = 3,
  LAUNCHER_JOB_FMV_TIMING = 4,
  LAUNCHER_JOB_BIOS_PREPARE = 5,
  LAUNCHER_JOB_MOD_IMPORT = 6,
};

// The start sequence every starter uses: the job record filled, the model's
// job fields set (the title left alone when null) and the worker started.
void launcher_model_start_job(LauncherModel* model, int kind, const char* input, const char* title,
                              const char* status, int toolchain_mode = 0, const char* zip = nullptr);
// Queues an import of a mod resource (job kind 6); the next frame's
// launcher_model_start_pending_mod_import starts it, so that the progress
// dialog is on screen first.
void launcher_model_import_mod_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* source_path);
void launcher_model_start_pending_mod_import(LauncherModel* model);
// Generate from the disc at rom_path (job kind 0), rebuilding after it when
// the game record says so.
void launcher_model_start_prepare_disc(LauncherModel* model);
// Kind 1 with the model's game file; callers check job_busy and rebuild.
void launcher_model_begin_rebuild_locked(LauncherModel* model);
// The per-frame poll: progress into the model and, once the job ended, its
// result into model state.
void launcher_model_poll_prepare_disc(LauncherModel* model);
// Whether setup_error is new (reported on two consecutive frames).
int launcher_model_setup_error_reveal(LauncherModel* model);

// Build tools, rebuild and FMV optimisation actions.
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
bool launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);

// Waits for the job thread of the last job to end (for the end of the
// process and for tests; the interface never waits).
void launcher_job_join(void);
