// Render passes reach rewind, fast forward and the native overlay loader
// through this table (they live on floors the pass engine cannot call).
#include "app/render_pass_host.h"

#include "app/host_setters.h"
#include "overlay/overlay_loader.h"
#include "saves/rewind.h"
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

}  // namespace

extern "C" void render_pass_host_install(void) { render_pass_set_host(&kHost); }
