// Steps of the host frame that keep state between frames: the pad-shortcut
// claim, controller recovery, fast-forward and load skipping with the
// wall-clock pacing and the mods' frame hooks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the frame body reports to the vblank hook.
typedef struct HostFrameOutcome {
  int32_t netplay_active;
  int32_t skip_after_pace;  // not presented, and not paced again after the body
  int32_t input_override;   // the port-1 override of this frame, -1 none
} HostFrameOutcome;

// Controller buttons the pad shortcuts take from the game this frame.
extern uint32_t g_p1_claim_latched;
void host_frame_claim_shortcuts(void);
// Re-opens player 1's gamepad after it was detached.
void host_frame_controller_recovery(void);

// Fast forward, turbo loads, movie skipping and the wall-clock pacer.
// 1 when the frame ends here (skipped, outcome->skip_after_pace set).
int host_frame_skip_and_pace(int ff_held, int turbo, int fmv_skip, HostFrameOutcome* outcome);
extern int turbo_skip;
extern int turbo_was_down;
extern int s_turbo_present_skip;
extern int s_fmv_skip_present_skip;

// Clears the present dividers (a new session, after a pause).
void host_frame_steps_reset(void);

// Runs while the pause depth is above 0 (app/pause_loops.cpp): audio
// paused, events drained, the held picture shown again, 8 ms sleeps (1 ms
// headless). Afterwards the presentation restarts like a new session and
// the input guard is armed (90 to 700 ms).
void host_pause_loop(void);


#ifdef __cplusplus
}
#endif
