// The controls pages' shared half: the binding files of one launcher run
// (the binds interface's record, kept in step with the model's seats), the
// connected gamepads of the frame, the capture of keys, buttons, sticks
// and chords from raw SDL events, the gamepad codes' labels, and the input
// source list of the "Input" combos.
#pragma once

#include <cstdint>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_input.h"

union SDL_Event;
struct LauncherTheme;
struct ImVec4;

// The connected gamepads, filled once per frame by the window loop.
extern LauncherPadInfo g_pads[8];
extern int g_pad_count;

// The binds interface's record of this run. open loads the binding files
// that the runtime reads beside its program (dir: that folder; null or
// empty: the working folder) for the model's console; close forgets them.
LauncherBindsModel* controls_binds(void);
void controls_binds_open(LauncherModel* model, const char* dir);
void controls_binds_close(void);
// The folder a window run opens the binding files in (null or empty: the
// program's own folder, where the runtime reads them).
void launcher_ui_set_binds_dir(const char* dir);
const char* launcher_ui_binds_dir(void);
// At PLAY: each gamepad seat's controller record written for the runtime.
void controls_prepare_launch(LauncherModel* model);
// The model's seats (source, pad, name, dead zone) into the binds record,
// and back after an operation that moved them (a pad forgotten, a stored
// name or dead zone loaded).
void controls_binds_push(const LauncherModel* model);
void controls_binds_pull(LauncherModel* model);

// Once per frame after the gamepad poll: the seats' pads kept in line with
// the connected ones, and a D-pad row of a pad capture completed from the
// pad's held buttons.
void controls_frame(LauncherModel* model);

// Whether a pad capture waits for the seat's pad to come to rest.
extern bool g_capture_wait_release;
// The instance id of the seat's pad (0 with none known).
uint32_t controls_seat_pad(const LauncherModel* model, int seat);
// Starts a pad capture of row for the configuration player, waiting for
// release when its pad is not at rest (Map All ends first).
void controls_begin_pad_capture(LauncherModel* model, int row);
void controls_begin_map_all(LauncherModel* model);

// Offered every SDL event before Dear ImGui while a binding, hotkey or
// camera capture runs: true when it was consumed (every input event is;
// window events go on, so that a resize is still seen).
bool try_capture(LauncherModel* model, const SDL_Event& event);
// After a mouse button was bound, Dear ImGui must not see that button held
// (the 1.86 SDL back end reads SDL's own mouse state, so the release would
// click the slot under the pointer and start its capture again): the
// frame's button states (count of them) are cleared until SDL reports
// every button up (buttons: SDL's button mask).
void controls_mouse_filter(bool* down, int count, uint32_t buttons);

// A gamepad binding code's label: "(unbound)", a button, an axis with its
// sign, or a chord's buttons joined by " + " (at most 95 characters).
void settings_pad_label(int32_t code, char* out, int out_size);
const char* settings_pad_button_label(int button);

// One gamepad of the source list.
struct SourceOffer {
  char guid[40];
  char label[64];
  int32_t pad_id;
  bool connected;
};
enum { CONTROLS_MAX_OFFERS = 32 };
// The gamepads offered to a seat: the remembered ones, the seat's own and
// every connected one, unique by GUID, at most CONTROLS_MAX_OFFERS.
int source_offers(const LauncherModel* model, int seat, const LauncherPadInfo* pads, int pad_count,
                  SourceOffer* out, int capacity);
// Whether a visible seat other than seat uses a pointer device.
bool pointer_taken_elsewhere(const LauncherModel* model, int seat);
// Whether a visible seat other than seat holds the gamepad with guid.
bool gamepad_taken_elsewhere(const LauncherModel* model, int seat, const char* guid);
// Chooses a source for seat by the seat rule (the mouse pair on seat 0).
void controls_choose_source(LauncherModel* model, int seat, int kind, int pad_id, const char* label,
                            const char* guid);
// The entries of an open "Input" combo's popup.
void draw_source_selectables(LauncherModel* model, int seat);

// A child whose height is the one its content took in the previous frame
// (1.86 children cannot fit their content; it settles on the second
// frame), in the given background; bordered children are padded.
void fitted_child_begin(const char* id, float width, const ImVec4& background, bool border);
void fitted_child_end(void);
