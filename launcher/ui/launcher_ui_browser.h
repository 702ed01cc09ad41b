// The launcher's own file browser: it answers one PickRequest at a time
// with the launcher's widgets when no desktop dialog can run. It lists one
// folder (read again every frame), walks up, home or into folders, and
// confirms an existing file, a file name to save, or a folder. It is drawn
// as its own modal, or inside the setup wizard's window for an embedded
// request (the wizard is a modal itself).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui_file_pick.h"

struct LauncherModel;
struct LauncherTheme;

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_file_field = false;
  int mode = 0;
  char title[96] = "Select file";
  char folder[1024] = {};
  char file[1024] = {};
  char message[256] = {};
  bool overwrite_armed = false;
  std::vector<std::string> patterns;
  std::string filter_label;
  PickCallback callback;
};
// The one browser; reset to its defaults whenever a request starts or ends.
extern BuiltinPickerState g_picker;

struct PickerEntry {
  std::filesystem::path path;
  bool is_folder;
};

// Starts answering the request (a request still open is dropped without
// its callback).
void open_builtin_picker(LauncherModel* model, PickRequest request);
// The contents into the current window; in_popup when they fill the
// browser's own modal.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_popup);
// The browser's own modal, each frame, while a request that is not
// embedded is open.
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme& theme);
bool builtin_picker_matches(const char* path);
// Ends the request and calls its callback with path (null: cancelled).
void builtin_picker_finish(const char* path);

// What the contents are drawn from.
// The folder's entries as listed: folders first, then files the patterns
// accept (folders only in folder mode), each group by lowered name;
// *failed when the folder could not be opened (other than permission).
std::vector<PickerEntry> builtin_picker_list(const char* folder, int mode, bool* failed);
// "Up", "Home", a click on an entry, an edit of the file field.
void builtin_picker_up();
void builtin_picker_home();
void builtin_picker_choose(const PickerEntry& entry);
void builtin_picker_file_edited();
// The confirm button: true when the request was finished.
bool builtin_picker_confirm();
// The confirm button's label for the current state.
const char* builtin_picker_confirm_label();
