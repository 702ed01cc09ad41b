// Generate from the player's disc: the project's code-generator tool runs
// with Python on the chosen disc, its JSON progress lines are streamed to
// the launcher, and a success leaves a time stamp and the sources.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/crc32.h"
#include "launcher/codegen_host_internal.h"
#include "platform/process.h"
#include "platform/time.h"

namespace codegen_host {

namespace {

// Control runs from host_prepare_generate, which settles the toolchain, Python, the disc set and
// the BIOS in that order, then starts the generator and polls its output. The steps share the one
// HostState returned by host(): each leaves its choice there, and the argument vector is built
// from those fields. Complete output lines go both to handle_progress_line, for the launcher, and
// to cli_tail_note, which keeps text for a failure message. An exit code of zero is not enough for
// success, because a result line and the generated sources are also required.
uint64_t (*g_clock)(void) = nullptr;
int64_t (*g_wall_clock)(void) = nullptr;
// Limits silence, not total run time: 15 * 60 * 1000 is 900000 ms, counted from the last output.
int64_t g_idle_limit_ms = 15 * 60 * 1000;

}  // namespace

// Only differences between two readings are used, so an injected clock may start at any value.
uint64_t host_now_ms() { return g_clock ? g_clock() : plat_mono_ms(); }
int64_t generate_idle_limit_ms() { return g_idle_limit_ms; }
long long host_wall_seconds() {
  return g_wall_clock ? static_cast<long long>(g_wall_clock()) : static_cast<long long>(::time(nullptr));
}

// -------------------------------------------------------------- Python --

bool find_python() {
  // h.python is cleared first, so after a failed search it is empty rather than a stale path. An
  // unusable environment value is skipped, not reported, and the search goes on to the toolchain's
  // folder and then the search path.
  HostState& h = host();
  h.python.clear();
  for (const LauncherEnv var : {LAUNCHER_ENV_VARDEK_PYTHON, LAUNCHER_ENV_PYTHON}) {
    const std::string v = env_text(var);
    if (!v.empty() && is_executable_file(v) && v.size() <= kProgramMax) {
      h.python = v;
      return true;
    }
  }
  std::string bin = h.toolchain_bin;
  if (bin.empty()) resolve_toolchain_bin(&bin);
  if (!bin.empty()) {
    // Python is looked for beside the toolchain's bin folder: for /opt/tc/bin the first candidate
    // is /opt/tc/python/bin/python3.
    const std::string py = join_path(dirname_of(bin), "python");
    for (const char* name : {"bin/python3", "bin/python"}) {
      const std::string p = join_path(py, name);
      if (is_dir(py) && is_executable_file(p) && p.size() <= kProgramMax) {
        h.python = p;
        return true;
      }
    }
  }
  for (const char* name : {"python3", "python"}) {
    const std::string p = find_on_path(name);
    if (!p.empty() && p.size() <= kProgramMax) {
      h.python = p;
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------ progress lines --

// The string value of "key":"..." in a progress line: a backslash takes the
// next character literally; the value ends at the next quote not so taken,
// or at the end of the line. Empty when the key is absent.
std::string progress_value(const std::string& line, const char* key, size_t limit) {
  // This is a plain text search, not a JSON parse: the first match in the line wins, and a space
  // after the colon makes the key count as absent.
  const std::string needle = std::string("\"") + key + "\":\"";
  const size_t at = line.find(needle);
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + needle.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\') {
      if (++i >= line.size()) break;
      // Escapes are not translated: \" gives a quote, but \n gives the letter n.
      c = line[i];
    } else if (c == '"') {
      break;
    }
    // Characters beyond the limit are dropped without ending the scan.
    if (out.size() < limit) out += c;
  }
  return out;
}

// The number after "pct": (and optional spaces); -1 when absent or not a number.
float progress_pct(const std::string& line) {
  const size_t at = line.find("\"pct\":");
  if (at == std::string::npos) return -1.0f;
  // Six is the length of "pct": with both quotes and the colon.
  const char* p = line.c_str() + at + 6;
  while (*p == ' ') ++p;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  // strtod leaves end at p when it converts nothing, so null gives -1 while 0.5, gives 0.5.
  return end == p ? -1.0f : static_cast<float>(v);
}

void handle_progress_line(const std::string& line, KelvaneProgressFn progress, void* user, bool* saw_result) {
  // Plain text, such as a Python traceback, is no progress event; cli_tail_note still sees it.
  if (line.empty() || line[0] != '{') return;
  const std::string event = progress_value(line, "event", 63);
  if (event == "result") {
    // Set before the folder is looked at, so a result without a usable toolchain_bin still counts
    // as a result.
    if (saw_result) *saw_result = true;
    const std::string bin = progress_value(line, "toolchain_bin", kToolchainBinMax);
    if (!bin.empty() && is_dir(bin)) {
      // The field keeps the bin folder itself, while the environment variable gets its parent:
      // /opt/tc/bin is exported as /opt/tc.
      host().cli_toolchain_bin = bin;
      ::setenv("TAVRUN_TOOLCHAIN_DIR", dirname_of(bin).c_str(), 1);
    }
  }
  // The result is handled above this test, so it is recorded even when the caller passes no
  // callback.
  if (!progress) return;
  if (event == "log" || event == "error") {
    const std::string message = progress_value(line, "message", 239);
    // A fraction of -1 means the line carries no progress figure. An error event is only shown
    // here; whether the run failed is decided after the process ends.
    if (!message.empty()) progress(user, -1.0f, message.c_str());
  } else if (event == "phase") {
    std::string text = progress_value(line, "message", 239);
    if (text.empty()) text = progress_value(line, "phase", 63);
    // A phase without a message shows its phase name, and one with neither passes a null text, so
    // a callback must accept null.
    progress(user, progress_pct(line), text.empty() ? nullptr : text.c_str());
  }
}

// last_error outlives later ordinary lines, so a closing message does not hide the cause;
// last_line is the fallback when no error was recognised.
struct TailNote {
  std::string last_line, last_error;
};

void cli_tail_note(TailNote* note, const std::string& line) {
  if (!line.empty() && line[0] == '{') {
    const std::string message = progress_value(line, "message", 479);
    // JSON lines without a message, such as bare percentages, leave both notes as they were.
    if (message.empty()) return;
    note->last_line = message;
    // The quotes must be unescaped, so a message that merely quotes this text, with backslashes
    // before its quotes, does not match.
    if (line.find("\"event\":\"error\"") != std::string::npos) note->last_error = message;
    return;
  }
  if (line.empty()) return;
  note->last_line = line.substr(0, 479);
  // The missing first letters let one word match both cases: "rror" finds Error and error, "ailed"
  // finds Failed and failed. A later match replaces an earlier one.
  for (const char* word : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
    if (line.find(word) != std::string::npos) {
      note->last_error = note->last_line;
      break;
    }
}

namespace {

// --------------------------------------------------------- retail BIOS --

bool accepted_retail_bios(const std::string& path) {
  struct stat st;
  // The size, 524288 bytes or 512 KiB, is tested before reading, so other files are turned down
  // cheaply.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 524288) return false;
  std::string bytes;
  if (!read_file_text(path, &bytes, 524288) || bytes.size() != 524288) return false;
  // The checksum decides; the file name only selects candidates.
  return crc32_compute(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0x37157331u;
}

bool retail_bios_search(std::string* out) {
  const HostState& h = host();
  std::vector<std::string> names;
  for (const char* stem : {"SCPH1001", "SCPH-1001"}) {
    std::string lower = stem;
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(std::string(stem) + ".BIN");
    names.push_back(lower + ".bin");
  }
  std::vector<std::string> starts;
  if (!h.project_root.empty()) starts.push_back(h.project_root);
  if (!h.exe_path.empty()) starts.push_back(dirname_of(h.exe_path));
  for (const std::string& start : starts) {
    std::string folder = start;
    // Looks in the start folder and at most five folders above it, ending sooner when dirname_of
    // returns its own argument.
    for (int up = 0; up < 6; ++up) {
      // The empty entry stands for the folder itself.
      for (const char* sub : {"bios", "", "system", "firmware", "tavrun/bios", "tavrun-v4/bios"}) {
        const std::string dir = *sub ? join_path(folder, sub) : folder;
        for (const std::string& n : names) {
          const std::string p = join_path(dir, n);
          if (accepted_retail_bios(p)) {
            std::string full;
            if (!absolutize_existing_file(&full, p)) continue;
            *out = full;
            return true;
          }
        }
      }
      const std::string parent = dirname_of(folder);
      if (parent == folder) break;
      folder = parent;
    }
  }
  return false;
}

// Step 4 of generate: the BIOS the generator gets. False with the error set.
bool choose_bios(char* error, int error_size) {
  HostState& h = host();
  if (!h.wizard_bios.empty()) {
    std::string full;
    if (!absolutize_existing_file(&full, h.wizard_bios)) {
      set_error(error, error_size, format("Staged BIOS not found: %s", h.wizard_bios.c_str()));
      return false;
    }
    h.wizard_bios = full;
    return true;
  }
  // An explicit choice with no path means no BIOS is wanted, so neither bios.cfg nor the search
  // may override it.
  if (h.wizard_bios_explicit) return true;
  std::vector<std::string> folders;
  if (!h.project_root.empty()) folders.push_back(h.project_root);
  if (!h.exe_path.empty()) folders.push_back(dirname_of(h.exe_path));
  folders.push_back(".");
  bool any_cfg = false;
  for (const std::string& f : folders) {
    const std::string cfg = join_path(f, "bios.cfg");
    if (!is_file(cfg)) continue;
    any_cfg = true;
    std::string line, full;
    if (read_line_file(cfg, &line) && absolutize_existing_file(&full, line)) {
      h.wizard_bios = full;
      return true;
    }
  }
  // A bios.cfg that names no existing file still stops the automatic search, and so is not
  // overwritten by it.
  if (any_cfg) return true;
  std::string found;
  if (retail_bios_search(&found)) {
    h.wizard_bios = found;
    // Saved so that the next run finds the path through bios.cfg and skips the search.
    if (!h.project_root.empty()) write_line_file(join_path(h.project_root, "bios.cfg"), found);
    write_line_file("bios.cfg", found);
    write_sidecar_near_exe(h.exe_path, "bios.cfg", found);
    std::fprintf(stderr, "tavrun-codegen: setup adopted retail BIOS %s\n", found.c_str());
  }
  return true;
}

// Best effort: it returns nothing, and a failure is reported as progress while generation goes on.
// A single disc needs no set.
void record_disc_set(KelvaneProgressFn progress, void* user) {
  HostState& h = host();
  if (h.wizard_disc_count <= 1 || h.python.empty() || h.cli_path.empty() || h.game_toml.empty()) return;
  const std::string script = disc_set_recorder_path();
  if (script.empty() || !is_file(script)) return;
  std::vector<std::string> argv = {h.python, script, "--game-toml", h.game_toml};
  for (int i = 0; i < h.wizard_disc_count; ++i) {
    // One empty slot abandons the recording before the script starts, so a partial set is not
    // passed to it.
    if (h.wizard_discs[i].empty()) return;
    argv.push_back(h.wizard_discs[i]);
  }
  report(progress, user, 0.03f, "Recording the disc set…");
  int code = 1;
  if (!run_wait(argv, &code, h.project_root.c_str()) || code != 0)
    report(progress, user, 0.03f, "Could not record every disc — continuing with the boot disc.");
}

}  // namespace

}  // namespace codegen_host

using namespace codegen_host;

void tavrun_codegen_host_set_generate_idle_limit_ms(int64_t limit_ms) {
  // Zero or a negative limit restores the fifteen minutes; the check cannot be turned off this
  // way.
  g_idle_limit_ms = limit_ms > 0 ? limit_ms : 15 * 60 * 1000;
}

// A null pointer brings back the platform's clock.
void tavrun_codegen_host_set_clock(uint64_t (*now_ms)(void)) { g_clock = now_ms; }
void tavrun_codegen_host_set_wall_clock(int64_t (*now_s)(void)) { g_wall_clock = now_s; }

// Returns 1 on success, with the disc path copied to output, and 0 on failure.
int host_prepare_generate(const char* disc, char* output, int output_size, char* error, int error_size,
                          KelvaneProgressFn progress, void* user) {
  HostState& h = host();
  if (!h.ready) {
    set_error(error, error_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!disc || !*disc) {
    set_error(error, error_size, "No disc selected.");
    return 0;
  }
  if (!host_preflight_project_root(error, error_size)) return 0;

  toolchain_reset_active();
  std::string bin;
  if (resolve_toolchain_bin(&bin)) {
    // Stored before find_python runs, because that search prefers the folder in h.toolchain_bin.
    // Finding no toolchain is not an error yet.
    h.toolchain_bin = bin;
    activate_toolchain_path();
  }
  if (!find_python()) {
    if (h.project_root.empty()) {
      set_error(error, error_size, "Project root is not available.");
      return 0;
    }
    if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_size, progress, user)) return 0;
    // Searched again because the toolchain step may have made a Python available.
    if (!find_python()) {
      set_error(error, error_size,
                "No usable Python. Install Python 3 (the python3 program on the search path), or set "
                "VARDEK_PYTHON.");
      return 0;
    }
  }
  report(progress, user, 0.02f, "Starting tavrun generate…");
  record_disc_set(progress, user);
  if (!choose_bios(error, error_size)) return 0;
  // Comes after choose_bios so that the BIOS saved is the one just settled.
  host_persist_setup(nullptr, disc, h.wizard_bios.c_str());
  // The path is tested again, since an empty or vanished file must drop the --bios option.
  const bool use_bios = !h.wizard_bios.empty() && is_file(h.wizard_bios);
  std::fprintf(stderr, "tavrun-codegen: generate disc=%s bios=%s\n", disc,
               use_bios ? h.wizard_bios.c_str() : "(OpenBIOS)");

  // Each path is its own argument, so spaces in it need no quoting.
  std::vector<std::string> argv = {h.python,          h.cli_path, "generate", "--project-root", h.project_root,
                                   "--config",        h.game_toml, "--disc",  disc};
  if (use_bios) {
    argv.push_back("--bios");
    argv.push_back(h.wizard_bios);
  }
  argv.push_back("--gen-marker");
  argv.push_back(basename_of(cfg_dispatch_marker()));
  if (!h.build_dir.empty()) {
    argv.push_back("--build-dir");
    argv.push_back(h.build_dir);
  }
  argv.push_back("--json-progress");

  PlatSpawnOptions o;
  o.capture_stdout = 1;
  o.capture_stderr = 1;
  // Merging puts errors and tracebacks into the one stream polled below, where the tail note can
  // pick them up.
  o.merge_stderr = 1;
  o.working_dir = h.project_root.c_str();
  std::string why;
  PlatProcess* p = plat_process_spawn(argv, &o, &why);
  if (!p) {
    set_error(error, error_size, format("Failed to spawn %s.", "tavrun generate"));
    return 0;
  }
  TailNote tail;
  bool saw_result = false;
  // The captured output keeps growing, and this is the offset already handled: if it grows from
  // 100 to 140 bytes, only the last 40 are appended to pending.
  size_t consumed = 0;
  std::string pending;
  uint64_t last_output = host_now_ms();
  int code = 1;
  bool stopped = false;
  // Drops the CR of a CRLF ending and caps the line at 16383 characters before both readers see
  // it.
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 16383) line.resize(16383);
    handle_progress_line(line, progress, user, &saw_result);
    cli_tail_note(&tail, line);
  };
  for (;;) {
    // Waits at most 50 ms per turn. The state is acted on only after the output is read, so text
    // printed just before the exit is not lost.
    const int state = plat_process_wait(p, 50, &code);
    const std::string& out = plat_process_stdout(p);
    if (out.size() > consumed) {
      pending.append(out, consumed, std::string::npos);
      consumed = out.size();
      // Any new bytes restart the idle limit, even without a complete line.
      last_output = host_now_ms();
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        take_line(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
      // A line longer than the buffer keeps only its start.
      if (pending.size() > (size_t{1} << 20)) pending.resize(16383);
    }
    if (state != 0) break;
    if (static_cast<int64_t>(host_now_ms() - last_output) > g_idle_limit_ms) {
      // The whole group is killed so that programs started by the tool end too; the unlimited wait
      // then collects the process before it is released.
      plat_process_kill_group(p);
      plat_process_wait(p, -1, &code);
      stopped = true;
      break;
    }
  }
  // The last line may lack a newline and would otherwise be missed, possibly with the result in
  // it.
  if (!pending.empty()) take_line(pending);
  plat_process_release(p);

  // Tested before the exit code, so a killed run is explained by its silence rather than by a
  // code.
  if (stopped) {
    set_error(error, error_size,
              format("%s was stopped: it printed nothing for %lld seconds. The previous build is unchanged.",
                     "tavrun generate", static_cast<long long>(g_idle_limit_ms / 1000)));
    return 0;
  }
  if (code != 0) {
    const long e = code;
    std::string msg;
    // Exit code 3 is worded as a disc failure. Code 3 with the error "bad track" gives "Disc
    // verification failed: bad track"; code 1 gives "tavrun generate failed (exit 1): bad track".
    if (!tail.last_error.empty() && e == 3) msg = format("Disc verification failed: %s", tail.last_error.c_str());
    else if (!tail.last_error.empty())
      msg = format("%s failed (exit %ld): %s", "tavrun generate", e, tail.last_error.c_str());
    else if (e == 3 && !tail.last_line.empty())
      msg = format("Disc verification failed: %s", tail.last_line.c_str());
    else if (e == 3) msg = "Disc verification failed (wrong dump).";
    else if (!tail.last_line.empty())
      msg = format("%s failed (exit %ld): %s", "tavrun generate", e, tail.last_line.c_str());
    else msg = format("%s failed (exit %ld).", "tavrun generate", e);
    set_error(error, error_size, msg);
    return 0;
  }
  // A success must be one: the tool reported its result and the sources
  // the setup looks for are there.
  if (!saw_result) {
    set_error(error, error_size,
              format("%s ended without reporting a result (its output was not the expected progress lines)%s%s",
                     "tavrun generate", tail.last_line.empty() ? "." : ": ", tail.last_line.c_str()));
    return 0;
  }
  if (sources_missing_at(h.project_root)) {
    set_error(error, error_size,
              format("%s reported success but the generated sources are missing (%s).", "tavrun generate",
                     cfg_dispatch_marker()));
    return 0;
  }
  // Written only after every check has passed, so a failed run leaves the earlier stamp in place.
  write_line_file(join_path(h.project_root, ".tavrun_last_generate"),
                  format("%lld", host_wall_seconds()));
  kelvane_copy_text(output, output_size, disc);
  report(progress, user, 1.0f, "Generate complete");
  return 1;
}
