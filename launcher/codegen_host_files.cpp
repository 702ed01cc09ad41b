// The project tools' host: its state, path and process helpers, the project
// root, the disc roster of the game configuration, the build layout and the
// setup files the runtime and the rebuilt program read at their next start.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "config/read_limits.h"
#include "launcher/codegen_host_internal.h"
#include "launcher/platform/launcher_env.h"
#include "platform/file.h"
#include "platform/process.h"

namespace codegen_host {

// Locates a game project on disk, reads its disc list, works out where its build goes and writes
// the small .cfg files other programs pick up. One HostState, created on the first call here,
// carries results between steps. discover_project_root must come first, because the build paths,
// the relative disc paths and the setup files hang off project_root, and resolve_build_paths must
// run before anything goes beside exe_path. Path helpers return an empty string for a path that is
// too long, and the file helpers treat an empty path as absent, so such a failure passes along as
// "not found".
HostState& host() {
  static HostState state;
  return state;
}

// Null and empty both select the fallback. The result is one of the two arguments, not a copy, so
// it lives only as long as that argument does.
const char* cfg_text(const char* value, const char* fallback) { return value && *value ? value : fallback; }

const char* cfg_dispatch_marker() {
  return cfg_text(host().cfg ? host().cfg->dispatch_marker : nullptr, "generated/VLTD_204.68_dispatch.cpp");
}

const char* cfg_game_toml() { return cfg_text(host().cfg ? host().cfg->game_toml : nullptr, "game.toml"); }

// Text beyond 4095 characters is cut off, since the buffer also holds the terminator.
std::string format(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

void report(KelvaneProgressFn progress, void* user, float fraction, const char* text) {
  if (progress) progress(user, fraction, text);
}

void set_error(char* error, int error_size, const std::string& text) {
  kelvane_copy_text(error, error_size, text.c_str());
}

// ---------------------------------------------------------------- paths --

std::string join_path(const std::string& folder, const std::string& name, size_t limit) {
  // The limit counts characters without a terminator, and a longer result becomes empty instead of
  // being cut, so no caller acts on a shortened path. An empty folder gives the name alone, which
  // is then relative to the working folder.
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out.size() > limit ? std::string() : out;
}

// Trailing slashes are ignored: "/a/b/" gives "/a", "/a" gives "/", and "a" gives ".". The root
// maps to itself, which the upward walks below use as their stopping sign.
std::string dirname_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  p.resize(slash);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p.empty() ? "/" : p;
}

std::string basename_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// stat follows links, so a link to a regular file counts as a file, while a dangling link does
// not.
bool is_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::string& path) { return is_file(path) && ::access(path.c_str(), X_OK) == 0; }

bool mkdir_p(const std::string& path) {
  if (path.empty() || path.size() >= 1400) return false;
  // Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" at i = 2
  // and "/a/b" at i = 4. Starting at 1 skips the leading slash, which would give an empty prefix.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is accepted above even when a plain file holds the name, so this last test decides
  // whether a folder is really there.
  return is_dir(path);
}

void rmtree_path(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a link given as the path is unlinked and its target stays.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  // Depth first, never following a link out of the tree.
  ::nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int type, struct FTW*) -> int {
        // FTW_DEPTH reports a folder as FTW_DP after its contents, so it is already empty when
        // rmdir gets it.
        if (type == FTW_DP) ::rmdir(p);
        else ::unlink(p);
        // Zero keeps the walk going after a failed removal, so as much as possible is deleted and
        // no error reaches the caller.
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// Works on the text only: "..", "." and links stay as they are. If the working folder can't be
// read, the relative path comes back unchanged.
std::string absolute_of(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return join_path(cwd, path, 4096);
}

bool path_entry_is(const std::string& entry, const std::string& folder) {
  auto trim = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return !entry.empty() && trim(entry) == trim(folder);
}

bool host_paths_same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Device and inode settle the matter when both paths exist, whatever links or spellings lead
  // there. Otherwise the absolute texts are compared, so the question can also be asked about a
  // file that is yet to be written.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return absolute_of(a) == absolute_of(b);
}

bool path_is_under_dir(const std::string& path, const std::string& folder) {
  std::string p = absolute_of(path), f = absolute_of(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (p.size() >= 1400 || f.size() >= 1400 || p.compare(0, f.size(), f) != 0) return false;
  // The character after the prefix must be a slash, or "/tmpdata" would count as lying under
  // "/tmp". The folder itself counts as under it, and "/" needs its own case because its slash is
  // already part of the prefix.
  return p.size() == f.size() || p[f.size()] == '/' || f == "/";
}

// ---------------------------------------------------------------- files --

bool read_file_text(const std::string& path, std::string* out, size_t limit) {
  out->clear();
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  // The buffer takes the full limit up front and then shrinks to the bytes read. A longer file is
  // cut at the limit without an error, and an empty file still returns true with empty text.
  out->resize(limit);
  f.read(out->data(), static_cast<std::streamsize>(limit));
  out->resize(static_cast<size_t>(f.gcount()));
  return true;
}

bool read_game_toml_text(const std::string& path, std::string* text) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return false;
  // The reader returns its reason for refusing, so an empty string means success.
  const std::string refused = TavrunV4::read_text_within(path, path, TavrunV4::kGameConfigLimits, text);
  if (refused.empty()) return true;
  std::fprintf(stderr, "tavrun-codegen: %s; it is not read\n", refused.c_str());
  return false;
}

// Gives the first line without trailing blanks. A blank first line returns false just as a missing
// file does, so callers see "nothing set" in both cases.
bool read_line_file(const std::string& path, std::string* out, size_t limit) {
  std::string text;
  out->clear();
  if (!read_file_text(path, &text, limit)) return false;
  const size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  *out = text;
  return !out->empty();
}

bool write_text_atomic(const std::string& path, const std::string& text) {
  return plat_file_replace_atomic(path.c_str(), text.data(), text.size(), nullptr, nullptr) == 1;
}

bool write_line_file(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  // Empty text means "no setting": the file is removed, and one that was already absent counts as
  // success. Callers rely on this to clear a .cfg file.
  if (text.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  return write_text_atomic(path, text + "\n");
}

// ------------------------------------------------------------- programs --

std::string env_text(LauncherEnv which) {
  const char* v = launcher_env_value(which);
  return v ? v : "";
}

// Only the first character is tested, so "0" and "01" are off while "false" is on.
bool env_on(LauncherEnv which) {
  const char* v = launcher_env_value(which);
  return v && *v && *v != '0';
}

// The return value tells only whether the program started; its own result goes to exit_code. A
// failed wait is reported as code 1, so it can't pass for success.
int run_wait(const std::vector<std::string>& argv, int* exit_code, const char* cwd) {
  PlatSpawnOptions o;
  o.capture_stdout = 0;
  o.capture_stderr = 0;
  o.working_dir = cwd;
  PlatProcess* p = plat_process_spawn(argv, &o, nullptr);
  if (!p) return 0;
  int code = 1;
  if (plat_process_wait(p, -1, &code) != 1) code = 1;
  plat_process_release(p);
  if (exit_code) *exit_code = code;
  return 1;
}

int capture_first_line(const std::vector<std::string>& argv, std::string* out) {
  out->clear();
  PlatSpawnOptions o;
  o.capture_stdout = 1;
  o.capture_stderr = 1;
  PlatProcessResult r;
  // The program's exit status is not looked at: a non-empty first line of its standard output is
  // enough for success.
  if (!plat_process_run(argv, &o, 8000, &r, nullptr)) return 0;
  std::string line = r.out.substr(0, r.out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kPathMax) line.resize(kPathMax);
  *out = line;
  return !out->empty();
}

std::string find_on_path(const std::string& name) {
  if (name.empty()) return "";
  // A name with a slash is a path already and is tested as it stands, without a search.
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
  const std::string path = env_text(LAUNCHER_ENV_PATH);
  size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) the entries start at 0 and 9, and the next start, 14,
  // ends the loop. The comparison includes the size itself, so a trailing colon yields one last
  // empty entry, which is skipped.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string entry = path.substr(start, end - start);
    // An empty entry is the working folder, which a lookup never trusts.
    if (!entry.empty()) {
      const std::string candidate = join_path(entry, name, 4096);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// --------------------------------------------------------- project root --

bool resolve_cli_path(const std::string& folder, std::string* out) {
  const char* configured = cfg_text(host().cfg ? host().cfg->cli_script : nullptr, "tavrun/tavrun_cli.py");
  // The configured script wins, and the standard location is the second chance. Without a
  // configured one, both entries are the same path.
  for (const char* rel : {configured, "tavrun/tavrun_cli.py"}) {
    const std::string p = join_path(folder, rel, kPathMax);
    if (is_file(p)) {
      if (out) *out = p;
      return true;
    }
  }
  return false;
}

// Both the marker file and the command-line script are required, so a stray game.toml in some
// parent folder does not make that folder the root.
bool looks_like_project_root(const std::string& folder) {
  const char* marker = cfg_text(host().cfg ? host().cfg->project_marker : nullptr, "game.toml");
  return !folder.empty() && is_file(join_path(folder, marker, kPathMax)) && resolve_cli_path(folder, nullptr);
}

namespace {

bool take_root(const std::string& folder) {
  // The state changes only after the checks pass, so a rejected candidate leaves project_root
  // alone and the search can go on.
  if (folder.size() > kRootMax || !looks_like_project_root(folder)) return false;
  host().project_root = folder;
  return true;
}

bool walk_up_for_project_root(const std::string& start) {
  std::string folder = start;
  // Tests the start folder and up to nine parents. It ends early at "/", whose parent is itself,
  // or when a relative path runs out and gives ".".
  for (int i = 0; i < 10 && !folder.empty(); ++i) {
    if (take_root(folder)) return true;
    const std::string parent = dirname_of(folder);
    if (parent == folder || parent == ".") break;
    folder = parent;
  }
  return false;
}

// Releases kept in a folder named "releases" beside the sources.
bool try_releases_src_current(const std::string& start) {
  std::string folder = start;
  for (int i = 0; i < 8; ++i) {
    const std::string parent = dirname_of(folder);
    auto named_releases = [](const std::string& f) {
      std::string b = basename_of(f);
      for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return b == "releases";
    };
    // From "/g/Releases/v1" the parent is the releases folder, so the next line tries
    // "/g/src/current". This line covers a start in the releases folder itself. Case is ignored in
    // the name.
    if (named_releases(folder) && take_root(join_path(parent, "src/current"))) return true;
    if (named_releases(parent) && take_root(join_path(dirname_of(parent), "src/current"))) return true;
    if (parent == folder) break;
    folder = parent;
  }
  return false;
}

}  // namespace

bool discover_project_root() {
  HostState& h = host();
  h.project_root.clear();
  const char* env = cfg_text(h.cfg ? h.cfg->project_root_env : nullptr, "TAVRUN_PROJECT_ROOT");
  const std::string given = env_text(launcher_env_entry(env));
  // The environment value must itself be a project root, as its parents are not searched. An
  // unsuitable one is passed over in favour of the working folder and then the program's own
  // folder.
  if (!given.empty() && take_root(given)) return true;
  char cwd[kRootMax + 1];
  if (::getcwd(cwd, sizeof cwd) && (walk_up_for_project_root(cwd) || try_releases_src_current(cwd))) return true;
  std::string exe;
  if (plat_exe_path(&exe) && exe.size() <= kPathMax) {
    const std::string dir = dirname_of(exe);
    if (walk_up_for_project_root(dir) || try_releases_src_current(dir)) return true;
  }
  return false;
}

// ----------------------------------------------------------- disc roster --

void load_game_toml_disc_roster() {
  // Scans for the discs array of the [game] table line by line instead of parsing the whole TOML.
  // Clearing the count and paths first means an unreadable file leaves no discs from an earlier
  // load.
  HostState& h = host();
  h.num_discs = 0;
  for (auto& p : h.disc_paths) p.clear();
  std::string text;
  if (!read_game_toml_text(h.game_toml, &text)) return;
  std::vector<std::string> found;
  bool in_game = false, open = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, std::min<size_t>(end - at, 1599));
    at = end + 1;
    size_t i = 0;
    // open stays set from the equals sign to the closing bracket, so an array may span lines.
    // While it is set, a line is read for strings and not as a key or table header.
    if (!open) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size() || line[i] == '#') continue;
      if (line[i] == '[') {
        in_game = line.compare(i, 6, "[game]") == 0;
        continue;
      }
      if (!in_game || line.compare(i, 5, "discs") != 0) continue;
      i += 5;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      // Requiring the equals sign here rejects longer keys that merely begin with "discs".
      if (i >= line.size() || line[i] != '=') continue;
      ++i;
      open = true;
    } else {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    }
    bool closed = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == ']') {
        closed = true;
        break;
      }
      // Quoted strings are jumped over as a whole below, so a # inside a disc name does not end
      // the line; only one outside quotes does.
      if (c == '#') break;
      if (c == '"') {
        const size_t end = line.find('"', i + 1);
        if (end == std::string::npos) break;  // a string the line ends inside is dropped
        const std::string s = line.substr(i + 1, end - i - 1);
        if (found.size() < kMaxDiscs && s.size() < 1024) found.push_back(s);
        i = end + 1;
        continue;
      }
      ++i;
    }
    if (closed) break;
  }
  for (size_t k = 0; k < found.size(); ++k) {
    std::string p = found[k];
    if (!p.empty() && p[0] != '/') {
      const std::string joined = join_path(h.project_root, p, kRootMax);
      // If the joined path is too long, the relative path stays as written.
      if (!joined.empty()) p = joined;
    }
    h.disc_paths[k] = p;
  }
  h.num_discs = static_cast<int>(found.size());
  // A roster is offered only for two or more discs. With a single disc the count goes back to 0,
  // though disc_paths[0] keeps its path.
  if (h.num_discs <= 1) {
    h.num_discs = 0;
    return;
  }
  // Discs are numbered from 1. Each entry points into the string in disc_paths, so changing those
  // strings leaves the roster's pointers stale until it is built again.
  for (int k = 0; k < h.num_discs; ++k) h.disc_roster[k] = {k + 1, nullptr, h.disc_paths[k].c_str()};
}

// ----------------------------------------------------------- build paths --

bool resolve_build_paths() {
  HostState& h = host();
  h.build_dir.clear();
  h.exe_path.clear();
  const char* env = cfg_text(h.cfg ? h.cfg->build_dir_env : nullptr, "TAVRUN_BUILD_DIR");
  std::string build = env_text(launcher_env_entry(env));
  if (build.empty()) {
    const char* folder = h.cfg ? h.cfg->build_folder : nullptr;
    // The first folder that exists wins, with the configured name ahead of the usual ones.
    for (const char* name : {cfg_text(folder, "build"), "build-release", "build", "build-ci"}) {
      const std::string candidate = join_path(h.project_root, name, kPathMax);
      if (is_dir(candidate)) {
        build = candidate;
        break;
      }
    }
    // No build exists yet, so this names the folder one would go in; it is not created here.
    if (build.empty()) build = join_path(h.project_root, cfg_text(folder, "build-release"), kPathMax);
    if (build.empty()) return false;
  }
  h.build_dir = build;
  std::string name = h.exe_basename;
  std::string published;
  // A name published in the build folder overrides exe_basename; for target "demo" the file is
  // tavrun_exe_name-demo.txt. Reading 256 bytes but accepting at most 255 characters rejects a
  // name that may have been cut by the limit.
  if (!h.cmake_target.empty() &&
      read_line_file(join_path(build, "tavrun_exe_name-" + h.cmake_target + ".txt", kPathMax), &published, 256) &&
      published.size() <= 255)
    name = published;
  // Linux programs carry no suffix.
  h.exe_path = join_path(build, name, kPathMax);
  return !h.exe_path.empty();
}

// --------------------------------------------------------- sources tests --

int bios_backends_missing(const std::string& root) {
  // Returns 0 as soon as one BIOS has both its first part and a dispatch file that mentions its
  // backend; either BIOS is enough. A dispatch file that can't be opened yields no lines and
  // counts as missing.
  const std::string dir = join_path(root, "generated");
  for (const char* name : {"OpenBIOS", "SCPH1001"}) {
    const std::string stem = name;
    if (!is_file(join_path(dir, stem + "_part0.cpp"))) continue;
    std::ifstream f(join_path(dir, stem + "_dispatch.cpp"));
    const std::string needle = stem + "_psx_bios_backend";
    std::string line;
    while (std::getline(f, line))
      if (line.find(needle) != std::string::npos) return 0;
  }
  return 1;
}

int sources_missing_at(const std::string& root) {
  const std::string marker = join_path(root, cfg_dispatch_marker(), 1100);
  if (marker.empty() || !is_file(marker)) return 1;
  return bios_backends_missing(root);
}

std::string loop_breaker_note() {
  HostState& h = host();
  std::string stamp;
  if (!read_line_file(join_path(h.project_root, ".tavrun_last_generate"), &stamp, 63)) return "";
  char* end = nullptr;
  const long long when = std::strtoll(stamp.c_str(), &end, 10);
  const long long now = host_wall_seconds();
  // The stamp must start with a positive number, not lie in the future and be at most 21600
  // seconds, six hours, old. An older run says nothing about a loop happening now.
  if (end == stamp.c_str() || when <= 0 || when > now || now - when > 21600) return "";
  const std::string marker = join_path(h.project_root, cfg_dispatch_marker(), 1200);
  const bool dispatch_missing = marker.empty() || !is_file(marker);
  const bool backends_missing = bios_backends_missing(h.project_root) != 0;
  if (!dispatch_missing && !backends_missing) return "";
  std::string list;
  if (DIR* d = ::opendir(join_path(h.project_root, "generated").c_str())) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // 13 is the length of "_dispatch.cpp", and the strict comparison asks for at least one
      // character before it.
      if (n.size() > 13 && n.compare(n.size() - 13, 13, "_dispatch.cpp") == 0) names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order, so sorting keeps the message the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string next = list.empty() ? n : list + ", " + n;
      // Stops before a name that would pass 511 characters, so the list ends on a whole name.
      if (next.size() > 511) break;
      list = next;
    }
  }
  if (list.empty()) list = "no *_dispatch.cpp at all";
  const std::string note = format(
      "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: %s. "
      "Running Generate again will very likely loop — %s.",
      dispatch_missing ? marker.c_str() : "", dispatch_missing && backends_missing ? " and " : "",
      backends_missing ? "the BIOS backends under generated/" : "", list.c_str(),
      dispatch_missing ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                       : "Generate produced the game code but no BIOS backend, which normally means it had no "
                         "retail BIOS to work from. Select the PlayStation BIOS dump this port requires (named in "
                         "the README; it must be exactly 512 KB) in the launcher, then run Generate again");
  h.loop_breaker_note = note.substr(0, 1023);
  std::fprintf(stderr, "tavrun-codegen: %s\n", h.loop_breaker_note.c_str());
  return h.loop_breaker_note;
}

std::string disc_set_recorder_path() {
  const HostState& h = host();
  if (h.cli_path.empty()) return "";
  return join_path(dirname_of(h.cli_path), "new_project_layout/update_disc_set.py", 1200);
}

// ---------------------------------------------------------- setup files --

bool absolutize_existing_file(std::string* out, const std::string& name) {
  const HostState& h = host();
  out->clear();
  if (name.empty()) return false;
  // The name is tried as given, which for a relative one means the working folder, then under the
  // project root, then beside the program. The first regular file wins, and realpath turns it into
  // an absolute path without links, so it holds whatever folder the next program starts in.
  std::vector<std::string> candidates = {name};
  if (name[0] != '/') {
    if (!h.project_root.empty()) candidates.push_back(join_path(h.project_root, name));
    if (!h.exe_path.empty()) candidates.push_back(join_path(dirname_of(h.exe_path), name));
  }
  for (const std::string& c : candidates) {
    if (c.empty() || !is_file(c)) continue;
    char* real = ::realpath(c.c_str(), nullptr);
    if (!real) continue;
    const std::string full = real;
    std::free(real);
    if (full.size() > kPathMax) continue;
    *out = full;
    return true;
  }
  return false;
}

void write_sidecar_near_exe(const std::string& exe, const char* name, const std::string& text) {
  if (exe.empty() || !name || !*name) return;
  const std::string dir = dirname_of(exe);
  if (dir.empty()) return;
  write_line_file(join_path(dir, name), text);
}

namespace {

// The working folder, the project root, beside the product and the build
// folder: the places the setup files go.
void write_setup_file(const char* name, const std::string& text, bool with_build_dir) {
  // Results are ignored on purpose of reach: one unwritable place does not keep the others from
  // being written. Some of these places can be the same folder, which then just gets the same text
  // again.
  const HostState& h = host();
  if (!h.project_root.empty()) write_line_file(join_path(h.project_root, name), text);
  write_line_file(name, text);
  write_sidecar_near_exe(h.exe_path, name, text);
  if (with_build_dir && !h.build_dir.empty()) write_line_file(join_path(h.build_dir, name), text);
}

}  // namespace

}  // namespace codegen_host

using namespace codegen_host;

int host_persist_setup(void*, const char* disc, const char* bios) {
  HostState& h = host();
  if (bios) {
    // A null bios leaves the choice alone, while an empty or unresolvable one clears it and
    // removes bios.cfg. This flag lets persist_relaunch_sidecars tell a cleared choice from one
    // never made.
    h.wizard_bios_explicit = 1;
    std::string full;
    h.wizard_bios = *bios && absolutize_existing_file(&full, bios) ? full : "";
    write_setup_file("bios.cfg", h.wizard_bios, true);
  }
  if (disc && *disc) write_setup_file("disc.cfg", disc, true);
  return 0;
}

int host_persist_setup_discs(void* context, const char* const* discs, int count, const char* bios) {
  HostState& h = host();
  // The null disc limits this call to the BIOS, which is therefore stored even when no discs are
  // given.
  host_persist_setup(context, nullptr, bios);
  if (!discs || count <= 0) return 0;
  const int n = count < kMaxDiscs ? count : kMaxDiscs;
  h.wizard_disc_count = 0;
  for (int i = 0; i < kMaxDiscs; ++i) h.wizard_discs[i].clear();
  std::string text;
  bool any = false, fits = true;
  for (int i = 0; i < n; ++i) {
    const std::string entry = discs[i] ? discs[i] : "";
    h.wizard_discs[i] = entry;
    if (!entry.empty()) {
      any = true;
      // The count runs to the last filled slot, gaps included: "a", empty, "c" gives 3, while "a",
      // empty gives 1.
      h.wizard_disc_count = i + 1;
    }
    // The 2 covers the separator and the final newline that write_line_file adds.
    // persist_relaunch_sidecars reads at most 8239 bytes back, so a longer set is not written at
    // all, though the state above still holds it.
    if (text.size() + 2 + entry.size() > 8239) fits = false;
    // An empty slot keeps its line, so the line number stays equal to the disc number.
    if (i) text += '\n';
    text += entry;
  }
  if (fits && any) write_setup_file("disc.cfg", text, true);
  return 0;
}

namespace codegen_host {

void persist_relaunch_sidecars(const std::string& product, const std::string& disc) {
  HostState& h = host();
  const std::string product_dir = product.empty() ? "" : dirname_of(product);
  // Disc.
  if (!disc.empty()) {
    write_sidecar_near_exe(product, "disc.cfg", disc);
    write_line_file("disc.cfg", disc);
    if (!h.project_root.empty()) write_line_file(join_path(h.project_root, "disc.cfg"), disc);
  } else if (!product.empty() && !h.project_root.empty()) {
    const std::string mine = join_path(product_dir, "disc.cfg"), root = join_path(h.project_root, "disc.cfg");
    // With no disc given, the product inherits the project's disc.cfg, but only if its own is
    // absent or blank. The same-file test skips the copy when both paths lead to one file.
    if (!host_paths_same_file(mine, root)) {
      std::string have;
      read_file_text(mine, &have, 8239);
      if (have.find_first_not_of(" \t\r\n") == std::string::npos) {
        std::string text;
        // The whole text is taken, not just its first line, so a set of several discs survives the
        // copy.
        read_file_text(root, &text, 8239);
        while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
        if (!text.empty()) write_line_file(mine, text);
      }
    }
  }
  // Settings hand-off.
  if (!product.empty() && !h.project_root.empty()) {
    const std::string src = join_path(h.project_root, "settings.toml"), dst = join_path(product_dir, "settings.toml");
    // Settings are copied only when the product has none, so later changes made there are not
    // overwritten.
    if (is_file(src) && !is_file(dst) && !host_paths_same_file(src, dst)) {
      std::string text;
      if (!read_file_text(src, &text, size_t{64} << 20) || !write_text_atomic(dst, text))
        std::fprintf(stderr, "tavrun-codegen: could not hand settings.toml to the product\n");
    }
  }
  // BIOS.
  std::string bios;
  if (!h.wizard_bios.empty() && is_file(h.wizard_bios)) {
    bios = h.wizard_bios;
  } else if (h.wizard_bios_explicit) {
    // The BIOS choice was cleared, or its file is gone: empty text removes bios.cfg from each
    // place, so the next start can't pick up the old path.
    write_sidecar_near_exe(product, "bios.cfg", "");
    write_line_file("bios.cfg", "");
    if (!h.project_root.empty()) write_line_file(join_path(h.project_root, "bios.cfg"), "");
    if (!h.build_dir.empty()) write_line_file(join_path(h.build_dir, "bios.cfg"), "");
    return;
  } else {
    std::string line;
    // No choice was made in this session, so an earlier one is looked up, first in the working
    // folder and then in the project root. If neither resolves to a file, the existing files stay
    // untouched.
    if (!read_line_file("bios.cfg", &line) &&
        !(h.project_root.empty() ? false : read_line_file(join_path(h.project_root, "bios.cfg"), &line)))
      return;
    if (!absolutize_existing_file(&bios, line)) return;
  }
  h.wizard_bios = bios;
  write_sidecar_near_exe(product, "bios.cfg", bios);
  write_line_file("bios.cfg", bios);
  if (!h.project_root.empty()) write_line_file(join_path(h.project_root, "bios.cfg"), bios);
}

bool host_preflight_project_root(char* error, int error_size) {
  const HostState& h = host();
  std::string tmp = env_text(LAUNCHER_ENV_TMPDIR);
  if (tmp.empty()) tmp = "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  // A project under the temporary folder is turned down before the write test, which it would
  // probably pass.
  if (tmp.size() <= 259 && path_is_under_dir(h.project_root, tmp)) {
    set_error(error, error_size,
              format("This game is running from a temporary folder (%s), usually because the downloaded archive "
                     "was opened without extracting it. Extract the whole archive to a normal folder, then run "
                     "the game from there.",
                     h.project_root.c_str()));
    return false;
  }
  const std::string probe = join_path(h.project_root, ".tavrun_write_probe");
  // Creating a file tests what permission bits alone can't show, such as a read-only mount.
  // O_NOFOLLOW makes the open fail if the name is a link, so O_TRUNC can't empty a file elsewhere.
  const int fd = probe.empty() ? -1 : ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    set_error(error, error_size,
              format("The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your "
                     "user folder) or fix its permissions, then retry.",
                     h.project_root.c_str()));
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void host_clear_generate_stamp() {
  // Without the stamp, loop_breaker_note finds no recent run and returns nothing.
  if (!host().project_root.empty()) ::unlink(join_path(host().project_root, ".tavrun_last_generate").c_str());
}

}  // namespace codegen_host
