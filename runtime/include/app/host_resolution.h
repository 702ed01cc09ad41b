// The internal resolution while the game runs: the render scale computed
// from an internal-resolution code, the enhancement requests' resolution
// record, and the live change of resolution that the in-game menu, the
// debug server and the enhancement requests ask for. Everything runs on
// the emulation thread except psx_video_resolution_applied, which reads a
// locked copy and may be called from any thread.
//
// Internal-resolution codes: 0 no request, 1 native, 2..8640 a target
// height in lines, -1 the display's height, -2 automatic (dynamic
// resolution; -1 wherever a line target is needed), -101..-132 a fixed
// scale of 1x..32x.
#pragma once

#include <stdint.h>

#include "menus/menu_host.h"
#include "mods/mod_enhancement_requests.h"

#ifdef __cplusplus
extern "C" {
#endif

// The session's resolution from the enhancement requests the plugins made
// while activating, merged over the title's (the title's when none asks);
// the start-up calls it once, right after the GPU is set up. It starts the
// session's records afresh: the next psx_video_current takes the boot
// record, and no live change has failed yet.
void session_internal_resolution(void);

// The internal scale for a code: ref_lines of the native picture stand for
// scale 1, display_lines is the display's pixel height, max_scale the
// renderer's ceiling, ss_milli the supersampling factor, match_max_lines
// caps a display-matched target (0 none), fallback_scale the title's scale
// and supersample_chosen says the enhancement requests chose the factor.
int psx_host_enh_render_scale(int code, int ref_lines, int display_lines, int max_scale, int ss_milli,
                              int match_max_lines, int fallback_scale, int supersample_chosen);
// The same with the session's inputs, stored in g_video_scale (nothing
// when the code is 0 and the requests did not choose supersampling).
void apply_internal_resolution(int display_lines);

// The live change (host_resolution_apply_live reads the requests as they
// are now, so a package's live option change reaches the renderer): 1 when the renderer took the new scale, 0 when it did
// not (the old scale stays and a relaunch is needed).
int host_resolution_apply_live(void);
int video_resolution_apply_live(int code, int dynamic, int ss_milli);

// The session's video settings; the first call is the boot record every
// restart decision compares with.
void psx_video_current(PsxHostVideoSettings* out);
// The resolution the renderer runs with (under its lock) and the two live
// flags as 0/1; each output is optional.
void psx_video_resolution_applied(int* code, int* ss_milli, int* live_capable, int* live_failed);
// Applies what can change while the game runs and keeps the rest for the
// next start; the restart bits of what could not (0 for a null pointer).
uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted);

// The boot record and the applied resolution, for the menus' restart
// decisions (0 before the first psx_video_current).
int psx_video_boot(PsxHostVideoSettings* out);

// The title's resolution defaults (game.toml and settings.toml), which
// the enhancement requests are merged over.
typedef struct PsxTitleResolution {
  int32_t code, dynamic, dynamic_floor, supersample_milli;
} PsxTitleResolution;
extern PsxTitleResolution g_title_resolution;

// The internal scale reaches the renderer (cleared while a session renders
// at native scale).
extern int g_video_scale_applies;
// The enhancement requests chose the supersampling factor.
extern int g_video_mod_supersample_chosen;

#ifdef __cplusplus
}
#endif
