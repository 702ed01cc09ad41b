// Widescreen engine, switched off: every query answers as with widescreen
// off (no configured sites, margin 0, the guest's own decisions), and the
// configuration entry keeps the mode at 0 until the engine is built out.
#include "gpu/widescreen.h"

extern "C" {

uint32_t g_psx_ws_sxy_cull_n = 0;

void gpu_ws_configure(int aspect_w, int aspect_h, uint32_t anchor_addr, uint32_t flags, int mode) {
  (void)aspect_w, (void)aspect_h, (void)anchor_addr, (void)flags, (void)mode;
}
int gpu_ws_mode(void) { return 0; }
void gpu_ws_prepass_linked_list(uint32_t addr) { (void)addr; }
void gpu_ws_native_list_begin(void) {}
void gpu_ws_native_list_node(uint32_t addr, uint32_t header, const uint32_t* words) {
  (void)addr, (void)header, (void)words;
}
void gpu_ws_native_list_end(void) {}
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header) { (void)addr, (void)header; }
int gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count) {
  (void)addr, (void)count;
  return 1;
}
void gpu_ws_scene_reset(void) {}
int psx_ws_prim_in_backdrop(void) { return 0; }
int psx_ws_prim_is_tagged(uint32_t addr) {
  (void)addr;
  return 0;
}

int psx_ws_auto_cull_on(void) { return 0; }

#define TAV_WS_NO_SITE(name) \
  int name(uint32_t pc) {    \
    (void)pc;                \
    return 0;                \
  }
TAV_WS_NO_SITE(psx_ws_is_cull_screen_x_site)
TAV_WS_NO_SITE(psx_ws_is_cull_bltz_site)
TAV_WS_NO_SITE(psx_ws_is_cull_bgez_site)
TAV_WS_NO_SITE(psx_ws_is_cull_depth_site)
TAV_WS_NO_SITE(psx_ws_is_cull_slti_site)
TAV_WS_NO_SITE(psx_ws_is_cull_slti_lower_site)
TAV_WS_NO_SITE(psx_ws_is_cull_vxrange_site)
TAV_WS_NO_SITE(psx_ws_is_cull_plane_nx_site)
TAV_WS_NO_SITE(psx_ws_is_cull_xclip_load_site)
TAV_WS_NO_SITE(psx_ws_is_cull_clip_edge_x_load_site)
TAV_WS_NO_SITE(psx_ws_is_local_viewport_width_site)
TAV_WS_NO_SITE(psx_ws_is_backdrop_site)
#undef TAV_WS_NO_SITE

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
  (void)pc, (void)word;
  return 0;
}

int psx_ws_cull_keep_result(int guest_result, int forced) {
  (void)forced;
  return guest_result;
}
int psx_ws_masked_reject(uint32_t value, uint32_t mask) {
  (void)mask;
  return value != 0;
}

}  // extern "C"
