// Widescreen engine hooks the GPU core, the interpreter and generated code
// call. The engine is switched off in this build: every query answers as
// with widescreen off (no sites, margin 0, the guest's own values). The
// margins, the site queries the interpreter asks and the draw-distance clamp
// are the core's entries into the engine's hook table (core/enhancements.h).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// WsMode: 0 off, 1 squash, 2 native wide.
void gpu_ws_configure(int aspect_w, int aspect_h, uint32_t anchor_addr, uint32_t flags, int mode);
int gpu_ws_mode(void);
void gpu_ws_prepass_linked_list(uint32_t addr);
void gpu_ws_native_list_begin(void);
void gpu_ws_native_list_node(uint32_t addr, uint32_t header, const uint32_t* words);
void gpu_ws_native_list_end(void);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
int gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count);
void gpu_ws_scene_reset(void);
int psx_ws_prim_in_backdrop(void);
int psx_ws_prim_is_tagged(uint32_t addr);

int psx_ws_auto_cull_on(void);
extern uint32_t g_psx_ws_sxy_cull_n;

int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);

// Decisions at configured sites: the guest's own decision while off.
int psx_ws_cull_keep_result(int guest_result, int forced);
int psx_ws_masked_reject(uint32_t value, uint32_t mask);

#ifdef __cplusplus
}
#endif
