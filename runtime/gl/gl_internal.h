// Between the OpenGL renderer's own files: the direct renderer (its backend
// table and present operations, gl_renderer.cpp) and the render thread
// (gl_render_thread.cpp) that records into the render ring and replays the
// records into the direct operations.
#pragma once

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <stdint.h>

struct GpuBackendOps;

namespace tav_gl {

// --- the direct renderer (gl_renderer.cpp) ---------------------------------
const GpuBackendOps* direct_backend();
SDL_Window* window();
SDL_GLContext context();
int raster_ok();
int out_scale();
int cpu_auth_dual();
// The backend's CPU VRAM; rebinding points the software rasteriser at it too.
uint16_t* cpu_vram();
void bind_cpu_vram(uint16_t* vram);
// Draws what the batches and the upload queue hold.
void flush_pending();
// Brings the CPU VRAM up to date from the GPU surfaces.
void ensure_cpu_direct();
void gl_flush();
GLuint link_program(const char* vs, const char* fs);
// A vertex array with no attributes, for full-screen triangles.
GLuint empty_vao();

// --- render passes --------------------------------------------------------
// The 16-bit words target (1024 x 512, R16UI) a pass backs up with the
// scaled colour and stencil target; whether texture replacement holds
// authority; the renderer's texture and framebuffer builders.
GLuint raw_fbo();
int hd_native_authority();
bool make_framebuffer(GLuint* fbo, GLuint tex, GLuint rb);
// A 2D texture with nearest filtering, clamped at its edges, level 0 of
// w x h allocated without data.
GLuint make_texture(int w, int h, GLint internal, GLenum format, GLenum type);
// The coherence bookkeeping (GPU-dirty flag, dirty records, stencil
// validity, queued CPU uploads): kept at a pass's begin, put back at its end.
void pass_book_save();
void pass_book_restore();
// The write gate of the VRAM writes (gl_render_pass.cpp): fills, CPU pokes,
// uploads and copies, by destination rectangle; 1 drops the write.
int pass_refuse_write(const char* name, int x, int y, int w, int h);
// Primitives are about to be drawn: outside a pass the backup of the last
// one no longer equals VRAM.
void pass_note_draw();
// The context is going (still current): the pass objects are deleted.
void pass_context_lost();
// A texture region drawn over a window rectangle (top-left origin) with
// the presentation program, without clearing the window first. sharp 1
// (sharp bilinear) and 2 (bicubic) filter a src_w x src_h picture whose
// texture is that size; 0 or less samples it once. The console's picture
// gets the scanlines when they are on: scan_lines source lines span the
// texture's height and scan_src_h of them fill dst_h rows (0 draws none).
void draw_texture_rect(GLuint tex, float u0, float v0, float u1, float v1, int dst_x, int dst_y, int dst_w, int dst_h,
                       int smooth, int expand, int sharp = 0, int src_w = 0, int src_h = 0, int scan_lines = 0,
                       int scan_src_h = 0);
// The filter of CPU pictures (0 nearest, 1 bilinear, 2 sharp bilinear, 3
// bicubic) stored where the present reads it.
void set_fmv_filter_direct(int filter);
// The published stereo pair shown instead of a display of that size: 1
// drawn (the caller presents nothing else), 0 present as usual.
int stereo_present(int display_w, int display_h);
// Local-pair presentation: the window rectangle just presented (lower-left
// origin) shown twice side by side in an 8:3 box, written back.
void local_pair_present_shared(int* x, int* y, int* w, int* h);
// The current published pair (0: none): its eye's texture, framebuffer
// and size, its id and guest cycle.
struct StereoEye {
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
};
int stereo_published(uint64_t* pair_id, uint64_t* guest_cycle);
StereoEye stereo_eye(int eye);
// The OpenXR copies (gl_openxr.cpp): the picture just presented (window
// pixels, lower-left origin) is the native surface's source; the context
// is going and their objects with it.
void xr_note_presented(int x, int y, int w, int h);
void xr_context_lost();
// The 16-bit words target brought up to date (batches drawn and packed,
// queued CPU words written) and its epoch, advanced at every change; its
// texture; whether the 24-bit display's upload is being skipped.
void raw_make_current();
uint64_t raw_epoch();
GLuint raw_texture();
int d24_skipping();
// The presentation-GPU interface's objects go with the context.
void pgpu_context_lost();
// A registered provider's output shown for the display area (x, y, w, h)
// over the window rectangle (top-left origin): 1 shown, 0 present VRAM.
int pgpu_present(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);

// --- post-processing (gl_postfx.cpp) ----------------------------------------
// Runs the enabled stages over the window rectangle (lower-left origin)
// that holds the picture just drawn.
void postfx_present(int dst_x, int dst_y, int dst_w, int dst_h);
// The context ended: its objects are gone.
void postfx_context_lost();
// The surface the next post-processing reads its light-source marks and
// screen depth from: its framebuffer and depth-stencil renderbuffer, its
// size and the texel rectangle [x0, x1) x [y0, y1) the picture came from
// (rows top down).
void postfx_note_source(GLuint fbo, GLuint rb, int tw, int th, int x0, int y0, int x1, int y1);
// Drawing marks light sources in stencil bit 1 (a stage reads the mask).
bool postfx_marks_wanted();
// A stage that runs reads the screen depth.
bool postfx_depth_wanted();
int present_vram_direct(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);
int present_blank_direct();
// The wide surface of display buffer display_x presented; without one, the
// display's 4:3 columns from the VRAM surface over the same rectangle.
int present_wide_direct(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);
int draw_overlay_direct(const uint32_t* pixels, int w, int h, int x, int y);
void swap_direct();
// The present thread, started with the render thread when it is wanted
// (the renderer's context current on the caller) and ended with it.
void present_thread_begin();
void present_thread_end();
// The scale step on the thread that owns the context; disp is the display
// (disabled, x, y, w, h) handed over with a threaded request, or null.
int scale_step_direct(int target, const int* disp);
// Performs a deferred peek into the renderer's own buffer of the ticket.
void peek_into_slot(uint64_t ticket, int x, int y, int w, int h);

// --- presentation records and timing (gl_present_timing.cpp) ---------------
// Context start reads the timing switches and makes the queries; end
// forgets them (they went with the context).
void perf_context_start();
// The host frame number of the last frame stamp.
uint32_t host_frame_now();
void perf_context_end();
bool perf_timing();
void perf_present_enter();
void perf_present_exit(int wide);
void perf_note_prim(bool textured);
void perf_note_batch(uint64_t ticks);
void perf_note_fbo();
// One present record; the source probe reads (src_px, src_py) of src_fbo.
void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, GLuint src_fbo, int src_px,
                 int src_py);

// --- the render thread (gl_render_thread.cpp) ------------------------------
// 1 while the render thread runs (the GPU core then gets the threaded table).
int rth_on();
const GpuBackendOps* threaded_backend();
// Takes the renderer for the calling thread (drain, park, context and the
// public VRAM copy to the caller) until the next frame boundary; nothing
// when the render thread is off, on the render thread or already held.
void rth_take(const char* reason);
// The same, when the public copy has just been written (a loaded state, a
// reset) and is the newer one: nothing is copied over it.
void rth_take_keeping_public(const char* reason);
// The present operations while the render thread runs: 1 recorded (the
// caller is done), 0 run them directly (the renderer was taken).
int rth_record_present_vram(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);
int rth_record_present_blank();
int rth_record_present_wide(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);
int rth_record_overlay(const uint32_t* pixels, int w, int h, int x, int y);
int rth_record_swap();
// The filter of CPU pictures for the render thread: 1 recorded.
int rth_record_fmv_filter(int filter);
// A dynamic-resolution step for the render thread: 1 recorded.
int rth_record_scale_step(int level);
// A deferred peek for the render thread: 1 recorded.
int rth_record_peek(uint64_t ticket, int x, int y, int w, int h);
// The scale as the emulation thread sees it while the render thread runs.
int rth_mirror_scale();
// Context teardown: the render thread ends first.
void rth_shutdown();

}  // namespace tav_gl
