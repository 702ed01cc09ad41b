// The program entry: one strictly ordered sequence from the first
// instruction to the guest scheduler, and from its return to the exit code.
// Every step that cannot go on refuses the start through refuse_start
// (reason code, dialog title and text, "tavrun: start refused (...)",
// exit code 1).
#include "app/startup.h"
#include "config/env_switches.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/launcher_bridge.h"
#include "app/mod_builtin_packages.h"
#include "app/netplay_frontend.h"
#include "app/player_settings.h"
#include "app/regional.h"
#include "base/host_time.h"
#include "base/frame_trace.h"
#include "base/log.h"
#include "platform/crash.h"
#include "platform/time.h"
#include "app/refuse.h"
#include "overlay/overlay_setup.h"
#include "debug/run_report.h"
#include "debug/crash_trace.h"
#include "debug/interp_report.h"
#include "base/runtime_files.h"

#ifndef TAVRUN_BUILD_IDENTITY
#define TAVRUN_BUILD_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif

int g_main_argc = 0;
char** g_main_argv = nullptr;

namespace {

// Launch timing marks, printed only when boot timing is asked for.
void boot_mark(const char* name) {
  static const bool on = psx_env_value(PSX_ENV_LAUNCHER_BOOT_TIMING) != nullptr;
  static const uint64_t origin = plat_mono_us();
  if (on)
    std::fprintf(stderr, "tavrun: boot timing %s +%.3f ms\n", name, (plat_mono_us() - origin) / 1000.0);
}

void start_log() {
  static char out_buf[512], err_buf[512];
  std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
  std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
  std::fputs("tavrun: main() entered\n", stderr);
  // File paths are UTF-8 throughout; another locale character set makes
  // non-ASCII names unreliable in the system's own dialogs and messages.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "UTF-8") != 0)
    std::fprintf(stderr, "tavrun: UTF-8 locale not active (character set %s); non-ASCII file paths may fail\n",
                 codeset ? codeset : "?");
  std::setlocale(LC_CTYPE, "C");
  std::fprintf(stderr, "tavrun: execution=%s identity=%s\n", "ENHANCED", TAVRUN_BUILD_IDENTITY);
  std::fflush(stderr);
}

// "--launcher-disc-check": the disc as the launcher would verify it.
int launcher_disc_check(Startup& st) {
  const SessionLocals& s = st.s;
  const std::filesystem::path disc =
      st.options.has_disc ? normalize_disc_path_for_launch(st.options.disc) : s.current_disc;
  const DiscValidation v = validate_disc_image(disc, s.config.id);
  const TavrunV4::DiscIdentity id = TavrunV4::identify_disc(disc.string(), "", 0, false, false, nullptr);
  const int verdict = v.opened && v.serial_accepted ? 1 : 0;
  std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
              s.config.id.c_str(), id.boot_serial.c_str(), verdict, v.iso_header ? 1 : 0, 0,
              s.disc_crc_required ? 1 : 0, s.have_config ? s.config_path.string().c_str() : "");
  std::fflush(stdout);
  return verdict == 1 && v.iso_header ? 0 : 1;
}

// The overlay pipeline, when game.toml's [runtime] overlay_cache asks for
// it: run before the disc is resolved; its failure refuses the start.
int startup_overlay_worker(const SessionLocals& s) {
  const TavrunV4::GameConfig& c = s.config;
  OverlaySetupInputs in;
  in.exe_dir = s.exe_dir.string();
  in.project_root = c.project_root.string();
  in.game_id = c.id;
  in.capture_history = c.runtime.overlay_capture_history;
  in.capture_persist_dir = c.runtime.overlay_capture_persist_dir;
  in.config_hash = TavrunV4::overlay_codegen_config_hash(c);
  in.native_block = c.runtime.overlay_native_block;
  in.backend = c.runtime.overlay_backend;
  in.gcc_cmd = c.runtime.overlay_autocompile_cmd;
  in.gcc_cmd_set = c.runtime.has_overlay_autocompile_cmd;
  in.tcc_cmd = c.runtime.overlay_autocompile_cmd_tcc;
  in.tcc_cmd_set = c.runtime.has_overlay_autocompile_cmd_tcc;
  try {
    overlay_compile_setup_worker(in);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrun: overlay cache init failed: %s\n", e.what());
    const std::string text =
        std::string("The cache of compiled game code could not be prepared, so the game cannot start.\n\n") + e.what();
    return refuse_start("overlay_cache", "Game could not start", text.c_str(), player_message_seq());
  }
  return 0;
}

}  // namespace

int tavrun_main(int argc, char** argv) {
  if (command_line_asks_help(argc, argv)) {
    std::fputs(kTavrunUsage, stdout);
    return 0;
  }
  // One record for the whole process: the bus and the interrupt layer keep
  // pointers into its CPU record until the process ends.
  // Every compiled-in plugin, before any package is resolved or audited.
  mod_register_builtin_packages();
  static Startup st;
  st.argc = argc;
  st.argv = argv;
  psx_disc_warning_set("");
  g_main_argc = argc;
  g_main_argv = argv;
  // The ground floor's modules take their variables from here.
  runtime_files_set_appimage(psx_host_var(PSX_HOSTVAR_APPIMAGE));
  psx_frame_trace_configure(psx_env_flag(PSX_ENV_FRAME_TRACE, 0), psx_env_value(PSX_ENV_FRAME_TRACE_CAP));

  if (const int rc = stop_for_withdrawn_precision_switch(argc, argv)) return rc;
  if (const int rc = TavrunV4::regional::startup(argc, argv); rc >= 0) return rc;

  start_log();
  boot_mark("host:main_enter");
  if (const int rc = run_audit_mod_plugins(argc, argv); rc >= 0) return rc;
  if (const int rc = run_setup_selfcheck(argc, argv); rc >= 0) return rc;
  psx_crash_trace_install_handlers();
  bios_phase_report_install();
  boot_mark("host:crash_handlers");

  psx_netplay_config_defaults(&st.net);
  psx_netplay_apply_env(&st.net);

  StartOptions& o = st.options;
  parse_command_line(argc, argv, o, &st.net);
  if (env_on_not_zero(PSX_ENV_HEADLESS)) {
    o.headless = true;
    o.launcher_suppressed = true;
  }
  g_headless = o.headless ? 1 : 0;
  g_hidden_window = o.hidden_window ? 1 : 0;
  refuse_set_start_interactive(
      !g_headless && !g_hidden_window && start_is_interactive(o.launcher_forced, o.launcher_suppressed, false));
  if (env_on_not_zero(PSX_ENV_HIDDEN_WINDOW)) g_hidden_window = 1;

  SessionLocals& s = st.s;
  s.argv0 = argc > 0 ? argv[0] : nullptr;
  s.exe_dir = exe_dir_from_argv(s.argv0);
  s.bios_path = o.bios;
  s.bios_given = o.bios_given;
  if (const int rc = session_load_game_config(s, o)) return rc;
  boot_mark("host:game_config_done");
  if (const int rc = session_apply_player_settings(s, o)) return rc;
  refuse_set_start_interactive(!g_headless && !g_hidden_window &&
                               start_is_interactive(o.launcher_forced, o.launcher_suppressed,
                                                    s.skip_launcher_setting));
  session_start_mods(s);
  // The netplay commits (the launcher's and start-up's) read the lobby's
  // offer through this source.
  netplay_install_offer_source();
  boot_mark("host:pre_overlay_worker");
  if (s.overlay_worker)
    if (const int rc = startup_overlay_worker(s)) return rc;
  if (o.disc_check) return launcher_disc_check(st);
  session_decide_game_mode(s, o);
  // The launcher's player-settings pages show what this start would use.
  TavrunV4::PlayerSettingsMap baseline = TavrunV4::player_settings_baseline(
      s.fast_boot, s.bios_hle, s.bios_hle_keep_intro, s.audio_buffer_ms, s.memcard_dir);
  TavrunV4::player_settings_configure(s.exe_dir / "settings.toml", baseline);

  // The launcher runs when forced, else unless anything suppresses it
  // (headless starts always do); it answers play, closed, no window,
  // relaunch or a regional hand-off.
  st.launcher_would_run = launcher_should_run(o.launcher_forced, o.launcher_suppressed, s.skip_launcher_setting);
  // A --disc that the drive cannot open is refused before the launcher, as
  // a headless start refuses it: the launcher would otherwise show the
  // previous disc as verified and a close would end with success.
  if (st.launcher_would_run && o.has_disc) {
    const std::filesystem::path given = normalize_disc_path_for_launch(o.disc);
    std::error_code ec;
    if (!std::filesystem::exists(given, ec) && !validate_disc_for_launch(given, s.config.id)) {
      uint32_t seq = 0;
      if (const std::string& why = disc_unusable_text(&seq); !why.empty())
        return refuse_start("disc_unusable", "Disc Image Unusable", why.c_str(), seq);
    }
  }
  st.net_before_launcher = st.net;
  for (;;) {
    if (st.launcher_would_run)
      if (const int rc = launcher_round_trip(st); rc >= 0) return rc;
    if (const int rc = startup_bringup_session(st)) return rc;
    if (const int rc = startup_bringup_devices(st)) return rc;
    const int rc = startup_boot_and_run(st);
    // Only a match the launcher handed over goes back to it.
    if (!st.back_to_lobby || !st.launcher_would_run) return rc;
    st.back_to_lobby = false;
    st.open_lobby = true;
    st.net = st.net_before_launcher;
  }
}
