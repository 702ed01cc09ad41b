// The display size, the game-started question and the widescreen tags of
// the mod interface. The tags add no check of their own: the widescreen
// engine owns their meaning.
#include "mods/mod_display.h"

#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "psx_debug.h"

namespace {

// Each call queries the GPU anew and returns a copy, so nothing is cached here. The empty braces
// zero the record first: a field that gpu_get_display_info leaves alone reads as 0, not as stack
// garbage.
GpuDisplayInfo display_info() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info;
}

}  // namespace

extern "C" {

// Width and height come from two separate queries. A caller that needs a matching pair must read
// both before the display mode can change between them.
int psx_mod_display_width(void) { return static_cast<int>(display_info().width); }
int psx_mod_display_height(void) { return static_cast<int>(display_info().height); }
int psx_mod_game_started(void) { return fntrace_is_game_started(); }

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
// Asks the engine a different question than psx_mod_widescreen_x_margin does, so the two results
// are not interchangeable.
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_anchor_hud_primitive(uint32_t address, int anchor) { gpu_ws_tag_hud_prim(address, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t address, int anchor) {
  gpu_ws_tag_hud_prim_projected(address, anchor);
}
void psx_mod_tag_hud_primitive(uint32_t address, int mode) { gpu_ws_tag_hud_primitive(address, mode); }
void psx_mod_tag_world_primitive(uint32_t address, int flag) { gpu_ws_tag_world_primitive(address, flag); }
// Hands back the engine's own result, whereas the other setters and tags here return nothing to
// the caller.
int psx_mod_set_widescreen_view_anchor(int enabled, int anchor) {
  return gpu_ws_set_manual_view_anchor(enabled, anchor);
}
void psx_mod_tag_screen_mask_quad(uint32_t address) { gpu_ws_tag_screen_mask_quad(address); }
void psx_mod_tag_reveal_edge_quad(uint32_t address, int edge) { gpu_ws_tag_reveal_edge_quad(address, edge); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t address, float radius) {
  gpu_ws_tag_radial_screen_mask_quad(address, radius);
}
void psx_mod_tag_feedback_rect(uint32_t address) { gpu_ws_tag_feedback_rect(address); }
void psx_mod_set_gte_sxy_tracking(int enabled) { gpu_ws_set_gte_sxy_tracking(enabled); }
int psx_mod_gte_sxy_recent(int x, int y) { return gpu_ws_gte_sxy_recent(x, y); }
void psx_mod_set_adaptive_backdrop_preload(int enabled) { gpu_ws_set_adaptive_backdrop_preload(enabled); }

}  // extern "C"
