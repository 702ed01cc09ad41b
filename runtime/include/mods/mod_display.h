// What plugins may ask of the picture and the game: the displayed size,
// whether the game proper has started, and the widescreen engine's tags,
// each passed straight to the GPU's widescreen engine with the same
// arguments and result.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The displayed area in pixels and lines as the GPU core computes it.
int psx_mod_display_width(void);
int psx_mod_display_height(void);
// Non-zero once the game proper (past the BIOS shell) has started.
int psx_mod_game_started(void);

int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
// HUD anchors of a packet by the guest address of its ordering-table
// header: anchor < 0 left, 0 centre, > 0 right.
void psx_mod_anchor_hud_primitive(uint32_t address, int anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t address, int anchor);
// A packet's role by its address alone: a HUD element on a side (mode < 0
// left, > 0 right) or part of the world (flag).
void psx_mod_tag_hud_primitive(uint32_t address, int mode);
void psx_mod_tag_world_primitive(uint32_t address, int flag);
// The view anchored by hand (enabled, anchor within the side offset); the
// renderer's answer.
int psx_mod_set_widescreen_view_anchor(int enabled, int anchor);
// Packets native wide carries into the margins: a screen mask, an edge
// revealed on the sides of `edge` (bit 0 left, bit 1 right), a radial mask
// scaled by `radius` (1..64) about the centre, a feedback rectangle.
void psx_mod_tag_screen_mask_quad(uint32_t address);
void psx_mod_tag_reveal_edge_quad(uint32_t address, int edge);
void psx_mod_tag_radial_screen_mask_quad(uint32_t address, float radius);
void psx_mod_tag_feedback_rect(uint32_t address);
void psx_mod_set_gte_sxy_tracking(int enabled);
// 1 when the geometry engine produced screen point (x, y) in the last 8
// frames while tracking is on.
int psx_mod_gte_sxy_recent(int x, int y);
void psx_mod_set_adaptive_backdrop_preload(int enabled);

#ifdef __cplusplus
}
#endif
