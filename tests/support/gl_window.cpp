/*
 * Keeps one X server, one hidden window and one hook table in file-level state that SetUp fills
 * and the static methods share. A failed step in SetUp just returns, leaving the window null,
 * which start_gl reports as false.
 */
#include "gl_window.h"

#include <cstdlib>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "xvfb.h"

namespace {
Xvfb* s_x = nullptr;
SDL_Window* s_win = nullptr;
GpuHostHooks s_hooks{};
}  // namespace

// The environment variables must precede SDL_Init, which picks its video driver then; the context
// attributes must precede window creation.
void GlWindowEnvironment::SetUp() {
  s_x = new Xvfb();
  if (!s_x->ok()) return;
  setenv("DISPLAY", s_x->display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (before_init_) before_init_();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
  configure_core_gl_context_attributes();
  s_win = SDL_CreateWindow(title_, 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  s_hooks.gl_backend_get = gl_backend_get;
}

// Goes in reverse: renderer before its window, SDL before the X server it is connected to.
void GlWindowEnvironment::TearDown() {
  gl_renderer_shutdown();
  gr_set_backend(0);
  gpu_set_host_hooks(nullptr);
  if (s_win) SDL_DestroyWindow(s_win);
  s_win = nullptr;
  SDL_Quit();
  delete s_x;
  s_x = nullptr;
}

SDL_Window* GlWindowEnvironment::window() { return s_win; }
GpuHostHooks* GlWindowEnvironment::hooks() { return &s_hooks; }

// On false, the hooks and backend 1 stay selected.
bool GlWindowEnvironment::start_gl(int scale) {
  gl_renderer_shutdown();
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gr_set_scale(scale);
  gpu_init();
  return s_win && gl_renderer_init_context(s_win) == 1;
}

// Restages after gpu_init, so the surfaces take the reset VRAM; needs an earlier successful
// start_gl.
void GlWindowEnvironment::select_gl() {
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gpu_init();
  gl_renderer_restage_vram_after_savestate();
}
