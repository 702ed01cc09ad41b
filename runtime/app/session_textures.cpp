// Texture replacement wired into the running program (see the header).
#include "app/session_textures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "config/env_switches.h"
#include "debug/debug_video.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "saves/saves_host.h"
#include "textures/gpu_hd_textures.h"

namespace {

// The calls the texture code makes back into the OpenGL renderer, the opposite direction to
// kGlHooks. Its address is handed over in session_textures_fill_gpu_hooks, so it has to live as
// long as the program.
const GpuHdTexturesRenderer kRenderer = {
    gl_renderer_render_thread_sync,
    gl_renderer_set_hd_texture_mode,
    gl_renderer_clear_hd_texture_cache,
    [](uint64_t key, uint64_t generation, int* w, int* h) { return gl_renderer_hd_texture_cached(key, generation, w, h); },
};

// The root start-up opened: the only one the debug server may open again.
std::string g_configured_root;

// The OpenGL renderer asks for each textured draw's replacement through
// this table; the image's holder travels as the view's handle.
int gl_acquire(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv, int window, int semi,
               GlHdImageView* out) {
  GpuHdTextureImage img;
  const int ok = gpu_hd_textures_acquire_gl_draw(tpage, clut_x, clut_y, uv, window, semi, &img);
  *out = GlHdImageView{img.rgba, img.width, img.height, img.stride, img.key, img.generation, img.source_u,
                       img.source_v, img.source_width, img.source_height, img.mode, img.holder};
  return ok;
}
void gl_release(GlHdImageView* view) {
  // Only the holder is put back, because the view's handle is all that is needed to find the image
  // again. The view is then cleared, so no stale pixel pointer stays with the renderer.
  GpuHdTextureImage img{};
  img.holder = view->handle;
  gpu_hd_textures_release_image(&img);
  *view = GlHdImageView{};
}
// The seam's events as the render thread replays them.
void gl_note(int kind, int x, int y, int w, int h, int sx, int sy) {
  const unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
  // Kinds 0 to 4 carry the same operations that session_textures_fill_gpu_hooks also installs
  // directly; a kind outside them is dropped.
  switch (kind) {
    case 0: gpu_hd_textures_invalidate(ux, uy, w, h); break;
    case 1: gpu_hd_textures_track_upload(ux, uy, static_cast<unsigned>(w), static_cast<unsigned>(h)); break;
    case 2: gpu_hd_textures_begin_upload(ux, uy, w, h); break;
    case 3:
      // The event carries x, y first, but the copy call takes sx, sy first: x=640, y=0, w=64,
      // h=32, sx=0, sy=256 becomes (0, 256, 640, 0, 64, 32).
      gpu_hd_textures_begin_copy(static_cast<unsigned>(sx), static_cast<unsigned>(sy), ux, uy,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h));
      break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: break;
  }
}
const GlHdTextureHooks kGlHooks = {gl_acquire, gl_release, gpu_hd_textures_note_applied, gpu_hd_textures_note_gl_cache,
                                   gl_note, gpu_hd_textures_bind_vram};

int residency_save(void*, void** out, uint64_t* len) {
  // The texture code writes a size_t while the save states want a uint64_t, so the length passes
  // through a local. Starting at 0 keeps it defined if the save writes none.
  size_t size = 0;
  const int ok = gpu_hd_textures_residency_save(out, &size);
  *len = size;
  return ok;
}
int residency_load(void*, const void* buf, size_t len) { return gpu_hd_textures_residency_load(buf, len); }

// Cuts the text to fit and always ends it with a zero: "pack" into 4 bytes gives "pac". Null text
// becomes an empty string, and a null or zero-sized buffer is left alone.
void copy_text(char* out, size_t size, const char* text) {
  if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

// Copies field by field between two separate structures, so a counter added to one must be added
// here too before the debug server can report it.
int debug_diag(DebugHdTexturesDiag* out) {
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  copy_text(out->root, sizeof out->root, d.root);
  copy_text(out->diagnostic, sizeof out->diagnostic, d.diagnostic);
  out->active = d.active, out->replacements = d.replacements, out->dump = d.dump, out->format = d.format;
  out->replacement_count = d.replacement_count;
  out->draw_queries = d.draw_queries, out->matched_draws = d.matched_draws, out->ready_draws = d.ready_draws;
  out->applied_draws = d.applied_draws, out->dumped_textures = d.dumped_textures;
  out->pending_dump_sources = d.pending_dump_sources, out->composition_hits = d.composition_hits;
  out->composition_builds = d.composition_builds, out->composition_pixels = d.composition_pixels;
  out->gl_uploads = d.gl_uploads, out->gl_evictions = d.gl_evictions, out->decoded_images = d.decoded_images;
  out->decode_evictions = d.decode_evictions, out->decoded_bytes = d.decoded_bytes;
  return 1;
}

// A negative size becomes 0; cast directly, -1 would turn into the largest size_t and pass for a
// huge buffer.
int debug_reload(char* err, int size) { return gpu_hd_textures_reload(err, size > 0 ? static_cast<size_t>(size) : 0); }

// The debug server may only reopen the pack the program itself opened (or
// close the session): a connected client never makes the program read or
// create folders of its choosing.
int debug_configure(const char* root, int replacements, int dump, char* err, int size) {
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  // The match is on the exact string, so another spelling of the same folder is refused. Until
  // start-up has opened a pack the stored root is empty and every non-empty root is refused; a
  // null or empty one skips the check.
  if (root && *root && g_configured_root != root) {
    copy_text(err, n, "texture-pack root is not one this program opened");
    return 0;
  }
  return gpu_hd_textures_configure(root, replacements, dump, err, n);
}

int debug_uploads_at(int x, int y, char* buf, int size) {
  return static_cast<int>(gpu_hd_textures_debug_uploads_at(x, y, buf, size > 0 ? static_cast<size_t>(size) : 0));
}

}  // namespace

// Beyond filling the table, this connects the texture code and the OpenGL renderer to each other
// at once.
void session_textures_fill_gpu_hooks(GpuHostHooks* h) {
  gpu_hd_textures_set_renderer(&kRenderer);
  gl_renderer_set_hd_texture_hooks(&kGlHooks);
  h->hd_textures_set_vram = gpu_hd_textures_set_vram;
  h->hd_textures_active = gpu_hd_textures_active;
  h->hd_textures_dump_enabled = gpu_hd_textures_dump_enabled;
  h->hd_textures_begin_upload = gpu_hd_textures_begin_upload;
  h->hd_textures_track_upload = gpu_hd_textures_track_upload;
  h->hd_textures_invalidate = gpu_hd_textures_invalidate;
  h->hd_textures_begin_copy = gpu_hd_textures_begin_copy;
  h->hd_textures_end_copy = gpu_hd_textures_end_copy;
  h->hd_textures_observe_draw = gpu_hd_textures_observe_draw;
}

void session_textures_start(void) {
  // Comes before the early return, so the texture code knows the VRAM even when no root is set and
  // a pack is opened later.
  gpu_hd_textures_set_vram(gpu_get_vram());
  const char* root = psx_env_value(PSX_ENV_HD_TEXTURE_ROOT);
  if (!root || !*root) return;
  char error[512];
  // Start-up opens the pack with replacements on (1) and dumping off (0).
  if (gpu_hd_textures_configure(root, 1, 0, error, sizeof error)) {
    // Remembered only after a successful open. A failure is logged and the session goes on without
    // the pack.
    g_configured_root = root;
  } else {
    psx_log_problem("tavrun: texture pack '%s' not opened: %s", root, error);
  }
}

// configure_saves calls this after copying any services already wired, so these two entries
// replace theirs.
void session_textures_fill_saves_host(SavesHostServices* saves) {
  saves->residency_save = residency_save;
  saves->residency_load = residency_load;
}

void session_textures_fill_debug_hooks(DebugVideoHooks* video) {
  video->hd_textures_diag = debug_diag;
  video->hd_textures_set_dump = gpu_hd_textures_set_dump_enabled;
  video->hd_textures_reload = debug_reload;
  video->hd_textures_configure = debug_configure;
  video->hd_uploads_at = debug_uploads_at;
}

// Runs after a loaded save state and after a loaded rollback snapshot, in both cases once the
// OpenGL renderer has restaged its own VRAM copy.
void session_textures_after_vram_replaced(void) { gpu_hd_textures_restage(); }

// Whoever opened the session (start-up, the HD-textures package, the debug
// server), closing it writes out what dumping recorded: the pack flushes
// its dumps as it goes.
void session_textures_shutdown(void) {
  // An ordinary exit gets here twice, from shutdown_runtime and then end_of_run_sdl; the open
  // check covers the second call and runs that had no pack.
  if (gpu_hd_textures_open()) gpu_hd_textures_shutdown();
}
