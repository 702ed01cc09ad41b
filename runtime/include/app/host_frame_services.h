// Host frame services: rumble and JogCon force feedback, the load state with
// turbo loading, automatic movie skipping, the fast-forward hold, the
// hand-over of the frame's sound to the audio device, and the adaptive
// display aspect. One call each per host frame, in this order.
#pragma once

#include <stdint.h>

#include "app/host_setters.h"  // g_rumble_vblank, s_presentation_fast_forward
#include "app/psx_jogcon_ffb.h"
#include "app/turbo_loads_gate.h"

#ifdef __cplusplus
extern "C" {
#endif

extern TurboLoadsGate s_turbo_gate;
extern uint64_t g_turbo_loads_frames;
extern int g_turbo_audio_sink_active;

void host_frame_rumble_step(int headless);
// loading, turbo and the gate's read count of this frame.
void host_frame_load_step(int* loading, int* turbo, int* reads);
// 1 when this frame is a skipped movie frame.
int host_frame_fmv_skip_step(void);
int host_frame_fast_forward_held(void);
void host_frame_audio_step(int turbo, int fmv_skip, int ff_held);
void host_frame_adaptive_aspect(void);
// The decisions of the steps above, one frame each.
// The wheel's effect for a JogCon motor command and strength byte.
PsxJogconFfb jogcon_request_for(uint8_t command, uint8_t strength, int invert);
// A mod's rumble request over the pad's own motors.
void mod_rumble_apply(uint32_t vblank, uint8_t* small, uint8_t* large);
// 1 when this frame sends a rumble call, with its values.
int rumble_call_for(int sent_once, uint8_t last_small, uint8_t last_large, uint8_t small, uint8_t large,
                    uint16_t* low, uint16_t* high, uint32_t* ms);
// 1 when this frame is skipped, given the MDEC's decode count and XA.
int fmv_skip_decide(int decode_count, int xa);

// Clears the movie-skip and audio fade state (present_session_reset).
void host_frame_services_reset(void);

#ifdef __cplusplus
}
#endif
