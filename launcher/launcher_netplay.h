// The netplay pages' view state, kept in the launcher model. The pages
// reach the network only through the netplay callback table; this is what
// they remember between frames.
#pragma once

#include <cstdint>

struct LauncherNetAddress {
  char address[64];
  char label[64];
};

struct LauncherNetplayState {
  int32_t netplay_mode;    // 1 LAN / Direct IP, 2 online
  int32_t selected_lobby;  // -1 none
  uint8_t lobby_listed, lan_room;
  uint8_t join_password_dialog_open, name_dialog_open, name_prompted, host_dialog_open;
  char np_status[160];
  char name_error[128];
  char host_error[128];
  char lobby_url[256];
  char host_ip[64];
  char preferred_ip[64];
  char host_port[16];
  char room_address[96];
  char join_password[64];
  int32_t room_max_players;
  int32_t host_address_count;
  LauncherNetAddress host_addresses[8];
  int32_t exit_request;  // 1: the launcher ends with PLAY
  // The lobby room's settings dialog and footer.
  uint8_t lobby_settings_open, lobby_mods_open, public_ip_fetched, rollback_on;
  uint8_t manual_input_delay, manual_input_prediction;
  int32_t input_delay_frames;       // 2..20
  int32_t input_prediction_frames;  // 2..16
  char public_ip[64];
  char relay_text[200];
  double quiet_signin_since;  // seconds; 0 while not waiting
  // The lobby browser and room: the name prompt's field, the automatch
  // dialogs and the two chat panels (input, last line seen, refocus).
  char name_edit[64];
  uint8_t automatch_dialog_open, match_found_shown, server_chat_refocus, lobby_chat_refocus;
  uint32_t server_chat_serial, lobby_chat_serial;
  char server_chat_edit[256];
  char lobby_chat_edit[256];
  // The sign-in wait, the moderation list and the report dialog.
  uint8_t moderation_dialog_open, report_dialog_open;
  char report_message_id[40];
  char report_name[64];
  int32_t report_reason;  // 0..6
  char report_note[512];
  char report_error[160];
  double signin_waiting_since;  // seconds; 0 while not waiting
  // The view router's netplay dialogs and the Host Lobby dialog (the lobby
  // name is the model's net_lobby_title).
  uint8_t network_settings_open, join_direct_dialog_open, host_lan;
  int32_t host_max_players;  // 2..8
  char join_ip[64];
  char join_port[16];
  char host_password[64];
};
