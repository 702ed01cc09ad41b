// The start-up overlay worker: wires the overlay pipeline together before
// the game runs (capture store, loader on the private cache beside the
// executable, native blocklist, toolchain, compile command, background
// compiler, autocapture, code provider). Failures that must stop the start
// are thrown as std::runtime_error with the text for the player.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct OverlaySetupInputs {
  std::string exe_dir;       // the executable's folder
  std::string project_root;  // the game configuration's folder
  std::string game_id;
  bool capture_history = false;
  std::string capture_persist_dir;  // project-relative
  uint32_t config_hash = 0;
  std::vector<uint32_t> native_block;
  std::string backend;  // [runtime] overlay_backend
  // Commands of game.toml's [runtime] table. Only the bundled compile tool
  // may be named there; another program is run only when the player's own
  // settings or PSX_OVERLAY_AUTOCOMPILE_CMD name it.
  std::string gcc_cmd, tcc_cmd;
  bool gcc_cmd_set = false, tcc_cmd_set = false;
  std::string player_cmd;  // from the player's settings (empty: none)
};

void overlay_compile_setup_worker(const OverlaySetupInputs& in);
// The compile command of the bundled toolchain folder for a tier name;
// empty when a path holds a double quote or a control character, which
// the command's words cannot carry.
std::string build_overlay_compile_command(const std::string& toolchain, const std::string& captures,
                                          const std::string& tier_dir, const std::string& compiler);
// The native compiler named by the first line of the toolchain's
// compiler.txt: without the shared-store marker (compiler-store.sha256) the
// line's file (relative to the toolchain folder), or empty when there is
// none; with it, the store is checked against its SHA256SUMS.txt and the
// compiler of a private copy below private_dir is returned. A damaged or
// unsafe store throws "shared overlay compiler unavailable or corrupt: "
// with the path that failed.
std::string resolve_overlay_compiler_path(const std::string& toolchain, const std::string& line,
                                          const std::string& private_dir);
// The KEY=VALUE lines of an environment file (.tavrun.env, .env): "#"
// lines are comments, a value in matching quotes loses them, the first line
// of a key wins. Empty for a missing file; one that cannot be read or breaks
// its bounds is named on standard error and reads as empty.
std::map<std::string, std::string> overlay_env_file(const std::string& path);

// Once per host frame: autocapture, then the code provider's poll.
void overlay_frame_step();
// Program shutdown, in order: the background compiler stops, the session
// seal ends, autocapture stops, the preserve queue drains, and a final
// whole-RAM capture is written.
void overlay_shutdown();
