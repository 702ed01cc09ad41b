// The game window, fullscreen modes and the SDL software present objects.
//
// SDL 2 stands in for SDL 3 here: a window's fullscreen "mode" of SDL 3 is a
// display mode set with SDL_SetWindowDisplayMode, SDL 3's float rectangles
// are SDL 2's integer ones, and there is no SDL_SyncWindow (SDL 2 applies
// window changes as they are asked for).
#include "app/host_window.h"
#include "config/env_switches.h"

#include <SDL.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/frame_pacing.h"
#include "app/netplay_frontend.h"
#include "app/present_shot.h"
#include "debug/latency_ring.h"
#include "debug/video_telemetry.h"
#include "menus/host_osd.h"
#include "psx_debug.h"
#include "gpu/gpu_backend.h"
#include "base/log.h"

extern "C" {

// Owns the game window and, for software presentation, an SDL renderer, one streaming texture and
// a staging pixel buffer. Creating the window sizes it to the desktop and applies the fullscreen
// mode; the other objects are made on the first present that needs them. A picture is uploaded,
// scaled into its rectangle and covered by the on-screen display, then captured if a shot is due
// and presented between telemetry marks. Its rectangles are remembered so that the same texture
// can be shown again. Destroying the window resets this state, so a new one can be created
// afterwards.
SDL_Window* sdl_window = nullptr;
int g_host_window_opengl = 0;
int g_host_window_vulkan = 0;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
int sdl_texture_width = 0;
int sdl_texture_height = 0;
uint32_t* sdl_pixel_buf = nullptr;
uint64_t sdl_pixel_buf_capacity = 0;
int g_logical_w = 640;
uint8_t g_video_hidpi_window = 0;
// Counts the staged 24-bit pictures that are still to be replaced with black.
int32_t s_d24_cutover_blank = 0;
// Mode 0 is windowed, 1 borderless and 2 exclusive. The saved geometry and flags describe the
// windowed state and are refreshed only when mode 0 is left.
PsxWindowFullscreen s_window_fullscreen = {0, 0, 0, 0, 0, 0, 1, 1, 1};

}  // extern "C"

namespace {

// One picture of 640 by 576 at scale 1; the staging buffer is sized in multiples of this.
constexpr uint64_t kPresentPixels = 640u * 576u;  // 368,640
constexpr int kMinWindowWidth = 640;
// Must stay a power of two: the ring finds its slots by masking with kRingSize - 1.
constexpr uint32_t kRingSize = 4096;

SDL_Rect s_hold_src{0, 0, 0, 0}, s_hold_dst{0, 0, 0, 0};
bool s_hold_valid = false;
int s_scale_nearest = -1;  // the texture's scale mode: 1 nearest, 0 linear, -1 not set

PresentRingEntry s_pres_ring[kRingSize];
uint64_t s_pres_ring_total = 0;

// The width that gives 480 lines per scale step the display aspect, rounded down: 16:9 at scale 1
// is 16 * 480 / 9 = 853. A missing aspect counts as 4:3.
int logical_width(int scale) {
  int num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
  int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  return num * scale * 480 / den;
}

// The software present's scale; the netplay presentation modes are native.
int present_scale() {
  if (netplay_presentation_active()) return 1;
  return g_video_scale > 0 ? g_video_scale : 1;
}

// SDL scales and letterboxes drawing to this logical size, so destination rectangles are given in
// logical units and not in window pixels.
void set_logical_presentation(SDL_Renderer* r, int scale) {
  g_logical_w = logical_width(scale);
  if (g_logical_w < 1) g_logical_w = 640;
  SDL_RenderSetLogicalSize(r, g_logical_w, 480 * scale);
}

}  // namespace

extern "C" {

// Takes the wished width in *w (0 or less means choose one) and writes both sizes back; the height
// always follows from the width and the aspect. Usable bounds of 0 mean the desktop is unknown,
// and then no upper limit applies.
void window_size_for_bounds(int* w, int* h, int num, int den, int usable_w, int usable_h) {
  if (!w || !h) return;
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  int width = *w;
  if (usable_w > 0 && usable_h > 0) {
    if (width > 0) {
      width = width > kMinWindowWidth ? width : kMinWindowWidth;
    } else {
      int base = num * 480;
      // Each full 360 usable lines give 240 window lines. With 4:3 and 1440 usable lines the base
      // is 4 * 4 * 240 = 3840, so the width is 1280 and the height 960. Below 720 lines the base
      // stays at 480 lines.
      if (usable_h >= 720) base = num * (usable_h / 360) * 240;
      width = base / den > kMinWindowWidth ? base / den : kMinWindowWidth;
    }
    // The limits come after the 640 minimum and override it, so on a small desktop the window fits
    // rather than keeping its minimum. Width is limited first; if the height that follows is still
    // too tall, the width is derived again from the usable height.
    if (width > usable_w) width = usable_w;
    if (usable_h < den * width / num) width = num * usable_h / den;
  } else if (width > 0) {
    width = width > kMinWindowWidth ? width : kMinWindowWidth;
  } else {
    width = num * 480 / den > kMinWindowWidth ? num * 480 / den : kMinWindowWidth;
  }
  *w = width;
  *h = den * width / num;
}

void clamp_window_aspect(int* w, int* h, int num, int den) {
  SDL_Rect usable{0, 0, 0, 0};
  // If the bounds of display 0 cannot be read, zeros select the path without an upper limit.
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable.w = usable.h = 0;
  window_size_for_bounds(w, h, num, den, usable.w, usable.h);
}

int host_window_create(const char* title, int hidden, const char* argv0) {
  // An existing window counts as success, and the title and flags of this call are then ignored.
  if (sdl_window) return 0;
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (g_host_window_opengl) flags |= SDL_WINDOW_OPENGL;
  if (g_host_window_vulkan) flags |= SDL_WINDOW_VULKAN;
  // A hidden window also clears the fullscreen wish, so the mode change further down does nothing.
  if (hidden) {
    flags |= SDL_WINDOW_HIDDEN;
    g_fullscreen = 0;
  }
  int w = g_video_win_w, h = 0;
  clamp_window_aspect(&w, &h, g_video_aspect_num, g_video_aspect_den);
  sdl_window = SDL_CreateWindow(title ? title : "tavrun", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!sdl_window) return -1;
  psx_apply_window_icon(sdl_window, argv0);
  // The record must say windowed before the mode is set: one left over from an earlier window
  // could equal the wanted mode, and the setter would return without touching the new window.
  s_window_fullscreen = PsxWindowFullscreen{0, 0, 0, 0, 0, 0, 1, 1, 1};
  // A failed mode change is only logged; the window remains usable and creation still succeeds.
  if (psx_window_fullscreen_set(sdl_window, g_fullscreen) != 0)
    psx_log_problem("Fullscreen setup failed: %s\n", SDL_GetError());
  return 0;
}

// The order matters: the on-screen display lets go of its SDL objects first, then the texture goes
// before its renderer and the renderer before its window. Destroying a renderer frees its
// textures, so the reverse order would leave a dangling texture pointer.
void host_window_destroy(void) {
  host_osd_release_sdl();
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_texture = nullptr;
  sdl_renderer = nullptr;
  sdl_window = nullptr;
  sdl_texture_width = sdl_texture_height = 0;
  // The remembered picture lived in the destroyed texture, so presenting it again must be refused
  // until a new one arrives.
  s_hold_valid = false;
  s_scale_nearest = -1;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  sdl_pixel_buf_capacity = 0;
}

int host_window_exists(void) { return sdl_window != nullptr; }

// Returns 0 only without a window. With one it returns 1 even if the display or its rate is
// unknown, so callers must also check for a display of -1 or rates of 0.
int host_window_probe_display(int* display, double* refresh, double* maximum) {
  if (display) *display = -1;
  if (refresh) *refresh = 0;
  if (maximum) *maximum = 0;
  if (!sdl_window) return 0;
  const int idx = SDL_GetWindowDisplayIndex(sdl_window);
  if (display) *display = idx;
  if (idx < 0) return 1;
  SDL_DisplayMode cur;
  if (SDL_GetCurrentDisplayMode(idx, &cur) != 0 || cur.refresh_rate <= 0) return 1;
  // Starts from the current rate and considers only modes of the current size, so the maximum is
  // never below the refresh rate and never needs a change of resolution.
  double best = cur.refresh_rate;
  const int n = SDL_GetNumDisplayModes(idx);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(idx, i, &m) == 0 && m.w == cur.w && m.h == cur.h && m.refresh_rate > best)
      best = m.refresh_rate;
  }
  if (refresh) *refresh = cur.refresh_rate;
  if (maximum) *maximum = best;
  return 1;
}

const char* host_window_get_title(void) { return sdl_window ? SDL_GetWindowTitle(sdl_window) : ""; }

void host_window_set_title(const char* title) {
  if (sdl_window) SDL_SetWindowTitle(sdl_window, title ? title : "");
}

void host_window_size(int* w, int* h) {
  int ww = 0, hh = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window, &ww, &hh);
  if (w) *w = ww;
  if (h) *h = hh;
}

// Non-positive input changes nothing. The width is recorded even without a renderer, but creating
// the software renderer later computes it again from the global aspect.
void host_window_set_logical_aspect(int num, int den, int scale) {
  if (num <= 0 || den <= 0 || scale <= 0) return;
  g_logical_w = num * scale * 480 / den;
  if (g_logical_w < 1) g_logical_w = 640;
  if (sdl_renderer) SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, 480 * scale);
}

void host_window_set_renderer_vsync(int on) {
  if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, on ? 1 : 0);
}

// Returns 0 on success or when the mode is already set, and -1 on failure. Changes are collected
// in a copy and stored only once the new mode holds, so a failed switch leaves the record naming
// the old mode.
int psx_window_fullscreen_set(SDL_Window* window, int mode) {
  if (!window || mode < 0 || mode > 2) return -1;
  PsxWindowFullscreen& fs = s_window_fullscreen;
  if (mode == fs.mode) return 0;
  PsxWindowFullscreen saved = fs;
  // The window is measured only when leaving windowed mode. Going from borderless to exclusive
  // keeps the earlier values; measuring again would save the display-sized window as the one to
  // return to.
  if (fs.mode == 0) {
    const Uint32 f = SDL_GetWindowFlags(window);
    saved.maximized = (f & SDL_WINDOW_MAXIMIZED) != 0;
    saved.resizable = (f & SDL_WINDOW_RESIZABLE) != 0;
    saved.bordered = (f & SDL_WINDOW_BORDERLESS) == 0;
    // A maximized window is restored before it is measured, so that the saved rectangle is its
    // normal one; the flag brings the maximized state back later.
    if (saved.maximized) SDL_RestoreWindow(window);
    SDL_GetWindowPosition(window, &saved.x, &saved.y);
    SDL_GetWindowSize(window, &saved.w, &saved.h);
    saved.cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  }
  const int display = SDL_GetWindowDisplayIndex(window);
  if (mode == 1) {
    SDL_Rect b;
    if (display < 0 || SDL_GetDisplayBounds(display, &b) != 0) return -1;
    if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
    SDL_RestoreWindow(window);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowResizable(window, SDL_FALSE);
    SDL_SetWindowPosition(window, b.x, b.y);
    // One row taller than the display, so that the desktop compositor keeps
    // composing the window instead of treating it as exclusive.
    SDL_SetWindowSize(window, b.w, b.h + 1);
    saved.mode = 1;
    fs = saved;
    SDL_ShowCursor(SDL_DISABLE);
    return 0;
  }
  if (mode == 2) {
    SDL_DisplayMode desktop, chosen;
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return -1;
    if (!SDL_GetClosestDisplayMode(display, &desktop, &chosen)) return -1;
    // The environment may ask for another refresh rate at the desktop's size. The closest mode is
    // taken only if its size matches and its rate is within 0.2 percent: 59.94 is looked up as 60
    // and accepted, off by 0.06 with 0.12 allowed. Otherwise the mode closest to the desktop's
    // stays chosen.
    if (const char* v = psx_env_value(PSX_ENV_EXCLUSIVE_REFRESH_HZ)) {
      const double hz = std::atof(v);
      if (hz >= 30 && hz <= 1000) {
        SDL_DisplayMode want = desktop, at;
        want.refresh_rate = static_cast<int>(std::lround(hz));
        if (SDL_GetClosestDisplayMode(display, &want, &at) && at.w == desktop.w && at.h == desktop.h &&
            std::fabs(at.refresh_rate - hz) <= hz * 0.002)
          chosen = at;
      }
    }
    // Fullscreen is left and the windowed shape put back first, because the window may come from
    // borderless mode, without a border and as large as the display. The display mode is set
    // before fullscreen is entered, since that is the mode SDL then switches to.
    if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
    if (SDL_SetWindowDisplayMode(window, &chosen) != 0) return -1;
    SDL_RestoreWindow(window);
    SDL_SetWindowBordered(window, saved.bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, saved.resizable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window, saved.w, saved.h);
    SDL_SetWindowPosition(window, saved.x, saved.y);
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
    saved.mode = 2;
    fs = saved;
    SDL_ShowCursor(SDL_DISABLE);
    return 0;
  }
  // Only reached from mode 1 or 2, as an unchanged mode has returned already. Border and size are
  // restored before maximizing, so that un-maximizing later leads back to the saved rectangle.
  if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
  SDL_RestoreWindow(window);
  SDL_SetWindowBordered(window, fs.bordered ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(window, fs.resizable ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowSize(window, fs.w, fs.h);
  SDL_SetWindowPosition(window, fs.x, fs.y);
  if (fs.maximized) SDL_MaximizeWindow(window);
  fs.mode = 0;
  SDL_ShowCursor(fs.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
  return 0;
}

// Mode 1 leaves vsync off and other modes turn it on. The caller owns the renderer and gets null
// on failure.
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int mode) {
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, 0);
  if (r && mode != 1) SDL_RenderSetVSync(r, 1);
  return r;
}

int ensure_sdl_present_texture(int w, int h) {
  if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
  if (!sdl_renderer) return -1;
  // Each side only grows: a 640x576 texture asked for 800x480 becomes 800x576. Pictures of
  // alternating sizes thus settle on one texture instead of making a new one each time.
  const int tw = w > sdl_texture_width ? w : sdl_texture_width;
  const int th = h > sdl_texture_height ? h : sdl_texture_height;
  SDL_Texture* t = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th);
  if (!t) {
    psx_log_problem("tavrun: SDL_CreateTexture %dx%d failed: %s\n", tw, th, SDL_GetError());
    return -1;
  }
  SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  s_scale_nearest = g_video_aa ? 0 : 1;
  // The old texture is released only after the new one exists, so a failed creation leaves the old
  // one in use. Its contents are not carried over; the caller uploads the picture again.
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  sdl_texture = t;
  sdl_texture_width = tw;
  sdl_texture_height = th;
  return 0;
}

// Counts pixels of four bytes and returns 1 on success, unlike the texture function above, which
// returns 0. The size test keeps the byte count from overflowing. A failed realloc leaves the old
// buffer and capacity valid; a successful one may move it, so pointers taken earlier must be
// fetched again.
int ensure_sdl_pixel_buf_capacity(uint64_t pixels) {
  if (sdl_pixel_buf_capacity >= pixels) return 1;
  void* p = pixels <= SIZE_MAX / 4 ? std::realloc(sdl_pixel_buf, static_cast<size_t>(pixels) * 4) : nullptr;
  if (!p) {
    psx_log_problem("tavrun: failed to allocate %zu present pixels\n", static_cast<size_t>(pixels));
    return 0;
  }
  sdl_pixel_buf = static_cast<uint32_t*>(p);
  sdl_pixel_buf_capacity = pixels;
  return 1;
}

// Makes whatever is still missing and is cheap to call before each present. Objects made before a
// failure are kept, and the next call continues from there.
int ensure_sw_sdl_present(void) {
  if (!sdl_window) return -1;
  const int s = present_scale();
  if (!sdl_renderer) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    bool first = true;
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
      first = false;
      sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    }
    if (!sdl_renderer) {
      psx_log_problem("tavrun: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return -1;
    }
    SDL_RenderSetVSync(sdl_renderer, first && present_effective_swap_interval() != 0 ? 1 : 0);
    set_logical_presentation(sdl_renderer, s);
  }
  if (!sdl_texture && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
    psx_log_problem("tavrun: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
    return -1;
  }
  if (!sdl_pixel_buf) {
    // The staging buffer stops growing at scale 4: scale 2 reserves 4 * 368,640 = 1,474,560
    // pixels, and scale 8 the same 16 * 368,640 as scale 4.
    const uint64_t k = static_cast<uint64_t>(s < 4 ? s : 4);
    if (!ensure_sdl_pixel_buf_capacity(k * k * kPresentPixels)) {
      psx_log_problem("tavrun: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}

// Without a window, or when its display is unknown, display 0 is used; 0 means the height could
// not be read.
int psx_sdl_display_pixel_height(SDL_Window* window) {
  int idx = window ? SDL_GetWindowDisplayIndex(window) : 0;
  if (idx < 0) idx = 0;
  SDL_DisplayMode m;
  if (SDL_GetCurrentDisplayMode(idx, &m) != 0 || m.h <= 0) return 0;
  // SDL 2 reports display modes in pixels already: the density is 1.
  return m.h;
}

void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
  SDL_RenderCopy(renderer, texture, src, dst);
}

uint32_t depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buffer, unsigned width) {
  const uint32_t n = gpu_depth24_stage_scanout(info, buffer, width, static_cast<uint32_t>(
                                                                        g_video_depth24_trailing_margin > 0
                                                                            ? g_video_depth24_trailing_margin
                                                                            : 0));
  // Only a picture that was really staged uses up a blank, so empty calls do not shorten the black
  // period. The result stays nonzero, and the caller presents the black picture like any other.
  // The buffer must hold width * frame_height pixels.
  if (n > 0 && width >= 8 && s_d24_cutover_blank > 0) {
    --s_d24_cutover_blank;
    const uint64_t count = static_cast<uint64_t>(width) * info->frame_height;
    for (uint64_t i = 0; i < count; ++i) buffer[i] = 0xFF000000u;
  }
  return n;
}


// The pixels are tightly packed rows of w, and the destination is in logical units. Returns -1 if
// the SDL objects cannot be made.
int host_window_present_picture(const uint32_t* pixels, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h,
                                int nearest, int /*scale*/) {
  if (ensure_sw_sdl_present() != 0) return -1;
  // The texture may be larger than the picture, so the source rectangle, not the texture size,
  // marks what is shown.
  if (ensure_sdl_present_texture(w > 1 ? w : 1, h > 1 ? h : 1) != 0) return -1;
  const SDL_Rect src{0, 0, w, h};
  if (w > 0 && h > 0) {
    SDL_UpdateTexture(sdl_texture, &src, pixels, 4 * w);
    // Smoothed scaling samples half a texel beyond the picture at its right
    // and bottom edges: the texels there repeat the edge pixels, so the
    // window's last column and row show the picture, not a blend with black
    // or with an earlier, larger frame.
    static std::vector<uint32_t> edge;
    const bool right = w < sdl_texture_width, below = h < sdl_texture_height;
    if (right) {
      edge.resize(static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) edge[static_cast<size_t>(y)] = pixels[static_cast<size_t>(y) * w + (w - 1)];
      const SDL_Rect pad{w, 0, 1, h};
      SDL_UpdateTexture(sdl_texture, &pad, edge.data(), 4);
    }
    if (below) {
      // The row below is one texel longer when there is a column on the right, which fills the
      // shared corner. A 320x240 picture in a 640x576 texture gets column 320 and then row 240
      // with 321 texels.
      const int n = w + (right ? 1 : 0);
      edge.assign(pixels + static_cast<size_t>(h - 1) * w, pixels + static_cast<size_t>(h) * w);
      if (right) edge.push_back(pixels[static_cast<size_t>(h) * w - 1]);
      const SDL_Rect pad{0, h, n, 1};
      SDL_UpdateTexture(sdl_texture, &pad, edge.data(), 4 * n);
    }
  }
  // Compared after the texture is ensured, because a new texture starts with the mode taken from
  // g_video_aa, which may differ from this picture's.
  if (nearest != s_scale_nearest) {
    SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    s_scale_nearest = nearest;
  }
  const SDL_Rect dst{dst_x, dst_y, dst_w, dst_h};
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
  host_osd_draw_sdl(sdl_renderer);
  // The rectangles are kept together with the texture contents, so a repeat needs neither the
  // pixels nor another upload.
  s_hold_src = src;
  s_hold_dst = dst;
  s_hold_valid = true;
  software_present_with_telemetry(sdl_renderer);
  return 0;
}

// Returns 1 if a picture was shown and 0 if there is none to repeat. The on-screen display is
// drawn afresh, so it can change over a still picture.
int host_window_present_again(void) {
  if (!s_hold_valid || !sdl_renderer || !sdl_texture) return 0;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_hold_src, &s_hold_dst);
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
  return 1;
}

// The remembered picture is left alone, so a later repeat shows it again after the blank.
int host_window_present_blank(void) {
  if (ensure_sw_sdl_present() != 0) return -1;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
  return 0;
}

void software_present_capture(SDL_Renderer* renderer) {
  char path[512];
  // Once a request is taken it must be finished: every path below ends in present_shot_done, with
  // 0 when there is no renderer or the reading or writing failed.
  if (!present_shot_take(path, sizeof path)) return;
  int ok = 0;
  int w = 0, h = 0;
  if (renderer) {
    // Read the whole output, the letterbox bars included: the logical size
    // is lifted for the read-back and restored before the present.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetViewport(renderer, nullptr);
    if (SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0) {
      std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
      if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0)
        ok = present_shot_write_rgb(path, rgb.data(), w, h);
    }
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, lw, lh);
  }
  present_shot_done(ok);
}

void software_present_with_telemetry(SDL_Renderer* renderer) {
  // The capture comes before the present because SDL does not keep the back buffer's contents
  // afterwards.
  software_present_capture(renderer);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  psx_video_telemetry_compose(1, gr_scale(), 0, 0, w, h, 0, 0);
  // The two marks enclose the present call alone, so capture time does not count as swap time.
  latency_ring_mark(LATENCY_SWAP_BEGIN);
  SDL_RenderPresent(renderer);  // SDL 2 reports no outcome: it presented
  latency_ring_mark(LATENCY_SWAP_END);
  psx_video_telemetry_present(1);
}

// Fills the next slot and returns it so that the caller can add more fields. The pointer stays in
// the ring and its entry is overwritten after 4096 further commits.
PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t source_height,
                                      uint16_t present_width) {
  PresentRingEntry& e = s_pres_ring[s_pres_ring_total & (kRingSize - 1)];
  ++s_pres_ring_total;
  // The widescreen engine's debug values (mode, native 4:3, tag age, vertex
  // and overlay counts, backdrop) are zero while it has no debug snapshot.
  e = PresentRingEntry{};
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.display_width = display_width;
  e.source_height = source_height;
  e.present_width = present_width;
  e.kind = kind;
  return &e;
}

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t n, PresentRingEntry* out) {
  const uint64_t total = s_pres_ring_total;
  // Entries are numbered from 0 over the whole run and only the newest 4096 remain. With a total
  // of 5000 the oldest readable entry is 904; 903 is refused because 5000 - 903 = 4097.
  if (!out || n >= total || total - n > kRingSize) return 0;
  *out = s_pres_ring[n & (kRingSize - 1)];
  return 1;
}

}  // extern "C"
