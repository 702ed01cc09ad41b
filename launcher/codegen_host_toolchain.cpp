// The build toolchain: discovery, readiness and installation of packs.
//
// The toolchain is CMake, Ninja and a C++ compiler. A pack is a folder
// whose bin/ holds cmake (with ninja and a compiler beside it, or found on
// the search path), with an optional vardek-toolchain.json naming its
// version; packs live in the project's toolchain/ folder, a per-user cache
// or where a variable points. Without a pack the system's own tools on the
// search path are the toolchain. Packs are installed only from an archive
// the player supplies (or one the injected fetch brings), after its SHA-256
// matched, through a staging folder made by mkdtemp.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/codegen_host_internal.h"
#include "launcher/platform/launcher_env.h"
#include "launcher/pack_archive.h"
#include "platform/process.h"

namespace codegen_host {

namespace {

// The floor for packs when VARDEK_TOOLCHAIN_MIN_VERSION is not set. The system's own tools are
// measured against kSystemCmakeMin instead, because they carry no pack version.
constexpr const char* kDefaultMinVersion = "1.0.14";
// The system's CMake must be at least the version the tree asks for.
constexpr const char* kSystemCmakeMin = "3.25";
// Serves as both the last part of the download path and the file name inside the temporary work
// folder.
constexpr const char* kAsset = "cmake-clang-v1-linux-x64.zip";

// A copy of the caller's struct, so the struct itself may go away after the setter returns. What
// its pointers lead to must stay valid for as long as the fetch is set.
TavrunToolchainFetch g_fetch = {nullptr, nullptr, nullptr};
bool g_fetch_set = false;

// The bin folder last resolved from the system's search path.
std::string g_system_bin;

// Tells the system's tools from a pack by comparing the active bin folder with the one
// resolve_toolchain_bin recorded in its last step. The empty test matters: before any such
// fallback both strings are empty and would compare equal.
bool system_toolchain_active() {
  const HostState& h = host();
  return !h.toolchain_bin.empty() && h.toolchain_bin == g_system_bin;
}

// Ignores the list of rejected folders, unlike toolchain_bin_has_cmake.
// heal_broken_toolchain_pointers depends on that, since it has to find a rejected pack behind the
// latest pointer to report why it was rejected.
bool pack_root_has_cmake_direct(const std::string& folder) {
  return is_executable_file(join_path(folder, "bin/cmake"));
}

// The pack lookups of resolve_toolchain_bin pass through here, so rejecting a bin folder makes the
// next resolve move on to the next candidate.
bool toolchain_bin_has_cmake(const std::string& bin) {
  return !bin.empty() && !tc_is_rejected(bin) && is_executable_file(join_path(bin, "cmake"));
}

// The bin folder of a pack in the folder itself or one level down.
bool resolve_toolchain_bin_under(const std::string& folder, std::string* out) {
  // An empty name is refused here, so callers can hand in the text of an unset variable without
  // testing it first.
  if (folder.empty() || !is_dir(folder)) return false;
  const std::string direct = join_path(folder, "bin");
  if (toolchain_bin_has_cmake(direct)) {
    *out = direct;
    return true;
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  // Dot names are skipped, which keeps half-extracted .staging- folders and set-aside .old-
  // folders in a cache from being taken for packs.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  ::closedir(d);
  // readdir gives no fixed order, so sorting makes the choice repeatable. The order is by bytes,
  // not by version: of 1.0.14 and 1.0.9 the first is tried first, because '1' sorts before '9'.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string bin = join_path(join_path(folder, n), "bin");
    if (toolchain_bin_has_cmake(bin)) {
      *out = bin;
      return true;
    }
  }
  return false;
}

// The pack root in the folder or one level down; empty when none.
std::string pack_root_in(const std::string& folder) {
  std::string bin;
  if (!resolve_toolchain_bin_under(folder, &bin)) return "";
  return dirname_of(bin);
}

// A plain text scan, not a JSON parse: it takes the next quoted string after the first "version"
// key, at most 63 characters of it. From {"version": "1.0.14"} it yields 1.0.14. On every false
// return *out is empty, which install_archive uses by ignoring the result and passing the empty
// text on to sanitized_tag.
bool read_pack_version(const std::string& pack_root, std::string* out, size_t window = 4095) {
  out->clear();
  std::string text;
  if (!read_file_text(join_path(pack_root, "vardek-toolchain.json"), &text, window)) return false;
  const size_t key = text.find("\"version\"");
  if (key == std::string::npos) return false;
  // The key with its two quotes is 9 characters long, so the search starts just behind it and
  // finds the opening quote of the value.
  const size_t q1 = text.find('"', key + 9);
  if (q1 == std::string::npos) return false;
  const size_t q2 = text.find('"', q1 + 1);
  if (q2 == std::string::npos) return false;
  *out = text.substr(q1 + 1, std::min<size_t>(q2 - q1 - 1, 63));
  return !out->empty();
}

std::string cmake_version_of(const std::string& cmake) {
  std::string line;
  if (!capture_first_line({cmake, "--version"}, &line)) return "";
  // "cmake version 3.28.1" becomes "3.28.1". An empty result means that cmake did not run or
  // printed no digit, and active_toolchain_meets_min counts that as too old.
  const size_t at = line.find_first_of("0123456789");
  return at == std::string::npos ? "" : line.substr(at);
}

// The C++ compiler of a bin folder, else the system's.
std::string compiler_for(const std::string& bin) {
  // The folder's own compiler wins under any of the three names before the search path is asked,
  // so a pack that brings just cmake still works with the system's compiler.
  for (const char* name : {"c++", "clang++", "g++"}) {
    const std::string p = join_path(bin, name);
    if (is_executable_file(p)) return p;
  }
  for (const char* name : {"c++", "clang++", "g++"}) {
    const std::string p = find_on_path(name);
    if (!p.empty()) return p;
  }
  return "";
}

std::string ninja_for(const std::string& bin) {
  const std::string p = join_path(bin, "ninja");
  return is_executable_file(p) ? p : find_on_path("ninja");
}

// A program that cannot be started, runs out of time or exits with a code other than 0 counts as
// not running.
bool runs_quietly(const std::vector<std::string>& argv) {
  PlatSpawnOptions o;
  PlatProcessResult r;
  return plat_process_run(argv, &o, 60000, &r, nullptr) && !r.timed_out && r.exit_code == 0;
}

// True means that the caller must leave the change undone. Functions here that alter the caches or
// the project ask this before they touch the disk, and the message names the skipped action so
// that a refused step can be seen on stderr.
bool readonly_blocks(const char* action, const std::string& path) {
  if (!env_on(LAUNCHER_ENV_TAVRUN_TOOLCHAIN_READONLY)) return false;
  std::fprintf(stderr, "tavrun-codegen: toolchain read-only (TAVRUN_TOOLCHAIN_READONLY): not done: %s%s%s\n", action,
               path.empty() ? "" : ": ", path.c_str());
  return true;
}

}  // namespace

// tc_rejected and tc_rejected_step are parallel lists: entry i of one belongs to entry i of the
// other, so they must grow and be cleared together. A folder already listed keeps its first
// reason, and once kMaxRejected is reached further folders are not recorded.
void tc_reject(const std::string& bin, const std::string& step) {
  HostState& h = host();
  if (tc_is_rejected(bin) || h.tc_rejected.size() >= kMaxRejected) return;
  h.tc_rejected.push_back(bin);
  h.tc_rejected_step.push_back(step);
}

// *step is written just on a match; otherwise the caller's text stays as it was.
bool tc_is_rejected(const std::string& bin, std::string* step) {
  const HostState& h = host();
  for (size_t i = 0; i < h.tc_rejected.size(); ++i)
    if (path_entry_is(h.tc_rejected[i], bin)) {
      if (step) *step = h.tc_rejected_step[i];
      return true;
    }
  return false;
}

// Returns -1, 0 or 1 and compares number by number, so 1.0.9 is below 1.0.14 (9 < 14). A missing
// part is lower than a zero: 1.0 is below 1.0.0. Comparison stops at the first character that is
// neither a digit nor the dot after one, so 1.0.14-rc1 equals 1.0.14. Null counts as empty text,
// which is below anything that starts with a number.
int version_cmp(const char* a, const char* b) {
  const char* p = a ? a : "";
  const char* q = b ? b : "";
  // The v is dropped just before a digit, so the tag v1.0.15 compares like 1.0.15 while a word
  // such as "vnext" is left alone and has no number.
  if ((*p == 'v' || *p == 'V') && std::isdigit(static_cast<unsigned char>(p[1]))) ++p;
  if ((*q == 'v' || *q == 'V') && std::isdigit(static_cast<unsigned char>(q[1]))) ++q;
  for (;;) {
    const bool pa = std::isdigit(static_cast<unsigned char>(*p)), qa = std::isdigit(static_cast<unsigned char>(*q));
    // Both texts must have a number here to go on. Each round uses up at least one digit of each,
    // so the loop ends.
    if (!pa && !qa) return 0;
    if (!qa) return 1;
    if (!pa) return -1;
    unsigned long long x = 0, y = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) x = x * 10 + static_cast<unsigned>(*p++ - '0');
    while (std::isdigit(static_cast<unsigned char>(*q))) y = y * 10 + static_cast<unsigned>(*q++ - '0');
    if (x != y) return x < y ? -1 : 1;
    if (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1]))) ++p;
    else if (*p == '.') ++p;
    if (*q == '.' && std::isdigit(static_cast<unsigned char>(q[1]))) ++q;
    else if (*q == '.') ++q;
  }
}

// The order is the order of preference for resolve_toolchain_bin, and install_base picks its
// target from the same list, so installs land where lookups search.
std::vector<std::string> collect_toolchain_cache_bases() {
  std::vector<std::string> bases;
  auto add = [&](const std::string& b) {
    if (b.empty() || b.size() > 1400) return;
    // Equal paths are kept once, at their first place. With HOME=/home/u and
    // XDG_DATA_HOME=/home/u/.local/share the last two paths repeat the XDG ones, and the list does
    // not grow.
    for (const std::string& have : bases)
      if (have == b) return;
    bases.push_back(b);
  };
  add(env_text(LAUNCHER_ENV_VARDEK_TOOLCHAIN_CACHE));
  if (const std::string v = env_text(LAUNCHER_ENV_VARDEK_DATA_HOME); !v.empty()) add(join_path(v, "toolchains/cmake-clang-v1"));
  if (const std::string v = env_text(LAUNCHER_ENV_XDG_DATA_HOME); !v.empty()) {
    add(join_path(v, "vardek/toolchains/cmake-clang-v1"));
    add(join_path(v, "tavrun/toolchains/cmake-clang-v1"));
  }
  if (const std::string v = env_text(LAUNCHER_ENV_HOME); !v.empty()) {
    add(join_path(v, ".local/share/vardek/toolchains/cmake-clang-v1"));
    add(join_path(v, ".local/share/tavrun/toolchains/cmake-clang-v1"));
  }
  return bases;
}

// Takes the first candidate that has an executable cmake and is not rejected: the folder chosen in
// this run, the variables, the project's stamp, its toolchain folder, the caches, then the system.
// Nothing is run here; whether the tools work is for toolchain_bin_is_healthy to say. *out is
// cleared first, so a failed resolve leaves no older folder active.
bool resolve_toolchain_bin(std::string* out) {
  HostState& h = host();
  out->clear();
  if (!h.cli_toolchain_bin.empty() && is_dir(h.cli_toolchain_bin) && toolchain_bin_has_cmake(h.cli_toolchain_bin)) {
    *out = h.cli_toolchain_bin;
    return true;
  }
  // These variables name a pack's root or the folder above it, not its bin folder.
  // activate_installed_pack_root sets the first two.
  for (const LauncherEnv var : {LAUNCHER_ENV_VARDEK_TOOLCHAIN_DIR, LAUNCHER_ENV_TAVRUN_TOOLCHAIN_DIR,
                                LAUNCHER_ENV_TOOLCHAIN_DIR, LAUNCHER_ENV_ZUR_TOOLCHAIN_DIR})
    if (resolve_toolchain_bin_under(env_text(var), out)) return true;
  if (!h.project_root.empty()) {
    // The stamp holds the full path of a bin folder. It can outlive the pack it names, so the path
    // is tested again and a stale one falls through to the next source.
    std::string stamped;
    if (read_line_file(join_path(h.project_root, "toolchain/.tavrun-bin"), &stamped, 1400) && is_dir(stamped) &&
        toolchain_bin_has_cmake(stamped)) {
      *out = stamped;
      return true;
    }
    if (resolve_toolchain_bin_under(join_path(h.project_root, "toolchain"), out)) return true;
  }
  // Within a base the latest pointer goes before the search by name, so the newest install wins
  // over older folders beside it. The bases themselves go first, though: a pack in an earlier base
  // beats the latest pointer of a later one.
  for (const std::string& base : collect_toolchain_cache_bases())
    for (const char* sub : {"latest", "offline", ""})
      if (resolve_toolchain_bin_under(*sub ? join_path(base, sub) : base, out)) return true;
  // The system's tools on the search path.
  const std::string cmake = find_on_path("cmake");
  // Recording the folder in g_system_bin is what lets system_toolchain_active recognise it later.
  // Without it the system's tools would be asked for a pack version and have PATH rearranged
  // around them.
  if (!cmake.empty() && !tc_is_rejected(dirname_of(cmake))) {
    *out = g_system_bin = dirname_of(cmake);
    return true;
  }
  return false;
}

// Forgets just the resolved folder. The folder chosen in this run, the variables, the stamp and
// the rejections stay, so the next resolve may well return the same one.
void toolchain_reset_active() { host().toolchain_bin.clear(); }

// Changes the environment of this process, which programs started later inherit. The system's
// toolchain needs none of it, as its folder was found on PATH to begin with. Calling this again
// for the same pack changes nothing further.
void activate_toolchain_path() {
  HostState& h = host();
  if (h.toolchain_bin.empty() || system_toolchain_active()) return;
  const std::string root = dirname_of(h.toolchain_bin);
  std::string py_dir, py;
  for (const char* name : {"bin/python3", "bin/python"}) {
    const std::string p = join_path(join_path(root, "python"), name);
    if (is_executable_file(p)) {
      py_dir = dirname_of(p);
      py = p;
      break;
    }
  }
  std::vector<std::string> front;
  if (!py_dir.empty()) front.push_back(py_dir);
  if (py_dir != h.toolchain_bin) front.push_back(h.toolchain_bin);
  const std::string old = env_text(LAUNCHER_ENV_PATH);
  std::string now;
  for (const std::string& f : front) now += (now.empty() ? "" : ":") + f;
  // Rebuilds PATH with the pack's folders in front and their later repeats removed: with the pack
  // in /p, /usr/bin:/p/bin becomes /p/bin:/usr/bin. Empty entries, which stand for the current
  // folder, are dropped. Setting start to end + 1 puts it past the end after the last entry, which
  // stops the loop.
  size_t start = 0;
  while (start <= old.size()) {
    size_t end = old.find(':', start);
    if (end == std::string::npos) end = old.size();
    const std::string entry = old.substr(start, end - start);
    bool dup = false;
    for (const std::string& f : front) dup = dup || path_entry_is(entry, f);
    if (!dup && !entry.empty()) now += ":" + entry;
    start = end + 1;
  }
  if (now != old && ::setenv("PATH", now.c_str(), 1) != 0)
    std::fprintf(stderr,
                 "tavrun-codegen: PATH could not be set with the toolchain folders in front (%u characters); it "
                 "stays as it is\n",
                 static_cast<unsigned>(now.size()));
  if (!py.empty()) ::setenv("VARDEK_PYTHON", py.c_str(), 1);
  ::setenv("VARDEK_TOOLCHAIN_DIR", root.c_str(), 1);
  // The root goes in front of an existing list, unless its text already occurs there, so repeated
  // calls do not lengthen the variable.
  const std::string prefix = env_text(LAUNCHER_ENV_CMAKE_PREFIX_PATH);
  if (prefix.empty()) ::setenv("CMAKE_PREFIX_PATH", root.c_str(), 1);
  else if (prefix.find(root) == std::string::npos) ::setenv("CMAKE_PREFIX_PATH", (root + ":" + prefix).c_str(), 1);
}

// A usable CMAKE variable wins over the active toolchain, so h.cmake may lie outside
// h.toolchain_bin. That is why host_portable_cmake_ready runs h.cmake by itself and checks the bin
// folder as well.
bool find_cmake() {
  HostState& h = host();
  h.cmake.clear();
  const std::string given = env_text(LAUNCHER_ENV_CMAKE);
  if (!given.empty() && is_executable_file(given)) h.cmake = given;
  else if (!h.toolchain_bin.empty() && is_executable_file(join_path(h.toolchain_bin, "cmake")))
    h.cmake = join_path(h.toolchain_bin, "cmake");
  else h.cmake = find_on_path("cmake");
  return !h.cmake.empty();
}

bool active_toolchain_meets_min() {
  HostState& h = host();
  if (h.toolchain_bin.empty() && !resolve_toolchain_bin(&h.toolchain_bin)) return false;
  // For the system the version comes from running cmake: 3.22.1 fails against 3.25 (22 < 25),
  // while 3.25.0 passes, since its extra part puts it above.
  if (system_toolchain_active()) {
    const std::string v = cmake_version_of(join_path(h.toolchain_bin, "cmake"));
    return !v.empty() && version_cmp(v.c_str(), kSystemCmakeMin) >= 0;
  }
  const char* set = launcher_env_value(LAUNCHER_ENV_VARDEK_TOOLCHAIN_MIN_VERSION);
  std::string min = set ? set : kDefaultMinVersion;
  std::string lower = min;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // These values, in any letter case, turn the minimum off, and then even a pack without a version
  // passes. min_note tests the same words, so both lists must change together.
  if (lower.empty() || lower == "0" || lower == "off" || lower == "none") return true;
  std::string have;
  // With a minimum in force, a pack whose version cannot be read does not meet it.
  return read_pack_version(dirname_of(h.toolchain_bin), &have) && version_cmp(have.c_str(), min.c_str()) >= 0;
}

// Goes from presence to running to a real build, and leaves the first failed step in
// tc_check_step, which is empty after success. Each call overwrites that text, so a caller that
// needs it later has to copy it. The compiler and ninja may be the system's when the folder has
// none.
bool toolchain_bin_is_healthy(const std::string& bin) {
  HostState& h = host();
  h.tc_check_step.clear();
  const std::string cmake = join_path(bin, "cmake");
  if (!is_executable_file(cmake) || !runs_quietly({cmake, "--version"})) {
    h.tc_check_step = "cmake does not run";
    return false;
  }
  const std::string cxx = compiler_for(bin), ninja = ninja_for(bin);
  if (cxx.empty() || ninja.empty()) {
    h.tc_check_step = "the C++ compiler or ninja is missing";
    return false;
  }
  if (!runs_quietly({cxx, "--version"})) {
    h.tc_check_step = "the C++ compiler does not run";
    return false;
  }
  if (!runs_quietly({ninja, "--version"})) {
    h.tc_check_step = "ninja does not run";
    return false;
  }
  std::string tmp = env_text(LAUNCHER_ENV_TMPDIR);
  if (tmp.empty()) tmp = "/tmp";
  // mkdtemp replaces the X characters in place, so from here on pattern is the name of the real
  // folder, and the file names have to be built after the call.
  std::string pattern = join_path(tmp, "tavrun-tc-probe-XXXXXX");
  if (pattern.empty() || !::mkdtemp(pattern.data())) {
    h.tc_check_step = "a test file could not be written to the temporary folder";
    return false;
  }
  const std::string src = join_path(pattern, "probe.cpp"), exe = join_path(pattern, "probe");
  // A compiler can answer --version and still lack its linker or start-up files. Building a
  // program and running it brings that out.
  bool ok = write_text_atomic(src, "int main(){return 0;}\n");
  if (!ok) h.tc_check_step = "a test file could not be written to the temporary folder";
  else if (!runs_quietly({cxx, src, "-o", exe}) || !runs_quietly({exe})) {
    h.tc_check_step = "a one-line test program did not compile and link";
    ok = false;
  }
  rmtree_path(pattern);
  return ok;
}

// Combines three separate questions: does h.cmake run, is the version high enough, and does the
// whole toolchain build a program. False does not say which one failed, so host_toolchain_is_ready
// repeats the health check to tell a broken toolchain from one that is too old.
bool host_portable_cmake_ready() {
  HostState& h = host();
  if (!find_cmake() || !is_executable_file(h.cmake) || !runs_quietly({h.cmake, "--version"})) return false;
  if (!active_toolchain_meets_min()) return false;
  if (h.toolchain_bin.empty() && !resolve_toolchain_bin(&h.toolchain_bin)) return false;
  return toolchain_bin_is_healthy(h.toolchain_bin);
}

// The text is cut to 319 characters and kept in the host state, because host_toolchain_repair_note
// hands out a pointer into it.
void set_repair_note(const std::string& step) {
  host().tc_repair_note =
      format("The build toolchain did not pass its check: %s. It was not removed. Install a working pack or the "
             "system's cmake, ninja and c++ to replace it.",
             step.c_str())
          .substr(0, 319);
}

// A stamp that does not exist is no error. In read-only mode the stamp stays, and
// resolve_toolchain_bin then passes over it just when its folder is rejected or gone.
void clear_project_toolchain_stamp() {
  const HostState& h = host();
  if (h.project_root.empty()) return;
  const std::string stamp = join_path(h.project_root, "toolchain/.tavrun-bin");
  if (readonly_blocks("remove the project's toolchain stamp", stamp)) return;
  ::unlink(stamp.c_str());
}

// Best effort: if the folder or file cannot be written, a later start finds the toolchain through
// the other sources.
void write_project_toolchain_stamp(const std::string& bin) {
  const HostState& h = host();
  if (h.project_root.empty()) return;
  const std::string dir = join_path(h.project_root, "toolchain");
  if (readonly_blocks("write the project's toolchain stamp", dir)) return;
  if (mkdir_p(dir)) write_line_file(join_path(dir, ".tavrun-bin"), bin);
}

// Makes the pack the first choice for this run through cli_toolchain_bin, for child processes
// through the variables and for later starts through the stamp. A folder still on the rejected
// list would be passed over by the resolve, so install_archive clears that list before calling
// this.
bool activate_installed_pack_root(const std::string& folder) {
  HostState& h = host();
  const std::string root = pack_root_has_cmake_direct(folder) ? folder : pack_root_in(folder);
  if (root.empty()) return false;
  h.cli_toolchain_bin = join_path(root, "bin");
  ::setenv("VARDEK_TOOLCHAIN_DIR", root.c_str(), 1);
  ::setenv("TAVRUN_TOOLCHAIN_DIR", root.c_str(), 1);
  write_project_toolchain_stamp(h.cli_toolchain_bin);
  toolchain_reset_active();
  if (resolve_toolchain_bin(&h.toolchain_bin)) activate_toolchain_path();
  // The steps before the health check do not write tc_check_step. install_archive uses this to
  // tell the two kinds of failure apart.
  return find_cmake() && is_executable_file(h.cmake) && runs_quietly({h.cmake, "--version"}) &&
         toolchain_bin_is_healthy(h.cli_toolchain_bin);
}

// Null unless a struct with a fetch function is set. Its pinned_sha256 may still be null and has
// to be tested separately.
const TavrunToolchainFetch* toolchain_fetch() { return g_fetch_set && g_fetch.fetch ? &g_fetch : nullptr; }

namespace {

// The first base whose path names the shared product, else the first.
std::string install_base() {
  // The word is looked for in the whole path, so the first base is not always the target: with
  // VARDEK_TOOLCHAIN_CACHE=/opt/tc and HOME=/home/u alone, the result is
  // /home/u/.local/share/vardek/toolchains/cmake-clang-v1. Empty when there are no bases at all.
  const std::vector<std::string> bases = collect_toolchain_cache_bases();
  for (const std::string& b : bases)
    if (b.find("vardek") != std::string::npos) return b;
  return bases.empty() ? "" : bases[0];
}

// Renames the folder to .old-<pid>-<name> (or .old-<pid>.<n>-<name>) beside it.
bool set_dir_aside(const std::string& folder, std::string* out) {
  // Staying in the same parent keeps this a plain rename. The process number tells
  // aside_entry_fate whether the owner still runs, so the name format and that parser must match:
  // process 4242 turns 1.0.14 into .old-4242-1.0.14, or .old-4242.1-1.0.14 if that is taken. When
  // the rename fails, errno is left for the caller to report.
  const std::string parent = dirname_of(folder), name = basename_of(folder);
  for (int n = 0; n < 100; ++n) {
    const std::string aside = join_path(
        parent, n ? format(".old-%d.%d-%s", static_cast<int>(::getpid()), n, name.c_str())
                  : format(".old-%d-%s", static_cast<int>(::getpid()), name.c_str()));
    struct stat st;
    // lstat also sees a link whose target is gone, so such a name counts as taken.
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(folder.c_str(), aside.c_str()) != 0) return false;
    *out = aside;
    return true;
  }
  return false;
}

// Points <base>/latest at the pack: a symbolic link made beside it and
// renamed over it, so that readers see the old or the new pointer.
bool set_latest_pointer(const std::string& base, const std::string& pack) {
  const std::string latest = join_path(base, "latest");
  if (readonly_blocks("move the latest pointer", latest)) return false;
  struct stat st;
  // A link cannot be renamed over a real folder, so a folder with this name is moved away and
  // deleted first.
  if (::lstat(latest.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::string aside;
    if (!set_dir_aside(latest, &aside)) return false;
    rmtree_path(aside);
  }
  // symlink fails if the name exists, so a leftover from an earlier process with the same number
  // is removed before the link is made.
  const std::string tmp = latest + format(".%d.tmp", static_cast<int>(::getpid()));
  ::unlink(tmp.c_str());
  if (::symlink(pack.c_str(), tmp.c_str()) != 0) return false;
  if (::rename(tmp.c_str(), latest.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The version comes out of the pack and becomes a folder name, so characters other than letters,
// digits, dot, underscore and hyphen turn into underscores: 1.0/../x gives 1.0_.._x, a single
// name. A version called latest would collide with the pointer; it becomes offline, as does a
// missing version. resolve_toolchain_bin tries that name explicitly.
std::string sanitized_tag(const std::string& version) {
  std::string tag;
  for (const char c : version.substr(0, 79))
    tag += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
  if (tag.empty() || tag == "latest" || tag == "." || tag == "..") tag = "offline";
  return tag;
}

// Empty text fails too, which is how install_archive notices that no digest is known.
bool valid_sha256_text(const std::string& s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The digest the archive must have: <archive>.sha256 (first word), else
// TAVRUN_TOOLCHAIN_SHA256. Empty when none is known.
std::string expected_sha256(const std::string& archive, const std::string& pinned) {
  // A digest pinned by the fetch goes before both of these sources. The first word is enough
  // because checksum files put the file name after the digest. Lower case is needed since the
  // comparison with the computed digest is by text.
  std::string want = pinned;
  if (want.empty()) {
    std::string line;
    if (read_line_file(archive + ".sha256", &line, 4095)) want = line.substr(0, line.find_first_of(" \t"));
  }
  if (want.empty()) want = env_text(LAUNCHER_ENV_TAVRUN_TOOLCHAIN_SHA256);
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return want;
}

// What to do with a set-aside entry of a cache folder: 0 leave it (not a
// set-aside name, or its process still runs), 1 put it back (its former
// name is free), 2 delete it (its former name is taken again).
int aside_entry_fate(const std::string& base, const std::string& name, std::string* former) {
  // Takes apart the names made by set_dir_aside: .old-4242.1-1.0.14 gives process 4242 and the
  // former name 1.0.14. Anything that does not fit the pattern exactly is left alone.
  if (name.compare(0, 5, ".old-") != 0) return 0;
  size_t i = 5;
  const size_t digits = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == digits) return 0;
  const long pid = std::strtol(name.substr(digits, i - digits).c_str(), nullptr, 10);
  if (i < name.size() && name[i] == '.') {
    const size_t d2 = ++i;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i == d2) return 0;
  }
  if (i >= name.size() || name[i] != '-' || i + 1 >= name.size()) return 0;
  *former = name.substr(i + 1);
  // Signal 0 sends nothing and just tests whether the process exists; EPERM means that it does but
  // belongs to another user. An entry with this process's own number does not count as in use, or
  // it could not be cleaned up in this run.
  if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return 0;
  struct stat st;
  return ::lstat(join_path(base, *former).c_str(), &st) == 0 ? 2 : 1;
}

// Returns the complete list before the callers start renaming and deleting in the same folder.
// Unlike the pack search it includes dot names, as the .old- entries are what some callers look
// for. A folder that cannot be opened gives an empty list.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Packs an interrupted install left set aside go back under their names.
void toolchain_put_back_set_aside() {
  for (const std::string& base : collect_toolchain_cache_bases()) {
    int seen = 0;
    for (const std::string& name : folder_names(base)) {
      // Just .old- names reach the counter, so at most 16 set-aside entries are examined in each
      // base.
      if (name.compare(0, 5, ".old-") != 0 || ++seen > 16) continue;
      std::string former;
      const std::string entry = join_path(base, name);
      // An entry without bin/cmake, such as one whose deletion was cut short, is not put back. If
      // two entries share a former name, the first one takes it and the second then has fate 2,
      // which leaves it for prune_older_installs.
      if (aside_entry_fate(base, name, &former) != 1 || !pack_root_has_cmake_direct(entry)) continue;
      const std::string back = join_path(base, former);
      if (readonly_blocks("put back a pack an interrupted install left set aside", entry)) continue;
      if (::rename(entry.c_str(), back.c_str()) == 0)
        std::fprintf(stderr,
                     "tavrun-codegen: an install was interrupted; the toolchain pack it had set aside is put back: "
                     "%s\n",
                     back.c_str());
    }
  }
}

// Older installs in the cache folder go once a new pack is active: the
// active pack, the latest pointer and other dot names stay.
void prune_older_installs(const std::string& base, const std::string& active) {
  // Nothing is removed from a base that does not hold the active pack.
  if (!is_dir(base) || !path_is_under_dir(active, base)) return;
  if (readonly_blocks("prune older toolchain installs", base)) return;
  // Comes before the listing below, so a pack put back in this base is then handled like any other
  // older install.
  toolchain_put_back_set_aside();
  for (const std::string& name : folder_names(base)) {
    const std::string entry = join_path(base, name);
    std::string former;
    if (name.compare(0, 5, ".old-") == 0) {
      if (aside_entry_fate(base, name, &former) == 2) rmtree_path(entry);
      continue;
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name[0] == '.' || lower == "latest") continue;
    // Tested in both directions, so neither a folder that contains the active pack nor one inside
    // it is removed.
    if (path_is_under_dir(active, entry) || path_is_under_dir(entry, active)) continue;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    // Just the link goes; the folder it points to is not touched.
    if (S_ISLNK(st.st_mode)) {
      ::unlink(entry.c_str());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    // Renaming first means that a lookup does not meet a half-deleted pack under its normal name.
    std::string aside;
    if (set_dir_aside(entry, &aside)) rmtree_path(aside);
    else std::fprintf(stderr, "tavrun-codegen: older toolchain is in use by another program; kept: %s\n", entry.c_str());
  }
}

// Works in stages so that a failure leaves the earlier pack usable: check the digest, extract and
// test in staging, set the old folder aside, move the new one in, test again, and delete the old
// one last. Returns 1 on success, or 0 with the reason in error. Progress starts at 0.40 because
// the callers use the lower part of the scale.
int install_archive(const std::string& archive, const std::string& pinned, KelvaneProgressFn progress, void* user,
                    char* error, int error_size) {
  HostState& h = host();
  const std::string base = install_base();
  if (base.empty()) {
    set_error(error, error_size, "Cannot resolve shared toolchain directory.");
    return 0;
  }
  if (readonly_blocks("install a toolchain pack", base)) {
    set_error(error, error_size,
              "The toolchain is read-only for this start (TAVRUN_TOOLCHAIN_READONLY). Nothing was installed.");
    return 0;
  }
  if (!is_file(archive)) {
    set_error(error, error_size, format("Toolchain pack not found: %s", archive.c_str()));
    return 0;
  }
  report(progress, user, 0.40f, "Checking the toolchain pack…");
  const std::string want = expected_sha256(archive, pinned);
  // A digest is mandatory: without one the archive is not even opened for extraction.
  if (!valid_sha256_text(want)) {
    set_error(error, error_size,
              format("The toolchain pack %s has no SHA-256 to check it against: put its digest (64 hexadecimal "
                     "digits) in %s.sha256 or TAVRUN_TOOLCHAIN_SHA256. Nothing was installed.",
                     archive.c_str(), archive.c_str()));
    return 0;
  }
  const std::string have = pack_file_sha256(archive);
  // An unreadable archive gives an empty digest, which cannot equal the 64 digits of want, so this
  // test covers that case too.
  if (have != want) {
    set_error(error, error_size,
              format("The toolchain pack %s does not match its SHA-256 (expected %s, found %s). Nothing was "
                     "installed.",
                     archive.c_str(), want.c_str(), have.empty() ? "unreadable" : have.c_str()));
    return 0;
  }
  if (!mkdir_p(base)) {
    set_error(error, error_size, format("The toolchain cache %s could not be created.", base.c_str()));
    return 0;
  }
  // Staging lies inside the cache folder so that the final step can be a rename, which does not
  // work across file systems.
  std::string staging = join_path(base, ".staging-XXXXXX");
  if (staging.empty() || !::mkdtemp(staging.data())) {
    set_error(error, error_size, "The staging folder could not be created.");
    return 0;
  }
  report(progress, user, 0.45f, "Extracting the toolchain pack…");
  std::string why;
  if (!pack_unzip(archive, staging, &why)) {
    rmtree_path(staging);
    set_error(error, error_size, format("The toolchain pack was refused: %s. Nothing was installed.", why.c_str()));
    return 0;
  }
  // The archive may hold bin/ at its top or inside a single folder level. In the first case found
  // is the staging folder itself, which matters for the move and the clean-up below.
  const std::string found = pack_root_has_cmake_direct(staging) ? staging : pack_root_in(staging);
  if (found.empty() || (found != staging && dirname_of(found) != staging)) {
    rmtree_path(staging);
    set_error(error, error_size,
              found.empty() ? "Toolchain pack missing bin/cmake." : "Extracted toolchain but cmake was not found.");
    return 0;
  }
  // Tested before anything installed is touched, so a bad pack costs no more than the staging
  // folder.
  if (!toolchain_bin_is_healthy(join_path(found, "bin"))) {
    const std::string step = h.tc_check_step;
    rmtree_path(staging);
    set_error(error, error_size,
              format("The new toolchain pack did not pass its check: %s. The installed toolchain was not changed.",
                     step.c_str()));
    return 0;
  }
  std::string version;
  read_pack_version(found, &version, 2047);
  const std::string install = join_path(base, sanitized_tag(version));
  report(progress, user, 0.70f, "Installing into shared toolchain cache…");
  std::string aside;
  struct stat st;
  // The same version may be installed already. Its folder is kept aside until the new one has
  // proved itself, while a link in its place is just removed.
  if (::lstat(install.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) ::unlink(install.c_str());
    else if (!set_dir_aside(install, &aside)) {
      // Saved at once, because the file operations in rmtree_path can change errno.
      const int err = errno;
      rmtree_path(staging);
      set_error(error, error_size,
                format("The installed toolchain folder could not be renamed (%s). The toolchain was not changed.",
                       std::strerror(err)));
      return 0;
    }
  }
  if (::rename(found.c_str(), install.c_str()) != 0) {
    const int err = errno;
    // Brings the earlier pack back under its name when the new one could not take its place.
    if (!aside.empty()) ::rename(aside.c_str(), install.c_str());
    rmtree_path(staging);
    set_error(error, error_size, format("The toolchain pack could not be moved into place (%s).", std::strerror(err)));
    return 0;
  }
  // If the pack was the staging folder itself, the rename has already moved it; otherwise the
  // outer folder is left over.
  if (found != staging) rmtree_path(staging);
  // A reinstall of the same version reuses its path, and an old rejection would make the resolver
  // skip the new pack. Both lists are emptied together to keep their entries paired.
  h.tc_rejected.clear();
  h.tc_rejected_step.clear();
  set_latest_pointer(base, install);
  report(progress, user, 0.85f, "Activating toolchain…");
  if (!h.project_root.empty() && !readonly_blocks("link the pack into the project", h.project_root))
    write_project_toolchain_stamp(join_path(install, "bin"));
  // The second test runs at the final path, since tools can behave differently once their folder
  // has moved.
  if (!activate_installed_pack_root(install)) {
    // The check in staging passed and left this text empty, so if it is still empty the failure
    // came before the health check, from cmake itself. The message below is chosen by that.
    const std::string step = h.tc_check_step;
    rmtree_path(install);
    if (!aside.empty() && ::rename(aside.c_str(), install.c_str()) == 0) set_latest_pointer(base, install);
    set_error(error, error_size,
              step.empty() ? "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed)."
                           : format("The new toolchain pack did not pass its check: %s. The installed toolchain was "
                                    "not changed.",
                                    step.c_str()));
    return 0;
  }
  // From here the earlier pack cannot be restored, so this waits until activation has succeeded.
  if (!aside.empty()) rmtree_path(aside);
  report(progress, user, 0.92f, "Removing older toolchain installs…");
  prune_older_installs(base, install);
  return 1;
}

// Fetches the archive into a private temporary folder, hands it to install_archive and removes the
// folder whatever the result was.
int download_and_install(KelvaneProgressFn progress, void* user, char* error, int error_size) {
  if (readonly_blocks("download a toolchain pack", kAsset)) {
    set_error(error, error_size,
              "The toolchain is read-only for this start (TAVRUN_TOOLCHAIN_READONLY). Nothing was downloaded.");
    return 0;
  }
  const TavrunToolchainFetch* fetch = toolchain_fetch();
  if (!fetch) {
    set_error(error, error_size,
              "This build does not download toolchains. Install cmake, ninja and a C++ compiler with the system's "
              "package manager, or pick a toolchain pack (a .zip with its .sha256).");
    return 0;
  }
  std::string tmp = env_text(LAUNCHER_ENV_TMPDIR);
  if (tmp.empty()) tmp = "/tmp";
  std::string work = join_path(tmp, "tavrun-tc-XXXXXX");
  if (work.empty() || !::mkdtemp(work.data())) {
    set_error(error, error_size,
              "The toolchain pack was not downloaded: the temporary folder could not be created. The installed "
              "toolchain was not changed. Check the free space and the permissions of the temporary folder, then "
              "try again.");
    return 0;
  }
  const std::string zip = join_path(work, kAsset);
  report(progress, user, 0.10f, "Downloading the toolchain pack…");
  const std::string url = std::string("releases/latest/download/") + kAsset;
  // The pointer is read again after the download, when it is passed to install_archive, so the
  // text must stay valid across the fetch call. Without a pin the digest has to come from a
  // .sha256 file beside the archive or from TAVRUN_TOOLCHAIN_SHA256.
  const char* pin = fetch->pinned_sha256 ? fetch->pinned_sha256(fetch->user, url.c_str()) : nullptr;
  const int code = fetch->fetch(fetch->user, 2, url.c_str(), zip.c_str());
  int result = 0;
  // Success without a file is reported like code 23, as a pack that could not be written; other
  // codes are reported as a failed download.
  if (code == 0 && is_file(zip)) {
    result = install_archive(zip, pin ? pin : "", progress, user, error, error_size);
  } else if (code == 0 || code == 23) {
    set_error(error, error_size,
              "The toolchain pack was not downloaded: the pack could not be written into the temporary folder. The "
              "installed toolchain was not changed. Check the free space and the permissions of the temporary "
              "folder, then try again.");
  } else {
    set_error(error, error_size, format("Toolchain download failed (fetch exit %d). Check the network.", code));
  }
  rmtree_path(work);
  return result;
}

// Tests the pack behind each cache's latest pointer and rejects a broken one without deleting it.
// It does not resolve a replacement; the callers do that afterwards.
void heal_broken_toolchain_pointers() {
  HostState& h = host();
  toolchain_put_back_set_aside();
  bool failed = false;
  std::string last_step;
  for (const std::string& base : collect_toolchain_cache_bases()) {
    const std::string latest = join_path(base, "latest");
    struct stat st;
    if (::lstat(latest.c_str(), &st) != 0) continue;
    const std::string root = pack_root_has_cmake_direct(latest) ? latest : pack_root_in(latest);
    if (root.empty()) {
      // Just a link is removed here. A real folder named latest without a usable pack stays where
      // it is.
      if (S_ISLNK(st.st_mode) && !readonly_blocks("remove a latest pointer that points at nothing", latest))
        ::unlink(latest.c_str());
      continue;
    }
    const std::string bin = join_path(root, "bin");
    std::string step;
    // A pack rejected earlier is not run again, but it still counts as a failure and supplies its
    // stored reason.
    if (tc_is_rejected(bin, &step)) {
      failed = true;
      last_step = step.empty() ? h.tc_check_step : step;
    } else if (!toolchain_bin_is_healthy(bin)) {
      tc_reject(bin, h.tc_check_step);
      failed = true;
      last_step = h.tc_check_step;
    }
  }
  // One broken pack is enough to drop the stamp and the remembered folders, so the next resolve
  // starts from its first source. With several broken packs the note tells of the last.
  if (failed) {
    clear_project_toolchain_stamp();
    h.toolchain_bin.clear();
    h.cli_toolchain_bin.clear();
    h.cmake.clear();
    set_repair_note(last_step);
  }
}

// Forgets the stamp and the folder chosen in this run even when healing found nothing wrong. The
// variables, the project's toolchain folder, the caches and the system are then searched afresh.
void reset_and_resolve() {
  HostState& h = host();
  heal_broken_toolchain_pointers();
  clear_project_toolchain_stamp();
  h.toolchain_bin.clear();
  h.cli_toolchain_bin.clear();
  h.cmake.clear();
  if (resolve_toolchain_bin(&h.toolchain_bin)) activate_toolchain_path();
}

// Adds the version as a possible cause to an error message, and stays empty when the minimum is
// turned off and cannot be the cause.
std::string min_note() {
  const char* set = launcher_env_value(LAUNCHER_ENV_VARDEK_TOOLCHAIN_MIN_VERSION);
  std::string lower = set ? set : kDefaultMinVersion;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "0" || lower == "off" || lower == "none"
             ? ""
             : " (or is below VARDEK_TOOLCHAIN_MIN_VERSION)";
}

}  // namespace

int host_install_toolchain_from_archive(const std::string& archive, KelvaneProgressFn progress, void* user,
                                        char* error, int error_size) {
  // No pinned digest is passed, so it must come from the file beside the archive or from the
  // variable.
  return install_archive(archive, "", progress, user, error, error_size);
}

}  // namespace codegen_host

using namespace codegen_host;

// Passing null takes the fetch away again, after which downloads and update checks are refused.
void tavrun_codegen_host_set_toolchain_fetch(const TavrunToolchainFetch* fetch) {
  g_fetch_set = fetch != nullptr;
  g_fetch = fetch ? *fetch : TavrunToolchainFetch{nullptr, nullptr, nullptr};
}

// Each round resolves a candidate, and rejecting a broken one lets the next round reach the one
// after it. Three rounds bound the work, as every check starts several programs. Returns 0 without
// a project root or when no candidate is left.
int host_toolchain_is_ready(void) {
  HostState& h = host();
  if (h.project_root.empty()) return 0;
  h.tc_repair_note.clear();
  heal_broken_toolchain_pointers();
  for (int round = 0; round < 3; ++round) {
    h.toolchain_bin.clear();
    if (!resolve_toolchain_bin(&h.toolchain_bin)) break;
    activate_toolchain_path();
    if (host_portable_cmake_ready()) return 1;
    // A toolchain that works but is not ready, for example one below the minimum version, is not
    // rejected and gets no repair note.
    if (toolchain_bin_is_healthy(h.toolchain_bin)) continue;
    const std::string step = h.tc_check_step;
    tc_reject(h.toolchain_bin, step);
    clear_project_toolchain_stamp();
    h.toolchain_bin.clear();
    h.cli_toolchain_bin.clear();
    h.cmake.clear();
    // A note already set by the healing step or an earlier round is kept.
    if (h.tc_repair_note.empty()) set_repair_note(step);
  }
  return 0;
}

// Null when there is nothing to tell. The pointer leads into the host state and holds until the
// note next changes, which host_toolchain_is_ready does at its start.
const char* host_toolchain_repair_note(void) {
  const HostState& h = host();
  return h.tc_repair_note.empty() ? nullptr : h.tc_repair_note.c_str();
}

// Returns 1 just when the active pack's version is below the published tag. Both buffers are
// emptied first and filled together once both versions are known, so they can hold text even when
// the result is 0.
int host_toolchain_update_available(char* local, int local_size, char* remote, int remote_size) {
  kelvane_copy_text(local, local_size, "");
  kelvane_copy_text(remote, remote_size, "");
  HostState& h = host();
  if (env_on(LAUNCHER_ENV_VARDEK_TOOLCHAIN_SKIP_UPDATE) || h.project_root.empty()) return 0;
  const TavrunToolchainFetch* fetch = toolchain_fetch();
  if (!fetch) return 0;
  toolchain_reset_active();
  if (resolve_toolchain_bin(&h.toolchain_bin)) activate_toolchain_path();
  std::string mine;
  // A toolchain without a readable pack version ends here, before anything is fetched.
  if (h.toolchain_bin.empty() || !read_pack_version(dirname_of(h.toolchain_bin), &mine)) return 0;
  std::string tmp = env_text(LAUNCHER_ENV_TMPDIR);
  if (tmp.empty()) tmp = "/tmp";
  std::string work = join_path(tmp, "tavrun-tc-latest-XXXXXX");
  if (work.empty() || !::mkdtemp(work.data())) return 0;
  const std::string file = join_path(work, "latest.json");
  std::string text;
  const bool got = fetch->fetch(fetch->user, 0, "repos/releases/latest", file.c_str()) == 0 &&
                   read_file_text(file, &text, 8191);
  rmtree_path(work);
  if (!got) return 0;
  std::string tag;
  // Looks first for the value of "tag_name", whose quoted key is 10 characters long, then for a
  // release link, where the tag follows the 14 characters of /releases/tag/ and runs to the next
  // quote, blank, line end, # or ?. Both {"tag_name": "v1.0.15"} and a link ending in
  // /releases/tag/v1.0.15 give v1.0.15.
  const size_t key = text.find("\"tag_name\"");
  if (key != std::string::npos) {
    const size_t q1 = text.find('"', key + 10), q2 = q1 == std::string::npos ? q1 : text.find('"', q1 + 1);
    if (q2 != std::string::npos) tag = text.substr(q1 + 1, q2 - q1 - 1);
  } else if (const size_t at = text.find("/releases/tag/"); at != std::string::npos) {
    const size_t end = text.find_first_of("\"\n\r #'?", at + 14);
    tag = text.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
  }
  if (tag.empty()) return 0;
  kelvane_copy_text(local, local_size, mine.c_str());
  kelvane_copy_text(remote, remote_size, tag.c_str());
  // With 1.0.14 installed and v1.0.15 published, 14 < 15 gives -1 and the answer is 1. An equal or
  // older tag, or one without a number, gives 0.
  return version_cmp(mine.c_str(), tag.c_str()) == -1 ? 1 : 0;
}

// Modes 0 and 1 are content with a toolchain that is ready and then ignore the archive; mode 0
// does not download, mode 1 may. Other modes go on to install even if the present toolchain works.
// Returns 1 when ready, else 0 with error set.
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* error, int error_size,
                                        KelvaneProgressFn progress, void* user) {
  HostState& h = host();
  if (h.project_root.empty()) {
    set_error(error, error_size, "Project root is not available.");
    return 0;
  }
  toolchain_reset_active();
  if (resolve_toolchain_bin(&h.toolchain_bin)) activate_toolchain_path();
  const bool have_archive = archive && *archive;
  if (mode == 0 || mode == 1) {
    if (host_portable_cmake_ready()) return 1;
    report(progress, user, 0.03f, "Repairing broken toolchain cache if needed…");
    // Some failures come from a stale stamp or a broken latest pointer, so the sources are cleaned
    // and searched once more before anything is installed.
    reset_and_resolve();
    if (host_portable_cmake_ready()) return 1;
    if (!have_archive && mode == 0) {
      set_error(error, error_size,
                "No build toolchain found. Install cmake, ninja and a C++ compiler, pick a toolchain pack, or set "
                "VARDEK_TOOLCHAIN_DIR.");
      return 0;
    }
  } else {
    report(progress, user, 0.03f, "Preparing toolchain update…");
    reset_and_resolve();
  }
  if (have_archive) {
    report(progress, user, 0.05f, "Installing toolchain from zip…");
    if (!install_archive(archive, "", progress, user, error, error_size)) return 0;
    // install_archive tests that the pack works but not its version. A healthy pack below the
    // minimum therefore stays installed and still ends in the error below, where min_note names
    // that cause.
    if (host_portable_cmake_ready()) return 1;
    set_error(error, error_size,
              format("Toolchain pack installed but cmake will not run%s. Set VARDEK_TOOLCHAIN_DIR to a pack whose "
                     "bin/cmake passes --version.",
                     min_note().c_str()));
    return 0;
  }
  report(progress, user, 0.05f, mode == 2 ? "Downloading toolchain update…" : "Downloading the toolchain pack…");
  if (!download_and_install(progress, user, error, error_size)) return 0;
  if (host_portable_cmake_ready()) return 1;
  set_error(error, error_size,
            format("Downloaded toolchain is present but cmake will not run%s. Check <cache>/<tag>/bin/cmake "
                   "--version, or set VARDEK_TOOLCHAIN_DIR.",
                   min_note().c_str()));
  return 0;
}
