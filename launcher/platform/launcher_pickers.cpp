// Pickers through zenity; none installed answers "failed".
#include "launcher/platform/launcher_pickers.h"
#include "launcher/platform/launcher_env.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ng_capi.h"
#include "platform/process.h"

namespace {

// Path set by launcher_pickers_set_program; empty means the installed zenity is looked up.
std::string s_program;

// An override is returned without checking that it exists, so a wrong path shows up only when the
// dialog fails to start. The lookup runs again on each call, and an empty result means no dialog
// program.
std::string program() {
  if (!s_program.empty()) return s_program;
  for (const char* p : {"/usr/bin/zenity", "/usr/local/bin/zenity"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

// The loop stops at the end of the shorter string, so the final comparison is true only if both
// ended together: "cue" against "cu" compares 'e' with 0 and fails.
bool ieq(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// 1 chosen, 0 cancelled or no program.
int run_dialog(std::vector<std::string> args, char* out, int size) {
  // Cleared before anything can fail, so each return of 0 leaves an empty string in the caller's
  // buffer.
  out[0] = 0;
  const std::string prog = program();
  if (prog.empty()) return 0;
  args.insert(args.begin(), prog);
  PlatSpawnOptions opt;
  opt.capture_stderr = 1;
  PlatProcessResult r;
  // zenity exits with a non-zero code when the user cancels, so that case and a failed start give
  // the same answer.
  if (!plat_process_run(args, &opt, -1, &r, nullptr) || r.exit_code != 0) return 0;
  // zenity ends the printed path with a newline, which would otherwise become part of the file
  // name.
  std::string path = r.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return 0;
  kelvane_copy_text(out, size, path.c_str());
  return 1;
}

// Builds zenity's "name | pattern pattern" form: description "Discs" with "*.cue" and "*.chd"
// gives "--file-filter=Discs | *.cue *.chd". Null and empty patterns are skipped, and without
// patterns no filter is added.
void add_filter(std::vector<std::string>& args, const char* const* patterns, int count, const char* description) {
  if (!patterns || count <= 0) return;
  std::string filter = description && *description ? std::string(description) + " |" : std::string();
  for (int i = 0; i < count; ++i)
    if (patterns[i] && *patterns[i]) filter += std::string(" ") + patterns[i];
  args.push_back("--file-filter=" + filter);
}

}  // namespace

void launcher_pickers_set_program(const char* path) { s_program = path ? path : ""; }

int launcher_native_file_picker_available(void) { return program().empty() ? 0 : 1; }

// Compares only the text after the last dot of the file name: "/games/Disc.CUE" passes "*.cue"
// because "CUE" equals "cue" without regard to case. Patterns that don't start with '*' are
// ignored, and with no patterns nothing is accepted.
bool launcher_picker_pattern_accepts(const char* path, const char* const* patterns, int count) {
  if (!path) return false;
  const char* name = path;
  // Cutting off the directories first keeps a dot in a folder name, as in "/my.games/disc", from
  // being taken for an extension.
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  for (int i = 0; patterns && i < count; ++i) {
    const char* pat = patterns[i];
    if (!pat || !*pat || pat[0] != '*') continue;
    if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0) return true;
    if (pat[1] == '.' && pat[2] && dot && ieq(dot + 1, pat + 2)) return true;
  }
  return false;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, int size) {
  if (!out || size <= 0) return -1;
  if (count < 0) count = 0;
  const char* t = title && *title ? title : "Select file";
  std::vector<std::string> args = {"--file-selection", std::string("--title=") + t};
  add_filter(args, patterns, count, description);
  if (!run_dialog(args, out, size)) return 0;
  // The dialog's filter does not bind the answer, since a path can also be typed in, so the choice
  // is tested again here. A count of 0 means any file will do.
  if (count > 0 && !launcher_picker_pattern_accepts(out, patterns, count)) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, t,
                             "That file type is not allowed for this picker.\nPlease choose a file matching the "
                             "filter (for PlayStation discs, select the .cue sheet).",
                             nullptr);
    // A refused path must not stay in the buffer when the result says nothing was chosen.
    out[0] = 0;
    return 0;
  }
  return 1;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, int size) {
  if (!out || size <= 0) return -1;
  std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite",
                                   std::string("--title=") + (title && *title ? title : "Save file")};
  // The patterns only filter what the dialog shows; unlike the open picker, the returned name is
  // not checked against them.
  add_filter(args, patterns, count < 0 ? 0 : count, description);
  return run_dialog(args, out, size);
}

int launcher_try_pick_folder_in(const char* title, const char* start, char* out, int size) {
  if (!out || size <= 0) return -1;
  std::vector<std::string> args = {"--file-selection", "--directory",
                                   std::string("--title=") + (title && *title ? title : "Select folder")};
  // The trailing slash makes zenity open inside the folder instead of selecting it in its parent.
  if (start && *start) args.push_back(std::string("--filename=") + start + "/");
  return run_dialog(args, out, size);
}

bool launcher_file_picker_selftest(void) {
  const char* v = launcher_env_value(LAUNCHER_ENV_KELVANE_UI_PICKER_SELFTEST);
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
  const int native = launcher_native_file_picker_available();
  std::printf("[picker-selftest] native_available=%d\n", native);
  char path[4096];
  // No patterns are passed, so neither the filter nor the second check applies and any chosen file
  // counts as a result.
  const int r = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
  std::printf("[picker-selftest] result=%d path=[%s]\n", r == 1 ? 1 : 0, r == 1 ? path : "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", native ? "no" : "yes");
  std::fflush(stdout);
  return true;
}
