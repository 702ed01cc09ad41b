// High-resolution window mode: when the full-VRAM surface cannot be made at
// the requested scale (GPU texture limit or memory budget), VRAM stays at
// 1x and only the columns the display shows are drawn again at the scale,
// into at most four tiles. These are the pure decisions behind the tiles
// (which tile serves a request, what to make or merge, what fits); the GL
// side lives with the renderer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kHiwMaxTiles = 4 };

// Columns [x0, x1) of VRAM (1x units), x1 exclusive.
typedef struct HiwSpan {
  int x0, x1;
} HiwSpan;

// One way to serve a request: make a tile over [x0, x1) that replaces the
// live tiles whose bit is set in replace_mask.
typedef struct HiwCandidate {
  int x0, x1;
  unsigned replace_mask;
} HiwCandidate;

// Bytes a tile of w columns costs at scale s: four colour and four
// depth-stencil bytes per texel.
uint64_t hiw_tile_cost(int w, int scale);
// The first live tile that covers [x0, x1) whole, or -1.
int hiw_find_covering(const HiwSpan* live, int n, int x0, int x1);
// The ways to serve [x0, x1) (clamped to VRAM, rounded out to 64 columns),
// in the order they are tried: with no tile one new tile; else the union
// of every tile and the request, then the request with only the tiles it
// overlaps (when those are not all of them), then a separate tile. Returns
// the count (0 for an empty range).
int hiw_candidates(const HiwSpan* live, int n, int x0, int x1, HiwCandidate out[3]);
// Whether a candidate may be made: at most four tiles remain, each side
// within the GPU limit (max_dim <= 0: none), and the new tile plus the kept
// ones within the budget (0: none).
int hiw_fits(const HiwSpan* live, int n, const HiwCandidate* c, int scale, int max_dim, uint64_t budget);

// The highest internal scale the player may select here: the full-VRAM
// surface's limit, or the displayed-area window's when that goes further.
int gl_highest_selectable_scale(int max_dim, uint64_t budget);

#ifdef __cplusplus
}
#endif
