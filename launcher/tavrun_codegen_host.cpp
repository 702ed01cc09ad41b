// The project tools' host entry points: filling the launcher's game record,
// the setup self-check and the relaunch after a rebuild.
#include "launcher/tavrun_codegen_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/codegen_host_internal.h"
#include "platform/process.h"

using namespace codegen_host;

namespace {

// Binds the launcher to one game's project folder and answers for its state. Applying a config
// resets the shared host state, then finds the root, tool script, game configuration, toolchain
// and build paths in that order, filling the game record only as far as the search gets. The
// self-check repeats the first part of that search and prints a JSON report instead. The relaunch
// later reads the paths and the helper flag left in the same state, so a reset between the two
// would lose them.
bool config_usable(const TavrunCodegenConfig* c) {
  return c && c->cmake_target && *c->cmake_target && c->exe_basename && *c->exe_basename;
}

// Expects a config that passed config_usable: the two required names are turned into strings
// unchecked, and a null there is undefined behaviour. The repair note and the disc roster are not
// reset here. Lengths are capped in bytes, 127 for the display name and 255 for the other two.
void begin(const TavrunCodegenConfig* config) {
  HostState& h = host();
  h.project_root.clear();
  h.cli_path.clear();
  h.game_toml.clear();
  h.python.clear();
  h.cmake.clear();
  h.build_dir.clear();
  h.exe_path.clear();
  h.helper_path.clear();
  h.toolchain_bin.clear();
  h.cli_toolchain_bin.clear();
  h.cfg = config;
  h.ready = 0;
  h.relaunch_is_helper = 0;
  h.display = cfg_text(config->display_name, "Game");
  if (h.display.size() > 127) h.display.resize(127);
  h.cmake_target = std::string(config->cmake_target).substr(0, 255);
  h.exe_basename = std::string(config->exe_basename).substr(0, 255);
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // The cast keeps UTF-8 bytes from 0x80 up out of this branch; as a signed char they would be
    // negative and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += format("\\u%04x", c);
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The last line of game.toml that sets overlay_cache says true.
bool overlay_cache_configured(const std::string& root) {
  std::string text;
  bool on = false;
  if (!read_game_toml_text(join_path(root, "game.toml"), &text)) return on;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // Steps past the newline; on a last line without one this lands beyond the size and ends the
    // loop.
    at = end + 1;
    size_t i = line.find_first_not_of(" \t");
    // A commented-out line starts with # and fails here. A longer key such as overlay_cache_dir
    // passes, but is dropped below because the next character is _ and not =.
    if (i == std::string::npos || line.compare(i, 13, "overlay_cache") != 0) continue;
    i = line.find_first_not_of(" \t", i + 13);
    if (i == std::string::npos || line[i] != '=') continue;
    i = line.find_first_not_of(" \t", i + 1);
    // Assigned rather than or-ed, so a later false overrides an earlier true. Four characters are
    // compared, which lets a comment follow the value.
    on = i != std::string::npos && line.compare(i, 4, "true") == 0;
  }
  return on;
}

}  // namespace

namespace {

// Read during apply, so it has to be set before that call to affect the setup prompts.
bool s_program_translated = false;

// Setup asks for generated sources only when the program has none of its own.
bool setup_needs_sources(const std::string& root) { return !s_program_translated && sources_missing_at(root); }

}  // namespace

void tavrun_codegen_host_set_program_translated(int translated) { s_program_translated = translated != 0; }

int tavrun_codegen_host_sources_missing(const TavrunCodegenConfig* config) {
  if (!config_usable(config)) return 0;
  HostState& h = host();
  // Configs are compared by address. A root already found for this one is reused, while an empty
  // root is searched for again on each call. The other paths are left alone, since begin is not
  // called.
  if (h.cfg != config || h.project_root.empty()) {
    h.cfg = config;
    if (!discover_project_root()) return 0;
  }
  return setup_needs_sources(h.project_root) ? 1 : 0;
}

void tavrun_codegen_host_apply(KelvaneLauncherCGameInfo* game, const TavrunCodegenConfig* config) {
  if (!game || !config_usable(config)) return;
  HostState& h = host();
  begin(config);
  const bool forced = env_on(launcher_env_entry(cfg_text(config->force_setup_env, "TAVRUN_FORCE_SETUP")));
  // Set before the search, so it holds even when no project root is found.
  game->setup_tools_present = 1;
  if (!discover_project_root()) {
    if (forced) game->setup_required = game->setup_confirm_media = 1;
    return;
  }
  if (!resolve_cli_path(h.project_root, &h.cli_path)) {
    if (setup_needs_sources(h.project_root) || forced) game->setup_required = game->setup_confirm_media = 1;
    return;
  }
  h.game_toml = join_path(h.project_root, cfg_game_toml(), kPathMax);
  if (!is_file(h.game_toml)) return;
  // Reached only with a root, a tool script and a game configuration file; each earlier return
  // leaves ready at 0.
  h.ready = 1;
  toolchain_reset_active();
  std::string bin;
  if (resolve_toolchain_bin(&bin)) {
    h.toolchain_bin = bin;
    activate_toolchain_path();
  }
  find_python();

  game->persist_setup = host_persist_setup;
  game->persist_user = nullptr;
  load_game_toml_disc_roster();
  // A single-disc game gets no roster and keeps only the plain persist_setup slot.
  if (h.num_discs > 1) {
    game->disc_count = h.num_discs;
    game->disc_roster = h.disc_roster;
    game->persist_discs = host_persist_setup_discs;
  }

  game->generate_offered = 1;
  game->generate = host_prepare_generate;
  game->generate_label = "Generate BIOS + game C & rebuild";
  game->generate_busy = "Generating BIOS + game sources…";
  // Generate is offered either way; the rebuild, PGO and toolchain slots are filled only when the
  // build paths resolve.
  if (resolve_build_paths()) {
    game->generate_done = "Sources ready — building…";
    game->prepare_label = "Generate & rebuild…";
    game->prepare_help =
        config->help_rebuild ? config->help_rebuild
                             : "Uses your disc with the local tavrun SDK to regenerate generated/, then quits and "
                               "rebuilds via a helper so the running program is not overwritten while it runs.";
    game->toolchain_present = 1;
    game->rebuild = host_rebuild_game;
    game->auto_rebuild = 1;
    game->restart_after_build = 1;
    game->rebuild_busy = "Scheduling rebuild…";
    game->rebuild_exit = "Exiting for the rebuild — a terminal will finish the build…";
    game->pgo = host_pgo_optimize;
    game->pgo_busy = "Scheduling FMV PGO optimize…";
    game->pgo_exit = "Exiting for PGO train + rebuild…";
    game->toolchain_ensure = host_ensure_toolchain_with_progress;
    game->toolchain_ready_check = host_toolchain_is_ready;
    game->toolchain_update_check = host_toolchain_update_available;
    game->toolchain_repair_note = host_toolchain_repair_note;
  } else {
    game->generate_done = "Sources generated. Rebuild manually, then relaunch.";
    game->prepare_label = "Generate sources…";
    game->prepare_help = config->help_generate_only
                             ? config->help_generate_only
                             : "Regenerates generated/ with the local tavrun SDK. Build dir could not be resolved — "
                               "rebuild manually, then relaunch.";
  }

  if (setup_needs_sources(h.project_root)) {
    game->setup_required = game->setup_confirm_media = 1;
    if (!forced) {
      const std::string note = loop_breaker_note();
      // The record keeps a bare pointer, so it takes the host state's string; the local note is
      // destroyed at the end of this block.
      if (!note.empty()) game->prepare_help = h.loop_breaker_note.c_str();
    }
    return;
  }
  // Sources are in place and nobody forced setup, so the stamp of the last Generate is dropped.
  if (!forced) {
    host_clear_generate_stamp();
    return;
  }
  game->setup_required = game->setup_confirm_media = 1;
}

int tavrun_codegen_host_selfcheck(const TavrunCodegenConfig* config, int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc && !asked; ++i) asked = argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0;
  // Leaves before begin, so an ordinary start does not disturb the host state.
  if (!asked) return -1;
  if (!config_usable(config)) {
    std::printf("{\"error\": \"no codegen host config linked\"}\n");
    std::fflush(stdout);
    return 1;
  }
  HostState& h = host();
  begin(config);
  if (!discover_project_root()) {
    std::printf("{\"error\": \"project root not found\"}\n");
    std::fflush(stdout);
    return 1;
  }
  const std::string root = h.project_root;
  const bool dispatch_present = is_file(join_path(root, cfg_dispatch_marker()));
  const bool backends_present = !bios_backends_missing(root);
  // Asks about the folder itself, ignoring the translated-program flag, so the report can say true
  // where setup would not ask for sources.
  const int missing = sources_missing_at(root);
  // Since begin keeps the old note, it is emptied here, ahead of the toolchain checks and of the
  // row that prints it.
  h.tc_repair_note.clear();
  toolchain_reset_active();
  std::string bin;
  if (resolve_toolchain_bin(&bin)) {
    h.toolchain_bin = bin;
    activate_toolchain_path();
  }
  const bool tc_ready = host_portable_cmake_ready();
  // Values are finished JSON: texts go through json_text, while true and false stay bare.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"display_name", json_text(h.display)},
      {"project_root", json_text(root)},
      {"expected_bios_stem", json_text("SCPH1001")},
      {"expected_bios_id", json_text("SCPH-1001")},
      {"expected_bios_crc32", json_text(format("0x%08X", 0x37157331u))},
      {"game_dispatch", json_text(cfg_dispatch_marker())},
      {"game_dispatch_present", dispatch_present ? "true" : "false"},
      {"bios_backends_present", backends_present ? "true" : "false"},
      {"sources_missing", missing ? "true" : "false"},
      {"overlay_cache_configured", overlay_cache_configured(root) ? "true" : "false"},
      {"toolchain_ready_check", tc_ready ? "true" : "false"},
      {"toolchain_note", json_text(h.tc_repair_note)},
  };
  std::string out = "{\n";
  for (size_t i = 0; i < rows.size(); ++i)
    out += "  " + json_text(rows[i].first) + ": " + rows[i].second + (i + 1 < rows.size() ? ",\n" : "\n");
  out += "}\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  // Only the sources decide the code; a toolchain that is not ready shows in the report and still
  // gives 0.
  return missing ? 2 : 0;
}

void tavrun_codegen_host_forward_if_built(const TavrunCodegenConfig* config, int argc, char** argv) {
  const int rc = tavrun_codegen_host_selfcheck(config, argc, argv);
  if (rc >= 0) std::exit(rc);
}

int tavrun_codegen_host_relaunch(const char* disc_path) {
  HostState& h = host();
  char recorded[512] = {};
  if (!kelvane_launcher_relaunch_exe(recorded, sizeof recorded) || !recorded[0]) {
    std::fprintf(stderr, "tavrun-codegen: relaunch requested but no path\n");
    return 1;
  }
  // Written before the spawn, so the new process can find them from its start. The recorded path
  // may be the helper script, hence the preference for the resolved program path.
  persist_relaunch_sidecars(h.exe_path.empty() ? recorded : h.exe_path, disc_path ? disc_path : "");
  std::vector<std::string> argv;
  if (h.relaunch_is_helper) {
    std::fprintf(stderr, "tavrun-codegen: starting deferred rebuild helper\n");
    // The script is passed as a file argument, so it needs no execute permission and its path is
    // not parsed as shell text.
    argv = {"/bin/sh", recorded};
  } else {
    std::fprintf(stderr, "tavrun-codegen: relaunching %s\n", recorded);
    argv = {recorded, "--launcher"};
  }
  PlatSpawnOptions o;
  // Nothing is captured, because this process is about to end and could not go on reading the
  // child's output.
  o.capture_stdout = 0;
  o.capture_stderr = 0;
  // Borrowed from the host state, which must stay unchanged until the spawn returns.
  o.working_dir = h.project_root.empty() ? nullptr : h.project_root.c_str();
  std::string why;
  PlatProcess* p = plat_process_spawn(argv, &o, &why);
  if (!p) {
    std::fprintf(stderr, "tavrun-codegen: could not start %s: %s\n", recorded, why.c_str());
    return 1;
  }
  // The new process outlives this one: left to run, not released (which
  // would end its process group).
  plat_process_detach(p);
  return 0;
}

void tavrun_codegen_host_relaunch_or_exit(const char* disc_path) {
  // Flushed before the spawn, so that this process's pending output comes ahead of the child's.
  std::fflush(stdout);
  std::exit(tavrun_codegen_host_relaunch(disc_path));
}

// Returns copies, so a later apply does not change a result already taken.
TavrunCodegenHostPaths tavrun_codegen_host_paths() {
  const HostState& h = host();
  TavrunCodegenHostPaths p;
  p.project_root = h.project_root;
  p.cli_path = h.cli_path;
  p.game_toml = h.game_toml;
  p.build_dir = h.build_dir;
  p.exe_path = h.exe_path;
  p.helper_path = h.helper_path;
  p.python = h.python;
  p.cmake = h.cmake;
  p.toolchain_bin = h.toolchain_bin;
  p.ready = h.ready;
  p.relaunch_is_helper = h.relaunch_is_helper;
  return p;
}
