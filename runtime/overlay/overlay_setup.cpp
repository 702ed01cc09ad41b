// The start-up overlay worker. The capture store's place comes from the
// environment or from ".tavrun.env"/".env" files, which are read only from
// the project root and the executable's folder. The compile command is the
// bundled toolchain's, run as an argument vector; a command that names any
// other program is taken only from the player's own settings or the
// environment, and is logged.
#include "overlay/overlay_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/host_span_ring.h"
#include "config/env_switches.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_services.h"

namespace fs = std::filesystem;

namespace {

bool given(PsxEnvSwitch which, std::string* out) {
  const char* v = psx_env_value(which);
  if (!v || !*v) return false;
  *out = v;
  return true;
}

bool set(PsxEnvSwitch which) { return psx_env_flag(which, 0) != 0; }

std::string trim(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string quoted(const std::string& p) { return "\"" + p + "\""; }

}  // namespace

std::string overlay_env_file_value(const std::string& path, const std::string& key, bool* found) {
  *found = false;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
    std::string v = trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    *found = true;
    return v;
  }
  return "";
}

std::string build_overlay_compile_command(const std::string& toolchain, const std::string& captures,
                                          const std::string& tier_dir, const std::string& compiler) {
  std::string c = quoted(toolchain + "/tav_overlay_compile") + " --captures " + quoted(captures) + " --out-dir " +
                  quoted(tier_dir) + " --recompiler " + quoted(toolchain + "/tav_codegen") + " --runtime-include " +
                  quoted(toolchain + "/include");
  if (!compiler.empty()) c += " --cxx " + quoted(compiler);
  return c;
}

void overlay_compile_setup_worker(const OverlaySetupInputs& in) {
  const fs::path exe = in.exe_dir.empty() ? fs::path(".") : fs::path(in.exe_dir);
  const std::string cache = (exe / "cache").string();
  const fs::path fallback = exe / "overlay_captures.json";

  // Capture store.
  std::string store, root;
  fs::path base = in.project_root;
  bool have_store = given(PSX_ENV_OVERLAY_CAPTURES, &store), have_root = given(PSX_ENV_OVERLAY_CAPTURE_ROOT, &root);
  if (!have_store && !have_root) {
    std::vector<fs::path> files;
    if (!in.project_root.empty()) {
      files.push_back(fs::path(in.project_root) / ".tavrun.env");
      files.push_back(fs::path(in.project_root) / ".env");
    }
    files.push_back(exe / ".tavrun.env");
    for (const auto& f : files) {
      bool a = false, b = false;
      const std::string s = overlay_env_file_value(f.string(), "PSX_OVERLAY_CAPTURES", &a);
      const std::string r = overlay_env_file_value(f.string(), "PSX_OVERLAY_CAPTURE_ROOT", &b);
      if (!a && !b) continue;
      if (a) store = s, have_store = true;
      if (b) root = r, have_root = true;
      base = f.parent_path();
      break;
    }
  }
  fs::path path = fallback;
  if (have_store) path = fs::path(store).is_absolute() ? fs::path(store) : base / store;
  else if (have_root) path = (fs::path(root).is_absolute() ? fs::path(root) : base / root) / in.game_id / "overlay_captures.json";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "tavrun: cannot create overlay capture store %s: %s\n", path.parent_path().c_str(),
                 ec.message().c_str());
    path = fallback;
  } else {
    path = path.lexically_normal();
  }
  if (!overlay_capture_set_path(path.c_str())) {
    path = fallback;
    if (!overlay_capture_set_path(path.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  std::printf("tavrun: additive overlay capture store = %s (+ .d history)\n", path.c_str());

  // Capture history.
  std::string persist;
  if (in.capture_history && !in.capture_persist_dir.empty()) {
    const fs::path p = fs::path(in.project_root) / in.capture_persist_dir;
    fs::create_directories(p, ec);
    if (ec) std::fprintf(stderr, "tavrun: cannot create overlay capture history %s: %s\n", p.c_str(), ec.message().c_str());
    else persist = p.string();
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                    in.game_id.c_str());

  // Loader and blocklist.
  overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t a : in.native_block) overlay_loader_native_block_add(a & 0x1FFFFFFFu);
  if (!in.native_block.empty())
    std::printf("tavrun: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
  overlay_autocapture_set_enabled(0);

  // Toolchain: the bundled compile tool and generator beside the executable.
  const std::string tool = (exe / "overlay_toolchain").string();
  const bool toolchain =
      access((tool + "/tav_overlay_compile").c_str(), X_OK) == 0 && access((tool + "/tav_codegen").c_str(), X_OK) == 0 &&
      (set(PSX_ENV_OVERLAY_ALLOW_STALE_TOOLCHAIN) ||
       autocompile_check_toolchain_hash((tool + "/include").c_str(), overlay_loader_codegen_hash()));
  std::string compiler;
  {
    std::ifstream f(tool + "/compiler.txt");
    std::string line;
    if (f && std::getline(f, line)) {
      line = trim(line);
      if (!line.empty()) {
        fs::path p = fs::path(line).is_absolute() ? fs::path(line) : fs::path(tool) / line;
        p = fs::absolute(p, ec).lexically_normal();
        if (!ec && fs::is_regular_file(p, ec)) compiler = p.string();
        else if (!fs::path(line).is_absolute())
          throw std::runtime_error("bundled overlay compiler is missing: " + (fs::path(tool) / line).string());
      }
    }
  }
  const int gcc = (in.gcc_cmd_set || toolchain) && (autocompile_toolchain_available() || !compiler.empty()) ? 1 : 0;
  const int backend = overlay_backend_resolve(in.backend.c_str(), gcc);
  const std::string tier = backend == 3 ? "tcc" : "gcc";
  char tier_dir[1024];
  if (!overlay_cache_tier_dir(cache.c_str(), in.game_id.empty() ? "UNKNOWN" : in.game_id.c_str(), tier.c_str(),
                              in.config_hash, tier_dir, sizeof tier_dir))
    throw std::runtime_error("overlay cache path exceeds runtime limit");

  // The command. One from game.toml may only start the bundled tool.
  std::string cmd;
  const bool toml_set = backend == 3 ? in.tcc_cmd_set : in.gcc_cmd_set;
  const std::string toml = backend == 3 ? in.tcc_cmd : in.gcc_cmd;
  if (toml_set) {
    std::vector<std::string> words;
    std::error_code e1, e2;
    if (autocompile_split_command(toml.c_str(), &words) &&
        fs::equivalent(fs::path(words[0]), fs::path(tool) / "tav_overlay_compile", e1) && !e1) {
      cmd = toml;
    } else {
      std::printf("tavrun: overlay autocompile command of game.toml ignored: it may only start the bundled "
                  "compiler; another program must come from the player's settings or PSX_OVERLAY_AUTOCOMPILE_CMD\n");
    }
  }
  if (cmd.empty() && toolchain) {
    cmd = build_overlay_compile_command(tool, path.string(), tier_dir, compiler);
    std::printf("tavrun: %s tier using bundled toolchain (%s) with %s\n", tier.c_str(), tool.c_str(),
                compiler.empty() ? "c++ from PATH" : compiler.c_str());
  } else if (cmd.empty()) {
    std::printf("tavrun: %s tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n", tier.c_str(),
                tool.c_str());
  }
  if (!in.player_cmd.empty()) {
    cmd = in.player_cmd;
    std::printf("tavrun: overlay autocompile command from the player's settings: %s\n", cmd.c_str());
  }
  std::string env_cmd;
  if (given(PSX_ENV_OVERLAY_AUTOCOMPILE_CMD, &env_cmd)) {
    cmd = env_cmd;
    std::printf("tavrun: overlay autocompile command overridden by environment: %s\n", cmd.c_str());
  }
  if (set(PSX_ENV_OVERLAY_AUTOCOMPILE_OFF)) {
    std::printf("tavrun: overlay autocompile disabled by environment\n");
    cmd.clear();
  }
  if (!cmd.empty()) {
    if (!overlay_cache_make_private_dir(tier_dir))
      throw std::runtime_error(std::string("overlay cache folder is not private: ") + tier_dir);
    autocompile_set_cache_paths(cache.c_str(), path.c_str());
    std::string cwd;
    if (!given(PSX_ENV_OVERLAY_AUTOCOMPILE_CWD, &cwd)) cwd = in.project_root;
    autocompile_configure(cmd.c_str(), cwd.c_str());
    overlay_autocapture_set_enabled(1);
    std::printf("tavrun: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                cache.c_str(), path.c_str());
  }
  code_provider_init(in.backend.c_str(), gcc);
}

void overlay_frame_step() {
  uint64_t t = host_span_begin();
  overlay_autocapture_tick();
  host_span_end(HOST_SPAN_AUTOCAPTURE_TICK, t, 0);
  if (const CodeProvider* p = code_provider_active(); p && p->poll) {
    t = host_span_begin();
    p->poll();
    host_span_end(HOST_SPAN_PROVIDER_POLL, t, 0);
  }
}

void overlay_shutdown() {
  autocompile_shutdown();
  code_provider_session_end_interpreted();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_write_json();
}
