// The launcher library's boundary: the records that cross it and the flat
// functions around its entry.
//
// The game record holds what the game offers the launcher: texts, flags and
// callback slots through which the launcher asks the host to verify,
// generate, rebuild and so on. Every text is a zero-terminated UTF-8 text
// the filler keeps alive; every flag is nonzero for yes; an empty slot means
// "not offered". The settings record travels both ways: the host fills it,
// the launcher edits its own copy and commits it back.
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
  char note[512];  // why the disc failed, or what a usable disc lacks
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

// Filled by the host's BIOS check.
struct KelvaneLauncherCBiosVerify {
  int ok;
  int warning;  // not the image this build expects
  char message[160];
  int needs_prepare;
  int not_applicable;
};

// Summary of a memory-card file.
struct KelvaneLauncherCMemcard {
  int valid;  // 131072 bytes read and they begin "MC"
  int used_blocks;
  unsigned char block_used[15];
  unsigned char reserved;
};

typedef int (*KelvaneMemcardInspectFn)(const char* path, KelvaneLauncherCMemcard* record);
typedef int (*KelvaneBiosVerifyFn)(const char* path, KelvaneLauncherCBiosVerify* record);
typedef int (*KelvaneBiosVerifyExFn)(void* user, const char* bios, const char* game, KelvaneLauncherCBiosVerify* record);
typedef int (*KelvaneTpakInspectFn)(const char* path, void* record);
typedef void (*KelvaneLobbyViewFn)(int shown);
typedef int (*KelvaneRomDescribeFn)(void* user, const char* path, char* text, int size);
typedef const char* (*KelvaneNativeSavePathFn)(void* user, const char* game);
typedef int (*KelvaneRomReadFn)(void* user, const char* path, unsigned char** data, uint64_t* size);
typedef void (*KelvaneRomFreeFn)(void* user, unsigned char* data);

// A match to start, settled by the launcher's lobby or the hand-off; the
// launcher only carries these values, the netplay library reads them.
struct KelvaneLauncherCNetplayLaunch {
  int valid;
  int slot;
  int input_player;
  char bind[64];
  char peer[64];
  unsigned session_id;
  int delay;
  int prediction;
  int reserved0;
  int seat_count;
  int seat_mask;
  int flag_a;
  int force_turn;
  int rollback;
  int reserved1;
  int flag_b;
  int seat_base;
  int guest_memcard;
  int host_spectates;
  int seat_map_present;
  int seat_map[9];
  int reserved2;
  int ice_hub;
  int reserved3;
};

// Every setting the launcher shows and edits, in and out. Zeroed by its
// owner before filling; fields of other consoles stay zero for this game.
struct KelvaneLauncherCSettings {
  int renderer_kind;
  int window_scale;
  int fullscreen;
  int ignore_aspect;
  int linear_filter;
  int widescreen;
  int widescreen_initial;  // start-up writes widescreen here too; unread
  int audio_enabled;
  int audio_rate;
  int volume;
  int player_source[8];  // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 GunCon
  int player_deadzone[8];
  int skip_launcher;
  int msu1_enabled;
  char msu1_dir[512];
  int player_pad_mode[8];
  int aspect_mode;
  int window_width;
  int renderer_index;
  int supersampling;
  int antialiasing;
  int texture_filter;
  int screen_kind;
  int frame_interp;
  int interp_fps;
  int spu_hq;
  int skip_fmv;
  int turbo_loads;
  int language_index;
  char bios_path[512];
  char memcard_path[2][512];
  int memcard_enabled[2];  // negative: off
  char audio_device[128];
  char tpak_rom[4][512];
  char tpak_save[4][512];
  int tpak_enabled[4];
  int mouse_source;
  float mouse_sensitivity;
  int mouse_invert_x;
  int mouse_invert_y;
  int mouse_bind[3];
  int integer_scale;
  int hdpack_enabled;
  char hdpack_dir[512];
  int ws_cells;
  int adaptive_view;
  char player_name[64];
  KelvaneLauncherCNetplayLaunch netplay_launch;
  char pad_guid[8][40];
  float gyro_sensitivity;
  int sharp_fractional;
  int affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int solar_source;
  int solar_manual_step;
  int solar_full_sun;
  int display_layout;
  int reserved_layout[2];
  int multitap;
  int multitap_analog;
  int assist_enabled;
  int key_binds[8][24];
  int pad_binds[8][24];
  int ff_speed;  // tenths
  int assist_keys[16];
  int assist_pad[16];
  int rewind_depth;
  int rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int fmv_filter;
  int vsync_mode;  // 1 on, 2 off, 3 adaptive, 4 variable refresh
  int rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source[512];
  char rom_patch_sha1[41];
  char rom_patch_crc32[9];
  int rewind_enabled;
  int disc_number;
  int virtual_stylus;
  int frame_blend;
  int run_ahead;
  char renderer_id[64];
  int pad_slot[8];  // gamepad index + 1, 0 none
  int scanlines;
  int scanline_strength;
  int netplay_choice;
  int internal_resolution;
  int zapper_mouse_override;
  int zapper_crosshair_override;
  int render_thread;
  int present_thread;
  int frame_generation;
  int ff_shortcut_mode;
  int automatic_quality;
  int record_replay;
};

struct KelvaneLauncherCSettings;
struct KelvaneLauncherCModProvider;
struct KelvaneLauncherCNetplayCallbacks;

// What the game offers the launcher; zeroed by its filler, and every field
// left at 0 reads as not offered or absent.
struct KelvaneLauncherCGameInfo {
  const char* title;
  const char* region;
  uint32_t rom_crc;
  int has_rom_crc;
  const uint8_t (*rom_sha256)[32];
  uint64_t rom_sha256_count;
  const char* const* rom_sha1;
  uint64_t rom_sha1_count;
  int widescreen_offered;
  int max_players;
  int msu1_offered;
  const char* msu1_note;
  const char* msu1_patch;
  const char* native_save_path;
  const char* platform_name;
  const char* system_id;
  const char* config_path;
  const char* keybinds_path;
  int pad_types_offered;
  int per_player_pad_mode;
  int default_pad_mode;
  int player_tabs_hidden;
  int aspect_choices;
  int window_size_offered;
  int renderer_offered;
  int ir_offered;
  int antialiasing_offered;
  int texture_filter_offered;
  int screen_kind_offered;
  int frame_interp_offered;
  int spu_hq_offered;
  int skip_fmv_offered;
  int turbo_loads_offered;
  int bios_selectable;
  int deadzone_offered;
  const char* media_word;
  const char* const* language_labels;
  int language_count;
  KelvaneDiscVerifyFn disc_verify;
  KelvaneMemcardInspectFn memcard_inspect;
  const char* boxart_path;
  const char* const* aspect_labels;
  int aspect_count;
  int aspect_experimental;
  const char* const* audio_devices;
  int audio_device_count;
  const char* const* renderer_labels;
  int renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int pak_port_limit;
  KelvaneTpakInspectFn tpak_inspect;
  int binds_section_hidden;
  int mouse_offered;
  int integer_scale_offered;
  int hdpack_offered;
  const char* password_text_path;
  const char* password_text_label;
  const char* password_save_path;
  const char* password_save_label;
  int password_save_size;
  int password_save_offset;
  int zapper_offered;
  int solar_offered;
  int adaptive_offered;
  int netplay_offered;
  const KelvaneLauncherCNetplayCallbacks* netplay;
  int open_netplay;
  const char* netplay_join;
  int setup_required;
  KelvaneBiosVerifyFn bios_verify;
  KelvanePrepareDiscFn prepare_disc;
  const char* prepare_label;
  const char* prepare_help;
  const char* rom_sidecar;
  KelvanePersistSetupFn persist_setup;
  void* persist_user;
  const KelvaneLauncherCModProvider* mods;
  int gyro_offered;
  int scaling_filter_offered;
  int affine_filter_offered;
  const char* const* layout_labels;
  int layout_count;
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
  int rewind_offered;
  int vsync_offered;
  int setup_tools_present;
  KelvaneToolchainUpdateFn toolchain_update_check;
  KelvaneToolchainNoteFn toolchain_repair_note;
  const char* aspect_row_label;
  const char* aspect_tooltip;
  const KelvaneLauncherCSettings* defaults;
  int assist_offered;
  const char* assist_note;
  const char* credits_text;
  int binds_editable;
  const char* const* assist_labels;
  int assist_count;
  int identity_offered;
  const char* identity_text;
  int shader_offered;
  int fmv_filter_offered;
  const int32_t* assist_default_keys;  // 16 entries
  const int32_t* assist_default_pad;   // 16 entries
  int ff_speed_min;
  int ff_speed_max;
  int rom_patch_offered;
  const char* rom_patch_note;
  const char* rom_patch_output_dir;
  const char* rom_patch_result_sha1;
  const KelvaneLauncherCDiscEntry* disc_roster;
  int disc_count;
  const char* icon_path;
  KelvanePersistDiscsFn persist_discs;
  int virtual_stylus_offered;
  int frame_blend_offered;
  int run_ahead_offered;
  int display_aspect_offered;
  int replay_blocked;
  int open_launcher_offered;
  int scanlines_offered;
  const char* const* netplay_choices;
  int netplay_choice_count;
  const char* const* game_patterns;
  int game_pattern_count;
  const char* game_picker_label;
  const char* bios_hint;
  const char* const* bios_patterns;
  int bios_pattern_count;
  const char* bios_picker_label;
  KelvaneBiosVerifyExFn bios_verify_ex;
  void* bios_verify_user;
  int skip_sidecar_files;
  const char* const* ir_labels;
  const int* ir_values;
  int ir_count;
  const char* ir_note;
  int render_pipeline_offered;
  KelvaneLobbyViewFn lobby_view;
  KelvaneBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_busy;
  const char* bios_prepare_done;
  int assist_chord_button;
  const char* const* texture_filter_labels;
  const int* texture_filter_values;
  int texture_filter_count;
  const void* rom_dumps;
  int rom_dump_count;
  const char* fingerprint_note;
  KelvaneRomDescribeFn rom_describe;
  void* rom_describe_user;
  int ff_speed_scale;
  int disc_locked;
  const char* locked_artwork_dir;
  int quick_controls;
  int linear_filter_hidden;
  const void* card_service;
  int vrr_offered;
  int frame_generation_hidden;
  int memcard_slots;
  KelvaneNativeSavePathFn native_save_path_for;
  void* native_save_user;
  KelvaneRomReadFn rom_read;
  KelvaneRomFreeFn rom_free;
  void* rom_io_user;
  int mouse_source_offered;
  int guncon_offered;
  int negcon_offered;
  int auto_quality_offered;
  int record_replay_offered;
  const char* record_replay_tooltip;
  const char* cover_url_template;
  // The fields above add up to 1,296 bytes; the record keeps its published
  // size of 1,304 with this reserve (always zero).
  void* reserved_tail;
};


static_assert(sizeof(KelvaneLauncherCNetplayLaunch) == 248, "netplay launch record layout");
static_assert(sizeof(KelvaneLauncherCSettings) == 11256, "settings record layout");
static_assert(sizeof(KelvaneLauncherCGameInfo) == 1304, "game record layout");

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
