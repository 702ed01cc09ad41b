// The shell's side of the in-game menus.
//
// A menu provider gets one host table at attach and does everything
// through it. Its calls may come from the thread that presents (the draw
// callback reads values while drawing), so every slot here either reads
// the snapshot the emulation thread refreshes or posts a request: a word
// exchanged atomically, or a record copied under g_ovl_mu. The emulation
// thread takes each request once per host frame and in every pause-loop
// pass (host_pause_service), in a fixed order; the latest post of a kind
// wins. g_ovl_mu is never held while another subsystem is called.
#include "app/menu_host.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/disc_tray.h"
#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/host_overlay.h"
#include "app/host_resolution.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/launcher_bridge.h"
#include "app/player_settings.h"
#include "app/mod_pad.h"
#include "app/pad_sampling.h"
#include "app/psx_keybinds.h"
#include "app/savestate_frontend.h"
#include "app/session_state.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/runtime_files.h"
#include "config/env_switches.h"
#include "config/user_settings.h"
#include "core/netplay_hooks.h"
#include "debug/debug_protocol.h"
#include "debug/run_report.h"
#include "devices/sio.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_backend.h"
#include "menus/host_osd.h"
#include "menus/menus_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"
#include "mods/mod_provider.h"
#include "saves/rewind.h"
#include "saves/savestate.h"
#include "saves/selfcheck.h"

namespace fs = std::filesystem;

namespace {

// Connects a menu provider to the running game and carries its choices out.
// menu_host_session_start registers the services and lets kelvane_overlay_setup attach a provider;
// the mh_ functions then answer it from values stored by mh_refresh_snapshot and post its wishes
// in the g_ovl_ words. host_pause_service drains those words, passing window size and volume to
// the same runtime_menu_setting_set that the fallback menu uses, and leaves exits to serve_exit.
// menu_host_overlay_detach undoes the attachment. menu_host_set_arguments has to run before a
// relaunch, which passes the stored argument list on.
constexpr int kSlots = 12;
constexpr int kLookRows = 15;
constexpr int kOriginMenu = 1;
constexpr int kCrossRow = 4;  // the pad's rows: up, down, left, right, cross, ...

// ---- Request state: what the host table posts and the service takes ----
std::mutex g_ovl_mu;
// This flag, the three video records and the pending flag are guarded by g_ovl_mu. The netplay
// flag shares the lock so that mh_restart_bits can read it together with the records it judges.
bool g_ovl_netplay = false;
PsxHostVideoSettings g_ovl_video_current{};
PsxHostVideoSettings g_ovl_video_boot{};
PsxHostVideoSettings g_ovl_video_post{};
bool g_ovl_video_pending = false;

// A level rather than a one-shot request: the service loads it without clearing it, so it stays in
// force until the menu unpauses, the provider detaches or the run leaves for the launcher.
std::atomic<int> g_ovl_pause_wanted{0};
std::atomic<int> g_ovl_exit{0};
std::atomic<int> g_ovl_reload_binds{0};
std::atomic<int> g_ovl_state_req{0};
std::atomic<int> g_ovl_disc_req{0};
// The idle value has to lie outside the legal range. Scales run from 1 to 4, so 0 can mean nothing
// posted; volume, port, antialiasing and dithering all accept 0 and therefore use -1.
std::atomic<int> g_ovl_sess_scale{0};
std::atomic<int> g_ovl_sess_volume{-1};
std::atomic<int> g_ovl_sess_port{-1};
std::atomic<int> g_ovl_sess_reinsert{0};
std::atomic<int> g_ovl_restart_cold{0};
std::atomic<int> g_ovl_sess_aa{-1};
std::atomic<int> g_ovl_sess_dither{-1};

// The last value set per session row (-1 none), filled at attach.
std::atomic<int> g_ovl_look_posted[kLookRows];
std::atomic<int> g_ovl_look_posted_init{0};
// Which look rows (6..12) the mod catalog offers. This build has no mod
// catalog, so only row 9 (antialiasing, no package) is ever offered.
uint8_t g_ovl_look_available[kLookRows] = {};

// ---- Attach state ----
std::atomic<const PsxMenuProvider*> g_ovl{nullptr};
int g_ovl_on = 0;
// Set while this code holds one push on the host pause. Each pop here is guarded by it and clears
// it, so pushes and pops stay paired even when another holder has paused the host too.
int g_ovl_pause_held = 0;
// The host table and the game record hand out c_str() pointers into some of these strings, so
// assigning to one of them while a provider is attached can leave the provider with a dangling
// pointer.
std::string g_ovl_name, g_ovl_disc_path, g_ovl_argv0, g_ovl_keybinds, g_ovl_config, g_ovl_assets;
bool g_ovl_lock_mode = false, g_ovl_lock_device = false;
int g_ovl_locked_modes = 0;
std::string g_ovl_session_disc;
int g_ovl_argc = 0;
char** g_ovl_argv = nullptr;
// Whether the window (and so the sizing rows) exists: read by the table's
// slots on any thread.
std::atomic<int> g_ovl_window{0};
std::atomic<int> g_ovl_fullscreen_mode{0};
std::atomic<int> g_ovl_window_width{0};
std::atomic<int> g_ovl_ports_swapped{0};
std::atomic<int> g_ovl_aa{0};
std::atomic<int> g_ovl_dither{0};
std::atomic<int> g_ovl_has_disc{0};
std::atomic<int> g_ovl_disc_count{0};
std::atomic<int> g_ovl_disc_mounted{0};
std::atomic<int> g_ovl_states_blocked{0};

PsxMenuHost g_menu_host{};

// The lock is dropped on return, so callers may go on to call other subsystems with the copy.
bool netplay_snapshot() {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_ovl_netplay;
}

bool states_allowed() {
  // No mod netplay profile in this build forbids save states.
  return !netplay_snapshot() && !g_ovl_states_blocked.load();
}

// Rounds to the nearest multiple of 320, within 1 to 4. A width of 799 gives 959 / 320 = 2 and 800
// gives 960 / 320 = 3; from 1120 the result is held at 4, and below 480 at 1.
int scale_from_width(int width, bool window) {
  if (!window) return 1;
  if (width >= 1120) return 4;
  if (width < 480) return 1;
  return (width + 160) / 320;
}

fs::path settings_path() { return exe_dir_from_argv(g_ovl_argv0.empty() ? nullptr : g_ovl_argv0.c_str()) / "settings.toml"; }

// Writes settings the player changed in a menu into settings.toml beside
// the program; a file that could not be parsed is never written over.
template <typename Edit>
void save_settings(const char* what, Edit edit) {
  // The file is loaded afresh for each save, so edit changes its own fields on top of what is on
  // disk now and the player's other settings are kept.
  const fs::path path = settings_path();
  TavrunV4::UserSettings u = TavrunV4::load_user_settings(path);
  if (u.parse_failed) {
    psx_log_problem("tavrun: %s not saved: %s", what, u.parse_failure.c_str());
    return;
  }
  edit(u);
  std::string error;
  if (!TavrunV4::save_user_settings(path, u, &error))
    psx_log_problem("tavrun: %s not saved to %s: %s", what, path.string().c_str(), error.c_str());
}

// The height follows the configured aspect: at 4:3 a scale of 2 gives 640 by 3 * 640 / 4 = 480.
// The divisor falls back to 1, so an unset aspect cannot divide by zero. g_video_win_w is updated
// as well because the menus work out the current scale from it.
void set_window_scale(int s) {
  const int width = s * 320;
  const int height = g_video_aspect_den * width / (g_video_aspect_num > 1 ? g_video_aspect_num : 1);
  SDL_SetWindowSize(sdl_window, width, height);
  g_video_win_w = width;
}

PsxHostVideoSettings session_video() {
  PsxHostVideoSettings v{};
  psx_video_current(&v);
  return v;
}

// ---- The menus' host services (slot files, the tray, the rewind strip) ----
int svc_slot_thumb(void*, int slot, uint32_t* argb, int w, int h) {
  return slot >= 0 && savestate_read_thumb(static_cast<unsigned>(slot), argb, w, h) ? 1 : 0;
}
int svc_slot_mtime(void*, int slot, int64_t* out) {
  uint64_t t = 0;
  if (slot < 0 || !savestate_slot_exists(static_cast<unsigned>(slot)) ||
      !savestate_slot_mtime(static_cast<unsigned>(slot), &t))
    return 0;
  *out = static_cast<int64_t>(t);
  return 1;
}
int svc_slot_disc(void*, int slot) { return slot >= 0 ? savestate_slot_disc(static_cast<unsigned>(slot)) : 0; }
int svc_disc_scope(void*) { return savestate_disc_scope(); }
// Whether a label exists is read back from the first character, so the buffer must have room for
// at least one byte.
int svc_hotkey_label(void*, int action, char* out, size_t size) {
  host_keymap_label(action, out, static_cast<int>(size));
  return out[0] != '\0';
}
int svc_disc_count(void*) { return psx_disc_tray_disc_count(); }
int svc_disc_mounted(void*) { return psx_disc_tray_mounted_disc(); }
int svc_disc_cycle(void*, int disc, int origin) { return psx_disc_tray_cycle(disc, origin); }
int svc_rewind_image(void*, const uint32_t** px, int* w, int* h) { return psx_rewind_overlay_image(px, w, h); }
float svc_rewind_slide(void*) { return psx_rewind_slide(); }
int svc_rewind_needs_present(void*) { return psx_rewind_needs_present(); }
// Cut to 32 bits, so the value wraps after about 49.7 days; spans should be taken as unsigned
// differences.
uint32_t svc_ticks(void*) { return static_cast<uint32_t>(psx_host_ticks_ms()); }

const MenusHostServices kMenusHost = {nullptr,        svc_slot_thumb,   svc_slot_mtime,  svc_slot_disc,
                                      svc_disc_scope, svc_hotkey_label, svc_disc_count,  svc_disc_mounted,
                                      svc_disc_cycle, svc_rewind_image, svc_rewind_slide, svc_rewind_needs_present,
                                      svc_ticks};

const PsxRuntimeMenuHost kRuntimeMenuHost = {nullptr, runtime_menu_setting_get, runtime_menu_setting_set,
                                             runtime_menu_setting_enabled};

// The acquire load pairs with the release store in kelvane_overlay_setup, so a thread that sees
// the provider also sees what was written before it was published. With no provider or no event
// hook the event is reported as not taken.
int ovl_sink(const void* event, void*) {
  const PsxMenuProvider* p = g_ovl.load(std::memory_order_acquire);
  return p && p->event ? p->event(p->user, event) : 0;
}

void ovl_draw(int width, int height, void*) {
  const PsxMenuProvider* p = g_ovl.load(std::memory_order_acquire);
  if (p && p->draw) p->draw(p->user, width, height);
}

int provider_open(const PsxMenuProvider* p) { return p && p->is_open ? p->is_open(p->user) : 0; }

void fill_host_table() {
  PsxMenuHost& h = g_menu_host;
  // Clearing the table first leaves null in slots that are not filled below. It also wipes
  // builtin_provider, which is why the set-up assigns that field after this call.
  h = PsxMenuHost{};
  h.version = PSX_MENU_HOST_VERSION;
  h.set_paused = mh_set_paused;
  h.netplay_active = mh_netplay_active;
  h.video_get = mh_video_get;
  h.video_apply = mh_video_apply;
  // No mod catalog in this build: mod options are not offered.
  h.mod_set = nullptr;
  h.reload_bindings = mh_reload_bindings;
  h.request_exit = mh_request_exit;
  h.disc_count = mh_disc_count;
  h.disc_mounted = mh_disc_mounted;
  h.disc_path = mh_disc_path;
  h.disc_insert = mh_disc_insert;
  // The game record of the in-game settings pages; the settings records
  // are not offered (the launcher window is not built into the menu).
  h.launcher_game_info = mh_launcher_game_info;
  h.launcher_settings_get = nullptr;
  h.launcher_settings_apply = nullptr;
  h.assets_dir = g_ovl_assets.c_str();
  h.state_slot_count = mh_state_slot_count;
  h.state_available = mh_state_available;
  h.state_info = mh_state_info;
  h.state_thumb = mh_state_thumb;
  h.state_save = mh_state_save;
  h.state_load = mh_state_load;
  h.session_get = mh_session_get;
  h.session_set = mh_session_set;
  h.session_enabled = mh_session_enabled;
}

const char* const kMenuRendererLabels[3] = {"Software", "OpenGL", "Vulkan"};
// Kept at file scope because mh_launcher_game_info returns a pointer to it; a local would be gone
// by the time the caller reads the roster.
KelvaneLauncherCDiscEntry g_ovl_disc_entry{};

void ovl_look_catalog_snapshot() {
  for (uint8_t& a : g_ovl_look_available) a = 0;
  // A zero-initialised word would read as a chosen value of 0, so the rows are set to -1 before
  // the init flag opens them to mh_session_get and mh_session_set.
  for (std::atomic<int>& v : g_ovl_look_posted) v.store(-1);
  g_ovl_look_posted_init.store(1);
}

// Output is flushed before the hand-over and again before _Exit, since neither step can be relied
// on to write out stdio buffers. Callers must have shut the runtime down already, and nothing
// after the call runs.
[[noreturn]] void relaunch(const char* const* extra, int count) {
  std::fflush(nullptr);
  psx_relaunch_self_with(g_ovl_argc, g_ovl_argv, extra, count);
  // Reached only when the new process could not be started (the reason is
  // logged there): the run is already shut down, and a failed relaunch is
  // not a success.
  std::fflush(nullptr);
  std::_Exit(1);
}

// Takes the posted word, which is the menu's kind plus one: 1 quits, 2 goes to the launcher and 3
// starts the game again. For 2 and 3 it does not return, because relaunch never does; a quit
// merely files a stop request and returns.
void serve_exit(int kind) {
  if (kind == 2) {
    // The menu's own pause is let go and the menu closed while the runtime is still up, before
    // shutdown_runtime takes it down.
    g_ovl_pause_wanted.exchange(0);
    if (g_ovl_pause_held) {
      psx_host_pause_pop();
      g_ovl_pause_held = 0;
    }
    const PsxMenuProvider* p = g_ovl.load();
    if (p && p->set_open) p->set_open(p->user, 0);
    std::fprintf(stdout, "tavrun: in-game menu -> relaunch to the launcher\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_to_launcher");
    shutdown_runtime();
    static const char* const kExtra[] = {"--launcher"};
    relaunch(kExtra, 1);
  }
  if (kind == 3) {
    std::fprintf(stdout, "tavrun: in-game menu -> relaunch into the game\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_relaunch");
    shutdown_runtime();
    std::fprintf(stderr, "tavrun: relaunching\n");
    // The new process starts the game afresh: a slot or a replay this one
    // inherited would put it back where an old start stood.
    g_ovl_restart_cold.exchange(0);
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_REPLAY_FILE");
    std::string path;
    // The disc now in the tray is preferred, so a game left on disc 2 starts again with disc 2.
    // The disc the session began with serves when nothing is mounted or the tray has no path for
    // it.
    if (psx_disc_tray_mounted_disc() > 0)
      if (const char* p = psx_disc_tray_disc_path(psx_disc_tray_mounted_disc())) path = p;
    if (path.empty()) path = g_ovl_session_disc;
    // path stays alive until the process is replaced or ended, so its c_str() may sit in this
    // array. With no path known, a count of 1 passes --no-launcher alone.
    const char* extra[3] = {"--no-launcher", "--disc", path.c_str()};
    relaunch(extra, path.empty() ? 1 : 3);
  }
  // Quit: the run ends at the next safe point like every other stop.
  psx_crash_trace_set_exit_origin("menu_quit");
  host_request_stop(HOST_STOP_MENU);
}

}  // namespace

extern "C" {

// ---- The host table ----

int mh_set_paused(int paused) {
  // A pause is refused during netplay, but an unpause is accepted at any time. A result of 1 means
  // the wish was stored; the service applies it while the menu is open.
  if (paused && netplay_snapshot()) return 0;
  g_ovl_pause_wanted.exchange(paused ? 1 : 0);
  return 1;
}

int mh_netplay_active(void) { return netplay_snapshot() ? 1 : 0; }

void mh_video_get(PsxHostVideoSettings* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  *out = g_ovl_video_current;
}

// Works out which changes in wanted call for a restart. A bit has to differ both from the start-up
// settings and from the current ones: putting an option back to its start-up value yields no bit,
// and neither does repeating a change already pending. The top bit flags a netplay conflict and
// makes the returned int negative, so callers should test bits and not the sign.
static int mh_restart_bits(const PsxHostVideoSettings* wanted) {
  PsxHostVideoSettings current, boot;
  bool netplay;
  {
    // Both records and the netplay flag are copied in one hold of the lock, so they belong to the
    // same refresh. The block ends before the psx_ calls below, which must run without the lock.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    current = g_ovl_video_current;
    boot = g_ovl_video_boot;
    netplay = g_ovl_netplay;
  }
  // The boot record carries the resolution applied last; a resolution the
  // renderer can take live needs no restart.
  int live = 0;
  psx_video_resolution_applied(nullptr, nullptr, &live, nullptr);
  const uint32_t started = psx_host_video_restart_bits_backend(&boot, wanted, live);
  uint32_t bits = started & psx_host_video_restart_bits(&current, wanted);
  // Resolution and supersampling are compared directly, and bit 0x2 is added when either differs
  // from the current value and the start-up comparison asks for it too.
  if (wanted->internal_resolution != current.internal_resolution ||
      wanted->supersample_milli != current.supersample_milli)
    bits |= started & 0x2u;
  if (netplay && psx_host_video_live_changes(&current, wanted) > 1) bits |= 0x80000000u;
  return static_cast<int>(bits);
}

int mh_video_apply(const PsxHostVideoSettings* in) {
  if (!in) return 0;
  {
    // The record and its flag change under one lock, so the service cannot pick up a half-copied
    // record. A second post before the next pass replaces the first. The returned bits are a
    // forecast, as nothing has been applied yet.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_post = *in;
    g_ovl_video_pending = true;
  }
  return mh_restart_bits(in);
}

void mh_reload_bindings(void) { g_ovl_reload_binds.exchange(1); }

// The kind is stored plus one because 0 means no request: kind 1 becomes 2, the launcher. A kind
// outside 0 to 2, such as 7, becomes 1 and is treated as a quit.
void mh_request_exit(int kind) { g_ovl_exit.exchange(kind >= 0 && kind <= 2 ? kind + 1 : 1); }

int mh_disc_count(void) { return g_ovl_disc_count.load(); }
int mh_disc_mounted(void) { return g_ovl_disc_mounted.load(); }
const char* mh_disc_path(int disc) { return psx_disc_tray_disc_path(disc); }

// The general fill runs first and the fields below then overwrite parts of its result, so the
// order matters. The strings and the disc entry stay owned here; the caller borrows them.
void mh_launcher_game_info(KelvaneLauncherCGameInfo* out) {
  if (!out) return;
  ae_fill_psx_launcher_game_info(out, g_ovl_name.c_str(), nullptr, 1, g_launcher_vulkan_available != 0,
                                 g_ovl_lock_mode, g_ovl_lock_device, g_ovl_locked_modes, nullptr, 0);
  out->config_path = g_ovl_config.empty() ? nullptr : g_ovl_config.c_str();
  out->keybinds_path = g_ovl_keybinds.empty() ? nullptr : g_ovl_keybinds.c_str();
  out->renderer_labels = kMenuRendererLabels;
  // Vulkan is the last label, so a count of 2 is enough to hide it when it is not available.
  out->renderer_count = g_launcher_vulkan_available ? 3 : 2;
  out->disc_verify = ae_disc_verify;
  g_ovl_disc_entry = {1, "Game disc", g_ovl_disc_path.c_str()};
  out->disc_roster = g_ovl_disc_path.empty() ? nullptr : &g_ovl_disc_entry;
  out->disc_count = g_ovl_disc_path.empty() ? 0 : 1;
  // The player's settings pages after the mods' own, when the mod
  // runtime's table can list and edit features; else its table as it is.
  KelvaneLauncherCModProvider* mods = TavrunV4::mod_runtime_launcher_provider();
  // The settings pages need all five of these hooks, so one missing hook is enough to pass the
  // mods' table on unwrapped.
  const bool editable = mods && mods->feature_count && mods->feature_get && mods->feature_option_get &&
                        mods->feature_enable && mods->feature_set_option;
  out->mods = editable ? TavrunV4::player_settings_provider(mods) : mods;
}

// Discs are numbered from 1. The result is -1 for a number out of range, 3 during netplay and 0
// once posted; whether the tray accepts the disc is known later, when the service reports a
// failure on screen.
int mh_disc_insert(int disc) {
  if (disc <= 0 || disc > g_ovl_disc_count.load()) return -1;
  if (netplay_snapshot()) return 3;
  g_ovl_disc_req.exchange(disc);
  return 0;
}

int mh_state_slot_count(void) { return kSlots; }

int mh_state_available(void) { return states_allowed() ? 1 : 0; }

int mh_state_info(int slot, int64_t* mtime_out) {
  // An existing slot whose time cannot be read still returns 1, with a time of 0.
  if (slot < 0 || slot >= kSlots || !savestate_slot_exists(static_cast<unsigned>(slot))) return 0;
  if (mtime_out) {
    uint64_t t = 0;
    *mtime_out = savestate_slot_mtime(static_cast<unsigned>(slot), &t) ? static_cast<int64_t>(t) : 0;
  }
  return 1;
}

int mh_state_thumb(int slot, uint32_t* argb_out, int width, int height) {
  if (slot < 0 || slot >= kSlots || !argb_out || width <= 0 || height <= 0) return 0;
  return savestate_read_thumb(static_cast<unsigned>(slot), argb_out, width, height) ? 1 : 0;
}

int mh_state_save(int slot) {
  if (slot < 0 || slot >= kSlots || !states_allowed()) return 0;
  // The low byte holds the slot plus one and bit 0x100 marks a save. Saving to slot 3 posts 0x104,
  // which the service decodes as (0x104 & 0xFF) - 1 = 3 with the save bit set; loading slot 3
  // posts 4.
  g_ovl_state_req.exchange((slot + 1) | 0x100);
  return 1;
}

int mh_state_load(int slot) {
  if (slot < 0 || slot >= kSlots || !states_allowed() || !savestate_slot_exists(static_cast<unsigned>(slot))) return 0;
  g_ovl_state_req.exchange(slot + 1);
  return 1;
}

// A swap is refused whenever something else depends on which pad sits in which port: netplay, a
// multitap, a self-check that has locked input, or a mod controller on either port.
static bool port_change_allowed() {
  return !netplay_snapshot() && !sio_get_multitap() && !psx_selfcheck_input_locked() &&
         !mod_controller_source_present(0) && !mod_controller_source_present(1);
}

// A value still waiting for the service is returned ahead of the snapshot, so the menu shows the
// player's choice at once and does not flick back to the old value for a frame.
int mh_session_get(int row, int* out) {
  if (!out) return 0;
  const bool window = g_ovl_window.load() != 0;
  switch (row) {
    case 1: {
      const int posted = g_ovl_sess_scale.load();
      *out = posted ? posted : scale_from_width(g_ovl_window_width.load(), window);
      return 1;
    }
    case 2: {
      const int posted = g_ovl_sess_volume.load();
      *out = posted >= 0 ? posted : host_volume_get();
      return 1;
    }
    case 3: {
      const int posted = g_ovl_sess_port.load();
      *out = posted >= 0 ? posted : g_ovl_ports_swapped.load();
      return 1;
    }
    default: break;
  }
  if (row < 6 || row > 14 || !g_ovl_look_posted_init.load()) return 0;
  if (row == 13) {
    const int v = g_ovl_look_posted[row].load();
    if (v < 0) return 0;
    *out = v;
    return 1;
  }
  if (row == 9) {
    // The service does not clear this word, so once the menu has set antialiasing the row keeps
    // reporting that value. Before that, the -1 from attach sends it to the snapshot.
    const int v = g_ovl_look_posted[row].load();
    *out = v >= 0 ? v : g_ovl_aa.load();
    return 1;
  }
  if (row == 14) {
    // Dithering reads the request word instead, which the service empties, so afterwards the row
    // reports what the refresh found in the renderer.
    const int posted = g_ovl_sess_dither.load();
    *out = posted >= 0 ? posted : g_ovl_dither.load();
    return 1;
  }
  // Rows 6..12 need the mod catalog, which this build does not have.
  return 0;
}

// Checks the value against the row's range and the current state, then posts it; 1 means posted, 0
// refused.
int mh_session_set(int row, int value) {
  const bool window = g_ovl_window.load() != 0;
  const bool netplay = netplay_snapshot();
  switch (row) {
    case 1:
      if (value < 1 || value > 4 || !window || g_ovl_fullscreen_mode.load()) return 0;
      g_ovl_sess_scale.exchange(value);
      return 1;
    case 2:
      if (value < 0 || value > 100) return 0;
      g_ovl_sess_volume.exchange(value);
      return 1;
    case 3:
      if ((value != 0 && value != 1) || !port_change_allowed()) return 0;
      g_ovl_sess_port.exchange(value);
      return 1;
    case 4:
      // A trigger rather than a setting, so 1 is the sole value accepted.
      if (value != 1 || netplay || !g_ovl_has_disc.load()) return 0;
      g_ovl_sess_reinsert.exchange(1);
      return 1;
    case 5:
      if (value != 1 || netplay) return 0;
      g_ovl_restart_cold.exchange(1);
      return 1;
    default: break;
  }
  if (row < 6 || row > 14 || !g_ovl_look_posted_init.load()) return 0;
  if (row == 9) {
    if (value < 0 || value > 2) return 0;
    g_ovl_sess_aa.exchange(value);
    g_ovl_look_posted[row].store(value);
    return 1;
  }
  if (row == 14) {
    if (value < 0 || value > 2) return 0;
    g_ovl_sess_dither.exchange(value);
    g_ovl_look_posted[row].store(value);
    return 1;
  }
  return 0;
}

// Repeats the state checks of mh_session_set without the value checks. The two must change
// together, or the menu would offer a row that then refuses its value.
int mh_session_enabled(int row) {
  const bool netplay = netplay_snapshot();
  switch (row) {
    case 1: return g_ovl_window.load() && !g_ovl_fullscreen_mode.load();
    case 2: return 1;
    case 3: return port_change_allowed();
    case 4: return !netplay && g_ovl_has_disc.load();
    case 5: return !netplay;
    case 9:
    case 14: return g_ovl_look_posted_init.load() ? 1 : 0;
    default: return 0;
  }
}

// The other subsystems are asked before the lock is taken, and the lock covers just the final
// copies.
void mh_refresh_snapshot(void) {
  const PsxHostVideoSettings v = session_video();
  g_ovl_window.store(sdl_window ? 1 : 0);
  g_ovl_fullscreen_mode.store(s_window_fullscreen.mode);
  int width = g_video_win_w;
  // With no width recorded, the window itself is asked; without a window the stored width stays as
  // it was, and scale_from_width then reports 1 whatever the number.
  if (width <= 0 && sdl_window) SDL_GetWindowSize(sdl_window, &width, nullptr);
  g_ovl_window_width.store(width);
  g_ovl_ports_swapped.store(g_controller_ports_swapped ? 1 : 0);
  g_ovl_aa.store(g_video_post_aa);
  g_ovl_dither.store(gr_backend() == 1 ? gl_renderer_dithering() : 0);
  g_ovl_has_disc.store(!g_ovl_session_disc.empty() || psx_disc_tray_mounted_disc() > 0);
  g_ovl_disc_count.store(psx_disc_tray_disc_count());
  g_ovl_disc_mounted.store(psx_disc_tray_mounted_disc());
  g_ovl_states_blocked.store(savestate_title_blocked());
  const bool netplay = psx_netplay_active() != 0;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  // With no start-up record the current settings stand in for it, so nothing counts as changed
  // since the start.
  if (!psx_video_boot(&g_ovl_video_boot)) g_ovl_video_boot = v;
  g_ovl_video_current = v;
  g_ovl_netplay = netplay;
}

// ---- The service ----

void host_pause_service(void) {
  if (!g_ovl_on) return;
  const PsxMenuProvider* p = g_ovl.load(std::memory_order_acquire);
  // Refreshed here so the steps below and the menu see current state, and once more near the end
  // so that what this pass changed can be read back straight away.
  mh_refresh_snapshot();
  // The window size and the volume are the player's settings: kept in
  // settings.toml as the fallback menu keeps them.
  if (const int s = g_ovl_sess_scale.exchange(0); s > 0 && sdl_window && !s_window_fullscreen.mode)
    runtime_menu_setting_set(nullptr, 1, s);
  if (const int v = g_ovl_sess_volume.exchange(-1); v >= 0) runtime_menu_setting_set(nullptr, 2, v);
  // The action is a toggle, so it runs only when the wanted order differs from the present one;
  // asking for the order already in force would otherwise swap the ports.
  if (const int port = g_ovl_sess_port.exchange(-1); port >= 0 && (port != 0) != (g_controller_ports_swapped != 0))
    controller_port_swap_toggle();
  if (g_ovl_sess_reinsert.exchange(0)) {
    // Disc 0 asks the tray to reinsert the current disc, and a nonzero result means it was
    // refused.
    const int r = psx_disc_tray_cycle(0, kOriginMenu);
    host_osd_push(r ? "Disc changes are unavailable in this game mode." : "Current disc reinserted", 1800);
  }
  if (const int aa = g_ovl_sess_aa.exchange(-1); aa >= 0) {
    // The session's post-process anti-aliasing (the scale filter is a
    // window setting of its own).
    g_video_post_aa = aa;  // 0..2, checked when posted
    if (gr_backend() == 1) gl_renderer_set_post_aa(g_video_post_aa);
  }
  // The exchange comes first, so a request made under another renderer is dropped and does not
  // wait for OpenGL to return.
  if (const int d = g_ovl_sess_dither.exchange(-1); d >= 0 && gr_backend() == 1) gl_renderer_set_dithering(d);
  if (const int d = g_ovl_disc_req.exchange(0); d > 0) {
    const int r = psx_disc_tray_cycle(d, kOriginMenu);
    if (r != 0) {
      host_osd_push("Disc unavailable. Check files and choose again.", 5000);
      // The menu is opened again so the player can pick another disc. This precedes the
      // provider_open call below, so capture and pause already follow the reopened menu in this
      // pass.
      if (p && p->set_open) p->set_open(p->user, 1);
    }
    std::fprintf(stdout, "tavrun: in-game menu disc %d -> %d\n", d, r);
  }
  const int open = provider_open(p);
  psx_host_set_ui_capture(open);
  // The wish alone is not enough: if the menu closes without unpausing, wanted turns false and the
  // held pause is popped, so a closed menu cannot leave the game frozen.
  const bool wanted = g_ovl_pause_wanted.load() && open;
  if (wanted && !g_ovl_pause_held) {
    // A refused push leaves the flag at 0, so no pop follows for it and the next pass tries again.
    g_ovl_pause_held = psx_host_pause_push("overlay") != 0;
  } else if (!wanted && g_ovl_pause_held) {
    psx_host_pause_pop();
    g_ovl_pause_held = 0;
  }
  bool have_video = false;
  PsxHostVideoSettings video{};
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    // The record is copied out and the flag cleared under the lock, while psx_video_apply_live
    // runs after it is released. A post that arrives during the apply sets the flag again and is
    // served on the next pass.
    if (g_ovl_video_pending) {
      video = g_ovl_video_post;
      g_ovl_video_pending = false;
      have_video = true;
    }
  }
  if (have_video) psx_video_apply_live(&video);
  if (const int q = g_ovl_state_req.exchange(0); q) savestate_submit_slot((q & 0xFF) - 1, (q >> 8) & 1);
  if (g_ovl_reload_binds.exchange(0)) {
    // An empty string stands for a missing argv[0], which the loaders are given as null.
    const char* argv0 = g_ovl_argv0.empty() ? nullptr : g_ovl_argv0.c_str();
    psx_keybinds_init(argv0);
    load_input_config(argv0);
    load_host_keymap(argv0);
  }
  mh_refresh_snapshot();
  // Served last because two of the exits do not return; requests posted alongside, such as a state
  // save, have been handed on by then.
  if (const int e = g_ovl_exit.exchange(0); e) serve_exit(e);
}

int host_pause_refuse_netplay(const char*) { return psx_netplay_active() ? 1 : 0; }

int psx_mod_set_rewind_blocked(int blocked) {
  psx_rewind_set_title_blocked(blocked);
  return 1;
}

int psx_mod_set_savestate_blocked(int blocked) {
  savestate_set_title_blocked(blocked);
  return 1;
}

// ---- The fallback menu's settings host ----

int runtime_menu_setting_get(void*, int index, int* out) {
  if (!out) return 0;
  switch (index) {
    case 0: *out = s_window_fullscreen.mode; return 1;
    case 1: {
      int width = g_video_win_w;
      if (width <= 0 && sdl_window) SDL_GetWindowSize(sdl_window, &width, nullptr);
      *out = scale_from_width(width, sdl_window != nullptr);
      return 1;
    }
    case 2: *out = host_volume_get(); return 1;
    default: *out = 0; return 0;
  }
}

int runtime_menu_setting_set(void*, int index, int value) {
  switch (index) {
    case 0:
      // Any failure leaves g_fullscreen and the settings file untouched, so a mode the window
      // refused is not brought back at the next start.
      if (value < 0 || value > 2 || !sdl_window || psx_window_fullscreen_set(sdl_window, value) != 0) return 0;
      g_fullscreen = value;
      apply_present_cadence();
      save_settings("the fullscreen setting", [&](TavrunV4::UserSettings& u) {
        u.has_fullscreen = true;
        u.fullscreen = value;
      });
      return 1;
    case 1:
      if (value < 1 || value > 4 || !sdl_window || s_window_fullscreen.mode) return 0;
      set_window_scale(value);
      save_settings("the window size", [&](TavrunV4::UserSettings& u) {
        u.has_window_width = true;
        // The width is saved rather than the scale: a scale of 3 is stored as 960, which
        // scale_from_width turns back into 3.
        u.window_width = value * 320;
      });
      return 1;
    case 2:
      if (value < 0 || value > 100) return 0;
      host_volume_set(value);
      g_host_volume = value;
      save_settings("the volume", [&](TavrunV4::UserSettings& u) {
        u.has_volume = true;
        u.volume = value;
      });
      return 1;
    default: return 0;
  }
}

int runtime_menu_setting_enabled(void*, int index) { return index == 1 && s_window_fullscreen.mode ? 0 : 1; }

// ---- Set-up ----

void kelvane_overlay_setup(const char* argv0, const char* disc_path, int lock_mode, int lock_device,
                           const int* locked_mode) {
  const bool menu_on = psx_env_flag(PSX_ENV_MENU_OVERLAY, 1) != 0;
  // A registered provider goes before the built-in one, and builtin records which was taken.
  const PsxMenuProvider* provider = psx_menu_provider();
  uintptr_t builtin = 0;
  if (!provider) {
    provider = kelvane_ui_psx_menu_provider();
    builtin = 1;
  }
  if (!provider) return;
  // In each of these cases the function returns before anything is changed, so the fallback menu
  // goes on serving. The first test also keeps a second set-up from attaching twice.
  if (g_ovl.load() || gr_backend() != 1 || !gl_renderer_ready() || g_headless || !menu_on) return;
  g_ovl_name = s_picker_game_name;
  g_ovl_disc_path = disc_path ? disc_path : "";
  g_ovl_lock_mode = lock_mode != 0;
  g_ovl_lock_device = lock_device != 0;
  g_ovl_locked_modes = locked_mode ? *locked_mode : 0;
  g_ovl_argv0 = argv0 ? argv0 : "";
  const fs::path dir = exe_dir_from_argv(argv0);
  g_ovl_keybinds = (dir / "keybinds.ini").string();
  g_ovl_config = (dir / "config.ini").string();
  g_ovl_assets = (dir / "assets").string();
  // Runs after the path strings are assigned, because the table keeps a pointer into g_ovl_assets.
  fill_host_table();
  g_menu_host.builtin_provider = builtin;
  ovl_look_catalog_snapshot();
  // The provider may call the table from inside attach, so the snapshot has to hold real values
  // before that.
  mh_refresh_snapshot();
  if (!provider->attach || !provider->attach(provider->user, sdl_window, SDL_GL_GetCurrentContext(), &g_menu_host))
    return;
  // Published only after attach has succeeded, and before the sink and draw callbacks are set, as
  // both look the provider up here.
  g_ovl.store(provider, std::memory_order_release);
  psx_host_set_input_sink(ovl_sink, nullptr);
  psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
  g_ovl_on = 1;
  // Switched off last, so a set-up that fails on the way still leaves the player with a working
  // menu.
  psx_runtime_menu_set_fallback_enabled(0);
  std::fprintf(stdout, "tavrun: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
  std::fflush(stdout);
}

void menu_host_session_start(const char* argv0, const char* disc_path, int lock_mode, int lock_device,
                             const int* locked_mode) {
  // Set here as well as in the overlay set-up, which can return early: the fallback menu needs it
  // to find settings.toml.
  g_ovl_argv0 = argv0 ? argv0 : "";
  g_ovl_session_disc = disc_path ? disc_path : "";
  menus_set_host_services(&kMenusHost);
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  // The fallback menu's host and the services are in place before the menu is initialised and
  // before a provider can attach.
  psx_runtime_menu_set_host(&kRuntimeMenuHost);
  psx_runtime_menu_init();
  kelvane_overlay_setup(argv0, disc_path, lock_mode, lock_device, locked_mode);
}

// The in-game menu leaves the window before it goes: the host's draw
// callback, input sink and capture are cleared, a pause it held is let go,
// the provider detaches, and the fallback menu serves again.
void menu_host_overlay_detach(void) {
  const PsxMenuProvider* p = g_ovl.load(std::memory_order_acquire);
  if (!p) return;
  // The callbacks go before the provider detaches, so new frames and events are no longer sent to
  // it while it tears down.
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
  psx_host_set_input_sink(nullptr, nullptr);
  psx_host_set_ui_capture(0);
  if (g_ovl_pause_held) {
    psx_host_pause_pop();
    g_ovl_pause_held = 0;
  }
  g_ovl_pause_wanted.store(0);
  if (p->detach) p->detach(p->user);
  // Cleared after the provider's own detach. A null here makes a repeated detach return at once
  // and lets kelvane_overlay_setup attach again.
  g_ovl.store(nullptr, std::memory_order_release);
  g_ovl_on = 0;
  psx_runtime_menu_set_fallback_enabled(1);
}

const PsxMenuProvider* menu_host_attached(void) { return g_ovl.load(std::memory_order_acquire); }

int menu_host_overlay_drawing(void) {
  const PsxMenuProvider* p = g_ovl.load(std::memory_order_acquire);
  return p && p->draw && provider_open(p);
}

const PsxMenuHost* menu_host_table(void) { return &g_menu_host; }

// An unknown or null op gives 0. Close and input report 1 whatever their effect, while the other
// three pass on the menu's own answer.
int menu_host_debug_runtime_menu_op(const char* op, int n, int button) {
  if (!op) return 0;
  if (!std::strcmp(op, "open")) return psx_runtime_menu_open();
  if (!std::strcmp(op, "close")) {
    psx_runtime_menu_close();
    return 1;
  }
  if (!std::strcmp(op, "select")) return psx_runtime_menu_select_disc(n);
  if (!std::strcmp(op, "insert")) return psx_runtime_menu_insert();
  if (!std::strcmp(op, "input")) {
    psx_runtime_menu_input(button, 0);
    return 1;
  }
  return 0;
}

// Writes a run of JSON members without the enclosing braces, which the caller has to add.
int psx_debug_menu_host_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const PsxMenuProvider* attached = g_ovl.load(std::memory_order_acquire);
  const PsxMenuProvider* named = attached ? attached : psx_menu_provider();
  // A provider's name is its own text: escaped before it goes into JSON.
  char name[128];
  json_escape_string(name, sizeof name, named && named->name ? named->name : "");
  bool netplay = false;
  PsxHostVideoSettings video{};
  {
    // Just the copies are made under the lock; the formatting below calls into other subsystems.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    netplay = g_ovl_netplay;
    video = g_ovl_video_current;
  }
  // The keyboard code bound to Cross, when it is a key (mouse buttons are
  // not scan codes); the gamepad button of Cross's first source, when that
  // source is a button.
  const int code = psx_keybinds_get_button(1, kCrossRow);
  const std::vector<PsxButtonSource>& cross = controller_map_for(&g_players[0])[kCrossRow].sources;
  const int cross_button = !cross.empty() && cross[0].kind == 1 ? cross[0].index : -1;
  // This build has one input seat: player 2's device reads -1 (no seat).
  const int n = std::snprintf(
      buf, static_cast<size_t>(size),
      "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,\"pause_depth\":%d,"
      "\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,\"render_thread\":%d,"
      "\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d,\"volume\":%d,\"p1_deadzone\":%d,"
      "\"p2_device\":%d,\"p1_cross_scancode\":%d,\"p1_cross_button\":%d",
      name, attached ? 1 : 0, static_cast<int>(g_menu_host.builtin_provider), provider_open(attached),
      g_ovl_pause_held ? 1 : 0, psx_host_pause_depth(), psx_host_ui_capture_active(), netplay ? 1 : 0,
      video.internal_resolution, video.fullscreen, video.render_thread, video.frame_generation,
      psx_disc_tray_disc_count(), psx_disc_tray_mounted_disc(), host_volume_get(), g_players[0].deadzone, -1,
      code > 0 && code < PSX_KEYBIND_MOUSE_BASE ? code : 0, cross_button);
  // This is the length snprintf wanted, so a result of size or more means the text was cut short.
  return n < 0 ? 0 : n;
}

void menu_host_set_arguments(int argc, char** argv) {
  // Only the pointer is kept, so the array must live as long as a relaunch is possible; main's own
  // argv does.
  g_ovl_argc = argc;
  g_ovl_argv = argv;
}

}  // extern "C"
