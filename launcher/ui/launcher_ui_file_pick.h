// File pick requests: every page that asks the player for a file or a
// folder fills one PickRequest and hands it to ui_pick, which answers it
// with the desktop's own dialog when one can run and otherwise with the
// launcher's built-in browser. The answer comes through the request's
// callback, at once (desktop dialog) or on a later frame (built-in
// browser), so no caller ever waits.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct KelvaneLauncherCGameInfo;
struct LauncherModel;

// Called once per answered request: the chosen path, or null when the
// player cancelled. The path lives only for the call.
using PickCallback = std::function<void(const char* path)>;

struct PickRequest {
  int mode = 0;  // 0 open a file, 1 a file name to save, 2 a folder
  std::string title;
  std::vector<std::string> patterns;  // "*.cue"; empty: every file
  std::string filter_label;
  std::string start_path;
  bool embedded = false;  // the built-in browser inside the setup wizard
  PickCallback callback;
};

// The desktop dialog services (the launcher's pickers by default). A
// service answers 1 chosen, 0 cancelled, negative when it could not run.
struct LauncherNativePickers {
  int (*available)(void);
  int (*pick_file)(const char* title, const char* const* patterns, int count, const char* label, char* out,
                   int size);
  int (*pick_save)(const char* title, const char* const* patterns, int count, const char* label, char* out,
                   int size);
  int (*pick_folder)(const char* title, const char* start, char* out, int size);
};
// Null puts the desktop services back.
void launcher_ui_set_native_pickers(const LauncherNativePickers* pickers);

// The longest path a pick hands on (the model's path fields hold 511
// bytes); a longer choice is refused, never cut.
inline constexpr size_t kPickPathMax = 511;

// Set once a desktop dialog could not run; never cleared while the
// launcher runs (the game page tells the player).
extern bool g_native_picker_failed;

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickCallback callback);
void ui_pick_folder(LauncherModel* model, const char* title, PickCallback callback);

// The request for the game's disc or ROM image, without a callback.
PickRequest rom_pick_request(const LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded);
// The same request whose answer becomes the chosen disc.
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded);
// A BIOS image (the game record's BIOS patterns when it has them); the
// answer goes through the model's BIOS check.
void request_bios_picker(LauncherModel* model, const char* title, bool embedded,
                         const KelvaneLauncherCGameInfo* game = nullptr);
