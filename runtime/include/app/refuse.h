// Start refusals and player warnings.
//
// Every start-up step that cannot go on ends through refuse_start: the
// refusal is recorded for the run report, a dialog is shown when a person
// is at the screen, "tavrun: start refused (<reason>)" is logged, and
// main returns the result (1) as the exit code. Warnings go through
// launcher_warning; a refusal that follows a warning reuses the warning's
// title and text and shows no second dialog.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Session flags of the command line (set by its handling, read here and by
// the bring-up): a headless run, a hidden game window.
extern int g_headless;
extern int g_hidden_window;

// Whether a person started the program interactively (a refusal may show
// a dialog then).
void refuse_set_start_interactive(int interactive);
int refuse_start_interactive(void);
// The number of warnings shown so far; a step that may warn and then
// refuse captures it before it begins.
uint32_t player_message_seq(void);

// reason: a short snake_case code; title and text: UTF-8. message_seq: the
// value of player_message_seq() captured when the failing step began.
// Returns 1, the exit code main returns at once.
int refuse_start(const char* reason, const char* title, const char* text, uint32_t message_seq);
// Logs "<title>: <text>" and, unless headless or hidden, shows a warning
// dialog.
void launcher_warning(const char* title, const char* text);
// Makes title and text the last message shown to the player (the caller
// shows it), so that a refusal after it keeps them.
void player_message_publish(const char* title, const char* text);
// 1 when a dialog may be shown now: the start is interactive and neither
// headless nor a hidden window.
int start_dialogs_allowed(void);

// The warning dialog (SDL's simple message box, no parent window). Shown
// only when a window system is reachable (DISPLAY or WAYLAND_DISPLAY set).
// 1 shown, 0 not.
int psx_message_box_warning(const char* title, const char* text);
// The same with the information kind.
int psx_message_box_info(const char* title, const char* text);
// For tests: receives the dialogs instead of SDL (null restores SDL).
void psx_message_box_set_sink(int (*sink)(const char* title, const char* text));

#ifdef __cplusplus
}
#endif
