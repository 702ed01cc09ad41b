// Asking the player for a file: the desktop's file chooser, started from an
// argument vector (never through a shell).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/file_picker.h"
#include "app/refuse.h"
#include "config/env_switches.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// zenity's filter arguments from "label\0pattern;pattern\0...\0".
std::vector<std::string> chooser_filters(const char* filter) {
  std::vector<std::string> args;
  if (!filter) return args;
  const char* p = filter;
  // Each round takes a label and its patterns, two zero-terminated strings; an empty string ends
  // the list, and a label without patterns is dropped. The label CUE with *.cue;*.bin becomes
  // --file-filter=CUE | *.cue *.bin.
  while (*p) {
    std::string label = p;
    p += label.size() + 1;
    if (!*p) break;
    std::string patterns = p;
    p += patterns.size() + 1;
    for (char& c : patterns)
      if (c == ';') c = ' ';
    args.push_back("--file-filter=" + label + " | " + patterns);
  }
  return args;
}

}  // namespace

// False covers a cancelled choice as well as a prompt that could not be shown; out is written on
// success alone.
bool pick_runtime_file(const char* title, const char* filter, fs::path* out, const char* option) {
  const char* t = title ? title : "";
  const char* o = option ? option : "";
  // Returns false so that each early exit can report and leave in one statement.
  auto cannot_prompt = [t, o](const char* why) {
    std::fprintf(stderr,
                 "tavrun: %s — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or set it in "
                 "game.toml).\n",
                 why, t, o);
    return false;
  };
  if (g_headless || g_hidden_window) return cannot_prompt("headless");
  const char* x11 = psx_host_var(PSX_HOSTVAR_DISPLAY);
  const char* wayland = psx_host_var(PSX_HOSTVAR_WAYLAND_DISPLAY);
  // One non-empty display variable is enough, X11 or Wayland; an empty value counts as unset.
  if (!(x11 && *x11) && !(wayland && *wayland)) return cannot_prompt("no window system");
  // The desktop's chooser, started from an argument vector (no shell).
  std::vector<std::string> argv = {"zenity", "--file-selection", std::string("--title=") + t};
  for (std::string& f : chooser_filters(filter)) argv.push_back(std::move(f));
  PlatSpawnOptions opts;
  opts.search_path = 1;
  PlatProcessResult r;
  if (!plat_process_run(argv, &opts, -1, &r, nullptr)) return cannot_prompt("no file chooser");
  if (r.exit_code != 0) return false;  // cancelled
  std::string chosen = r.out;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  std::error_code ec;
  // The error code overload keeps a failed lookup from throwing; a directory or a vanished file is
  // treated like no choice.
  if (chosen.empty() || !fs::is_regular_file(chosen, ec)) return false;
  if (out) *out = chosen;
  return true;
}
