// File pick requests (see the header).
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/platform/launcher_env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/ui/launcher_ui_browser.h"

// Answers pick requests by calling one of three desktop dialog functions, and hands the request to
// open_builtin_picker when none is available or the call reports failure. The request functions
// fill a PickRequest and pass it to ui_pick; rom_pick_request only returns one, so that a caller
// can attach its own callback. The service table, the answer buffer and the failure flag are
// shared by all requests. A desktop answer goes from that buffer to the callback before ui_pick
// returns, while the built-in browser takes over the whole request.
bool g_native_picker_failed = false;

namespace {

const LauncherNativePickers kDesktop = {launcher_native_file_picker_available, launcher_try_pick_file,
                                        launcher_try_pick_save_file, launcher_try_pick_folder_in};
const LauncherNativePickers* s_native = &kDesktop;

// The desktop answer lands here. It is larger than any path handed on, so
// that a path the service had to shorten shows as too long instead of
// passing as another file's name.
char g_pick_buf[1024];

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Null and empty paths are false too.
bool regular_file(const char* path) {
  std::error_code ec;
  return path && *path && std::filesystem::is_regular_file(path, ec);
}

// The pointer belongs to the string passed in, so the request must stay alive and unchanged while
// a dialog uses it.
const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// Only the pointer is kept, so a replacement table must outlive its use here.
void launcher_ui_set_native_pickers(const LauncherNativePickers* p) { s_native = p ? p : &kDesktop; }

void ui_pick(LauncherModel* model, PickRequest r) {
  if (s_native->available && s_native->available()) {
    std::vector<const char*> patterns;
    // These pointers borrow from r.patterns and hold only as long as r is not moved. That is why r
    // is moved at the very end, after the desktop attempt.
    for (const std::string& p : r.patterns) patterns.push_back(p.c_str());
    const int count = static_cast<int>(patterns.size());
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    const int size = static_cast<int>(sizeof g_pick_buf);
    g_pick_buf[0] = 0;
    // Starts as "could not run", so a mode whose function is null in the table takes the same way
    // as a failed dialog: the flag is set and the built-in browser opens.
    int result = -1;
    if (r.mode == 0 && s_native->pick_file)
      result = s_native->pick_file(or_null(r.title), list, count, or_null(r.filter_label), g_pick_buf, size);
    else if (r.mode == 1 && s_native->pick_save)
      result = s_native->pick_save(or_null(r.title), list, count, or_null(r.filter_label), g_pick_buf, size);
    else if (r.mode == 2 && s_native->pick_folder)
      result = s_native->pick_folder(or_null(r.title), or_null(r.start_path), g_pick_buf, size);
    if (result == 1) {
      // Guarantees a terminator before strlen. A path of 511 bytes passes the test below, one of
      // 512 is refused.
      g_pick_buf[sizeof g_pick_buf - 1] = 0;
      if (std::strlen(g_pick_buf) > kPickPathMax) {
        // Refused, not cut: a shortened path names another file.
        if (model)
          kelvane_copy_text(model->setup_error, sizeof model->setup_error,
                            "That path is too long (over 511 bytes) and was not used.");
        if (r.callback) r.callback(nullptr);
        return;
      }
      if (r.callback) r.callback(g_pick_buf);
      return;
    }
    if (result == 0) {
      if (r.callback) r.callback(nullptr);
      return;
    }
    // Reached only when the service said it was available and then gave neither 1 nor 0. A desktop
    // without a picker skips this and leaves the flag alone.
    g_native_picker_failed = true;
  }
  open_builtin_picker(model, std::move(r));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickCallback callback) {
  PickRequest r;
  r.mode = 0;
  r.title = title ? title : "";
  r.patterns = std::move(patterns);
  r.filter_label = filter_label ? filter_label : "";
  r.callback = std::move(callback);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, PickCallback callback) {
  PickRequest r;
  r.mode = 2;
  r.title = title ? title : "";
  r.callback = std::move(callback);
  ui_pick(model, std::move(r));
}

PickRequest rom_pick_request(const LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded) {
  PickRequest r;
  r.mode = 0;
  r.title = title && *title ? title : "Select game file";
  // Null entries are skipped. A null array or a count of 0 leaves the list empty, which means
  // every file.
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) r.patterns.push_back(patterns[i]);
  r.filter_label = filter_label ? filter_label : "";
  // The current disc wins over the environment hint, and a stored path that no longer names a
  // regular file falls through to the hint. With neither, start_path stays empty. The desktop file
  // dialogs take no start path, so here it matters to the built-in browser.
  if (model && model->rom_path[0] && regular_file(model->rom_path)) {
    r.start_path = model->rom_path;
  } else if (const char* hint = launcher_env_value(LAUNCHER_ENV_KELVANE_DISC_HINT); regular_file(hint)) {
    r.start_path = hint;
  }
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, filter_label, embedded);
  // The model pointer is captured as it is and may be used on a later frame, so the model must
  // outlive the request. A null answer, cancelled or too long, leaves the current disc unchanged.
  r.callback = [model](const char* path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded, const KelvaneLauncherCGameInfo* g) {
  PickRequest r;
  r.mode = 0;
  r.title = title && *title ? title : "Select BIOS file";
  // The record counts only with both an array and a positive count; otherwise the two general
  // patterns and their own label are used together.
  if (g && g->bios_patterns && g->bios_pattern_count > 0) {
    for (int i = 0; i < g->bios_pattern_count; ++i)
      if (g->bios_patterns[i]) r.patterns.push_back(g->bios_patterns[i]);
    r.filter_label = g->bios_picker_label ? g->bios_picker_label : "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
  }
  if (model && model->settings.bios_path[0]) r.start_path = model->settings.bios_path;
  r.embedded = embedded;
  r.callback = [model](const char* path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(r));
}
