// The launcher's file, save and folder pickers through the desktop's own
// dialog (zenity, started from an argument vector), the re-check of an
// open-file choice against the patterns, and the picker self-test.
#pragma once

// -1 absent buffer or size 0; 0 cancelled, nothing chosen, or no dialog
// program ("failed": the interface's built-in browser takes over); 1 a
// path was written.
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* description, char* out, int size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* description, char* out, int size);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, int size);
// 1 when a desktop dialog program is installed.
int launcher_native_file_picker_available(void);

// The name's extension against the patterns ("*", "*.*", "*.ext" without
// regard to case).
bool launcher_picker_pattern_accepts(const char* path, const char* const* patterns, int pattern_count);

// KELVANE_UI_PICKER_SELFTEST set (not "", "0", "false"): opens one dialog,
// reports on standard output, returns true (the entry then opens no window).
bool launcher_file_picker_selftest(void);

// For tests: the dialog program (null: the system's zenity).
void launcher_pickers_set_program(const char* path);
