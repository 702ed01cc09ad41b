// The command line, the start modes and the one-shot tools.
#include "app/command_line.h"
#include "app/codegen_host_seam.h"
#include "config/env_switches.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mods/mod_session.h"
#include "app/refuse.h"

// Turns the program's arguments into a StartOptions and a PsxNetplayConfig, and holds the checks
// and tools that can end a run before the game starts. parse_command_line walks the arguments
// once; small helpers decide whether a value follows, whether it is valid and how many arguments a
// path takes up. Bad input is reported on standard error and skipped rather than stopping the run.
// The one-shot tools scan the arguments themselves and return -1 when they were not asked for,
// otherwise an exit code.
const char kTavrunUsage[] =
    "usage: tavrun [options] [BIOS]\n"
    "\n"
    "Disc, BIOS and files:\n"
    "  --disc PATH              disc image to boot (.cue, .bin, .img, .iso, .car, .chd)\n"
    "  --bios PATH              BIOS image (512 KB ROM); also the first positional argument\n"
    "  --game FILE              game configuration (default: game.toml beside the program)\n"
    "  --memcard-dir DIR        folder of card1.mcd and card2.mcd (created when missing)\n"
    "Presentation:\n"
    "  --renderer NAME          software, opengl or vulkan\n"
    "  --window-title TEXT      title of the game window\n"
    "  --headless               run without a window and without an audio device\n"
    "  --headless-opengl        headless, validating OpenGL in a hidden window\n"
    "  --hidden-window          keep the game window hidden\n"
    "  --game-mode              start full screen without the launcher (when a disc is known)\n"
    "  --no-game-mode           never use game mode\n"
    "Launcher:\n"
    "  --launcher               open the launcher first\n"
    "  --no-launcher            start the game directly\n"
    "  --netplay-query VALUE    open the launcher (the value is not used)\n"
    "  --launcher-disc-check    check the disc as the launcher would, then exit\n"
    "Diagnostics and tools:\n"
    "  --debug-port N           TCP port of the debug server (default 4370)\n"
    "  --audit-mod-plugins DIR...  list the mod plugins the manifests declare, then exit\n"
    "  --setup-selfcheck        report the project setup as JSON, then exit\n"
    "Netplay:\n"
    "  --netplay                play a match (this build has no netplay library)\n"
    "  --net-slot N             session slot (0 is the host)\n"
    "  --net-input-player N     player whose input this side feeds\n"
    "  --net-delay N            input delay in frames\n"
    "  --net-session-id N       session number both sides agree on\n"
    "  --net-bind HOST:PORT     address to listen on\n"
    "  --net-peer HOST:PORT     the other player's address\n"
    "  --help                   this text\n"
    "\n"
    "In the game: F10 (or Ctrl+L) the menu, F7 the save states, F5 quick save,\n"
    "Shift+F5 quick load, F8 rewind (when on), Tab fast-forward while held; the\n"
    "[KeyMap] section of config.ini beside the program changes them.\n"
    "\n"
    "Environment: PSX_HEADLESS, PSX_HIDDEN_WINDOW, PSX_NO_LAUNCHER and the other PSX_*\n"
    "switches; PSX_EXIT_AFTER_FRAMES=N ends the run in order after N frames, and\n"
    "PSX_EXIT_SCREENSHOT=FILE.png then writes the displayed picture.\n";

namespace {

// A single dash does not count, so a negative number such as -1 can still be the value of an
// option. An empty argument is fine, because the second character is read only after the first one
// matched.
bool starts_with_dashes(const char* a) { return a[0] == '-' && a[1] == '-'; }

// Folders count as well as files, which --memcard-dir relies on.
bool entry_exists(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool is(const char* a, const char* option) { return std::strcmp(a, option) == 0; }

// An option whose value is missing is ignored, and said so in one line:
// it stands last, or an option ("--" and more) stands right after it. The
// option is never taken as the value (a path option would make a folder
// named "--disc" and lose the disc; "--renderer --disc x.cue" would lose
// the disc), and it is read as the option it is.
bool value_follows(int i, int argc, char** argv, const char* option) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "tavrun: ignoring %s without a value\n", option);
    return false;
  }
  if (!starts_with_dashes(argv[i + 1])) return true;
  std::fprintf(stderr, "tavrun: ignoring %s without a value (%s follows it)\n", option, argv[i + 1]);
  return false;
}

// A whole decimal integer within [lo, hi]: sign and digits only, nothing
// around them (atoi would take "12abc" as 12 and "abc" as 0).
bool whole_number(const char* text, long long lo, long long hi, long long* out) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // "12abc" stops at the a and fails the end test; an empty text fails because nothing was read.
  // strtoll skips leading blanks, so " 12" is caught by the test of the first character. The
  // output is written only on success.
  if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi || !(*text == '-' || *text == '+' ||
                                                                               (*text >= '0' && *text <= '9')))
    return false;
  *out = v;
  return true;
}

// A number option's value; an unparsable one leaves the option unused.
bool number_value(const char* option, const char* text, long long lo, long long hi, long long* out) {
  if (whole_number(text, lo, hi, out)) return true;
  std::fprintf(stderr, "tavrun: %s %s is not a number; ignored\n", option, text);
  return false;
}

// An address is "host:port" with a port of 1..65535; an empty one is kept
// (the start then refuses to run without an address).
bool address_value(const char* option, const char* text) {
  if (!*text || psx_netplay_address_ok(text)) return true;
  std::fprintf(stderr, "tavrun: %s %s is not a host, a colon and a port from 1 to 65535; ignored\n", option, text);
  return false;
}

// The position is the renderer code stored in StartOptions: 0 software, 1 opengl, 2 vulkan. A
// change of order changes what those codes mean.
const char* const kRendererNames[3] = {"software", "opengl", "vulkan"};

}  // namespace

// Gives the message that parse_command_line put off, for a rejected name seen before any valid
// one. It is empty when there is nothing to say, and a code outside 0 to 2 is named as software.
std::string command_line_renderer_note(const StartOptions& o, int renderer_in_force) {
  if (!o.has_rejected_renderer) return {};
  const char* kept = renderer_in_force >= 0 && renderer_in_force <= 2 ? kRendererNames[renderer_in_force] : "software";
  return "tavrun: --renderer " + o.rejected_renderer + " not recognised (software, opengl, vulkan); keeping " + kept;
}

// parse_command_line has no branch for --help and would report it as unknown, so it has to be
// looked for separately.
bool command_line_asks_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (is(argv[i], "--help")) return true;
  return false;
}

// Rebuilds a path that was split at its spaces: "--disc /games/My Game.cue" arrives as two words,
// and they are joined again if that file exists. The caller must have checked that a value
// follows; last receives the index of the final argument used.
std::string command_line_path_value(int argc, char** argv, int i, int* last) {
  std::string candidate, best;
  int best_last = -1;
  for (int k = i + 1; k < argc && !starts_with_dashes(argv[k]); ++k) {
    if (k > i + 1 && !candidate.empty()) candidate += ' ';
    candidate += argv[k];
    // The longest join that exists wins. For "a.cue bios.bin" only "a.cue" exists, so last stays
    // on it and bios.bin is left to be read as the positional BIOS.
    if (entry_exists(candidate)) {
      best = candidate;
      best_last = k;
    }
  }
  // Nothing exists under any of the joins: the first word alone is taken, so a path that is still
  // to be created works when it has no unquoted spaces.
  if (best_last < 0) {
    *last = i + 1;
    return argv[i + 1];
  }
  *last = best_last;
  return best;
}

// Fills o and net from left to right, so for a repeated option the later valid value replaces the
// earlier one. With a null net, the netplay options are still checked and their values consumed,
// but they end up in a scratch copy.
void parse_command_line(int argc, char** argv, StartOptions& o, PsxNetplayConfig* net) {
  PsxNetplayConfig scratch;
  if (!net) net = &scratch;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    int last = i;
    long long n = 0;
    if (is(a, "--bios")) {
      // Leaves i on the option, so whatever follows it is read on its own in the next round.
      if (!value_follows(i, argc, argv, a)) continue;
      o.bios = command_line_path_value(argc, argv, i, &last);
      o.bios_given = true;
      i = last;
    } else if (is(a, "--game")) {
      if (!value_follows(i, argc, argv, a)) continue;
      o.game = command_line_path_value(argc, argv, i, &last);
      o.has_game = true;
      i = last;
    } else if (is(a, "--disc")) {
      if (!value_follows(i, argc, argv, a)) continue;
      o.disc = command_line_path_value(argc, argv, i, &last);
      o.has_disc = true;
      i = last;
    } else if (is(a, "--debug-port")) {
      if (!value_follows(i, argc, argv, a)) continue;
      const char* v = argv[++i];
      // A TCP port is 1 to 65535; anything else is refused as it stands,
      // never cut down to 16 bits.
      if (whole_number(v, 1, 65535, &n)) o.debug_port = static_cast<int>(n);
      else std::fprintf(stderr, "tavrun: --debug-port %s is not a port number (1-65535)\n", v);
    } else if (is(a, "--memcard-dir")) {
      if (!value_follows(i, argc, argv, a)) continue;
      o.memcard_dir = command_line_path_value(argc, argv, i, &last);
      o.has_memcard_dir = true;
      i = last;
    } else if (is(a, "--renderer")) {
      if (!value_follows(i, argc, argv, a)) continue;
      const char* v = argv[++i];
      int code = -1;
      for (int k = 0; k < 3; ++k)
        if (is(v, kRendererNames[k])) code = k;
      // A valid name also drops an earlier rejection: "--renderer foo --renderer opengl" gives
      // opengl and no note. In the reverse order the renderer is already known, so the complaint
      // is printed at once and opengl is kept.
      if (code >= 0) {
        o.renderer = code;
        o.has_rejected_renderer = false;
      } else if (o.renderer < 0) {
        // Said once the renderer in force is known (game.toml, settings).
        o.rejected_renderer = v;
        o.has_rejected_renderer = true;
      } else {
        std::fprintf(stderr, "tavrun: --renderer %s not recognised (software, opengl, vulkan); keeping %s\n", v,
                     kRendererNames[o.renderer]);
      }
    } else if (is(a, "--window-title")) {
      if (!value_follows(i, argc, argv, a)) continue;
      o.window_title = argv[++i];
      o.has_window_title = true;
    } else if (is(a, "--netplay-query")) {
      if (!value_follows(i, argc, argv, a)) continue;
      // The value is stepped over so that it is not mistaken for the positional BIOS.
      ++i;
      o.launcher_forced = true;
    } else if (is(a, "--launcher-disc-check")) {
      o.disc_check = true;
    } else if (is(a, "--launcher")) {
      o.launcher_forced = true;
      // Put in the environment, where later code of this process and programs it starts can read
      // it; the 1 at the end replaces a value that is already set.
      setenv("KELVANE_LAUNCHER_PREGAME", "1", 1);
    } else if (is(a, "--no-launcher")) {
      o.launcher_suppressed = true;
    } else if (is(a, "--game-mode")) {
      o.game_mode_choice = 1;
    } else if (is(a, "--no-game-mode")) {
      o.game_mode_choice = 0;
    } else if (is(a, "--headless-opengl")) {
      // Headless runs and hidden windows also suppress the launcher, though start_is_interactive
      // still lets a forced launcher win.
      o.headless = o.headless_opengl = true;
      o.launcher_suppressed = true;
    } else if (is(a, "--headless")) {
      o.headless = true;
      o.launcher_suppressed = true;
    } else if (is(a, "--hidden-window")) {
      o.hidden_window = true;
      o.launcher_suppressed = true;
    } else if (is(a, "--netplay")) {
      net->enabled = 1;
    } else if (is(a, "--net-slot")) {
      if (!value_follows(i, argc, argv, a)) continue;
      // The value is consumed before it is judged, so a refused one is not read again as a
      // positional argument. A refusal also leaves netplay as it was, while a good value turns it
      // on even without --netplay.
      if (!number_value(a, argv[++i], 0, PSX_NET_SLOT_MAX, &n)) continue;
      net->enabled = 1;
      net->slot = static_cast<int>(n);
    } else if (is(a, "--net-input-player")) {
      if (!value_follows(i, argc, argv, a)) continue;
      if (!number_value(a, argv[++i], PSX_NET_INPUT_PLAYER_MIN, PSX_NET_SLOT_MAX, &n)) continue;
      net->enabled = 1;
      net->input_player = static_cast<int>(n);
    } else if (is(a, "--net-bind")) {
      if (!value_follows(i, argc, argv, a)) continue;
      if (!address_value(a, argv[++i])) continue;
      net->enabled = 1;
      // i already stands on the value here, since the check above advanced it.
      psx_netplay_copy_address(net->bind, argv[i]);
    } else if (is(a, "--net-peer")) {
      if (!value_follows(i, argc, argv, a)) continue;
      if (!address_value(a, argv[++i])) continue;
      net->enabled = 1;
      psx_netplay_copy_address(net->peer, argv[i]);
    } else if (is(a, "--net-delay")) {
      if (!value_follows(i, argc, argv, a)) continue;
      if (!number_value(a, argv[++i], 0, PSX_NET_DELAY_MAX, &n)) continue;
      net->enabled = 1;
      net->delay = static_cast<int>(n);
    } else if (is(a, "--net-session-id")) {
      if (!value_follows(i, argc, argv, a)) continue;
      if (!number_value(a, argv[++i], 0, UINT32_MAX, &n)) continue;
      net->enabled = 1;
      net->session_id = static_cast<uint32_t>(n);
    } else if (a[0] == '-') {
      // A launcher or script may pass options this build does not know:
      // they are ignored, and said so.
      std::fprintf(stderr, "tavrun: ignoring unknown option %s\n", a);
    } else if (!o.bios_given) {
      o.bios = a;
      o.bios_given = true;
    } else {
      std::fprintf(stderr, "tavrun: ignoring unexpected positional argument after BIOS selection: %s\n", a);
    }
  }
}

// Unset, empty, 0, off, false and no in any letter case mean off; other text means on. "Off" is
// lowered to "off" and gives false, while "1" gives true.
bool withdrawn_switch_value_on(const char* v) {
  if (!v || !*v) return false;
  const size_t n = std::strlen(v);
  // The longest word for off, "false", has 5 letters, so longer text must mean on. This also keeps
  // the copy within the 6 bytes, with a zero left at the end.
  if (n > 5) return true;
  char low[6] = {};
  for (size_t i = 0; i < n; ++i) low[i] = (v[i] >= 'A' && v[i] <= 'Z') ? char(v[i] - 'A' + 'a') : v[i];
  return std::strcmp(low, "0") && std::strcmp(low, "off") && std::strcmp(low, "false") && std::strcmp(low, "no");
}

bool env_on_not_zero(PsxEnvSwitch which) { return psx_env_on(psx_env_value(which)) != 0; }

// Returns 1, after a warning, for the first withdrawn switch that is on, and 0 when the start may
// go on.
int stop_for_withdrawn_precision_switch(int argc, char** argv) {
  static const PsxEnvSwitch kSwitches[] = {PSX_ENV_NATIVE_PRECISION_SLICES, PSX_ENV_PGXP_DATAFLOW,
                                           PSX_ENV_PGXP_OPERATIONS};
  for (const PsxEnvSwitch which : kSwitches) {
    if (!withdrawn_switch_value_on(psx_env_value(which))) continue;
    const char* name = psx_env_name(which);
    // The window flags are taken from the arguments and the environment here, so that they are set
    // before launcher_warning is called.
    for (int i = 1; i < argc; ++i) {
      if (is(argv[i], "--headless") || is(argv[i], "--headless-opengl")) g_headless = 1;
      if (is(argv[i], "--hidden-window")) g_hidden_window = 1;
    }
    if (env_on_not_zero(PSX_ENV_HEADLESS)) g_headless = 1;
    if (env_on_not_zero(PSX_ENV_HIDDEN_WINDOW)) g_hidden_window = 1;
    const std::string message =
        std::string(name) +
        " is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with regenerated, qualified ENHANCED "
        "sources, or leave the deprecated options OFF for full precision tracking and REFERENCE builds.";
    launcher_warning("Deprecated PGXP method", message.c_str());
    return 1;
  }
  return 0;
}

// A forced launcher beats everything else, then suppression, then the saved setting.
// PSX_ENV_NO_LAUNCHER counts by being non-null, whatever its text says.
bool start_is_interactive(bool forced, bool suppressed, bool setting_skip) {
  if (forced) return true;
  if (suppressed) return false;
  return !setting_skip && psx_env_value(PSX_ENV_NO_LAUNCHER) == nullptr;
}

// Returns -1 when the audit was not asked for, 0 when it passes and 1 when it fails.
int run_audit_mod_plugins(int argc, char** argv) {
  int k = 1;
  while (k < argc && !is(argv[k], "--audit-mod-plugins")) ++k;
  if (k >= argc) return -1;
  std::vector<std::filesystem::path> roots;
  // The folders run up to the next option or the end of the line.
  for (int i = k + 1; i < argc && !starts_with_dashes(argv[i]); ++i) roots.emplace_back(argv[i]);
  const TavrunV4::ModPluginAudit audit = TavrunV4::mod_audit_registered_plugins(roots);
  const size_t registered = TavrunV4::mod_registered_plugin_ids().size();
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
              static_cast<size_t>(audit.manifests),
              audit.declared.size(), registered);
  for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const std::string& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
  // An audit without folders has checked nothing and therefore fails.
  const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);
  return pass ? 0 : 1;
}

namespace {
const AppCodegenHostOps* s_codegen_host = nullptr;
}  // namespace

// Only the pointer is kept, so the table must live as long as it may be used. Installing null
// removes it.
void app_codegen_host_install(const AppCodegenHostOps* ops) { s_codegen_host = ops; }
const AppCodegenHostOps* app_codegen_host() { return s_codegen_host; }

// The installed tools get the arguments first, whether or not --setup-selfcheck is among them. If
// they return, the option is answered with a JSON error and exit code 1; without the option the
// result is -1.
int run_setup_selfcheck(int argc, char** argv) {
  // The project tools answer and end the process when they are linked.
  if (s_codegen_host && s_codegen_host->forward_if_built) s_codegen_host->forward_if_built(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (!is(argv[i], "--setup-selfcheck")) continue;
    std::printf("{\"error\": \"no codegen host config linked\"}\n");
    std::fflush(stdout);
    return 1;
  }
  return -1;
}
