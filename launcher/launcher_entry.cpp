// The launcher entry, its window-size file and the netplay hand-off.
#include "launcher/launcher_entry.h"
#include "launcher/platform/launcher_env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_settings.h"
#include "launcher/services/kelvane_emoji.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "platform/file.h"
#include "saves/start_list.h"

namespace {

// Runs the launcher from start to result: it either settles a netplay launch record without a
// window, or shows the window and returns a result code, the edited settings and the disc path. A
// non-empty environment request chooses the first path before any window opens or settings load.
// On the second, the order matters: settings are loaded before the model is built, the model is
// committed after the window closes, and only then are settings saved and the start choice handed
// on. The window size lives in a small text file of its own beside the game's settings file.
constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;
// 4 MiB; a record of exactly this size is still accepted.
constexpr long kMaxRecord = 4194304;

// Tells whoever started the hand-off how it went, in a file named after the record. The path is at
// most 1023 characters plus 7 for ".status", within the cut at 1099. The write result is ignored,
// so a failed status file does not change the outcome of the hand-off.
void write_status(const std::string& record_path, const std::string& json) {
  const std::string status = (record_path + ".status").substr(0, 1099);
  plat_file_replace_atomic(status.c_str(), json.data(), json.size(), nullptr, nullptr);
}

// Reads the record, lets the host's callbacks parse and settle it, and reports through the status
// file. An empty reason means all is well so far; the first failure fills it and the later steps
// are skipped.
int netplay_handoff(const char* value, KelvaneLauncherCSettings* settings, const KelvaneLauncherCGameInfo* g,
                    const char* disc_path, char* out_path, int out_size) {
  char record_path[1024];
  // Copied before the variable is changed, because setenv may invalidate a pointer into the
  // environment.
  kelvane_copy_text(record_path, sizeof record_path, value);
  // A relaunched program must not see the request again.
  setenv("KELVANE_NETPLAY_LAUNCH", "", 1);
  std::string reason;
  const KelvaneLauncherCNetplayCallbacks* np = g ? g->netplay : nullptr;
  KelvaneLauncherCNetplayLaunch launch{};
  if (!np || !np->ingest_record || !np->settle_launch) {
    reason = "this build of the game cannot start a match it did not negotiate itself; update the game";
  } else {
    std::vector<char> text;
    FILE* f = std::fopen(record_path, "rb");
    // Stays -1 when the file cannot be opened or measured, so one test below covers both.
    long size = -1;
    if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    char msg[1200];
    if (!f || size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
      std::snprintf(msg, sizeof msg, "cannot read the launch record %s", record_path);
      reason = msg;
    } else if (size == 0 || size > kMaxRecord) {
      std::snprintf(msg, sizeof msg, "the launch record %s is empty or too large", record_path);
      reason = msg;
    } else {
      // One byte more than the file holds, for the terminator that the parser needs: a record of
      // 10 bytes takes 11.
      text.resize(static_cast<size_t>(size) + 1);
      if (std::fread(text.data(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        std::snprintf(msg, sizeof msg, "cannot read the launch record %s", record_path);
        reason = msg;
      }
      text[static_cast<size_t>(size)] = 0;
    }
    // Each branch above comes through here, so the file is closed once whether or not the read
    // succeeded.
    if (f) std::fclose(f);
    if (reason.empty()) {
      char why[512] = {};
      // The two callbacks report in opposite ways: ingest_record returns 0 for success,
      // settle_launch returns 0 for failure. A settled launch must also be marked valid.
      if (np->ingest_record(np->context, text.data(), why, sizeof why) != 0)
        reason = why[0] ? why : "the game refused the launch record";
    }
    if (reason.empty() && (!np->settle_launch(np->context, &launch) || !launch.valid)) {
      const char* err = np->last_error ? np->last_error(np->context) : nullptr;
      // With an error text the reason reads "the game could not settle the match: " and that text;
      // a null or empty one adds nothing.
      reason = std::string("the game could not settle the match") + (err && *err ? ": " : "") + (err ? err : "");
    }
  }
  if (!reason.empty()) {
    std::fprintf(stderr, "netplay handoff: %s\n", reason.c_str());
    write_status(record_path, launcher_handoff_status_json(reason.c_str()));
    return KELVANE_LAUNCHER_CLOSED;
  }
  // Reached only once the match is settled. The result has been written to a local record by then,
  // and it goes into settings after the callback.
  if (np->release) np->release(np->context);
  settings->netplay_launch = launch;
  if (out_path && out_size > 0) kelvane_copy_text(out_path, out_size, disc_path ? disc_path : "");
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session_id, launch.slot);
  write_status(record_path, launcher_handoff_status_json(nullptr));
  return KELVANE_LAUNCHER_PLAY;
}

}  // namespace

// "1100" with a line end gives 1100, while "1100px", "199" and an empty string give 0. Zero is
// outside the range, so it can stand for invalid.
int launcher_window_dimension(const char* text) {
  if (!text) return 0;
  // strtol sets errno when the number overflows but does not clear it on success, so an old value
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text) return 0;
  for (const char* p = end; *p; ++p)
    if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
  return v >= 200 && v <= 16384 ? static_cast<int>(v) : 0;
}

std::string launcher_window_size_path(const char* config_path) {
  if (!config_path || !*config_path) return "";
  const char* a = std::strrchr(config_path, '/');
  const char* b = std::strrchr(config_path, '\\');
  // The later of the two separators ends the folder, so paths that mix both kinds work. A bare
  // file name has no folder, and the size file is then relative to the working directory.
  const char* sep = a > b ? a : b;
  const std::string folder = sep ? std::string(config_path, static_cast<size_t>(sep - config_path + 1)) : "";
  // The longest folder accepted is 1003 characters, separator included.
  if (folder.size() + 21 > 1024) return "";
  return folder + "launcher-window.ini";
}

void launcher_window_size_read(const std::string& path, int* width, int* height) {
  int w = 0, h = 0;
  if (FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      // The key must start the line, with no blanks around it. When a key is repeated the last
      // line counts, even if its value is invalid and sets the size back to 0.
      if (std::strncmp(line, "logical_width=", 14) == 0) w = launcher_window_dimension(line + 14);
      if (std::strncmp(line, "logical_height=", 15) == 0) h = launcher_window_dimension(line + 15);
    }
    std::fclose(f);
  }
  // The two values stand or fall together: a file with a width of 1280 and no usable height gives
  // 1100 x 880, not a mixture.
  if (!w || !h) w = kDefaultWidth, h = kDefaultHeight;
  *width = w, *height = h;
}

bool launcher_window_size_write(const std::string& path, int w, int h) {
  // The same range the reader accepts, so a size written here can be read back.
  if (path.empty() || w < 200 || w > 16384 || h < 200 || h > 16384) return false;
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", w, h);
  return plat_file_replace_atomic(path.c_str(), text, static_cast<size_t>(n), nullptr, nullptr) == 1;
}

std::string launcher_handoff_status_json(const char* reason) {
  if (!reason) return "{\"ok\":true}\n";
  std::string out = "{\"ok\":false,\"why\":\"";
  // The bytes are taken as unsigned so that UTF-8 bytes above 127 pass through. As signed char
  // they could be negative, fall below 32 and turn into spaces.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(reason); *p; ++p) {
    if (*p < 32) {
      out += ' ';
    } else {
      if (*p == '"' || *p == '\\') out += '\\';
      out += static_cast<char>(*p);
    }
  }
  return out + "\"}\n";
}

// The flag is turned round: preserving SDL means the platform must not quit it on closing.
extern "C" void kelvane_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }
extern "C" void kelvane_launcher_set_window_hidden(int hidden) { launcher_platform_set_hidden_window(hidden); }

extern "C" int kelvane_launcher_run_window(const char* title, KelvaneLauncherCSettings* settings,
                                           const KelvaneLauncherCGameInfo* g, const char* exe_dir,
                                           const char* disc_path, char* out_path, int out_size) {
  kelvane_launcher_record_relaunch_exe(nullptr);
  if (launcher_file_picker_selftest()) return KELVANE_LAUNCHER_NO_WINDOW;
  if (!settings) return KELVANE_LAUNCHER_NO_WINDOW;
  const char* handoff = launcher_env_value(LAUNCHER_ENV_KELVANE_NETPLAY_LAUNCH);
  // Taken before the platform opens, so a hand-off neither shows a window nor reads the size file
  // or the saved settings.
  if (handoff && *handoff) return netplay_handoff(handoff, settings, g, disc_path, out_path, out_size);
  launcher_boot_timing_mark("kvu:run_window:enter");

  const std::string size_file = g ? launcher_window_size_path(g->config_path) : std::string();
  int width = kDefaultWidth, height = kDefaultHeight;
  if (!size_file.empty()) launcher_window_size_read(size_file, &width, &height);

  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, title && *title ? title : "Launcher", width, height))
    return KELVANE_LAUNCHER_NO_WINDOW;

  static LauncherUiModel model;  // large; one window at a time, on the SDL thread
  if (g) launcher_platform_set_icon(&platform, g->icon_path);
  // Must come before the model is built from these settings. A blocked replay keeps the values the
  // caller passed in.
  if (!g || !g->replay_blocked) launcher_settings_load(settings, g);
  launcher_ui_model_init(&model, settings, g, disc_path);
  launcher_start_from_load(&model.jobs, exe_dir);
  // Taken before the player can change anything, so that the save at the end has the starting
  // values to set against the final ones.
  const KelvaneLauncherCSettings before = model.settings;
  launcher_boot_timing_mark("kvu:model+binds_ready");

  char assets[4096];
  const bool have_assets = launcher_assets_dir_resolve(exe_dir, assets, sizeof assets) != 0;
  // The game's theme overrides have to be loaded before the theme is built below, and are skipped
  // if already loaded.
  if (have_assets && !launcher_theme_game_overrides_loaded()) {
    const std::string ini = std::string(assets) + "/theme_game.ini";
    launcher_theme_load_game_overrides(ini.c_str());
  }
  // The flag sheet is read once per process: a later window reuses it, and
  // a missing sheet is reported once.
  static bool flags_tried = false;
  if (!flags_tried) {
    flags_tried = true;
    kelvane_emoji_flags_load_assets(have_assets ? assets : nullptr);
  }
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, g ? g->system_id : nullptr);

  launcher_ui_set_assets_dir(exe_dir);
  // The binding files live beside the program, where the runtime reads them.
  const bool binds_here = exe_dir && *exe_dir;
  if (binds_here) launcher_ui_set_binds_dir(exe_dir);
  const int ui = launcher_ui_run(&platform, &model, &theme);
  // Both directories are set only for the duration of the run and taken back here, since exe_dir
  // belongs to the caller.
  if (binds_here) launcher_ui_set_binds_dir(nullptr);
  launcher_ui_set_assets_dir(nullptr);

  // The size is read from the platform before it is closed. It is kept whatever the player chose,
  // including a regional hand-off.
  if (!size_file.empty()) launcher_window_size_write(size_file, platform.logical_width, platform.logical_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("kvu:platform_closed");

  // Leaves before the commit, so the caller's settings do not receive the edits and nothing is
  // saved.
  if (model.regional_handoff) return KELVANE_LAUNCHER_REGIONAL;
  launcher_ui_model_commit(&model, settings);
  launcher_settings_save(&model.settings, &before, g);
  // Called on closing as well, with played false, so that a choice made in the window is not
  // carried into the runtime.
  launcher_start_from_apply(&model.jobs, ui == 1 || ui == 3);

  // 1 is play and 3 is play through another program; any other value means the player closed the
  // window.
  if (ui == 1 || ui == 3) {
    // The disc the player chose in the window (setup, game page) boots;
    // without one, the disc the window was opened with.
    const char* chosen = model.jobs.rom_loaded ? launcher_model_effective_rom_path(&model.jobs) : "";
    // The first non-empty path wins. If there is none, an empty string is still written, so
    // out_path does not keep old text.
    const char* path = chosen[0] ? chosen : model.disc_path[0] ? model.disc_path : disc_path ? disc_path : "";
    if (out_path && out_size > 0) kelvane_copy_text(out_path, out_size, path);
    if (ui == 3) {
      if (model.jobs.relaunch_path[0]) kelvane_launcher_record_relaunch_exe(model.jobs.relaunch_path);
      return KELVANE_LAUNCHER_RELAUNCH;
    }
    return KELVANE_LAUNCHER_PLAY;
  }
  // Cleared after the commit, which would otherwise be free to fill settings again.
  settings->netplay_launch = KelvaneLauncherCNetplayLaunch{};
  return KELVANE_LAUNCHER_CLOSED;
}

// Needs an initialised model, because it first asks whether a list is offered at all. Without a
// program directory there is no "saves" folder to scan and the model stays as it was.
void launcher_start_from_load(LauncherModel* m, const char* exe_dir) {
  if (!launcher_model_start_from_available(m) || !exe_dir || !*exe_dir) return;
  static LauncherStartEntry entries[PSX_START_MAX_ENTRIES];  // large; the model copies them
  LauncherStartStats stats{};
  const std::string saves = (std::filesystem::path(exe_dir) / "saves").string();
  const int n = psx_start_scan(saves.c_str(), exe_dir, entries, PSX_START_MAX_ENTRIES, &stats);
  // Zeroed first, so the bytes beyond the counters are defined. The reader must copy them back as
  // the same LauncherStartStats type.
  uint8_t extra[sizeof m->start_extra] = {};
  static_assert(sizeof stats <= sizeof extra, "the counters ride in the model's extra bytes");
  std::memcpy(extra, &stats, sizeof stats);
  launcher_model_set_start_entries(m, entries, n, extra);
}

// When the player did not play, the model is not asked and kind stays 0, with slot -1 and no path.
// Kind 1 hands over a save state and kind 2 a replay.
void launcher_start_from_apply(const LauncherModel* m, bool played) {
  int slot = -1;
  const char* path = nullptr;
  const int kind = played ? launcher_model_start_handover(m, &slot, &path) : 0;
  const PsxStartChoice choice{kind == 1 ? PSX_START_STATE : kind == 2 ? PSX_START_REPLAY : 0, slot, path};
  // The second argument is 1 only when there is nothing to hand over, and the call is made even
  // then, so that the hand-off can be cleared.
  psx_start_from_apply(&choice, kind == 0 ? 1 : 0);
}
