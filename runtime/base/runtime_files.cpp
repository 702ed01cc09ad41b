// Runtime files: the executable folder, paths anchored on it, the upward
// search, the per-executable game configuration and the one-line side
// files bios.cfg and disc.cfg.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "platform/file.h"
#include "base/runtime_files.h"

namespace fs = std::filesystem;

namespace {

// Anchors the program's files on the folder of its executable. exe_dir_from_argv picks that folder
// from the module path, then the AppImage path, then argv[0], and the anchoring, search and
// side-file functions start from its answer. The two globals here feed the choice, so their
// setters have to run before the first lookup that should see them. write_cached_path stores a
// path inside the folder in relative form and read_cached_path joins it back on, so the pair still
// agrees after the whole folder has moved.
std::optional<std::string> g_module_override;
std::string g_appimage;

// The running executable's path, or empty.
fs::path module_path() {
  if (g_module_override) return fs::path(*g_module_override);
  std::string p;
  if (!plat_exe_path(&p)) return {};
  return fs::path(p);
}

// An error counts as absent, so find_upward climbs past a folder it cannot look into and does not
// throw.
bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// path relative to folder when it lies inside it, otherwise unchanged.
fs::path relative_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  // lexically_relative compares text alone, so both sides are first made absolute and normalised.
  // With folder /opt/game, /opt/game/discs/a.cue gives discs/a.cue, while /opt/x.cue gives
  // ../x.cue and is left as it was.
  fs::path abs_path = TavrunV4::host_absolute(path, ec).lexically_normal();
  if (ec) return path;
  fs::path abs_folder = TavrunV4::host_absolute(folder, ec).lexically_normal();
  if (ec) return path;
  fs::path rel = abs_path.lexically_relative(abs_folder);
  if (rel.empty() || *rel.begin() == "..") return path;
  return rel;
}

}  // namespace

namespace TavrunV4 {

bool host_path_is_absolute(const fs::path& p) { return p.is_absolute(); }

fs::path host_absolute(const fs::path& p, std::error_code& ec) {
  // The early return never reaches fs::absolute, so an old error has to be cleared here.
  ec.clear();
  if (host_path_is_absolute(p)) return p;
  return fs::absolute(p, ec);
}

fs::path host_resolve(const fs::path& base, const fs::path& p) {
  fs::path candidate = host_path_is_absolute(p) ? p : base / p;
  if (host_path_is_absolute(candidate)) return candidate;
  // Reached when base itself is relative, such as the "." that exe_dir_from_argv falls back on.
  return fs::absolute(candidate);
}

}  // namespace TavrunV4

void runtime_files_set_appimage(const char* path) { g_appimage = path ? path : ""; }

void runtime_files_set_module_path(const char* path) {
  if (path)
    g_module_override = path;
  else
    g_module_override.reset();
}

fs::path exe_dir_from_argv(const char* argv0) {
  fs::path module = module_path();
  if (!module.empty() && !module.parent_path().empty()) return module.parent_path();
  std::error_code ec;
  if (!g_appimage.empty()) {
    fs::path abs = TavrunV4::host_absolute(g_appimage, ec);
    if (!ec && !abs.parent_path().empty()) return abs.parent_path();
  }
  if (argv0 && *argv0) {
    // A bare name such as "tavrun" becomes absolute against the current folder, which is then the
    // answer.
    fs::path abs = TavrunV4::host_absolute(argv0, ec);
    if (!ec && !abs.parent_path().empty()) return abs.parent_path();
  }
  return fs::path(".");
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& p) {
  if (p.empty()) return {};
  return TavrunV4::host_resolve(exe_dir_from_argv(argv0), p);
}

fs::path anchor_card_path(const char* argv0, const fs::path& p) {
  if (p.empty()) return {};
  // An absolute card path is kept exactly as written; only an anchored one is normalised.
  if (TavrunV4::host_path_is_absolute(p)) return p;
  return anchor_on_exe_dir(argv0, p).lexically_normal();
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) {
  return exe_dir_from_argv(argv0) / fs::path(name ? name : "");
}

fs::path find_upward(const fs::path& start, const fs::path& name) {
  std::error_code ec;
  fs::path folder = TavrunV4::host_absolute(start, ec);
  if (ec) folder = fs::current_path(ec);
  if (ec) return {};
  // start may name a file, in which case the search begins in its folder.
  if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
  for (;;) {
    if (exists_quiet(folder / name)) return folder;
    fs::path parent = folder.parent_path();
    // The root is its own parent, which ends the climb: /a/b tries /a/b, /a and / in turn.
    if (parent.empty() || parent == folder) return {};
    folder = parent;
  }
}

fs::path resolve_existing_runtime_path(const char* name, const char* argv0) {
  if (!name || !*name) return {};
  fs::path n(name);
  std::error_code ec;
  if (!TavrunV4::host_path_is_absolute(n)) {
    fs::path dir = exe_dir_from_argv(argv0);
    if (exists_quiet(dir / n)) {
      fs::path abs = TavrunV4::host_absolute(dir / n, ec);
      return ec ? fs::path() : abs;
    }
    fs::path holder = find_upward(dir, n);
    if (holder.empty()) return {};
    fs::path abs = TavrunV4::host_absolute(holder / n, ec);
    return ec ? fs::path() : abs;
  }
  return exists_quiet(n) ? n : fs::path();
}

fs::path exe_specific_game_config(const char* argv0) {
  fs::path module = module_path();
  std::string stem;
  if (!module.empty()) {
    stem = module.stem().string();
  } else if (argv0) {
    if (!*argv0) return {};
    fs::path a(argv0);
    // Only ".exe" is cut: "game-1.2" looks for game-1.2.game.toml, where stem() would leave
    // game-1.
    stem = a.extension() == ".exe" ? a.stem().string() : a.filename().string();
  }
  if (stem.empty()) return {};
  fs::path candidate = exe_dir_from_argv(argv0) / (stem + ".game.toml");
  std::error_code ec;
  return fs::is_regular_file(candidate, ec) ? candidate : fs::path();
}

fs::path read_cached_path(const char* argv0, const char* name) {
  std::ifstream in(sidecar_cfg_path(argv0, name), std::ios::binary);
  if (!in) return {};
  std::string line;
  std::getline(in, line, '\n');
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  return anchor_on_exe_dir(argv0, fs::path(line));
}

bool write_cached_path(const char* argv0, const char* name, const fs::path& path) {
  fs::path file = sidecar_cfg_path(argv0, name);
  // Forward slashes on every host, and the newline that read_cached_path stops at.
  std::string text = relative_inside(path, exe_dir_from_argv(argv0)).generic_string() + "\n";
  std::string error;
  if (!psx::atomic_write_file(file, text.data(), text.size(), &error)) {
    psx_log_problem("tavrun: could not save %s: %s", file.c_str(), error.c_str());
    return false;
  }
  return true;
}
