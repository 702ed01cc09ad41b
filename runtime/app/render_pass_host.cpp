// Render passes reach rewind, fast forward, the native overlay loader and
// the OpenGL renderer through these tables (they live on floors the pass
// engine cannot call); the debug server reaches the pass engine and the
// OpenXR bridge the same way.
#include "app/render_pass_host.h"

#include <cstring>

#include "app/host_setters.h"
#include "debug/debug_xr.h"
#include "gl/gl_openxr.h"
#include "gl/gl_render_pass.h"
#include "app/mod_pad.h"
#include "overlay/overlay_loader.h"
#include "saves/rewind.h"
#include "vulkan/psx_openxr.h"
#include "vulkan/render_pass.h"

namespace {

// Fills four constant tables of function pointers once, during static initialisation, and hands
// their addresses to the pass engine, the debug server and the OpenGL renderer in one install
// call. Most entries are the target functions themselves. Small adapters stand in where a
// signature differs, where a type must stay opaque to the caller, or where a struct is unpacked
// into plain out parameters. The tables hold no session state, so a repeated install hands over
// the same addresses.
RenderPassHostOps make_host() {
  RenderPassHostOps h{};
  h.rewind_is_open = psx_rewind_is_open;
  h.fast_forward = psx_presentation_fast_forward;
  h.overlay_native_nesting = overlay_loader_native_nesting;
  h.overlay_set_native_nesting = overlay_loader_set_native_nesting;
  return h;
}
// Building the table only takes function addresses and calls none of them, so it does not depend
// on the order in which other files' statics are initialised.
const RenderPassHostOps kHost = make_host();

RenderPassBackendOps make_gl() {
  // Value-initialised, so an operation added to the struct but not assigned here is a null pointer
  // rather than garbage.
  RenderPassBackendOps o{};
  o.pass_unavailable = gl_renderer_pass_unavailable;
  o.stereo_unavailable = gl_renderer_stereo_unavailable;
  o.local_view_unavailable = gl_renderer_local_view_unavailable;
  o.local_pair_unavailable = gl_renderer_local_pair_unavailable;
  o.stereo_begin = gl_renderer_stereo_begin;
  o.local_pair_begin = gl_renderer_local_pair_begin;
  o.local_view_begin = gl_renderer_local_view_begin;
  o.stereo_end = gl_renderer_stereo_end;
  o.local_view_end = gl_renderer_local_view_end;
  o.pass_leaks = gl_renderer_pass_leaks;
  o.pass_verify_vram = gl_renderer_pass_verify_vram;
  o.pass_begin_diag = gl_renderer_pass_begin_diag;
  o.stereo_stage_reset = gl_renderer_stereo_stage_reset;
  o.stereo_publish = gl_renderer_stereo_publish;
  o.stereo_stage_park = gl_renderer_stereo_stage_park;
  o.stereo_parked_publish = gl_renderer_stereo_parked_publish;
  o.stereo_parked_cancel = gl_renderer_stereo_parked_cancel;
  o.stereo_stage_readback_pair = gl_renderer_stereo_stage_readback_pair;
  // The wrapper gives the table a function that takes no arguments and returns nothing.
  o.stereo_reset = [] { gl_renderer_stereo_reset(); };
  o.stereo_set_presentation = gl_renderer_stereo_set_presentation;
  o.local_pair_set_presentation = gl_renderer_local_pair_set_presentation;
  o.pass_set_flip_shown = gl_renderer_pass_set_flip_shown;
  o.pass_journaled = gl_renderer_pass_journaled;
  o.pass_backups_reused = gl_renderer_pass_backups_reused;
  o.stereo_diag = gl_renderer_stereo_diag;
  o.stereo_capture_records = gl_renderer_stereo_capture_records;
  return o;
}
const RenderPassBackendOps kGl = make_gl();

// The OpenXR bridge as the renderer reads and drives it.
int xr_status(GlXrStatus* out) {
  PsxOpenXrStats s;
  psx_openxr_stats(&s);
  *out = GlXrStatus{};
  // The output was cleared just above, so a GlXrStatus field that is not copied here reads as
  // zero.
  out->compiled = s.compiled;
  out->running = s.running;
  out->frame_open = s.frame_open;
  out->swapchain_format = s.swapchain_format;
  out->surfaces = s.submitted_surfaces;
  std::memcpy(out->eye_fov, s.eye_fov, sizeof out->eye_fov);
  return 1;
}

// Returns 0 with the outputs untouched when the bridge has no surface for the eye, so callers must
// test the result before reading them. The pixels are passed on as a pointer, not copied.
int xr_surface_get(uint32_t eye, uint32_t* width, uint32_t* height, const void** pixels, float position[3],
                   float orientation[4], float* width_m, float* height_m) {
  PsxOpenXrSurface s{};
  if (!psx_openxr_surface_get(eye, &s)) return 0;
  *width = s.width, *height = s.height, *pixels = s.pixels;
  // The size comes from the struct's array because an array parameter is really a pointer: sizeof
  // position would be 8 on a 64-bit build, two floats instead of three.
  std::memcpy(position, s.position, sizeof s.position);
  std::memcpy(orientation, s.orientation, sizeof s.orientation);
  *width_m = s.scale_x, *height_m = s.scale_y;
  return 1;
}

GlXrBridgeOps make_bridge() {
  GlXrBridgeOps b{};
  b.status = xr_status;
  b.enable = psx_openxr_enable;
  b.recenter = psx_openxr_recenter;
  b.quad = psx_openxr_quad;
  // The table passes the surface as an untyped pointer, and the cast is unchecked: callers must
  // pass a PsxOpenXrSurface. Having no captures, the lambda converts to a plain function pointer.
  b.surface = [](const void* s) { return psx_openxr_surface(static_cast<const PsxOpenXrSurface*>(s)); };
  b.surface_get = xr_surface_get;
  b.begin = psx_openxr_begin;
  b.view = psx_openxr_view;
  // As with the surface, the buffer must really be a PsxOpenXrHands, and a PsxOpenXrInput for the
  // next entry.
  b.hands = [](void* out) { return psx_openxr_hands(static_cast<PsxOpenXrHands*>(out)); };
  b.input = [](void* out) { return psx_openxr_input(static_cast<PsxOpenXrInput*>(out)); };
  b.pair_metadata = psx_openxr_pair_metadata;
  b.end = psx_openxr_end;
  return b;
}
const GlXrBridgeOps kBridge = make_bridge();

DebugXrHooks make_debug() {
  DebugXrHooks h{};
  h.openxr_stats_json = psx_openxr_stats_json;
  h.openxr_views_json = psx_openxr_views_json;
  // The hook has no parameter for the controller source, so its presence is looked up on every
  // call and follows changes made after the table was built.
  h.openxr_input_json = [](char* out, int size) {
    return psx_openxr_input_json(out, size, mod_controller_source_present(0));
  };
  h.openxr_hands_json = psx_openxr_hands_json;
  // Enable and recentre go through the psx_mod entry points here, while the renderer's bridge
  // table calls the psx_openxr ones directly.
  h.openxr_enable = psx_mod_openxr_enable;
  h.openxr_recenter = psx_mod_openxr_recenter;
  h.stereo_stats_json = render_stereo_stats_json;
  h.render_pass_stats_json = render_pass_stats_json;
  h.stereo_dump_arm = gl_renderer_stereo_dump_arm;
  h.pass_dump_arm = gl_renderer_pass_dump_arm;
  h.pass_force_refuse = gl_renderer_pass_force_refuse;
  h.pass_status = psx_mod_render_pass_status;
  return h;
}
const DebugXrHooks kDebug = make_debug();

}  // namespace

// session_start calls this at each session start, before render_pass_reset_session and before
// plugins activate. The tables have static storage, so the pointers stay valid between sessions.
extern "C" void render_pass_host_install(void) {
  render_pass_set_host(&kHost);
  render_pass_set_backend(&kGl);
  debug_server_set_xr_hooks(&kDebug);
  gl_renderer_set_xr_bridge(&kBridge);
}
