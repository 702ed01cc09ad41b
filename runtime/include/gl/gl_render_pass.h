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
// Transactions over one VRAM rectangle (x, y, w, h in VRAM pixels): a
// begin backs it up (reuse: the backup of the last pass over the same
// rectangle when it is still VRAM's) and answers 1 open, 0 refused (the
// begin record says why). While a pass is open every VRAM write outside the
// rectangle is journalled first or refused. A local view ends with keep
// (its drawing kept, the rest put back) or without; 0 when no local pass
// is open. A stereo or local-pair pass ends through the stereo end, which
// always puts the rectangle back.
int gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h);
int gl_renderer_stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int reuse);
int gl_renderer_local_pair_begin(int32_t x, int32_t y, int32_t w, int32_t h, int reuse);
int gl_renderer_local_view_end(int keep);
int gl_renderer_stereo_end(uint32_t eye, int ok);
int gl_renderer_pass_active(void);
// Local views ended with their drawing kept.
uint64_t gl_renderer_pass_local_commits(void);
int gl_renderer_pass_force_refuse(int on);
uint32_t gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
void gl_renderer_pass_begin_diag(RenderPassBackendDiag* out);
void gl_renderer_pass_dump_arm(const char* folder, int count);
int gl_renderer_pass_dump_armed(char* folder, int size);

// The staged pair: a stereo end with ok captures its eye (0 left, 1 right)
// from the pass rectangle; with both eyes captured the pair is published
// (the other slot is then staged into, after a reset) or parked under a
// lease (non-zero) to be published or cancelled later. The readback copies
// the staged pair, left eye on top, as RGBA rows of width x 2 height.
void gl_renderer_stereo_stage_reset(void);
uint64_t gl_renderer_stereo_stage_park(void);
void gl_renderer_stereo_parked_cancel(uint64_t lease);
int gl_renderer_stereo_parked_publish(uint64_t lease, uint64_t pair_id, uint64_t guest_cycle,
                                      const int32_t views[2][3]);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
int gl_renderer_stereo_stage_readback_pair(uint32_t width, uint32_t height, void* out);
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
