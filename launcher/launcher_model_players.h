// The launcher model's memory cards, players, ports and input sources, and
// the binding capture state machine the controller pages drive.
#pragma once

#include <cstdint>

#include "launcher/launcher_model.h"

// Creates a new formatted card at path and refuses an existing file: 1
// done. The program installs the runtime's formatter; without one no card
// can be created.
typedef int (*LauncherCardFormatFn)(const char* path);
// The callback is a plain function pointer with no context argument, so a capturing lambda cannot
// be passed. No model is named either, and the formatter has to be installed before the first
// launcher_model_new_memcard call that should succeed.
void launcher_model_set_card_formatter(LauncherCardFormatFn format);

// Memory cards. The start inspects both slots' cards.
void launcher_model_inspect_cards(LauncherModel* model);
// Returns nothing, whereas launcher_model_new_memcard reports success, so a caller learns nothing
// about the path from this call itself.
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
// 1 when a new card was made at path (an existing file is never formatted).
int launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
// The unsigned result has no room for a negative error value. Ask
// launcher_model_memcard_usage_known first, because a number here cannot say by itself that the
// usage is unknown.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);
// Whether the used blocks of the slot are known; the view shows "unknown"
// otherwise.
bool launcher_model_memcard_usage_known(const LauncherModel* model, int slot);
int launcher_model_memcard_slot_count(const LauncherModel* model, int n);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);

// Players and tabs.
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_player_tabs(const LauncherModel* model);
int launcher_model_player_tab(const LauncherModel* model);
// The call gives no result; read launcher_model_player_tab afterwards when the tab in effect
// matters.
void launcher_model_set_player_tab(LauncherModel* model, int tab);
bool launcher_model_dashboard_tabbed(const LauncherModel* model);
int launcher_model_card_tabs(const LauncherModel* model);
int launcher_model_card_tab(const LauncherModel* model);
void launcher_model_set_card_tab(LauncherModel* model, int tab);

// Multitap and other options.
bool launcher_model_multitap_available(const LauncherModel* model);
bool launcher_model_multitap_enabled(const LauncherModel* model);
// A toggle takes no wanted state. A caller that needs the multitap on must compare
// launcher_model_multitap_enabled first and call this only when it differs; the analog and stylus
// toggles below pair with their own queries in the same way.
void launcher_model_toggle_multitap(LauncherModel* model);
bool launcher_model_multitap_analog_available(const LauncherModel* model);
bool launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
bool launcher_model_virtual_stylus_available(const LauncherModel* model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);

// Input sources (0 none, 1 keyboard, 2 gamepad, 3 PS1 Mouse, 4 GunCon).
bool launcher_model_mouse_source_available(const LauncherModel* model);
bool launcher_model_guncon_source_available(const LauncherModel* model);
bool launcher_model_negcon_mode_available(const LauncherModel* model);
// Takes no model, so it is asked about a source code from the list above and not about what a
// player has selected.
bool launcher_model_source_is_pointer(int kind);
int launcher_model_active_button_count(const LauncherModel* model, int player);
bool launcher_model_mouse_pair_available(const LauncherModel* model);
int launcher_model_mouse_pair_port(const LauncherModel* model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
// kind uses the source codes listed above, and the player is named explicitly;
// launcher_model_set_primary_source takes the same source description without a player.
void launcher_model_set_source(LauncherModel* model, int player, int kind, int pad_index, const char* pad_name,
                               const char* pad_guid);
void launcher_model_set_primary_source(LauncherModel* model, int kind, int pad_index, const char* pad_name,
                                       const char* pad_guid);
void launcher_model_set_mouse_pair_port(LauncherModel* model, int port);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
void launcher_model_set_deadzone(LauncherModel* model, int player, int pct);
// Takes a signed change where launcher_model_set_deadzone takes the whole value, so the two
// arguments are not interchangeable.
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float s);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int index, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float s);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);

// Capture.
void launcher_model_begin_capture(LauncherModel* model, int button);
// Names a slot as well as the button, which launcher_model_begin_capture leaves out.
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int index, bool pad);
// Only the code is passed, so what it gets bound to has to come from state an earlier begin call
// left in the model. Start a capture before delivering a code.
void launcher_model_set_captured_key(LauncherModel* model, int code);
// Pad codes arrive through their own function, so the same integer from a keyboard and from a pad
// stays distinguishable.
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
// Hotkey and camera captures each have their own cancel beside launcher_model_cancel_capture; pair
// the cancel with the begin call that was used.
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int key);
void launcher_model_cancel_camera_capture(LauncherModel* model);
// Takes a const model, so unlike the begin calls around it this is a query and its result is the
// answer.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int assist_index, int button);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
// Has no player argument, unlike launcher_model_reset_player_bindings, so assist bindings cannot
// be reset for one player through it.
void launcher_model_reset_assist_bindings(LauncherModel* model);
