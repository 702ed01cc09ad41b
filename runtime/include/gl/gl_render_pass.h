// The OpenGL renderer's side of render passes: whether it can run each kind
// of pass now, its debug refusal switch, the pass counters and begin record,
// and the stereo pair state (staging, publication, presentation mode, the
// dump of published pairs) that the pass engine and the debug server read.
#pragma once

#include <stdint.h>

#include "core/render_pass.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 available, 1 the renderer cannot run this pass now (no context, a
// 24-bit display), 2 it refuses (its own conflicting state, or the refusal
// forced by PSX_RENDER_PASS_REFUSE or the debug server).
int gl_renderer_pass_unavailable(void);  // always 1: plain passes are not offered
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_local_pair_unavailable(void);
int gl_renderer_pass_force_refuse(int on);
uint32_t gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
void gl_renderer_pass_begin_diag(RenderPassBackendDiag* out);
void gl_renderer_pass_dump_arm(const char* folder, int count);
int gl_renderer_pass_dump_armed(char* folder, int size);

void gl_renderer_stereo_stage_reset(void);
int gl_renderer_stereo_reset(void);
int gl_renderer_stereo_set_presentation(uint32_t mode);
int gl_renderer_local_pair_set_presentation(int on);
int gl_renderer_local_pair_presentation_active(void);
void gl_renderer_pass_set_flip_shown(uint32_t image);
// valid, pair id, guest cycle, eye width, eye height, staged mask, mode,
// presents.
int gl_renderer_stereo_diag(uint64_t out[8]);
void gl_renderer_stereo_dump_arm(const char* folder, int count);
// The armed dump: pairs still to dump (0 none), the folder copied out.
int gl_renderer_stereo_dump_armed(char* folder, int size);
int gl_renderer_stereo_capture_records(RenderStereoCapture* out, int max);

#ifdef __cplusplus
}
#endif
