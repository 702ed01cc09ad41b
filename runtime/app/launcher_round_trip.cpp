// The launcher round trip: whether the launcher runs, the settings record
// filled from the session, the game record, the call, and what each result
// does: play copies the choices back, applies them and stores settings.toml,
// bios.cfg and disc.cfg; closing stores settings.toml and ends the run; no
// window starts with the settings from before; a relaunch after a rebuild
// starts the new program; a regional hand-off starts another build.
#include "app/launcher_bridge.h"
#include "app/player_settings.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "app/audio.h"
#include "app/bios_resolution.h"
#include "app/codegen_host_seam.h"
#include "app/command_line.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/frame_pacing.h"
#include "app/netplay_frontend.h"
#include "app/regional.h"
#include "app/session_state.h"
#include "app/startup.h"
#include "base/runtime_files.h"
#include "config/env_switches.h"
#include "config/user_settings.h"
#include "core/bios_backend.h"
#include "debug/run_report.h"
#include "devices/sio.h"
#include "menus/host_osd.h"
#include "netplay/netplay_lobby.h"
#include "overlay/bios_module.h"
#include "saves/boot_state.h"
#include "saves/start_list.h"
#include "vulkan/vk_renderer.h"

namespace fs = std::filesystem;

namespace {

// Null until app_launcher_install is called; launcher_round_trip then answers -1 at once and mark
// does nothing.
const AppLauncherOps* s_ops = nullptr;

void mark(const char* label) {
  if (s_ops && s_ops->boot_timing_mark) s_ops->boot_timing_mark(label);
}

void copy_text(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Uses the error-code form of exists, so a path that cannot be examined counts as missing instead
// of throwing during start-up. An empty path is missing too.
bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec) && !ec;
}

// A path made canonical when it exists, absolute on an error.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and appends the rest, so a missing
  // file is no error here. The absolute form below is for a lookup that really fails.
  fs::path c = fs::weakly_canonical(p, ec);
  if (!ec) return c;
  return TavrunV4::host_absolute(p, ec);
}

bool bios_choice_offered(const SessionLocals& s) {
  // An empty registry counts as offered because nothing is compiled in yet that a choice could
  // conflict with. Module support is asked last, when neither registry test has settled it.
  if (psx_bios_has_selectable() != 0 || psx_bios_registry_count == 0) return true;
  return psx_bios_module_supported(s.exe_dir.string().c_str()) != 0;
}

// The Shader row's path as the record was filled with it: the choice
// counts only when the player changed it there.
std::string s_shader_filled;

// A changed Shader row choice into the snapshot's post-effect chain, made
// absolute (the launcher stores it relative to the current folder) so
// that a later start from elsewhere finds it; the snapshot's own value
// otherwise. Runs after every merge of settings.toml, which would put the
// file's older value back.
void take_shader_choice(const KelvaneLauncherCSettings& k, TavrunV4::UserSettings& u) {
  // Compared by content with the text fill_settings read back from the record, after any cut to
  // the field's size. A long path the player never touched therefore still counts as unchanged.
  if (s_shader_filled == k.shader_path) return;
  std::string path;
  // A row the player emptied leaves path empty, and that empty value is stored, which replaces the
  // former preset. If no absolute form can be made, the player's text is kept as it is.
  if (k.shader_path[0]) {
    std::error_code ec;
    const fs::path abs = TavrunV4::host_absolute(fs::path(k.shader_path), ec);
    path = ec ? std::string(k.shader_path) : abs.lexically_normal().generic_string();
  }
  u.extra_player_settings["video.post_shader"] = path;
}

// The session's values as settings.toml holds them, each marked present.
TavrunV4::UserSettings session_snapshot(const SessionLocals& s, const StartOptions& o, bool bios_offered) {
  TavrunV4::UserSettings u;
  u.has_volume = true, u.volume = host_volume_get();
  u.has_vsync = true, u.vsync = g_video_vsync;
  // A --renderer of the command line is the row's value: the window shows
  // the renderer that will run.
  u.has_renderer = true, u.renderer = o.renderer >= 0 ? o.renderer : g_video_renderer;
  u.has_render_thread = true, u.render_thread = g_render_thread != 0;
  u.has_present_thread = true, u.present_thread = g_present_thread != 0;
  u.has_frame_generation = true, u.frame_generation = g_frame_generation != 0;
  u.has_fullscreen = true, u.fullscreen = g_fullscreen;
  u.has_frame_interpolation = true, u.frame_interpolation = g_frame_interpolation != 0;
  u.has_frame_interpolation_fps = true, u.frame_interpolation_fps = g_frame_interpolation_fps;
  u.has_aspect_ratio = true, u.aspect_w = g_video_aspect_num, u.aspect_h = g_video_aspect_den;
  // These values and the two below are filled in without setting a has_ flag, unlike their
  // neighbours. Code that tests the flags must not expect them to be raised here.
  u.fast_boot = s.fast_boot, u.bios_hle = s.bios_hle;
  u.auto_skip_fmv = s.config.runtime.auto_skip_fmv;
  u.turbo_loads = g_turbo_loads_enabled != 0;
  u.has_rewind_pad = true, u.rewind_pad = g_hotkey_pad_rewind;
  u.has_save_state_menu_pad = true, u.save_state_menu_pad = g_hotkey_pad_save_state_menu;
  u.has_fast_forward_pad = true, u.fast_forward_pad = g_hotkey_pad_fast_forward;
  u.has_fast_forward_toggle_pad = true, u.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
  u.has_fast_forward_speed = true, u.fast_forward_speed = g_fast_forward_preference;
  u.has_fast_forward_mode = true, u.fast_forward_toggle = g_fast_forward_toggle_mode != 0;
  u.has_skip_launcher = true, u.skip_launcher = s.skip_launcher_setting;
  if (bios_offered) {
    // A BIOS from the command line comes before the one remembered in bios.cfg. Either is taken up
    // only if it resolves to an existing file.
    fs::path bios = o.bios_given ? fs::path(o.bios) : read_cached_path(s.argv0, "bios.cfg");
    if (!bios.empty()) {
      const fs::path resolved = resolve_bios_path(bios.string().c_str(), s.argv0);
      if (exists_quiet(resolved)) u.has_bios_path = true, u.bios_path = settled(resolved);
    }
    // The search runs only when there is no bios.cfg at all. A file that is there stops it, even
    // when the path inside no longer leads to a BIOS, so a remembered choice is not silently
    // replaced by a find.
    if (!u.has_bios_path && !exists_quiet(sidecar_cfg_path(s.argv0, "bios.cfg"))) {
      const fs::path found = discover_retail_bios_near(s.argv0);
      if (!found.empty()) {
        u.has_bios_path = true, u.bios_path = found;
        // Remembered before the window opens, so the adopted BIOS stays in bios.cfg even if the
        // player just closes the launcher.
        write_cached_path(s.argv0, "bios.cfg", found);
        std::fprintf(stderr, "tavrun: setup adopted retail BIOS %s\n", found.string().c_str());
      }
    }
  }
  // Empty paths are not marked present. For the cards, fill_settings then shows card1.mcd and
  // card2.mcd in the memory card folder.
  if (!s.current_disc.empty()) u.has_disc_path = true, u.disc_path = s.current_disc;
  if (!s.card1.empty()) u.has_card1 = true, u.card1 = s.card1;
  if (!s.card2.empty()) u.has_card2 = true, u.card2 = s.card2;
  u.has_enable1 = true, u.enable1 = s.enable1;
  u.has_enable2 = true, u.enable2 = s.enable2;
  u.has_multitap = true, u.multitap = s.multitap != 0;
  u.has_mode[0] = true, u.mode[0] = s.controller_mode;
  u.has_player_deadzone[0] = true, u.player_deadzone[0] = s.deadzone;
  u.has_deadzone = true, u.deadzone = s.deadzone;
  u.has_mouse_sensitivity = true, u.mouse_sensitivity = g_mouse_sensitivity;
  u.has_mouse_capture = true, u.mouse_capture = g_mouse_capture_wanted != 0;
  u.has_language = true, u.language = s.language;
  u.has_device[0] = true, u.device[0] = s.p1_device;
  // A width not set yet is shown as 1280, so the record never carries zero or a negative width
  // from here.
  u.has_window_width = true, u.window_width = g_video_win_w > 0 ? g_video_win_w : 1280;
  return u;
}

// Vulkan is offered when game.toml offers it or the command line asks for it.
bool vulkan_offered(const Startup& st) { return st.s.config.runtime.offer_vulkan || st.options.renderer == 2; }

// Turns the snapshot into the launcher's flat record; copy_back is its counterpart, so a field
// encoded here in percent, tenths or a list index must be decoded there in the same unit.
void fill_settings(KelvaneLauncherCSettings& k, const TavrunV4::UserSettings& u, const SessionLocals& s,
                   bool offer_vulkan, bool renderer_chosen) {
  // Clearing first gives empty strings and zeros to whatever is not filled below, among them
  // bios_path without a BIOS and netplay_launch.valid, which apply tests.
  std::memset(&k, 0, sizeof k);
  k.renderer_kind = 2;
  k.window_scale = launcher_window_scale(u.window_width);
  k.fullscreen = u.fullscreen;
  // Cross-multiplied to compare ratios without division: 16:9 gives 144 and 144, 4:3 gives 36 and
  // 48.
  const bool wide = u.aspect_w * 9 == u.aspect_h * 16;
  k.widescreen = k.widescreen_initial = wide ? 1 : 0;
  k.audio_enabled = 1;
  k.audio_rate = 44100;
  k.volume = host_volume_get();
  k.player_source[0] = launcher_source_from_device(u.device[0], true, true);
  const std::string dev = u.device[0];
  // Source 2 covers both general pad words and the identifier of one particular pad. Only the
  // identifier goes into pad_guid, because copy_back takes a filled pad_guid as the device to
  // store.
  if (k.player_source[0] == 2 && !dev.empty() && dev != "auto" && dev != "gamepad" && dev != "controller")
    copy_text(k.pad_guid[0], sizeof k.pad_guid[0], dev);
  k.player_deadzone[0] = launcher_deadzone_percent(u.deadzone);
  k.player_pad_mode[0] = s.controller_mode;
  k.skip_launcher = u.skip_launcher ? 1 : 0;
  if (u.has_player_name) copy_text(k.player_name, sizeof k.player_name, u.player_name);
  k.aspect_mode = launcher_aspect_code(u.aspect_w, u.aspect_h);
  k.window_width = u.window_width;
  // The highest renderer index the row can show: 2 with Vulkan, otherwise 1. A stored 2 on a setup
  // that does not offer Vulkan falls back to 1, OpenGL.
  const int top = offer_vulkan ? 2 : 1;
  int r = u.renderer;
  if (r < 0 || r > top) r = 1;
  // Index 0, Software, is kept only when settings.toml or the command line named a renderer; a
  // mere default of 0 is shown as OpenGL.
  if (r == 0 && !renderer_chosen) r = 1;
  k.renderer_index = r;
  k.render_thread = u.render_thread ? 1 : 0;
  k.present_thread = u.present_thread ? 1 : 0;
  k.frame_generation = u.frame_generation ? 1 : 0;
  k.vsync_mode = launcher_vsync_mode(u.vsync);
  k.frame_interp = u.frame_interpolation ? 1 : 0;
  k.interp_fps = u.frame_interpolation_fps;
  k.assist_pad[0] = launcher_pad_or_default(u.rewind_pad, 0);
  k.assist_pad[1] = launcher_pad_or_default(u.save_state_menu_pad, 1);
  k.assist_pad[2] = launcher_pad_or_default(u.fast_forward_pad, 2);
  k.assist_pad[3] = launcher_pad_or_default(u.fast_forward_toggle_pad, 3);
  // The record counts speed in tenths, matching ff_speed_scale in the game record: 4.0 becomes 40.
  // Rounding keeps a product just under a whole number from losing a step.
  k.ff_speed = static_cast<int>(std::lround(u.fast_forward_speed * 10.0));
  k.ff_shortcut_mode = u.fast_forward_toggle ? 1 : 0;
  k.skip_fmv = u.auto_skip_fmv ? 1 : 0;
  k.turbo_loads = u.turbo_loads ? 1 : 0;
  // The first language stays selected when the session's code matches none in the list.
  k.language_index = 0;
  for (size_t i = 0; i < s.config.runtime.languages.size(); ++i)
    if (s.config.runtime.languages[i].code == s.language) k.language_index = static_cast<int>(i);
  if (u.has_bios_path) copy_text(k.bios_path, sizeof k.bios_path, u.bios_path.string());
  copy_text(k.memcard_path[0], sizeof k.memcard_path[0],
            (u.has_card1 ? u.card1 : s.memcard_dir / "card1.mcd").string());
  copy_text(k.memcard_path[1], sizeof k.memcard_path[1],
            (u.has_card2 ? u.card2 : s.memcard_dir / "card2.mcd").string());
  // Off is written as -1, not 0. copy_back reads anything above zero as on, so both ends agree.
  k.memcard_enabled[0] = u.enable1 ? 1 : -1;
  k.memcard_enabled[1] = u.enable2 ? 1 : -1;
  k.disc_number = s.disc_selected;
  k.multitap = u.multitap ? 1 : 0;
  k.multitap_analog = u.multitap_analog ? 1 : 0;
  copy_text(k.shader_path, sizeof k.shader_path, g_video_post_shader);
  // Taken from the record and not from the global, so that take_shader_choice compares against
  // exactly what the launcher was given.
  s_shader_filled = k.shader_path;
}

// The record's values back into the snapshot (play and closed).
void copy_back(const KelvaneLauncherCSettings& k, int result, const char* out_path, TavrunV4::UserSettings& u,
               SessionLocals& s, bool bios_offered, int* pad_index) {
  u.has_player_name = true, u.player_name = k.player_name;
  // A disc choice counts on play alone. With result 1 the snapshot keeps the disc it had.
  if (result == 0) {
    if (out_path && *out_path) u.has_disc_path = true, u.disc_path = out_path;
    if (s.config.discs.size() > 1 && k.disc_number > 0) {
      u.has_disc_selected = true, u.disc_selected = k.disc_number;
      s.disc_selected = k.disc_number;
    }
  }
  u.fullscreen = k.fullscreen;
  u.skip_launcher = k.skip_launcher != 0;
  // Code 1 becomes 16:9, code 2 becomes 21:9, and every other code becomes 4:3. A 64:27 setting is
  // shown as code 2 and so comes back as 21:9.
  u.aspect_w = k.aspect_mode == 1 ? 16 : k.aspect_mode == 2 ? 21 : 4;
  u.aspect_h = k.aspect_mode == 1 ? 9 : k.aspect_mode == 2 ? 9 : 3;
  const int src = k.player_source[0];
  *pad_index = 0;
  // With mouse and guncon both allowed, launcher_device_from_source answers "none" for source 0
  // whatever the current device is.
  if (src == 0) {
    u.device[0] = launcher_device_from_source(0, u.device[0], true, true);
  } else if (src == 1) {
    u.device[0] = "keyboard";
  } else if (src == 3) {
    u.device[0] = "mouse";
  } else if (src == 4) {
    u.device[0] = "guncon";
  } else {
    *pad_index = src == 2 ? k.pad_slot[0] : 0;
    // A particular pad wins. Without one, a device that already names a pad, such as "auto", is
    // kept, while keyboard, mouse, guncon or none gives 0 or 1 in the test below and is replaced
    // by "gamepad".
    if (k.pad_guid[0][0])
      u.device[0] = k.pad_guid[0];
    else if (launcher_source_from_device(u.device[0], false, false) <= 1)
      u.device[0] = "gamepad";
  }
  u.has_device[0] = true;
  // When the title locks the pad mode, the session's mode stands whatever the record holds.
  u.mode[0] = g_controller_mode_locked ? s.controller_mode : k.player_pad_mode[0];
  // One percentage sets both the shared and the first player's dead zone. The conversion is
  // coarse: a stored 8000 is shown as 24 and comes back as 7864.
  u.deadzone = u.player_deadzone[0] = launcher_deadzone_from_percent(k.player_deadzone[0]);
  u.render_thread = k.render_thread != 0;
  u.present_thread = k.present_thread != 0;
  u.frame_generation = k.frame_generation != 0;
  u.window_width = k.window_width;
  u.renderer = k.renderer_index;
  int vsync = 0;
  // A mode outside 1 to 4 changes neither the snapshot nor the running value. The global is set
  // here already, before apply runs.
  if (launcher_vsync_from_mode(k.vsync_mode, &vsync)) u.vsync = vsync, g_video_vsync = vsync;
  u.frame_interpolation = k.frame_interp != 0;
  u.frame_interpolation_fps = k.interp_fps;
  // A code that is no valid pad shortcut is replaced by the title's default for that action, or by
  // 0 if it has none.
  u.rewind_pad = launcher_pad_or_default(k.assist_pad[0], 0);
  u.save_state_menu_pad = launcher_pad_or_default(k.assist_pad[1], 1);
  u.fast_forward_pad = launcher_pad_or_default(k.assist_pad[2], 2);
  u.fast_forward_toggle_pad = launcher_pad_or_default(k.assist_pad[3], 3);
  u.fast_forward_speed = psx_fast_forward_preference(k.ff_speed / 10.0);
  u.fast_forward_toggle = k.ff_shortcut_mode != 0;
  u.auto_skip_fmv = k.skip_fmv != 0, u.has_auto_skip_fmv = false;
  u.turbo_loads = k.turbo_loads != 0, u.has_turbo_loads = false;
  // The volume takes effect here and not in apply, so this happens on closing as well as on play.
  host_volume_set(k.volume);
  u.volume = k.volume;
  if (bios_offered && k.bios_path[0]) {
    const fs::path resolved = resolve_bios_path(k.bios_path, s.argv0);
    u.has_bios_path = true;
    // A file that cannot be found is still kept under the path as given, so the choice is not
    // lost. An empty row, or one that was not offered, clears the choice, and store_paths then
    // falls back to OpenBIOS.
    u.bios_path = exists_quiet(resolved) ? settled(resolved) : fs::path(k.bios_path);
  } else {
    u.has_bios_path = false, u.bios_path.clear();
  }
  u.enable1 = k.memcard_enabled[0] > 0;
  u.enable2 = k.memcard_enabled[1] > 0;
  u.multitap = k.multitap != 0;
  u.multitap_analog = k.multitap_analog != 0;
  // Handed straight to the controller port code; apply has no step for it.
  sio_set_multitap_analog(u.multitap_analog ? 1 : 0);
  // An emptied card row leaves the snapshot's path alone. Switching a card off is done by its
  // enable value.
  if (k.memcard_path[0][0]) u.has_card1 = true, u.card1 = k.memcard_path[0];
  if (k.memcard_path[1][0]) u.has_card2 = true, u.card2 = k.memcard_path[1];
  const auto& langs = s.config.runtime.languages;
  // An index outside the list, as with a title that lists no languages, keeps the former language.
  if (k.language_index >= 0 && static_cast<size_t>(k.language_index) < langs.size())
    u.language = langs[static_cast<size_t>(k.language_index)].code;
}

// The snapshot into the session (play).
void apply(const KelvaneLauncherCSettings& k, const TavrunV4::UserSettings& u, Startup& st) {
  // Expects a snapshot that has been through copy_back and the settings merge. It changes the
  // globals and the session in memory; the files are written later by save_settings and
  // store_paths.
  SessionLocals& s = st.s;
  // Without a lobby client nothing holds the hand-off, so a match from the
  // launcher goes back to it when it ends.
  g_netplay_from_lobby = k.netplay_launch.valid && psx_lobby_handoff_active() == 0 ? 1 : 0;
  // Without a valid launch request the network settings in st stay as start-up left them.
  if (k.netplay_launch.valid) {
    const KelvaneLauncherCNetplayLaunch& l = k.netplay_launch;
    PsxNetplayConfig& n = st.net;
    n.enabled = 1;
    n.slot = l.slot;
    n.input_player = l.input_player;
    // At most 63 characters are taken from each address; snprintf adds the terminator and respects
    // the target's size.
    std::snprintf(n.bind, sizeof n.bind, "%.63s", l.bind);
    std::snprintf(n.peer, sizeof n.peer, "%.63s", l.peer);
    n.session_id = l.session_id;
    n.delay = l.delay;
    n.prediction = l.prediction;
    n.host_spectates = l.host_spectates ? 1 : 0;
    // Two slots when the host only watches, otherwise one. The launch count prefers the lobby's
    // seat count and uses this number when that count is zero or less.
    n.slots = n.host_spectates ? 2 : 1;
    n.launch_slots = l.seat_count > 0 ? l.seat_count : n.slots;
    n.mask = l.seat_mask;
    n.launch_flag_a = l.flag_a ? 1 : 0;
    n.force_turn = l.force_turn ? 1 : 0;
    n.mode = l.rollback ? 1 : 0;
    n.launch_flag_b = l.flag_b ? 1 : 0;
    n.launch_value_a = l.seat_base;
    n.guest_memcard = l.guest_memcard ? 1 : 0;
    n.seat_map_valid = l.seat_map_present ? 1 : 0;
    // Without a seat map all nine entries become -1, so no stale seat from an earlier setup
    // remains.
    for (int i = 0; i < 9; ++i) n.seat_map[i] = l.seat_map_present ? l.seat_map[i] : -1;
    n.lobby_launch = l.reserved2 ? 1 : 0;
    n.ice_hub = ae_np_launch_is_ice_hub(&l) ? 1 : 0;
    std::printf("tavrun: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", n.slot, n.slots,
                static_cast<unsigned>(n.mask), n.bind, n.peer, n.session_id);
    std::fflush(stdout);
  }
  g_video_renderer = u.renderer;
  // The row started at the command line's renderer; what the player left
  // there runs.
  st.options.renderer = -1;
  g_render_thread = u.render_thread ? 1 : 0;
  g_present_thread = u.present_thread ? 1 : 0;
  g_video_vsync = u.vsync;
  g_fullscreen = u.fullscreen;
  // The rate is carried over although interpolation itself is switched off just below, so it is in
  // place if a mod turns that on.
  g_frame_interpolation_fps = u.frame_interpolation_fps;
  g_video_aspect_num = u.aspect_w, g_video_aspect_den = u.aspect_h;
  // Switched on again only by a mod for its own session.
  g_frame_generation = 0, g_frame_interpolation = 0, g_turbo_loads_enabled = 0;
  g_hotkey_pad_rewind = u.rewind_pad;
  g_hotkey_pad_save_state_menu = u.save_state_menu_pad;
  g_hotkey_pad_fast_forward = u.fast_forward_pad;
  g_hotkey_pad_fast_forward_toggle = u.fast_forward_toggle_pad;
  // Checked again because the merge with settings.toml runs after copy_back and may have changed
  // the speed. A NaN or infinite value gives 4.0.
  g_fast_forward_preference =
      std::isfinite(u.fast_forward_speed) ? psx_fast_forward_preference(u.fast_forward_speed) : 4.0;
  g_fast_forward_toggle_mode = u.fast_forward_toggle ? 1 : 0;
  g_mouse_sensitivity = u.mouse_sensitivity;
  g_mouse_capture_wanted = u.mouse_capture ? 1 : 0;
  // A card the snapshot does not mark present keeps the session's path.
  if (u.has_card1) s.card1 = anchor_card_path(s.argv0, u.card1);
  if (u.has_card2) s.card2 = anchor_card_path(s.argv0, u.card2);
  s.enable1 = u.enable1, s.enable2 = u.enable2;
  s.language = u.language;
  s.p1_device = u.device[0];
  s.controller_mode = u.mode[0];
  s.deadzone = u.deadzone;
  s.p1_deadzone = u.player_deadzone[0];
  s.multitap = u.multitap ? 1 : 0;
  g_video_win_w = u.window_width;
}

// Both loading and saving ask here, so they use the same file: the configured path, or
// settings.toml beside the program when none is set.
fs::path settings_path(const SessionLocals& s) {
  return g_lnch_settings_path.empty() ? s.exe_dir / "settings.toml" : g_lnch_settings_path;
}

// A failed save is reported on stderr and nothing more, so neither play nor closing is held up by
// it.
void save_settings(const SessionLocals& s, const TavrunV4::UserSettings& u) {
  std::string error;
  const fs::path path = settings_path(s);
  if (!TavrunV4::save_user_settings(path, u, &error))
    std::fprintf(stderr, "tavrun: could not store %s: %s\n", path.string().c_str(), error.c_str());
}

// bios.cfg and disc.cfg after play.
void store_paths(Startup& st, const TavrunV4::UserSettings& u) {
  SessionLocals& s = st.s;
  StartOptions& o = st.options;
  // An empty path is passed on when no BIOS was kept, so the former choice is not written again.
  write_cached_path(s.argv0, "bios.cfg", u.has_bios_path ? u.bios_path : fs::path());
  // Options and session are changed together so that the rest of start-up sees one answer. Without
  // a choice they name the OpenBIOS file with bios_given false, which marks it as a default and
  // not as the player's own pick.
  if (u.has_bios_path) {
    o.bios = s.bios_path = u.bios_path.string();
    o.bios_given = s.bios_given = true;
  } else {
    o.bios = s.bios_path = "bios/openbios.bin";
    o.bios_given = s.bios_given = false;
  }
  if (u.has_disc_path && !u.disc_path.empty()) {
    // The session and disc.cfg get the same normalized path. An empty disc path skips both,
    // leaving the former disc in place.
    s.current_disc = normalize_disc_path_for_launch(u.disc_path);
    write_cached_path(s.argv0, "disc.cfg", s.current_disc);
  }
}

}  // namespace

// The pointer is kept, not the table's contents, so the table must stay alive for as long as the
// launcher can be called. Null removes it.
void app_launcher_install(const AppLauncherOps* ops) { s_ops = ops; }
const AppLauncherOps* app_launcher() { return s_ops; }

bool launcher_should_run(bool forced, bool suppressed, bool skip_setting) {
  return start_is_interactive(forced, suppressed, skip_setting);
}

// The scale is the number of whole 320-pixel steps, held between 1 and 4: 1000 gives 3, 200 gives
// 1, and 1280 or more gives 4.
int launcher_window_scale(int width) {
  if (width >= 1280) return 4;
  const int k = width / 320;
  return k < 1 ? 1 : k;
}

int launcher_aspect_code(int num, int den) {
  // "21:9" screens are 64:27 (2560 x 1080); both name the wide choice.
  if (num * 9 == den * 21 || num * 27 == den * 64) return 2;
  // Every other shape is code 0, which copy_back writes back as 4:3.
  return num == 16 && den == 9 ? 1 : 0;
}

int launcher_deadzone_percent(int dz) {
  if (dz < 0) dz = 0;
  if (dz > 32767) dz = 32767;
  // Adding 16383, half the divisor, rounds to the nearest percent. The clamp above keeps the
  // result within 0 to 100 and the product far from overflow.
  return (dz * 100 + 16383) / 32767;
}

// Rounds down and does not clamp, so it relies on a percentage of 0 to 100. The loss is under one
// unit, so the percentage survives a round trip: 50 gives 16383, which reads back as 50.
int launcher_deadzone_from_percent(int pct) { return pct * 32767 / 100; }

// Inverse of launcher_vsync_from_mode; change the two together. Modes count from 1, and an unknown
// setting is shown as mode 1, the same as setting 1.
int launcher_vsync_mode(int vsync) {
  switch (vsync) {
    case 2:
      return 4;
    case 0:
      return 2;
    case -1:
      return 3;
    default:
      return 1;
  }
}

bool launcher_vsync_from_mode(int mode, int* vsync) {
  // Indexed by mode. Entry 0 merely fills the place, since the range check below refuses mode 0.
  // On a refusal the caller's value is left untouched.
  static const int kVsync[5] = {0, 1, 0, -1, 2};
  if (mode < 1 || mode > 4) return false;
  *vsync = kVsync[mode];
  return true;
}

int launcher_pad_or_default(int code, int action) {
  if (pad_hotkey_valid(code)) return code;
  // Action 3 has no default here. Leaving now also keeps the index within the three-entry table
  // below.
  if (action == 3) return 0;
  static const int kSelect[3] = {1272, 2040, 1528};
  // The title's direct button comes before the Select chords. Button 3, for example, gives 1000 +
  // 8 = 1008.
  if (g_title_direct_shortcut == action && g_title_direct_button >= 0) return 1000 + (1 << g_title_direct_button);
  return g_title_select_shortcuts ? kSelect[action] : 0;
}

// Answers -1 when the start goes on in this process, either with the player's choices applied or
// with the settings from before. It answers 0 after closing and 1 after a relaunch request, while
// a regional hand-off passes on its own result.
int launcher_round_trip(Startup& st) {
  SessionLocals& s = st.s;
  StartOptions& o = st.options;
  if (!s_ops || !s_ops->run_window) return -1;
  if (!launcher_should_run(o.launcher_forced, o.launcher_suppressed, s.skip_launcher_setting)) return -1;
  mark("host:before_sdl_init");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return -1;
  mark("host:after_sdl_init");
  // On play SDL stays initialized for the game. The results that end this run each call SDL_Quit
  // themselves.
  if (s_ops->set_preserve_sdl) s_ops->set_preserve_sdl(1);
  st.sdl_video = true;

  const bool bios_offered = bios_choice_offered(s);
  TavrunV4::UserSettings u = session_snapshot(s, o, bios_offered);
  if (!u.has_player_name) u.player_name.clear();
  const std::string exe_dir = s.exe_dir.string();
  // Must come before the game record is filled and before any BIOS check or script search, since
  // those read the program path and the sidecar paths stored here.
  ae_kvu_set_sidecar_paths(s.argv0);
  // Sets the globals ae_disc_verify compares with, so it has to be done before the window can call
  // that check.
  launcher_set_disc_expectation(s.config.id, s.disc_crc, s.disc_crc_required,
                                !s.config.region.empty() ? s.config.region : region_label_from_serial(s.config.id));
  if (o.has_disc) {
    const fs::path d = normalize_disc_path_for_launch(o.disc);
    // A command-line disc that does not exist leaves the remembered one in place.
    if (exists_quiet(d)) s.current_disc = d;
  }
  const std::string title = (s.config.name.empty() ? std::string("PSX") : s.config.name) + " - Launcher";

  KelvaneLauncherCSettings k;
  // Loaded just to learn whether a renderer was ever stored; the values shown come from the
  // session snapshot.
  const TavrunV4::UserSettings file = TavrunV4::load_user_settings(settings_path(s));
  fill_settings(k, u, s, vulkan_offered(st), file.has_renderer || o.renderer >= 0);

  std::vector<std::string> roster_paths;
  std::vector<KelvaneLauncherCDiscEntry> roster;
  if (s.config.discs.size() > 1) {
    // All paths are gathered before any entry is made, because the entries point into these
    // strings and a growing vector could move them. Disc numbers start at 1, and a single-disc
    // title gets no roster.
    for (const fs::path& d : s.config.discs) roster_paths.push_back(normalize_disc_path_for_launch(d).string());
    for (size_t i = 0; i < roster_paths.size(); ++i)
      roster.push_back(KelvaneLauncherCDiscEntry{static_cast<int>(i + 1), nullptr, roster_paths[i].c_str()});
  }

  KelvaneLauncherCGameInfo g;
  std::memset(&g, 0, sizeof g);
  // The game record borrows pointers to these labels, and likewise to the region, the roster and
  // the Vulkan note. All of them are locals of this function and must stay unchanged until
  // run_window returns.
  std::vector<const char*> langs;
  for (const auto& l : s.config.runtime.languages) langs.push_back(l.label.c_str());
  const std::string region =
      !s.config.region.empty() ? s.config.region : region_label_from_serial(s.config.id);
  ae_fill_psx_launcher_game_info(&g, s.config.name.c_str(), region.c_str(), s.players,
                                 vulkan_offered(st), s.config.runtime.lock_mode,
                                 s.config.runtime.lock_device, s.config.runtime.p1_mode, langs.data(),
                                 static_cast<int>(langs.size()));
  if (!roster.empty()) g.disc_roster = roster.data(), g.disc_count = static_cast<int>(roster.size());
  // Vulkan offered where it cannot start: the renderer row says why, and
  // that the game then starts with OpenGL.
  std::string vulkan_note;
  if (vulkan_offered(st)) {
    char why[192];
    if (!vk_renderer_probe(why, sizeof why)) {
      vulkan_note = std::string("Vulkan cannot start on this machine: ") + why +
                    ". Choosing it starts the game with OpenGL.";
      g.renderer_note = vulkan_note.c_str();
    }
  }
  // Back from a match the lobby handed over: the launcher opens on its
  // netplay pages.
  g.open_netplay = st.open_lobby ? 1 : 0;
  std::string disc = s.current_disc.string();
  bool disc_ok = false;
  if (exists_quiet(s.current_disc)) {
    // Existing is not enough: the image must open and carry an accepted serial, otherwise setup is
    // asked for.
    const DiscValidation v = validate_disc_image(s.current_disc, s.config.id);
    disc_ok = v.opened && v.serial_accepted;
  }
  // The BIOS verdict: a choice the check accepts is kept (resolved again),
  // anything else is emptied and judged as no choice.
  KelvaneLauncherCBiosVerify bv{};
  bool bios_good = false;
  // The call's own answer only says that a verdict was given; bv.ok is the verdict. A BIOS that
  // could be used but still needs preparing is not ok, so its path is emptied as well.
  if (k.bios_path[0] && ae_bios_verify(k.bios_path, &bv) && bv.ok) {
    const fs::path resolved = resolve_bios_path(k.bios_path, s.argv0);
    if (!resolved.empty()) copy_text(k.bios_path, sizeof k.bios_path, settled(resolved).string());
    bios_good = true;
  } else {
    k.bios_path[0] = 0;
    bios_good = ae_bios_verify("", &bv) && bv.ok;
  }
  // A raw 2448-byte dump can be converted when the project's script is
  // beside the program or in the package root.
  if (!launcher_prepare_disc_script().empty()) {
    g.prepare_disc = ae_prepare_disc;
    g.prepare_label = "Convert 2448-byte dump…";
    g.prepare_help =
        "If you have a 2448-byte/sector Vellum Tide ISO dump, convert it to a MODE2/2352 .bin/.cue under vltd/ "
        "(same as tools/prepare_disc.py).";
  }
  g.setup_required = disc_ok ? (bios_good ? 0 : 1) : 1;
  // A disc that failed the check is not offered to the window, though s.current_disc still holds
  // it.
  if (!disc_ok) disc.clear();
  // Runs before the tests below because they look at g.generate, which the project tools can fill
  // in.
  if (s_ops->apply_project_tools) s_ops->apply_project_tools(&g);
  // Regeneration counts as possible with a generate tool or with no backend registered.
  // ae_bios_verify uses this to choose between offering a rebuild and refusing an image.
  const bool can_regen = g.generate != nullptr || psx_bios_registry_count == 0;
  launcher_set_can_regenerate(can_regen);
  g.bios_selectable =
      psx_bios_has_selectable() != 0 || can_regen || psx_bios_module_supported(exe_dir.c_str()) != 0 ? 1 : 0;
  // A player's BIOS is prepared on its own (no generate) when this build
  // can compile BIOS modules and the project tools offer no generate.
  if (psx_bios_module_supported(exe_dir.c_str()) != 0 && !g.generate) {
    g.bios_prepare = ae_bios_prepare;
    g.bios_prepare_title = "Prepare this BIOS";
    g.bios_prepare_note =
        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
        "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
    g.bios_prepare_button = "Prepare BIOS";
    g.bios_prepare_busy = "Compiling your BIOS for this build…";
    g.bios_prepare_done = "BIOS ready — continue to the launcher.";
  }

  // Zeroed so that an untouched buffer reads as "no disc path returned" in copy_back and in the
  // relaunch case.
  char out[1024] = {};
  mark("host:setup_checks_done");
  mark("host:before_run_window");
  // Start From marks the save states of another build by this program's
  // own hash when its folder holds no generator hash file.
  psx_start_set_build_hash(boot_state_codegen_hash());
  // The launcher edits k in place and may write a disc path to out. The answers handled are 0 for
  // play, 1 for closed, 3 for relaunch and 4 for a regional hand-off.
  const int result = s_ops->run_window(title.c_str(), &k, &g, exe_dir.c_str(), disc.c_str(), out, sizeof out);
  mark("host:after_run_window");

  int pad_index = 0;
  switch (result) {
    case 4:
      // Nothing is copied back or saved in this branch; SDL is shut down before the other build
      // takes over.
      SDL_Quit();
      return regional_handoff(st);
    case 0:
      copy_back(k, 0, out, u, s, bios_offered, &pad_index);
      // The edits of the player-settings pages reach this session too.
      TavrunV4::player_settings_merge(u);
      take_shader_choice(k, u);
      TavrunV4::apply_extra_player_settings(u, s.bios_hle_keep_intro, s.audio_buffer_ms);
      // Takes the merged snapshot and not the raw record, so it has to follow copy_back and the
      // first merge.
      apply(k, u, st);
      TavrunV4::player_settings_merge(u);
      take_shader_choice(k, u);
      // Saving waits for the second merge and the shader choice after it, so the file gets the
      // final snapshot. store_paths comes last and writes the two path files from the same
      // snapshot.
      save_settings(s, u);
      store_paths(st, u);
      return -1;
    case 1:
      // Closing keeps the player's edits for the next start but skips apply and store_paths, so
      // bios.cfg and disc.cfg are not rewritten here.
      copy_back(k, 1, out, u, s, bios_offered, &pad_index);
      TavrunV4::player_settings_merge(u);
      take_shader_choice(k, u);
      save_settings(s, u);
      std::printf("tavrun: launcher closed; exiting.\n");
      std::fflush(stdout);
      psx_crash_trace_set_exit_origin("launcher_closed");
      SDL_Quit();
      return 0;
    case 3: {
      std::printf("tavrun: relaunch after generate/rebuild\n");
      std::fflush(stdout);
      psx_crash_trace_set_exit_origin("setup_relaunch");
      // The new program gets the disc the launcher returned, or the session's current one if it
      // returned none.
      const std::string path = out[0] ? std::string(out) : s.current_disc.string();
      // The host's callback may be absent or may return. In either case SDL is shut down and 1
      // tells the caller that this run is over.
      if (const AppCodegenHostOps* host = app_codegen_host(); host && host->relaunch_or_exit)
        host->relaunch_or_exit(path.c_str());
      SDL_Quit();
      return 1;
    }
    default:
      // No window (or an unknown answer): the settings from before stand.
      return -1;
  }
}
