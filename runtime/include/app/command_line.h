// The command line and the start modes: what the options say, how a path
// value is read (unquoted blanks included), the one-shot tool modes, the
// withdrawn precision switches and whether a person is at the screen.
#pragma once

#include <string>

#include "config/env_switches.h"
#include "netplay/netplay.h"

struct StartOptions {
  bool has_disc = false;
  std::string disc;
  bool has_game = false;
  std::string game;
  std::string bios = "bios/OpenBIOS.BIN";
  bool bios_given = false;
  bool has_memcard_dir = false;
  std::string memcard_dir;
  int renderer = -1;    // none; 0 software, 1 OpenGL, 2 Vulkan
  bool has_rejected_renderer = false;  // a "--renderer" name not recognised, none given before it
  std::string rejected_renderer;
  int debug_port = -1;  // none
  bool has_window_title = false;
  std::string window_title;
  bool launcher_forced = false;
  bool launcher_suppressed = false;
  bool disc_check = false;
  int game_mode_choice = -1;  // none; 1 "--game-mode", 0 "--no-game-mode"
  bool headless = false;
  bool headless_opengl = false;
  bool hidden_window = false;
};

// The options of argv[1..]; the netplay options go into net (may be null).
// Options match exactly and case-sensitively; the later of two wins. An
// unknown option, a value missing at the end, a number that is not one and
// a port outside 1-65535 are ignored, each with one line on standard error
// ("tavrun: ignoring unknown option --bogus", "tavrun: --debug-port abc is
// not a port number (1-65535)"); an unknown renderer name is kept in
// rejected_renderer for command_line_renderer_note. "--launcher" also sets
// KELVANE_LAUNCHER_PREGAME=1.
void parse_command_line(int argc, char** argv, StartOptions& out, PsxNetplayConfig* net);

// The line for a "--renderer" name that was not recognised, naming the
// renderer kept (0 software, 1 OpenGL, 2 Vulkan); empty when there is none.
std::string command_line_renderer_note(const StartOptions& o, int renderer_in_force);

// The value of a path option at index i: argv[i+1], argv[i+2], ... joined
// by blanks up to the next "--" argument, the longest join that names an
// existing entry, else argv[i+1] alone. *last receives the last index used.
std::string command_line_path_value(int argc, char** argv, int i, int* last);

// A withdrawn precision switch's value is on: non-empty and longer than five
// characters, or (ASCII lowered) none of "0", "off", "false", "no".
bool withdrawn_switch_value_on(const char* value);
// The withdrawn switches PSX_NATIVE_PRECISION_SLICES, PSX_PGXP_DATAFLOW and
// PSX_PGXP_OPERATIONS in this order: the first one on is shown as the
// warning "Deprecated PGXP method" and the result is 1 (the exit code);
// 0 when none is on.
int stop_for_withdrawn_precision_switch(int argc, char** argv);

// The switch is on by the one rule (PSX_HEADLESS, PSX_HIDDEN_WINDOW).
bool env_on_not_zero(PsxEnvSwitch which);
// Whether a person is expected at the screen: forced wins, suppressed
// loses, else true unless setting_skip or PSX_NO_LAUNCHER exists.
bool start_is_interactive(bool forced, bool suppressed, bool setting_skip);

// One-shot tools. Each returns the exit code, or -1 when not asked for.
int run_audit_mod_plugins(int argc, char** argv);
int run_setup_selfcheck(int argc, char** argv);

// "--help": the options, one line each.
extern const char kTavrunUsage[];
bool command_line_asks_help(int argc, char** argv);
