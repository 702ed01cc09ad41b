// Render passes reach rewind, fast forward, the native overlay loader and
// the OpenGL renderer through these tables (they live on floors the pass
// engine cannot call); the debug server reaches the pass engine and the
// OpenXR bridge the same way.
#include "app/render_pass_host.h"

#include "app/host_setters.h"
#include "debug/debug_xr.h"
#include "gl/gl_render_pass.h"
#include "app/mod_pad.h"
#include "overlay/overlay_loader.h"
#include "saves/rewind.h"
#include "vulkan/psx_openxr.h"
#include "vulkan/render_pass.h"

namespace {

RenderPassHostOps make_host() {
  RenderPassHostOps h{};
  h.rewind_is_open = psx_rewind_is_open;
  h.fast_forward = psx_presentation_fast_forward;
  h.overlay_native_nesting = overlay_loader_native_nesting;
  h.overlay_set_native_nesting = overlay_loader_set_native_nesting;
  return h;
}
const RenderPassHostOps kHost = make_host();

RenderPassBackendOps make_gl() {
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

// The mod-facing enable: refused while a frame is open (never, without a
// session); the bridge then refuses every enable request.
int openxr_enable(int on) {
  PsxOpenXrStats s;
  psx_openxr_stats(&s);
  if (s.frame_open) return 0;
  return psx_openxr_enable(on);
}

DebugXrHooks make_debug() {
  DebugXrHooks h{};
  h.openxr_stats_json = psx_openxr_stats_json;
  h.openxr_views_json = psx_openxr_views_json;
  h.openxr_input_json = [](char* out, int size) {
    return psx_openxr_input_json(out, size, mod_controller_source_present(0));
  };
  h.openxr_hands_json = psx_openxr_hands_json;
  h.openxr_enable = openxr_enable;
  h.openxr_recenter = psx_openxr_recenter;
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

extern "C" void render_pass_host_install(void) {
  render_pass_set_host(&kHost);
  render_pass_set_backend(&kGl);
  debug_server_set_xr_hooks(&kDebug);
}
