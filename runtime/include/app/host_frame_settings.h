// The session settings the host frame reads. Most are the session state of
// start-up (game.toml, settings.toml, the command line and the environment)
// and the host setters' values (mods and built-in features); the few below
// belong to the host frame itself.
#pragma once

#include <stdint.h>

#include "app/host_setters.h"
#include "app/refuse.h"  // g_headless, g_hidden_window
#include "app/session_state.h"

extern "C" {

// Columns at the right edge of a staged 24-bit picture that are blackened.
extern int32_t g_video_depth24_trailing_margin;
// The fast-forward toggle is latched on.
extern int g_manual_turbo_latched;
// Rewind is configured for this session (the rewind shortcut may claim its
// button).
extern int g_rewind_enabled;
// Turbo loads: frames the gate stays open after loading ends, and how much
// faster than real time a loading frame may run (above 1: paced shorter).
extern int g_turbo_load_release_frames;
extern double g_turbo_load_wall_multiplier;
// Movie skipping without XA audio, and the length a skipped movie gets.
extern int g_fmv_skip_no_xa;
extern uint16_t g_fmv_skip_end_total;

}
