// The launcher library's entry: it settles a netplay match hand-off
// without a window, or opens the launcher window on the caller's records
// and hands back a result, the edited settings and the disc to boot.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher_ng_capi.h"

// Result codes of kelvane_launcher_run_window.
enum KelvaneLauncherResult {
  KELVANE_LAUNCHER_PLAY = 0,      // settings committed; out_path the disc to boot
  KELVANE_LAUNCHER_CLOSED = 1,    // settings committed; netplay_launch cleared
  KELVANE_LAUNCHER_NO_WINDOW = 2, // nothing touched
  KELVANE_LAUNCHER_RELAUNCH = 3,  // settings committed; kelvane_launcher_relaunch_exe names the program
  KELVANE_LAUNCHER_REGIONAL = 4,  // hand-off to another regional build; nothing committed
};

// Records that cross the netplay table (the caller clears each one first).
struct KelvaneNetLobbyRow {
  char id[40];  // "lan:" host ":" port for LAN and Direct IP rooms
  char name[160];
  int32_t players, max_players, locked, latency_ms, kind;
  char country[4];
  int32_t spectators_allowed, max_spectators, spectators, latency_estimated;
};
struct KelvaneNetMemberRow {
  int32_t seat;
  char name[64];
  char account_id[40];
  int32_t ready, is_host, latency_ms, is_self, bios_known, has_scph_bios, uses_openbios, is_spectator,
      memcard_capable, has_memcard, memcard_offered;
  char country[4];
  int32_t mods_reported, missing_mods, missing_files;
  char missing_file_keys[256];  // "package/feature" keys joined with ";"
};
struct KelvaneNetOnlinePlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char lobby_name[64];
  int32_t in_lobby_flag, hosting, is_self;
};
struct KelvaneNetChatLine {
  char sender[64];
  char message_id[40];
  char account_id[40];
  char text[256];
  int32_t is_self, is_system, serial;
};
struct KelvaneNetAddress {
  char address[64];
  char label[64];
};
struct KelvaneNetPlanPackage {
  char id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char note[96];
  int32_t built_in;
  char host_runs[192];
  char feature_ids[192];
};
struct KelvaneNetAutomatchQueue {
  char id[48];
  char label[64];
  char description[128];
  char release[52];
};
struct KelvaneNetMatchOffer {
  char name[64];
  char handle[64];
  char country[4];
  char queue[64];
  int32_t latency_ms, seconds_left;
};

// The lobby and netplay functions the host hands to the launcher. Every
// slot may be empty and every caller tests it first; `context` is the first
// argument of each. Nothing fills the table in this build.
struct KelvaneLauncherCNetplayCallbacks {
  void* context;
  const char* (*lobby_server_url)(void* ctx);
  void (*set_lobby_url)(void* ctx, const char* url);
  void (*connect)(void* ctx);
  int (*connected)(void* ctx);
  void (*pump)(void* ctx);
  void (*set_display_name)(void* ctx, const char* name);
  const char* (*display_name)(void* ctx);
  void (*request_list)(void* ctx);
  int (*list_count)(void* ctx);
  int (*list_get)(void* ctx, int index, KelvaneNetLobbyRow* row);
  int (*local_address_fallback)(void* ctx, KelvaneNetAddress* entry, int capacity);
  int (*public_address)(void* ctx, char* buffer, int capacity);
  int (*create)(void* ctx, const char* name, const char* endpoint, const char* password,
                const KelvaneLauncherCSettings* settings, int lan, int max_players);
  int (*join)(void* ctx, const char* lobby_id, const char* password, const char* bind);
  void (*leave)(void* ctx, int zero);
  int (*in_lobby)(void* ctx);
  int (*is_host)(void* ctx);
  int (*member_count)(void* ctx);
  int (*member_get)(void* ctx, int index, KelvaneNetMemberRow* row);
  int (*move_member)(void* ctx, int from_seat, int to_seat);
  void (*set_ready)(void* ctx, int ready);
  int (*request_start)(void* ctx, const KelvaneLauncherCSettings* settings);
  int (*launch_pending)(void* ctx);
  void (*clear_launch_pending)(void* ctx);
  int (*settle_launch)(void* ctx, KelvaneLauncherCNetplayLaunch* launch);  // 0 failed
  int (*local_address_get)(void* ctx, int index, KelvaneNetAddress* entry);
  void (*kick)(void* ctx, int seat);
  const char* (*last_error)(void* ctx);
  void (*clear_last_error)(void* ctx);
  int (*input_delay)(void* ctx);
  void (*set_input_delay)(void* ctx, int frames);
  int (*room_seats)(void* ctx);
  int (*rollback_enabled)(void* ctx);
  void (*set_rollback_enabled)(void* ctx, int on);
  int (*input_prediction)(void* ctx);
  void (*set_input_prediction)(void* ctx, int frames);
  int (*multitap_analog)(void* ctx);
  void (*set_multitap_analog)(void* ctx, int on);
  int (*connecting)(void* ctx);
  void (*mod_xfer_cancel)(void* ctx);
  int (*mod_xfer_progress)(void* ctx);
  int (*mod_xfer_failed)(void* ctx, char* buffer, int capacity);
  int (*linked_consoles)(void* ctx);
  int (*lobby_kind)(void* ctx);
  void (*set_lobby_kind)(void* ctx, int kind);
  void (*mod_plan_changed)(void* ctx);
  int (*plan_count)(void* ctx);
  int (*plan_get)(void* ctx, int index, KelvaneNetPlanPackage* row);
  int (*need_mods_count)(void* ctx);
  int (*mod_xfer_start_all)(void* ctx);
  int (*need_mods_can_transfer)(void* ctx);
  int (*mod_xfer_start)(void* ctx, int index);
  int (*mod_xfer_progress_of)(void* ctx, int index);
  int (*seat_move_self)(void* ctx, int seat);
  int (*seat_swap_request)(void* ctx, int seat);
  int (*seat_swap_incoming)(void* ctx, char* name, int capacity, int* seat_out);
  void (*seat_swap_respond)(void* ctx, int accept);
  int (*seat_swap_outgoing)(void* ctx);
  void (*seat_swap_clear)(void* ctx);
  int (*allow_spectators_pref)(void* ctx);
  void (*set_allow_spectators)(void* ctx, int on);
  int (*allow_spectators)(void* ctx);
  int (*max_spectators)(void* ctx);
  int (*spectator_slot)(void* ctx, int index);
  void (*set_memcard_offer)(void* ctx, int has_card, int offer);
  int (*guest_memcards_allowed)(void* ctx);
  void (*set_guest_memcards_allowed)(void* ctx, int on);
  int (*send_chat)(void* ctx, const char* text);
  int (*chat_count)(void* ctx);
  int (*chat_get)(void* ctx, int index, KelvaneNetChatLine* line);
  int (*host_can_spectate)(void* ctx);
  int (*online_count)(void* ctx);
  int (*online_get)(void* ctx, int index, KelvaneNetOnlinePlayer* player);
  int (*send_server_chat)(void* ctx, const char* text);
  int (*server_chat_count)(void* ctx);
  int (*server_chat_get)(void* ctx, int index, KelvaneNetChatLine* line);
  int (*validate_name)(void* ctx, const char* name);
  int (*signin_available)(void* ctx);
  int (*signin_begin)(void* ctx);
  int (*signin_state)(void* ctx);  // 1 waiting, 2 signed in, 3 refused, other signed out
  const char* (*signin_display_name)(void* ctx);
  const char* (*signin_handle)(void* ctx);
  const char* (*signin_error)(void* ctx);
  void (*signout)(void* ctx);
  int (*set_account_name)(void* ctx, const char* name);
  int (*report_chat)(void* ctx, const char* const* message_ids, int count, const char* reason, const char* note);
  void (*set_blocks)(void* ctx, const char* list);
  void (*set_list_scope)(void* ctx, int scope);
  int (*automatch_available)(void* ctx);
  int (*automatch_ruleset_count)(void* ctx);
  int (*automatch_ruleset_get)(void* ctx, int index, KelvaneNetAutomatchQueue* queue);
  int (*automatch_queue)(void* ctx, const char* queue_id);
  void (*automatch_cancel)(void* ctx);
  int (*automatch_state)(void* ctx);
  int (*automatch_queued_secs)(void* ctx);
  int (*automatch_pool)(void* ctx);
  int (*automatch_found_get)(void* ctx, KelvaneNetMatchOffer* offer);
  void (*automatch_accept)(void* ctx, int accept);
  const char* (*automatch_error)(void* ctx);
  int (*transport_count)(void* ctx);
  const char* (*transport_get)(void* ctx, int index, int* value_out);
  int (*transport)(void* ctx);
  void (*set_transport)(void* ctx, int value);
  int (*max_room_players)(void* ctx, int lan, int game_players);
  int (*set_room_max_players)(void* ctx, int players);
  // Parses a launch record handed over through KELVANE_NETPLAY_LAUNCH; 0 ok.
  int (*ingest_record)(void* ctx, const char* text, char* error, int capacity);
  void (*enable_on_first_show_2)(void* ctx, int on);
  int (*relay_info)(void* ctx, char* buffer, int capacity);
  void (*set_local_ready)(void* ctx, int ready);
  int (*relay_flag)(void* ctx, int zero);
  void (*enable_on_first_show)(void* ctx, int on);
  // After a settled hand-off: the table may let go of what it holds.
  void (*release)(void* ctx);
};

extern "C" {
int kelvane_launcher_run_window(const char* title, KelvaneLauncherCSettings* settings,
                                const KelvaneLauncherCGameInfo* game_info, const char* exe_dir,
                                const char* disc_path, char* out_path, int out_size);
void kelvane_launcher_set_preserve_sdl(int preserve);
void kelvane_launcher_set_window_hidden(int hidden);
}

// A size-file dimension: a base-10 integer in 200..16384 followed only by
// blanks and line ends, else 0.
int launcher_window_dimension(const char* text);
// launcher-window.ini beside the game's settings file; empty when none
// applies (no config path, or a folder too long).
std::string launcher_window_size_path(const char* config_path);
// Reads the size file: both values or 1100 x 880.
void launcher_window_size_read(const std::string& path, int* width, int* height);
// Writes it anew (atomically) when both values lie in 200..16384.
bool launcher_window_size_write(const std::string& path, int width, int height);
// The hand-off's status text: {"ok":true} or {"ok":false,"why":"..."} with
// control bytes as spaces and quotes and backslashes escaped, and a line
// feed.
std::string launcher_handoff_status_json(const char* reason);

struct LauncherModel;
// Start From: the save states and replays of the "saves" folder beside the
// program, scanned into the model before the window opens (nothing when
// the model offers no list); and, after it closed, the choice handed to
// the runtime (PSX_LOAD_SLOT or PSX_REPLAY_FILE), or the hand-off cleared
// when the player did not play.
void launcher_start_from_load(LauncherModel* model, const char* exe_dir);
void launcher_start_from_apply(const LauncherModel* model, bool played);
